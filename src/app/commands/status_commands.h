// SPDX-License-Identifier: MIT
// The page commands that read the status or change one setting or flag at once, and the
// capture hotkey's pause.
#pragma once

#include "app/commands/command_args.h"

#include <string>

namespace velmarin::commands {

Result<std::string> get_status(CommandArgs const& args);
Result<std::string> app_version(CommandArgs const& args);
/// Only from the program's own pages; "http://" only for a loopback host. A new host
/// clears the device token and the account.
Result<std::string> set_server_url(CommandArgs const& args);
Result<std::string> set_vr_panel_follow(CommandArgs const& args);
Result<std::string> set_vr_input_priority(CommandArgs const& args);
Result<std::string> show_palm_menu(CommandArgs const& args);
Result<std::string> reset_vr_panel_place(CommandArgs const& args);
Result<std::string> hide_vr_panel(CommandArgs const& args);
Result<std::string> vr_palm_state(CommandArgs const& args);
Result<std::string> dismiss_osc_hint(CommandArgs const& args);
Result<std::string> discard_first_clip(CommandArgs const& args);
Result<std::string> pause_capture_hotkey(CommandArgs const& args);
Result<std::string> save_settings(CommandArgs const& args);

/// The JSON answer of a command without a value.
inline std::string json_null() { return "null"; }

}
