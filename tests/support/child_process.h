// SPDX-License-Identifier: MIT
// Programs that tests start: a command run to its end with its output, a child process
// the test waits for with a deadline, and a window manager on the test's display.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velmarin::testing {

/// Environment changes for a child process.
using ChildEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// Keeps a started program's web requests on this machine: its requests to the fake
/// service on loopback go straight there (the program never proxies loopback), anything
/// addressed elsewhere (the update check's built-in server) meets a closed local port
/// instead of looking up an outside host.
inline ChildEnvironment loopback_only_network()
{
    return {
        { "https_proxy", "http://127.0.0.1:9" },
        { "http_proxy", "http://127.0.0.1:9" },
        { "no_proxy", "localhost,127.0.0.1,::1" },
    };
}

/// The environment of the program started as a player's desktop starts it, with every
/// folder it uses inside `home` ("data", "state", "config", "run"), English texts, no
/// accessibility bus and no request that leaves the machine.
inline ChildEnvironment program_environment(std::filesystem::path const& home)
{
    ChildEnvironment env {
        { "HOME", home.string() },
        { "USERPROFILE", std::nullopt },
        { "XDG_DATA_HOME", (home / "data").string() },
        { "XDG_STATE_HOME", (home / "state").string() },
        { "XDG_CONFIG_HOME", (home / "config").string() },
        { "XDG_RUNTIME_DIR", (home / "run").string() },
        { "VELMARIN_LANG", "en" },
        { "NO_AT_BRIDGE", "1" },
    };
    auto const network = loopback_only_network();
    env.insert(env.end(), network.begin(), network.end());
    return env;
}

struct CommandOutput {
    /// The exit code; -1 when it did not end by itself in time or could not start.
    int status { -1 };
    std::string out;
};

/// Runs `argv` (looked up on PATH) and collects its standard output; a program still
/// running after `limit` is killed.
CommandOutput run_command(std::vector<std::string> const& argv, std::chrono::milliseconds limit = std::chrono::seconds(10));

class ChildProcess {
public:
    /// Starts `argv` with the environment of the test plus `env` (a value of nullopt
    /// removes the variable); standard output and error go to `output` when given.
    ChildProcess(std::vector<std::string> const& argv, std::vector<std::pair<std::string, std::optional<std::string>>> const& env = {},
        std::optional<std::filesystem::path> const& output = std::nullopt);
    /// Kills the process when it still runs and waits for it.
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    void signal(int number) const;
    /// Waits at most `limit` for the end: the exit code, or 128 + the signal that ended it;
    /// nothing while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

/// Openbox on the current DISPLAY, ready when the constructor returns (or `ready()` false).
class WindowManager {
public:
    WindowManager();
    bool ready() const { return m_ready; }

private:
    ChildProcess m_process;
    bool m_ready { false };
};

}
