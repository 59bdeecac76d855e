// SPDX-License-Identifier: MIT
#include "fakes/udp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velmarin::fakes {

// A background thread blocks in poll on the socket and a wake pipe, passes each datagram to the
// handler, then appends it to a list under the lock and signals waiters. Destruction wakes that
// thread through the pipe and joins it before closing the descriptors it polls.
UdpListener::UdpListener(std::uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        throw std::runtime_error("bind failed");
    }
    // Port 0 lets the kernel choose at bind, so the real port is read back here.
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Started last, because run() reads both descriptors without the lock.
    m_thread = std::thread([this] { run(); });
}

UdpListener::~UdpListener()
{
    char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    m_thread.join();
    ::close(m_fd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void UdpListener::on_datagram(std::function<void(std::string const&)> handler)
{
    std::lock_guard lock(m_lock);
    m_handler = std::move(handler);
}

void UdpListener::run()
{
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so nothing is truncated.
    std::string buffer(65536, '\0');
    for (;;) {
        pollfd fds[2] = { { m_fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before the socket, so stopping drops datagrams still queued there.
        if (fds[1].revents)
            return;
        auto n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0)
            continue;
        std::string datagram(buffer.data(), static_cast<std::size_t>(n));
        // Called from a copy outside the lock, so a handler may itself call received() or
        // on_datagram() without deadlock.
        std::function<void(std::string const&)> handler;
        {
            std::lock_guard lock(m_lock);
            handler = m_handler;
        }
        if (handler)
            handler(datagram);
        std::lock_guard lock(m_lock);
        m_datagrams.push_back(std::move(datagram));
        m_arrived.notify_all();
    }
}

std::vector<std::string> UdpListener::wait_for(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    // Counts from construction: with two already recorded, waiting for 2 returns at once.
    m_arrived.wait_for(lock, limit, [&] { return m_datagrams.size() >= count; });
    return m_datagrams;
}

std::vector<std::string> UdpListener::received() const
{
    std::lock_guard lock(m_lock);
    return m_datagrams;
}

}
