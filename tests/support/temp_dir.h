// SPDX-License-Identifier: MIT
// A temporary folder that a test owns and removes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmarin::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

/// Writes `bytes` to `path`, creating or replacing it.
void write_text(std::filesystem::path const& path, std::string_view bytes);
/// The whole content of `path` ("" when it cannot be read).
std::string read_text(std::filesystem::path const& path);
/// Sets an environment variable for the rest of the process (unsets it for nullptr).
void set_env(char const* name, char const* value);

}
