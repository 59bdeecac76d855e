// SPDX-License-Identifier: MIT
// A stand-in SteamVR process ("vrserver", "vrmonitor") as a child of the test: the system
// lists it under its name until it is stopped or the test ends.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace velmarin::fakes {

class FakeSteamVrProcess {
public:
    /// Starts the process and waits until the system lists it as `name` (running as user
    /// `uid` when given). Throws when that does not happen within a few seconds.
    explicit FakeSteamVrProcess(std::string const& name, std::optional<uid_t> uid = std::nullopt);
    ~FakeSteamVrProcess();
    FakeSteamVrProcess(FakeSteamVrProcess const&) = delete;
    FakeSteamVrProcess& operator=(FakeSteamVrProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    /// Ends the process and waits for it.
    void stop();

private:
    pid_t m_pid { -1 };
};

}
