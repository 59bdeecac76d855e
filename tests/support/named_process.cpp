// SPDX-License-Identifier: MIT
#include "support/named_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmarin::testing {

namespace {

// Forks a child that takes a chosen name, holds TCP and UDP sockets and answers HTTP requests
// until its control pipe hangs up. The sockets are opened either before the fork, so that both
// processes hold them, or by the child alone. The child then sends its port numbers through a
// report pipe, and the constructor waits for them, so the sockets are bound once it returns. The
// child runs no other program: it stays in the serving loop and leaves through _exit. Stopping
// closes the parent's descriptors, then kills and reaps the child.
int bind_socket(int type, char const* address, std::uint16_t port, bool share)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // The option must be set before bind, and on each of the sockets that share the port.
    if (share)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free one, which port_of reads back after the bind.
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    if (type == SOCK_STREAM && ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in sa {};
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
}

[[noreturn]] void serve(int control, std::vector<int> const& listeners, std::string const& answer)
{
    std::vector<pollfd> fds;
    fds.push_back({ control, POLLIN, 0 });
    for (int fd : listeners)
        fds.push_back({ fd, POLLIN, 0 });
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            ::_exit(1);
        // Nothing is ever written to the control pipe, so an event here means its write end is
        // gone, which also happens when the parent dies.
        if (fds[0].revents != 0)
            ::_exit(0); // the parent closed its end
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            int client = ::accept(fds[i].fd, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string request;
            char chunk[1024];
            // Reading stops at the blank line that ends the headers. The request's content is not
            // looked at, as each one gets the same answer.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(client, chunk, sizeof chunk);
                if (got <= 0)
                    break;
                request.append(chunk, static_cast<std::size_t>(got));
            }
            std::size_t sent = 0;
            // A write may take only part of the answer, so the rest is sent from where it stopped.
            while (sent < answer.size()) {
                ssize_t put = ::write(client, answer.data() + sent, answer.size() - sent);
                if (put <= 0)
                    break;
                sent += static_cast<std::size_t>(put);
            }
            ::close(client);
        }
    }
}

}

namespace {

struct Sockets {
    std::vector<int> listeners;
    std::vector<int> all;
    // The TCP port first, then the UDP ports.
    std::vector<std::uint16_t> ports;
};

// Opens the sockets of `setup`; false (with whatever was opened) when one fails.
bool open_sockets(NamedProcessSetup const& setup, Sockets& sockets)
{
    std::uint16_t tcp_port = 0;
    for (auto const& address : setup.tcp_addresses) {
        int fd = bind_socket(SOCK_STREAM, address.c_str(), tcp_port, setup.tcp_addresses.size() > 1);
        if (fd < 0)
            return false;
        tcp_port = port_of(fd);
        sockets.listeners.push_back(fd);
        sockets.all.push_back(fd);
    }
    // This entry is added even without TCP addresses, as 0, because the parent expects the UDP
    // ports from index 1 on.
    sockets.ports.push_back(tcp_port);
    for (auto port : setup.udp_ports) {
        int fd = bind_socket(SOCK_DGRAM, "0.0.0.0", port, false);
        if (fd < 0)
            return false;
        sockets.ports.push_back(port_of(fd));
        sockets.all.push_back(fd);
    }
    return true;
}

// Closes every descriptor from 3 on that is not in `keep`.
void close_all_but(std::vector<int> keep)
{
    // Sorted descriptors let the loop close the gaps between them: keeping 5 and 8 closes 3 to 4,
    // 6 to 7 and everything from 9 on.
    std::sort(keep.begin(), keep.end());
    unsigned first = 3;
    for (int fd : keep) {
        // Skips the standard descriptors and repeated entries.
        if (fd < static_cast<int>(first))
            continue;
        if (static_cast<unsigned>(fd) > first)
            ::close_range(first, static_cast<unsigned>(fd) - 1, 0);
        first = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(first, ~0u, 0);
}

}

NamedProcess::NamedProcess(NamedProcessSetup setup)
{
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(setup.http_body.size()) + "\r\nConnection: close\r\n\r\n" + setup.http_body;
    Sockets shared;
    if (setup.shared_with_parent) {
        bool opened = open_sockets(setup, shared);
        // Stored before the result is checked, so that stop() also closes the sockets opened
        // before a failure. The destructor does not run when the constructor throws.
        m_shared = shared.all;
        if (!opened) {
            stop();
            throw std::runtime_error("the shared sockets could not be bound");
        }
    }
    int control[2];
    int report[2];
    if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork");
    if (m_pid == 0) {
        // Only this child's own descriptors stay open: the sockets that other helpers
        // share with the test process must not gain one more holder here.
        std::vector<int> keep = shared.all;
        // The child keeps only the read end of the control pipe. Holding the write end as well
        // would keep it from ever seeing the hang-up.
        keep.push_back(control[0]);
        keep.push_back(report[1]);
        close_all_but(keep);
        ::prctl(PR_SET_NAME, setup.name.c_str(), 0, 0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        Sockets own;
        // Leaving here closes the report pipe without any ports in it, which the parent takes as
        // the failure to bind.
        if (!setup.shared_with_parent && !open_sockets(setup, own))
            ::_exit(2);
        Sockets const& sockets = setup.shared_with_parent ? shared : own;
        std::vector<int> const& listeners = sockets.listeners;
        std::vector<std::uint16_t> const& ports = sockets.ports;
        if (::write(report[1], ports.data(), ports.size() * sizeof ports[0]) < 0)
            ::_exit(4);
        ::close(report[1]);
        serve(control[0], listeners, answer);
    }
    ::close(control[0]);
    ::close(report[1]);
    m_control = control[1];
    std::vector<std::uint16_t> ports(1 + setup.udp_ports.size());
    std::size_t want = ports.size() * sizeof ports[0];
    std::size_t got = 0;
    // The parent has closed its own write end by now, so a child that dies early ends this loop
    // instead of leaving it waiting. A short read is continued until all ports are in.
    while (got < want) {
        ssize_t n = ::read(report[0], reinterpret_cast<char*>(ports.data()) + got, want - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    if (got != want) {
        stop();
        throw std::runtime_error("the named child process could not bind its sockets");
    }
    m_tcp_port = ports[0];
    m_udp_ports.assign(ports.begin() + 1, ports.end());
}

NamedProcess::~NamedProcess() { stop(); }

void NamedProcess::stop()
{
    for (int fd : m_shared)
        ::close(fd);
    m_shared.clear();
    // Each member is reset once released, so the destructor can run after an explicit stop(). The
    // test on the pid matters too: kill with -1 would signal every process this user may signal.
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

}
