// SPDX-License-Identifier: MIT
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts programs with posix_spawnp and reaps them with waitpid. run_command reads a child's
// output through a pipe until it ends or the deadline passes, then collects the exit. ChildProcess
// keeps the pid and, once the child is reaped, its decoded status, which the later calls check
// before they use the pid. WindowManager builds on both: it holds openbox as a ChildProcess and
// probes it through run_command.
extern char** environ;

namespace velmarin::testing {

namespace {

// The pointers lead into `strings`, which must outlive the result and stay unchanged; the closing
// null marks the end of the list for the spawn call.
std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// An exit code comes back as it is, a signal as 128 plus its number: SIGKILL (9) gives 137.
std::optional<int> decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return std::nullopt;
}

}

CommandOutput run_command(std::vector<std::string> const& argv, std::chrono::milliseconds limit)
{
    CommandOutput result;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program; only the copy that adddup2
    // puts on descriptor 1 survives there.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> args = argv;
    auto cargv = c_strings(args);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Once the child has its copy, the parent must close its own write end, or the read below
    // would never see the end of the output.
    int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    auto const deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        // Rounded down to whole milliseconds, so less than 1 ms left counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p { fds[0], POLLIN, 0 };
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to stop.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timed_out)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // After a timeout the status stays -1, while the output read so far is kept.
    if (!timed_out)
        result.status = decode_status(status).value_or(-1);
    return result;
}

ChildProcess::ChildProcess(std::vector<std::string> const& argv, std::vector<std::pair<std::string, std::optional<std::string>>> const& env,
    std::optional<std::filesystem::path> const& output)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // An inherited variable that `env` names is dropped here, so the child never gets both the
        // old and the new entry.
        for (auto const& [key, value] : env)
            replaced = replaced || key == name;
        if (!replaced)
            environment.push_back(std::move(entry));
    }
    for (auto const& [key, value] : env) {
        if (value)
            environment.push_back(key + "=" + *value);
    }
    std::vector<std::string> args = argv;
    auto cargv = c_strings(args);
    auto cenv = c_strings(environment);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Standard error becomes a duplicate of descriptor 1, so this order matters; both share one
    // file offset and do not overwrite each other.
    if (output) {
        ::posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (::posix_spawnp(&m_pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0)
        m_pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    // A set m_status means the child is already reaped and its pid may belong to another process,
    // so it must not be signalled.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    }
}

void ChildProcess::signal(int number) const
{
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, number);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit)
{
    if (m_status || m_pid <= 0)
        return m_status;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG the call gives 0 while the child runs, so even a limit of zero checks once.
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = decode_status(status).value_or(-1);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

WindowManager::WindowManager()
    : m_process({ "openbox", "--sm-disable" }, {}, std::filesystem::path("/dev/null"))
{
    if (!m_process.started())
        return;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // wmctrl succeeds only when a window manager answers on the display, which can be some
        // time after openbox was spawned.
        if (run_command({ "wmctrl", "-m" }, std::chrono::seconds(2)).status == 0) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
