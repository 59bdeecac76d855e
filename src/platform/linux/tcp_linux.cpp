// SPDX-License-Identifier: MIT
#include "platform/tcp.h"

#include "platform/linux/fd.h"
#include "platform/time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

Error timeout_error() { return Error::transport(TransportKind::Timeout, "time limit reached"); }

// The error number is passed in, so calls made while the text is built cannot change it. `kind`
// tells the caller at which stage the transfer failed.
Error system_transport_error(TransportKind kind, int errno_value, std::string_view call)
{
    std::string text(call);
    text += ": ";
    text += std::strerror(errno_value);
    return Error::transport(kind, std::move(text));
}

// Returns 1 when the descriptor is ready, 0 when the deadline has passed and -1 when poll failed,
// with errno still set for the caller.
int wait_fd_ready(int fd, short events, std::int64_t deadline_ns)
{
    for (;;) {
        std::int64_t const left_ns = deadline_ns - monotonic_ns();
        if (left_ns <= 0)
            return 0;
        // Rounds up, so 1,500,000 ns waits 2 ms, and a remainder under a millisecond does not
        // become a zero wait that spins. The cap of 60,000 ms keeps the value within int; a longer
        // deadline goes round the loop again.
        int const left_ms = static_cast<int>(std::min<std::int64_t>((left_ns + 999'999) / 1'000'000, 60'000));
        pollfd pfd { fd, events, 0 };
        int n = ::poll(&pfd, 1, left_ms);
        // An interrupted wait starts over with the time left worked out anew, so signals do not
        // extend the deadline.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // Errors and hang-ups count as ready too; the caller's next socket call reports them. A
        // zero goes back to the deadline check.
        if (n > 0)
            return 1;
    }
}

LoopbackTcpStream::LoopbackTcpStream(int fd)
    : m_fd(fd)
{
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
LoopbackTcpStream::LoopbackTcpStream(LoopbackTcpStream&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

LoopbackTcpStream& LoopbackTcpStream::operator=(LoopbackTcpStream&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

LoopbackTcpStream::~LoopbackTcpStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<LoopbackTcpStream> LoopbackTcpStream::connect(std::uint16_t port, std::int64_t deadline_ns)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(system_transport_error(TransportKind::Connect, errno, "socket"));
    // Ownership begins here, so the failing returns below close the socket as well.
    LoopbackTcpStream stream(fd);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0)
        return stream;
    // A non-blocking connect normally answers EINPROGRESS; other errors are final.
    if (errno != EINPROGRESS)
        return fail(system_transport_error(TransportKind::Connect, errno, "connect"));
    int ready = wait_fd_ready(fd, POLLOUT, deadline_ns);
    if (ready == 0)
        return fail(timeout_error());
    if (ready < 0)
        return fail(system_transport_error(TransportKind::Connect, errno, "poll"));
    // Writable means the attempt is over, not that it succeeded. SO_ERROR holds the outcome, such
    // as a refused connection.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0)
        return fail(system_transport_error(TransportKind::Connect, error, "connect"));
    return stream;
}

Result<void> send_fd_all(int fd, std::span<char const> bytes, std::int64_t deadline_ns)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a connection closed by the peer an EPIPE error instead of a SIGPIPE
        // that could end the process.
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            // The kernel may take just a part; the rest goes round again. The deadline is looked
            // at when the socket would block, so bytes that can go at once are sent even after it.
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(system_transport_error(TransportKind::Request, errno, "send"));
        int ready = wait_fd_ready(fd, POLLOUT, deadline_ns);
        if (ready == 0)
            return fail(timeout_error());
        if (ready < 0)
            return fail(system_transport_error(TransportKind::Request, errno, "poll"));
    }
    return {};
}

Result<std::size_t> receive_fd_some(int fd, std::span<char> buffer, std::int64_t deadline_ns)
{
    for (;;) {
        auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // Zero is passed on as success: for a non-empty buffer it means that the peer has finished
        // sending. Data already waiting is returned even when the deadline has passed.
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(system_transport_error(TransportKind::Body, errno, "recv"));
        int ready = wait_fd_ready(fd, POLLIN, deadline_ns);
        if (ready == 0)
            return fail(timeout_error());
        if (ready < 0)
            return fail(system_transport_error(TransportKind::Body, errno, "poll"));
    }
}

Result<void> LoopbackTcpStream::send_all(std::string_view bytes, std::int64_t deadline_ns)
{
    return send_fd_all(m_fd, bytes, deadline_ns);
}

Result<std::size_t> LoopbackTcpStream::receive_some(std::span<char> buffer, std::int64_t deadline_ns)
{
    return receive_fd_some(m_fd, buffer, deadline_ns);
}

void LoopbackTcpStream::shutdown_send()
{
    // Ends the sending side alone: the peer reads an end of stream, and its answer can still be
    // received.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

bool is_loopback_peer(PeerAddress const& peer)
{
    if (peer.bytes.size() == 4)
        return peer.bytes[0] == 127;
    if (peer.bytes.size() == 16) {
        for (std::size_t i = 0; i < 15; ++i) {
            if (peer.bytes[i] != 0)
                return false;
        }
        return peer.bytes[15] == 1;
    }
    return false;
}

LoopbackTcpListener::LoopbackTcpListener(int fd, std::uint16_t port)
    : m_fd(fd)
    , m_port(port)
{
}

LoopbackTcpListener::LoopbackTcpListener(LoopbackTcpListener&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_port(other.m_port)
{
}

LoopbackTcpListener& LoopbackTcpListener::operator=(LoopbackTcpListener&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_port = other.m_port;
    }
    return *this;
}

LoopbackTcpListener::~LoopbackTcpListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<LoopbackTcpListener> LoopbackTcpListener::bind(int backlog)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(Error::from_errno(errno, "socket"));
    LoopbackTcpListener listener(fd, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which getsockname below reads back for m_port.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return fail(Error::from_errno(errno, "bind"));
    if (::listen(fd, backlog) != 0)
        return fail(Error::from_errno(errno, "listen"));
    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return fail(Error::from_errno(errno, "getsockname"));
    listener.m_port = ntohs(bound.sin_port);
    return listener;
}

std::optional<AcceptedTcp> LoopbackTcpListener::accept(int wait_ms)
{
    if (m_fd < 0)
        return std::nullopt;
    pollfd pfd { m_fd, POLLIN, 0 };
    // poll takes a negative time as "wait forever", hence the clamp to zero. A timeout, an
    // interruption and an error all give nullopt.
    int n = ::poll(&pfd, 1, std::max(wait_ms, 0));
    if (n <= 0)
        return std::nullopt;
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    // The connection may be gone again by now; the listener is non-blocking, so this returns an
    // error instead of hanging. The flags are given here because on Linux an accepted socket does
    // not inherit O_NONBLOCK.
    int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    AcceptedTcp accepted { LoopbackTcpStream(fd), {} };
    // The address is stored in network order, 4 or 16 bytes, the form is_loopback_peer reads.
    // Another family leaves it empty.
    if (peer.ss_family == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&peer);
        auto const* bytes = reinterpret_cast<std::uint8_t const*>(&v4->sin_addr);
        accepted.peer.bytes.assign(bytes, bytes + 4);
    } else if (peer.ss_family == AF_INET6) {
        auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&peer);
        auto const* bytes = reinterpret_cast<std::uint8_t const*>(&v6->sin6_addr);
        accepted.peer.bytes.assign(bytes, bytes + 16);
    }
    return accepted;
}

TcpReadiness wait_tcp_readable(LoopbackTcpListener const* listener, std::span<LoopbackTcpStream const* const> streams, int wait_ms)
{
    std::vector<pollfd> fds;
    fds.reserve(streams.size() + 1);
    // Slot 0 belongs to the listener even when there is none: poll skips a negative descriptor,
    // and stream i stays at slot i + 1.
    fds.push_back(pollfd { listener != nullptr ? listener->m_fd : -1, POLLIN, 0 });
    for (auto const* stream : streams)
        fds.push_back(pollfd { stream->m_fd, POLLIN, 0 });
    TcpReadiness ready;
    ready.streams.assign(streams.size(), false);
    int const n = ::poll(fds.data(), fds.size(), std::max(wait_ms, 0));
    if (n <= 0)
        return ready;
    ready.listener = fds[0].fd >= 0 && fds[0].revents != 0;
    // Hang-ups and errors count as readable, so that the caller reads the stream and learns of its
    // end.
    for (std::size_t i = 0; i < streams.size(); ++i)
        ready.streams[i] = fds[i + 1].revents != 0;
    return ready;
}

std::size_t tcp_connection_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    // A quarter of the descriptor limit leaves room for other files: 1024 gives 256, while 200
    // would give 50 and is raised to 64.
    return std::max<std::size_t>(64, static_cast<std::size_t>(limit.rlim_cur / 4));
}

}
