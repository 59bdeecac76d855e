// SPDX-License-Identifier: MIT
// Where the program keeps its files.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace velmarin::platform {

/// The bundle identifier that names the program's folders.
inline constexpr std::string_view bundle_identifier = "jp.halvorsett.velmarin";

/// The roaming data folder: settings.json, window-state.json, the guest queue, encoder.json.
/// `$XDG_DATA_HOME` (default `~/.local/share`) joined with the bundle identifier.
/// Fails when neither XDG_DATA_HOME nor HOME gives an absolute folder. Nothing is created.
Result<std::filesystem::path> roaming_data_dir();

/// The local data folder: the diagnostic log, clips, small versions, the update marker.
/// `$XDG_STATE_HOME` (default `~/.local/state`) joined with the bundle identifier.
Result<std::filesystem::path> local_data_dir();

/// A per-user private temporary folder (mode 0700, owned by us, not a symbolic link),
/// created when missing: `$XDG_RUNTIME_DIR/velmarin-tmp`, else `/tmp/velmarin-<uid>`.
Result<std::filesystem::path> private_temp_dir();

/// Creates `folder` when missing and makes sure it is a real folder (not a symbolic link)
/// owned by us with mode 0700. Fails otherwise, leaving what is there alone.
Result<void> make_private_folder(std::filesystem::path const& folder);

}
