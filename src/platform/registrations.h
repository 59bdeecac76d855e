// SPDX-License-Identifier: MIT
// The program's per-user registrations with the desktop: the handler of its link scheme,
// the identity its notifications show under, and its entries in the start-up list.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform {

/// What a registration runs: the program file and its arguments.
struct LaunchCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

/// A start-up entry as found.
struct StartupEntry {
    /// The command line as the entry writes it (the program path quoted).
    std::string command_line;
    /// False when the user turned the entry off in the desktop's start-up list.
    bool enabled { true };
};

/// The start-up entry `name` (letters, digits, ".", "-" and "_"), or nothing when there is
/// none. Fails when the name is not usable or the entry exists but cannot be read.
/// On Linux: the XDG autostart file `$XDG_CONFIG_HOME/autostart/<name>.desktop`, turned off
/// by "Hidden=true" or "X-GNOME-Autostart-enabled=false".
Result<std::optional<StartupEntry>> read_startup_entry(std::string_view name);

/// Writes the start-up entry `name` running `command` at log-on, turned on or off as
/// `enabled` says; `title` is what start-up lists show. Replaces an entry of that name.
Result<void> write_startup_entry(std::string_view name, std::string_view title, LaunchCommand const& command,
    bool enabled = true);

/// Removes the start-up entry `name`; a missing entry is not an error.
Result<void> remove_startup_entry(std::string_view name);

/// Makes `command`, with the link appended as its last argument, the handler of links of
/// `scheme` ("velmarin" for "velmarin://..."), registered as `identifier`; written at every
/// call. On Linux: the desktop entry `<identifier>.desktop` in `$XDG_DATA_HOME/applications`
/// with "MimeType=x-scheme-handler/<scheme>", made the default in
/// `$XDG_CONFIG_HOME/mimeapps.list` (the file's other lines are kept).
Result<void> register_url_scheme(std::string_view scheme, std::string_view identifier, std::string_view title,
    LaunchCommand const& command);

/// Registers the identity `identifier` that notifications name (their "desktop-entry"),
/// with its display name and icon file. Writes only when something differs; gives whether
/// it wrote. On Linux: a hidden desktop entry `<identifier>.desktop` in
/// `$XDG_DATA_HOME/applications`.
Result<bool> register_notification_identity(std::string_view identifier, std::string_view display_name,
    std::filesystem::path const& icon, LaunchCommand const& command);

/// The folder of the desktop entries the program writes; fails when no home is known.
Result<std::filesystem::path> desktop_entries_dir();
/// The folder of the start-up entries.
Result<std::filesystem::path> startup_entries_dir();

/// `command` as a command line of a desktop entry: the program path always in double
/// quotes, every other argument quoted when it holds a blank or a character the desktop
/// reads specially; "%" doubled. With `link_argument`, " %u" (the link) is appended.
std::string desktop_command_line(LaunchCommand const& command, bool link_argument = false);

/// The value as a desktop entry writes a string: "\\", line breaks, tabs and carriage
/// returns escaped.
std::string desktop_entry_escape(std::string_view value);

}
