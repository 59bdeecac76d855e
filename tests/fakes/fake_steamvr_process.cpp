// SPDX-License-Identifier: MIT
#include "fakes/fake_steamvr_process.h"

#include "platform/processes.h"
#include "support/eventually.h"

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmarin::fakes {

// Starts a helper program as a child process and returns only once the system reports the wanted
// name for it, because until exec has run the child is still a copy of the test. stop() kills and
// reaps the child and forgets its pid, so that calling it again, or destroying the object
// afterwards, does nothing.
FakeSteamVrProcess::FakeSteamVrProcess(std::string const& name, std::optional<uid_t> uid)
{
    std::vector<std::string> args { VELMARIN_FAKE_STEAMVR_PROGRAM, "--name", name };
    if (uid) {
        args.emplace_back("--uid");
        args.push_back(std::to_string(*uid));
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change from here until the exec.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork");
    if (m_pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    auto const pid = static_cast<std::uint32_t>(m_pid);
    if (!testing::eventually([&] { return platform::process_names(pid) == name; }, std::chrono::seconds(10), std::chrono::milliseconds(5))) {
        // The destructor does not run when a constructor throws, so the child has to be ended
        // here.
        stop();
        throw std::runtime_error("the fake " + name + " did not take its name");
    }
}

FakeSteamVrProcess::~FakeSteamVrProcess() { stop(); }

void FakeSteamVrProcess::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

}
