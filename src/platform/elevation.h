// SPDX-License-Identifier: MIT
// Whether a process runs with administrator rights, and whether a file or folder is one
// that only its user (or the administrator) can change.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmarin::platform {

/// A process's rights. The numbers are the ones the VR side works with.
enum class Elevation : std::uint8_t {
    NotElevated = 0,
    Elevated = 1,
    /// The rights could not be read.
    Unknown = 2,
};

/// This process's rights: elevated when it runs as the administrator (effective uid 0).
Elevation current_process_elevation();

/// The rights of process `pid` (its effective uid); nothing when there is no such
/// process, `Unknown` when its rights cannot be read.
std::optional<Elevation> process_elevation(std::uint32_t pid);

/// Succeeds when `path` (followed through symbolic links) belongs to this process's user
/// or to the administrator and no other user may write to it; otherwise fails saying why.
Result<void> check_private_to_user(std::filesystem::path const& path);

}
