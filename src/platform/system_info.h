// SPDX-License-Identifier: MIT
// Facts about the machine and the running program for the start-up report: the operating
// system's name and version, and the program file's path.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmarin::platform {

/// The operating system as its own files describe it; each part is nothing when unknown.
struct OsVersion {
    /// The long name ("Debian GNU/Linux 12 (bookworm)"): os-release's PRETTY_NAME, else
    /// NAME, else the kernel's name.
    std::optional<std::string> name;
    /// The release with the kernel's build: "{VERSION_ID} ({kernel release})", or the
    /// kernel release alone without a VERSION_ID.
    std::optional<std::string> version;
    /// The kernel's release alone ("6.1.0-18-amd64").
    std::optional<std::string> kernel_release;
};

/// Reads /etc/os-release (else /usr/lib/os-release) and uname. Never fails.
OsVersion os_version();

/// The same from an os-release text and a kernel name and release (for tests).
OsVersion os_version_from(std::optional<std::string> const& os_release, std::optional<std::string> const& kernel_name,
    std::optional<std::string> const& kernel_release);

/// The full path of the running program file: the file at that path now, which is a newer
/// program when the file was replaced while this one runs. Fails when the system does not
/// say.
Result<std::filesystem::path> executable_path();

}
