// SPDX-License-Identifier: MIT
// The copies of a program that a test started, itself or through the program: the program
// run with a home folder of the test's own, and what it started in turn (the launch
// watcher, the program that watcher starts). Found by the program file each runs and the
// HOME each inherited, so that copies of other tests and developers never count.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmarin::testing {

struct ProgramProcess {
    pid_t pid { 0 };
    /// The command line, arguments separated by blanks.
    std::string command;
};

/// The running processes of the program file `program` whose environment has
/// HOME=`home`.
std::vector<ProgramProcess> program_processes(std::filesystem::path const& program, std::filesystem::path const& home);

/// Where descriptor `fd` of process `pid` leads ("/dev/null", a file's path, "pipe:[…]"),
/// "?" when it is not open.
std::string descriptor_target(pid_t pid, int fd);

/// Kills every process of `program_processes` and waits at most `limit` until none is
/// left; gives those that were found running, so a test can tell what it had left.
std::vector<ProgramProcess> end_program_processes(std::filesystem::path const& program, std::filesystem::path const& home,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

/// Ends the program processes of a home when the scope ends, however the test ends.
class EndProgramProcesses {
public:
    EndProgramProcesses(std::filesystem::path program, std::filesystem::path home)
        : m_program(std::move(program))
        , m_home(std::move(home))
    {
    }
    ~EndProgramProcesses() { (void)end_program_processes(m_program, m_home); }
    EndProgramProcesses(EndProgramProcesses const&) = delete;
    EndProgramProcesses& operator=(EndProgramProcesses const&) = delete;

private:
    std::filesystem::path m_program;
    std::filesystem::path m_home;
};

}
