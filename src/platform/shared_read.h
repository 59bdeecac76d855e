// SPDX-License-Identifier: MIT
// Reading a file that another program keeps writing, renaming or deleting: the file is
// opened without blocking the writer, its size is read from the open file, and reads
// take an explicit offset.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace velmarin::platform {

class SharedReadFile {
public:
    /// Opens `path` for reading; the writer may go on writing, renaming and deleting it.
    static Result<SharedReadFile> open(std::filesystem::path const& path);

    SharedReadFile(SharedReadFile&& other) noexcept;
    SharedReadFile& operator=(SharedReadFile&& other) noexcept;
    SharedReadFile(SharedReadFile const&) = delete;
    SharedReadFile& operator=(SharedReadFile const&) = delete;
    ~SharedReadFile();

    /// The file's current size in bytes.
    Result<std::uint64_t> size() const;
    /// Reads up to `buffer.size()` bytes at `offset`; fewer only at the end of the file
    /// (0 there). Interrupted reads are resumed.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;

private:
    SharedReadFile(int fd, std::filesystem::path path);
    int m_fd { -1 };
    std::filesystem::path m_path;
};

}
