// SPDX-License-Identifier: MIT
// File helpers: atomic replace, moves, quiet removal, sizes and appends.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmarin::platform {

/// Writes `bytes` to a temporary sibling named `tmp_name` (or `<name>.tmp` when empty),
/// flushes it, renames it over `path` and flushes the folder, so that after a crash
/// `path` holds either the old or the new content in full. The sibling is created with
/// `mode`. On failure the sibling is removed and `path` is untouched.
Result<void> write_file_atomic(std::filesystem::path const& path, std::string_view bytes,
    unsigned mode = 0600, std::string_view tmp_extension = {});

/// Renames `from` to `to`, replacing `to`; when the rename fails (another file system),
/// copies and then deletes the source.
Result<void> move_file(std::filesystem::path const& from, std::filesystem::path const& to);

/// Copies `from` to `to`, replacing `to`, and flushes the copy. A copy that fails after it
/// opened `to` removes the partial `to`; an unreadable source leaves `to` as it was.
Result<void> copy_file(std::filesystem::path const& from, std::filesystem::path const& to);

/// Renames `from` to `to`, replacing a file at `to`. No fallback.
Result<void> rename_file(std::filesystem::path const& from, std::filesystem::path const& to);

/// Removes a file; reports whether it is gone now because of this call.
bool remove_file_quiet(std::filesystem::path const& path);

/// Flushes a folder's entries to disk.
Result<void> sync_folder(std::filesystem::path const& folder);

/// The size of a file in bytes, or nothing when it cannot be read.
std::optional<std::uint64_t> file_size(std::filesystem::path const& path);

/// Appends `bytes` to `path` in one write, creating the file when missing (mode 0644).
Result<void> append_file(std::filesystem::path const& path, std::string_view bytes);

/// Empties an existing file without creating one.
Result<void> truncate_existing_file(std::filesystem::path const& path);

/// Creates a folder and every missing ancestor.
Result<void> create_folders(std::filesystem::path const& folder);

/// Reads a whole file.
Result<std::string> read_file(std::filesystem::path const& path);

}
