// SPDX-License-Identifier: MIT
// The program's registrations with the desktop, brought up to date at every start: the
// notification identity of non-Japanese notifications, the launch-with-VRChat entry, the
// "velmarin://" link handler and the start-with-the-desktop entry. None of them can stop
// the program; each failure is one log line.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace velmarin {

class Engine;

/// The name of the start-with-the-desktop entry (the bundle identifier).
inline constexpr std::string_view autostart_entry_name = "jp.halvorsett.velmarin";
/// The name of the launch-with-VRChat entry.
inline constexpr std::string_view vrchat_launch_entry_name = "VelmarinVRChatLaunch";
/// The notification icon's file in the local data folder.
inline constexpr std::string_view toast_icon_file_name = "toast-icon.png";

/// The launch-with-VRChat registration: (the setting's value, whether the user's choice in
/// the desktop is to be cleared). It logs its own failures.
using SetVrchatLaunch = std::function<void(bool on, bool clear_user_choice)>;

/// Writes "toast-icon.png" into the local data folder when its bytes differ from the
/// built-in icon, then registers the identity "<bundle>.intl" named "Velmarin" with that
/// icon, and marks it ready for notifications. On a failure logs "[toast] ja 以外の通知の
/// 名前（Velmarin）を登録できません（ヴェルマのまま出します）: {error}" and leaves it unready.
void register_intl_identity();

/// The launch-with-VRChat entry against the setting: when the setting is on but the user
/// turned the entry off in the desktop's start-up list, the setting is turned off, saved
/// and logged; otherwise `set_vrchat_launch(setting, false)`.
void reconcile_vrchat_launch(Engine& engine, SetVrchatLaunch const& set_vrchat_launch);

/// Registers the program as the handler of "velmarin://" links (written every time); logs
/// "[boot] velmarin:// の登録に失敗しました: {error}" on a failure.
void register_link_scheme();

/// The start-with-the-desktop entry: one that still runs the old "velma-tool.exe" is
/// rewritten to this program; an entry that is on is registered again for this program.
/// An entry the user turned off is left alone. Failures are logged.
void refresh_autostart_entry();

/// Whether the start-with-the-desktop entry exists and is turned on.
Result<bool> autostart_is_on();

}
