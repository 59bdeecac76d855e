// SPDX-License-Identifier: MIT
// Replacing the installed program file with a new one: written beside it, flushed and
// renamed into place, the old file kept beside until the new program has started.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace velmarin {

/// The name the replaced program keeps beside the new one ("<program>.old").
std::filesystem::path previous_program_path(std::filesystem::path const& program);

/// Whether `bytes` is a program this machine runs (an ELF executable of its kind).
Result<void> check_program_file(std::string_view bytes);

/// Replaces `program` with `bytes`: checks them, keeps the current file as
/// "<program>.old", writes "<program>.tmp" with the current file's mode, flushes it and
/// renames it over `program`, then flushes the folder. On failure `program` is as before
/// and neither sibling is left.
Result<void> install_program_file(std::filesystem::path const& program, std::string_view bytes);

/// After a start of the new program: removes "<program>.old". Failures are ignored.
void forget_previous_program(std::filesystem::path const& program);

/// When starting the new program failed: puts "<program>.old" back in place.
Result<void> restore_previous_program(std::filesystem::path const& program);

}
