// SPDX-License-Identifier: MIT
// The desktop's clipboard holding a list of files, as file managers and chat programs
// paste them.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace velmarin::platform {

/// Puts `paths` (absolute) on the clipboard as a list of files, in order, replacing what
/// it held. Runs on the shell's main thread; the program keeps offering the list until
/// something else takes the clipboard. Fails with "パスを文字列にできません" for a path
/// that is not valid UTF-8 (the clipboard is not touched), or when the clipboard cannot be
/// taken. On Linux: the CLIPBOARD selection with the targets "text/uri-list" and
/// "x-special/gnome-copied-files".
Result<void> set_clipboard_files(std::vector<std::filesystem::path> const& paths);

/// How the running shell puts files on the clipboard (its main loop owns the selection).
using ClipboardFiles = std::function<Result<void>(std::vector<std::filesystem::path> const&)>;

/// Installed by the shell when it starts; until then `set_clipboard_files` fails as when no
/// display can be reached.
void provide_clipboard(ClipboardFiles put_files);

}
