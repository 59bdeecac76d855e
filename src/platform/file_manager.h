// SPDX-License-Identifier: MIT
// The user's Downloads folder and showing a file in the desktop's file manager.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>

namespace velmarin::platform {

/// The user's Downloads folder. On Linux: XDG_DOWNLOAD_DIR of
/// `$XDG_CONFIG_HOME/user-dirs.dirs` (default `~/.config`), else `$HOME/Downloads`. Fails
/// when no home folder is known.
Result<std::filesystem::path> downloads_dir();

/// Shows `file` selected in the desktop's file manager; returns without waiting. Fails
/// when no file manager answered. On Linux: org.freedesktop.FileManager1.ShowItems on the
/// session bus.
Result<void> show_file_in_file_manager(std::filesystem::path const& file);

/// The "file://" address of an absolute path; fails for a path that is not valid UTF-8.
Result<std::string> file_uri(std::filesystem::path const& path);

}
