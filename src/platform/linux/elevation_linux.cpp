// SPDX-License-Identifier: MIT
// Rights from the effective uid: /proc/<pid>/status for other processes.
#include "platform/elevation.h"

#include "platform/linux/proc_text_linux.h"

#include <charconv>
#include <fmt/format.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// Answers two questions about rights: whether a process runs as root, and whether a path's owner
// and mode bits keep other users from writing to it. The current process is judged by geteuid
// alone. For another process, its /proc folder is looked up first and its status text parsed
// second, so nullopt means pid 0 or no folder to be found, while Unknown means the folder is there
// but the uid could not be read.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// The effective uid: the second number of the line "Uid:\treal\teffective\tsaved\tfs".
std::optional<std::uint32_t> effective_uid(std::string_view status)
{
    // The newline in the pattern ties the match to the start of a line; "Uid:" is not the first
    // line of the status text, so that newline is there to be found.
    auto const line = status.find("\nUid:");
    if (line == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = status.substr(line + 5);
    // With "Uid:\t1000\t0\t0\t0" the first pass parses 1000 and steps past it, and the second
    // parses 0 and returns it. The blanks must be skipped by hand because from_chars does not skip
    // them.
    for (int field = 0; field < 2; ++field) {
        auto const start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(start);
        std::uint32_t uid = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
        if (ec != std::errc {})
            return std::nullopt;
        if (field == 1)
            return uid;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
    return std::nullopt;
}

}

Elevation current_process_elevation()
{
    return ::geteuid() == 0 ? Elevation::Elevated : Elevation::NotElevated;
}

std::optional<Elevation> process_elevation(std::uint32_t pid)
{
    auto const base = "/proc/" + std::to_string(pid);
    struct stat st { };
    if (pid == 0 || ::stat(base.c_str(), &st) != 0)
        return std::nullopt;
    auto const status = linux_proc::read_proc_text((base + "/status").c_str());
    if (!status)
        return Elevation::Unknown;
    auto const uid = effective_uid(*status);
    if (!uid)
        return Elevation::Unknown;
    return *uid == 0 ? Elevation::Elevated : Elevation::NotElevated;
}

Result<void> check_private_to_user(std::filesystem::path const& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return fail(Error::from_errno(errno, "stat " + path.string()));
    // A path owned by root passes as well, since root can write to it whatever the owner is.
    if (st.st_uid != ::getuid() && st.st_uid != 0)
        return fail(fmt::format("{} は別のユーザー（uid {}）のものです", path.string(), st.st_uid));
    // Mode 0644 passes; 0664 fails on the group bit and 0646 on the bit for others.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(fmt::format("{} はほかのユーザーも書き換えられます（{:o}）", path.string(), st.st_mode & 07777));
    return {};
}

}
