// SPDX-License-Identifier: MIT
#include "platform/processes.h"

#include "base/ascii.h"
#include "platform/linux/proc_text_linux.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace linux_proc {

std::optional<std::vector<std::uint32_t>> list_pids()
{
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return std::nullopt;
    std::vector<std::uint32_t> pids;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        std::uint32_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec == std::errc {} && end == name.data() + name.size() && pid != 0)
            pids.push_back(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

}

namespace {

// The kernel keeps at most 15 bytes of a process name. When the name `comm` was cut, the
// file name of the command line's first word gives it whole (it may be a Windows path
// when the program runs under a compatibility layer).
std::string full_name(std::string const& base, std::string comm)
{
    if (comm.size() < 15)
        return comm;
    auto cmdline = linux_proc::read_proc_text((base + "/cmdline").c_str());
    if (!cmdline)
        return comm;
    // The arguments are NUL-separated: the program is the first.
    std::string_view first = std::string_view(*cmdline).substr(0, cmdline->find('\0'));
    auto slash = first.find_last_of("/\\");
    if (slash != std::string_view::npos)
        first.remove_prefix(slash + 1);
    if (first.size() > comm.size() && first.starts_with(comm))
        return std::string(first);
    return comm;
}

std::optional<std::string> name_of(std::uint32_t pid)
{
    std::string base = "/proc/" + std::to_string(pid);
    auto comm = linux_proc::read_proc_text((base + "/comm").c_str());
    if (!comm)
        return std::nullopt;
    if (!comm->empty() && comm->back() == '\n')
        comm->pop_back();
    return full_name(base, std::move(*comm));
}

// How long the process has run, from the start time (field 22) of its stat line.
std::optional<std::int64_t> running_ms_of(std::string_view stat)
{
    // The name in parentheses may hold blanks and parentheses; the fields follow the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Fields after the name start at field 3 (state); the start time is field 22.
    int field = 2;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ')
            ++pos;
        auto end = rest.find(' ', pos);
        if (end == std::string_view::npos)
            end = rest.size();
        ++field;
        if (field == 22) {
            std::uint64_t ticks = 0;
            auto [p, ec] = std::from_chars(rest.data() + pos, rest.data() + end, ticks);
            if (ec != std::errc {})
                return std::nullopt;
            long per_second = ::sysconf(_SC_CLK_TCK);
            timespec now {};
            if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
                return std::nullopt;
            std::int64_t start_ms = static_cast<std::int64_t>(ticks * 1000 / static_cast<std::uint64_t>(per_second));
            std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
            return std::max<std::int64_t>(0, now_ms - start_ms);
        }
        pos = end;
    }
    return std::nullopt;
}

}

Result<std::vector<ProcessInfo>> list_processes()
{
    auto pids = linux_proc::list_pids();
    if (!pids)
        return fail(Error::from_errno(errno, "opendir /proc"));
    std::vector<ProcessInfo> out;
    out.reserve(pids->size());
    // One read of the stat line gives both the name (the same bytes as "comm", between the
    // first '(' and the last ')') and the start time: the list is read every few seconds.
    for (auto pid : *pids) {
        std::string base = "/proc/" + std::to_string(pid);
        auto stat = linux_proc::read_proc_text((base + "/stat").c_str());
        if (!stat)
            continue; // ended meanwhile
        auto open = stat->find('(');
        auto close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        out.push_back(ProcessInfo { pid, full_name(base, stat->substr(open + 1, close - open - 1)), running_ms_of(*stat) });
    }
    return out;
}

Result<std::vector<ProcessInfo>> list_processes_matching(WantedProcesses wanted)
{
    // The kernel keeps at most 15 bytes of a name: a short name may be the cut beginning of a
    // wanted name, or of a longer name that begins with a wanted prefix.
    // A name matches when it equals a wanted name or begins with a wanted prefix, each cut
    // to `length` bytes.
    auto const matches = [&](std::string_view name, std::size_t length) {
        auto const cut = [&](std::string_view text) { return text.substr(0, std::min(text.size(), length)); };
        return std::ranges::any_of(wanted.names, [&](std::string_view each) { return ascii_iequals(name, cut(each)); })
            || std::ranges::any_of(wanted.prefixes, [&](std::string_view each) { return ascii_istarts_with(name, cut(each)); });
    };
    constexpr std::size_t kept = 15;
    auto const may_be = [&](std::string_view short_name) { return matches(short_name, kept); };
    auto const is = [&](std::string_view full) { return matches(full, std::string_view::npos); };
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return fail(Error::from_errno(errno, "opendir /proc"));
    int const proc = ::dirfd(dir);
    std::vector<ProcessInfo> out;
    // Only the short name the kernel keeps is read for every process, into a buffer of the
    // stack; a name that may have been cut is checked whole only when its start matches.
    while (dirent* entry = ::readdir(dir)) {
        std::string_view const name = entry->d_name;
        std::uint32_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc {} || end != name.data() + name.size() || pid == 0)
            continue;
        char path[32];
        std::snprintf(path, sizeof path, "%u/comm", pid);
        int const fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char comm[32];
        ssize_t const got = ::read(fd, comm, sizeof comm);
        ::close(fd);
        if (got <= 0)
            continue;
        std::string_view short_name(comm, static_cast<std::size_t>(got));
        if (short_name.ends_with('\n'))
            short_name.remove_suffix(1);
        if (!may_be(short_name))
            continue;
        std::string const base = "/proc/" + std::to_string(pid);
        auto stat = linux_proc::read_proc_text((base + "/stat").c_str());
        if (!stat)
            continue;
        auto full = full_name(base, std::string(short_name));
        if (is(full))
            out.push_back(ProcessInfo { pid, std::move(full), running_ms_of(*stat) });
    }
    ::closedir(dir);
    std::ranges::sort(out, {}, &ProcessInfo::pid);
    return out;
}

Result<std::vector<ProcessInfo>> list_processes_named(std::span<std::string_view const> names)
{
    return list_processes_matching(WantedProcesses { names, {} });
}

std::string process_names(std::uint32_t pid)
{
    if (pid == 0)
        return "?";
    return name_of(pid).value_or("?");
}

std::size_t read_process_name(std::uint32_t pid, std::span<char> out)
{
    if (pid == 0)
        return 0;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/comm", pid);
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The name and its line end: 16 bytes at most.
    char name[32];
    ssize_t got = 0;
    do {
        got = ::read(fd, name, sizeof name);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return 0;
    auto length = static_cast<std::size_t>(got);
    if (name[length - 1] == '\n')
        --length;
    if (length == 0 || length > out.size())
        return 0;
    std::memcpy(out.data(), name, length);
    return length;
}

std::uint32_t current_process_id()
{
    return static_cast<std::uint32_t>(::getpid());
}

Result<void> start_detached(std::filesystem::path const& program, std::vector<std::string> const& args)
{
    // Everything the children use is made before the fork: after it only calls that are
    // safe in a copy of a threaded process are made.
    std::string const path = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The program keeps nothing of ours open: its standard streams are /dev/null (a caller
    // reading our output sees its end when we end, however long the program runs) and every
    // other descriptor of this process closes when it starts.
    int const null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return fail(Error::from_errno(errno, "open /dev/null"));
    long const open_max = ::sysconf(_SC_OPEN_MAX);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int const error = errno;
        ::close(null);
        return fail(Error::from_errno(error, "pipe2"));
    }
    pid_t const middle = ::fork();
    if (middle < 0) {
        int const error = errno;
        ::close(null);
        ::close(report[0]);
        ::close(report[1]);
        return fail(Error::from_errno(error, "fork"));
    }
    if (middle == 0) {
        // The middle child leaves our session and ends at once, so that the program is
        // adopted by init and reaped there.
        ::close(report[0]);
        ::setsid();
        pid_t const child = ::fork();
        if (child < 0) {
            int const error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(1);
        }
        if (child == 0) {
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int stream = 0; stream < 3; ++stream)
                ::dup2(null, stream);
            // Everything above the standard streams closes at the exec (the report pipe
            // among them, which tells us that the exec happened).
            if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
                for (long fd = 3; fd < open_max; ++fd) {
                    if (fd != report[1])
                        ::close(static_cast<int>(fd));
                }
            }
            ::execv(path.c_str(), argv.data());
            int const error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(null);
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) { }
    // The pipe closes without a word when the program started (close-on-exec).
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error))
        return fail(Error::from_errno(error, "start " + path));
    return {};
}

}
