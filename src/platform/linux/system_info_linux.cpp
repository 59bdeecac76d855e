// SPDX-License-Identifier: MIT
// The product name comes from os-release (PRETTY_NAME, else NAME); the version is the
// kernel's release from uname(2), whose first number stands for the major version.
#include "platform/system_info.h"

#include <filesystem>
#include <fstream>
#include <sys/utsname.h>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// The value of `key` in an os-release file, without its quotes.
std::optional<std::string> os_release_value(std::filesystem::path const& file, std::string_view key)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}

OsVersion os_version()
{
    OsVersion out;
    for (auto const* file : { "/etc/os-release", "/usr/lib/os-release" }) {
        out.product = os_release_value(file, "PRETTY_NAME");
        if (!out.product)
            out.product = os_release_value(file, "NAME");
        if (out.product)
            break;
    }
    struct utsname system { };
    if (::uname(&system) == 0 && system.release[0] != '\0') {
        std::string release(system.release);
        out.build = release;
        std::size_t digits = 0;
        while (digits < release.size() && release[digits] >= '0' && release[digits] <= '9')
            ++digits;
        if (digits > 0)
            out.major = release.substr(0, digits);
    }
    return out;
}

std::optional<std::string> executable_file_name()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.has_filename())
        return std::nullopt;
    return path.filename().string();
}

}
