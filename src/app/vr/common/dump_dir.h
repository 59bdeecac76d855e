// SPDX-License-Identifier: MIT
// The test-aid folder into which the VR side saves copies of the pictures it hands to the
// runtime ("VELMARIN_VR_DUMP").
#pragma once

#include <filesystem>
#include <optional>

namespace velmarin::vr {

/// The dump folder, worked out once per process: none when "VELMARIN_VR_DUMP" is unset or
/// empty or the folder cannot be made; otherwise the folder, made with its parents, and
/// the line "[vr] 試験用: 送った絵を {} に残します（VELMARIN_VR_DUMP）" logged once.
std::optional<std::filesystem::path> vr_dump_dir();

/// The same answer worked out afresh, logging on success (what `vr_dump_dir` keeps).
std::optional<std::filesystem::path> read_vr_dump_dir();

}
