// SPDX-License-Identifier: MIT
#include "platform/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

class Socket {
public:
    explicit Socket(int fd)
        : m_fd(fd)
    {
    }
    // A copy would close the same descriptor a second time, by when the number may belong to
    // another file.
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}

Result<void> send_loopback_datagram(std::uint16_t port, std::string_view bytes)
{
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return fail(Error::from_errno(errno, "socket"));
    auto local = loopback(0);
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&local), sizeof local) != 0)
        return fail(Error::from_errno(errno, "bind 127.0.0.1:0"));
    auto peer = loopback(port);
    ssize_t sent;
    do {
        // Repeated when a signal interrupts it. Success means that the kernel took the datagram,
        // not that a program received it.
        sent = ::sendto(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr const*>(&peer), sizeof peer);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return fail(Error::from_errno(errno, "sendto 127.0.0.1:" + std::to_string(port)));
    return {};
}

}
