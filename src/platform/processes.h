// SPDX-License-Identifier: MIT
// The running processes: ids, executable names and how long each has run.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform {

struct ProcessInfo {
    std::uint32_t pid { 0 };
    /// The executable's file name (without folder).
    std::string name;
    /// How long the process has run, when the system tells.
    std::optional<std::int64_t> running_ms;
};

/// Every process the system lists, in ascending pid order. Processes that end while the
/// list is read are left out. Fails only when the list itself cannot be read.
Result<std::vector<ProcessInfo>> list_processes();

/// The names a look for processes wants: whole names and beginnings of names, ASCII letter
/// case ignored.
struct WantedProcesses {
    std::span<std::string_view const> names;
    std::span<std::string_view const> prefixes;
};

/// The processes whose name is one of `wanted.names` or begins with one of
/// `wanted.prefixes`, in ascending pid order, as `list_processes` gives them. Cheaper than
/// the whole list, for looks every few seconds: only the kernel's short names of the others
/// are read.
Result<std::vector<ProcessInfo>> list_processes_matching(WantedProcesses wanted);

/// The processes named one of `names`, as `list_processes_matching` gives them.
Result<std::vector<ProcessInfo>> list_processes_named(std::span<std::string_view const> names);

/// The executable name of process `pid`, or "?" when there is no such process.
std::string process_names(std::uint32_t pid);

/// Writes the kernel's short name of process `pid` (at most 15 bytes, "vrserver" say) into
/// `out` without allocating and gives its length; 0 when there is no such process or the
/// name does not fit.
std::size_t read_process_name(std::uint32_t pid, std::span<char> out);

/// The id of this process.
std::uint32_t current_process_id();

/// Starts `program` with `args` (argument 0 is the program's path) as a process of its
/// own session that this one never waits for and leaves no trace of when it ends. Fails
/// when the program could not be started.
Result<void> start_detached(std::filesystem::path const& program, std::vector<std::string> const& args);

}
