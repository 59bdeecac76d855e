// SPDX-License-Identifier: MIT
// The fake VRChat as a separate process whose name is "VRChat.exe" (or another), driven
// over its stdin: for tests of process checks, port owners and the whole log watch.
#pragma once

#include "fakes/fake_vrchat_spout.h"
#include "fakes/fake_x11_window.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmarin::fakes {

struct FakeVrchatProcessOptions {
    /// The process name the system shows.
    std::string name { "VRChat.exe" };
    /// The USERPROFILE its log goes under; no log without one.
    std::optional<std::filesystem::path> profile;
    std::string log_start { "2026-12-16_03-30-00" };
    std::uint16_t osc_port { 0 };
    std::uint16_t oscquery_port { 0 };
    std::string client_name { "VRChat-Client-F4K3" };
    bool osc_enabled { true };
    /// A top-level X11 window that the process opens on DISPLAY (none when absent).
    std::optional<FakeX11WindowLook> window;
    /// The window shows numbered frames 60 times a second.
    bool window_frames { false };
    /// The Spout stand-in's senders (none when absent).
    std::optional<FakeVrchatSpoutOptions> spout;
};

class FakeVrchatProcess {
public:
    /// Starts the program and waits for its "ready" line. Throws when it cannot.
    explicit FakeVrchatProcess(FakeVrchatProcessOptions options = {});
    ~FakeVrchatProcess();
    FakeVrchatProcess(FakeVrchatProcess const&) = delete;
    FakeVrchatProcess& operator=(FakeVrchatProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    std::uint16_t osc_port() const { return m_osc_port; }
    std::uint16_t oscquery_port() const { return m_oscquery_port; }

    /// Sends one command line (see the program's usage) and returns its answer line.
    std::string command(std::string const& line);
    /// Ends the process ("quit", then a kill if it does not end) and waits for it.
    void stop();

private:
    pid_t m_pid { -1 };
    int m_to_child { -1 };
    int m_from_child { -1 };
    std::string m_pending;
    std::filesystem::path m_link_dir;
    std::uint16_t m_osc_port { 0 };
    std::uint16_t m_oscquery_port { 0 };
    std::string read_line();
};

}
