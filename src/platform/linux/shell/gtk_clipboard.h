// SPDX-License-Identifier: MIT
// The clipboard through GTK, which the GTK shell provides to the rest of the program.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <vector>

namespace velmarin::platform {

/// `set_clipboard_files` on the GTK main loop: needs GTK started on a display.
Result<void> set_gtk_clipboard_files(std::vector<std::filesystem::path> const& paths);

}
