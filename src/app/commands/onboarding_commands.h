// SPDX-License-Identifier: MIT
// The page commands of the onboarding and the guide, the chatbox passphrase, start with
// the desktop and the analytics hand-over.
#pragma once

#include "app/commands/command_args.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmarin::commands {

/// The host of the service for the passphrase link: the server URL trimmed, without its
/// scheme, path, query and fragment, in lower case; nothing when it holds anything but
/// ASCII letters, digits, "-", ".", ":", "[" and "]".
std::optional<std::string> passphrase_host(std::string_view server_url);

/// The three words of a valid passphrase joined as the link writes them ("-" for letter
/// words, nothing for hiragana words); nothing when the phrase is not valid.
std::optional<std::string> passphrase_link_words(std::string_view phrase);

Result<std::string> guide_state(CommandArgs const& args);
Result<std::string> cancel_oauth(CommandArgs const& args);
Result<std::string> launch_vrchat(CommandArgs const& args);
Result<std::string> skip_first_run(CommandArgs const& args);
Result<std::string> ack_landing(CommandArgs const& args);
Result<std::string> chatbox_passphrase(CommandArgs const& args);
Result<std::string> get_autostart(CommandArgs const& args);
Result<std::string> set_autostart(CommandArgs const& args);
Result<std::string> track_event(CommandArgs const& args);
Result<std::string> take_telemetry(CommandArgs const& args);

}
