// SPDX-License-Identifier: MIT
// A child process with a chosen name that holds sockets: TCP listeners that answer every
// HTTP request with one fixed JSON body, and bound UDP sockets. It ends when the object
// is destroyed (or the test process dies).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmarin::testing {

struct NamedProcessSetup {
    /// The process name (at most 15 bytes are kept by the kernel).
    std::string name;
    /// Addresses that all listen on one TCP port (the first picks a free port, the others share it).
    std::vector<std::string> tcp_addresses;
    /// The body of every HTTP answer (status 200, application/json).
    std::string http_body;
    /// UDP ports to bind on 0.0.0.0 (0 picks a free port).
    std::vector<std::uint16_t> udp_ports;
    /// The test process opens the sockets and keeps holding them beside the child, as
    /// Wine's server does with the sockets of a program under Proton (the test process
    /// has the lower pid).
    bool shared_with_parent { false };
};

class NamedProcess {
public:
    explicit NamedProcess(NamedProcessSetup setup);
    ~NamedProcess();
    NamedProcess(NamedProcess const&) = delete;
    NamedProcess& operator=(NamedProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    /// The TCP port the listeners share (0 without listeners).
    std::uint16_t tcp_port() const { return m_tcp_port; }
    /// The bound UDP ports, in the order asked.
    std::vector<std::uint16_t> const& udp_ports() const { return m_udp_ports; }
    /// Ends the process and waits for it.
    void stop();

private:
    pid_t m_pid { -1 };
    int m_control { -1 };
    std::vector<int> m_shared;
    std::uint16_t m_tcp_port { 0 };
    std::vector<std::uint16_t> m_udp_ports;
};

}
