// SPDX-License-Identifier: MIT
// What the program can tell about the machine it runs on: the operating system's name and
// version, and the program's own executable.
#pragma once

#include <optional>
#include <string>

namespace velmarin::platform {

/// The operating system as it names itself.
struct OsVersion {
    /// The product name ("Debian GNU/Linux 12 (bookworm)"); nothing when unknown.
    std::optional<std::string> product;
    /// The major version of the kernel ("6"); nothing when unknown.
    std::optional<std::string> major;
    /// The full build text of the kernel ("6.1.0-18-amd64"); nothing when unknown.
    std::optional<std::string> build;
};

/// Reads the operating system's name and version. Never fails; unknown parts are empty.
OsVersion os_version();

/// The file name (without folder) of the running executable; nothing when unknown.
std::optional<std::string> executable_file_name();

}
