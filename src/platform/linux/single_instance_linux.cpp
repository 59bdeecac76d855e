// SPDX-License-Identifier: MIT
#include "platform/single_instance.h"

#include "platform/time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmarin::platform {

namespace {

constexpr std::int64_t receive_limit_ns = 2'000'000'000;
// Hand-overs read side by side at most; more wait in the socket's queue. Only processes of
// this user reach the socket, and each connection is dropped after its 2 s.
constexpr std::size_t max_incoming = 256;
constexpr std::int64_t hand_over_limit_ns = 5'000'000'000;
// How long no connection is taken after the system had no room for one.
constexpr std::int64_t accept_pause_ns = 100'000'000;

void put_length(std::string& out, std::size_t length)
{
    auto const value = static_cast<std::uint32_t>(length);
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// The little-endian 32-bit number at the front of `in`, taken off it; nothing when `in` is
// shorter than 4 bytes.
std::optional<std::uint32_t> take_u32(std::string_view& in)
{
    if (in.size() < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t { static_cast<std::uint8_t>(in[static_cast<std::size_t>(i)]) } << (8 * i);
    in.remove_prefix(4);
    return value;
}

std::optional<std::string_view> take_piece(std::string_view& in)
{
    auto const length = take_u32(in);
    if (!length || *length > in.size())
        return std::nullopt;
    auto piece = in.substr(0, *length);
    in.remove_prefix(*length);
    return piece;
}

// Waits for `events` on `fd` until the monotonic deadline: 1 ready, 0 deadline, -1 error.
int wait_fd(int fd, short events, std::int64_t deadline_ns)
{
    for (;;) {
        std::int64_t const left_ns = deadline_ns - monotonic_ns();
        if (left_ns <= 0)
            return 0;
        pollfd pfd { fd, events, 0 };
        int const n = ::poll(&pfd, 1, static_cast<int>((left_ns + 999'999) / 1'000'000));
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
}

Result<sockaddr_un> socket_address(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return fail("the instance socket's path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Sends the message to the running instance and waits for its word that it was read, all
// within 5 s: a copy that is hung, busy or refuses the message never holds this start.
Result<void> hand_over(sockaddr_un const& address, std::string const& bytes)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(Error::from_errno(errno, "socket"));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    std::int64_t const deadline = monotonic_ns() + hand_over_limit_ns;
    // The running copy may hold the lock and not listen yet, or its queue may be full:
    // try again for a while.
    while (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN)
            return fail(Error::from_errno(errno, "connect"));
        if (monotonic_ns() >= deadline)
            return fail(std::string("the running copy does not answer"));
        ::usleep(50'000);
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        auto const n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (wait_fd(fd, POLLOUT, deadline) != 1)
                return fail(std::string("the running copy did not take the hand-over within 5 s"));
            continue;
        }
        if (n < 0)
            return fail(std::string("the running copy refused the hand-over"));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    if (wait_fd(fd, POLLIN, deadline) != 1)
        return fail(std::string("the running copy did not take the hand-over within 5 s"));
    char word = 0;
    if (::recv(fd, &word, 1, 0) != 1)
        return fail(std::string("the running copy refused the hand-over"));
    return {};
}

}

std::string encode_instance_message(InstanceMessage const& message)
{
    std::string out;
    put_length(out, message.args.size());
    for (auto const& arg : message.args) {
        put_length(out, arg.size());
        out += arg;
    }
    put_length(out, message.cwd.size());
    out += message.cwd;
    return out;
}

std::optional<InstanceMessage> decode_instance_message(std::string_view bytes)
{
    auto const taken = take_u32(bytes);
    if (!taken)
        return std::nullopt;
    std::uint32_t const count = *taken;
    // Every argument takes at least its 4-byte length.
    if (count > bytes.size() / 4)
        return std::nullopt;
    InstanceMessage message;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto piece = take_piece(bytes);
        if (!piece)
            return std::nullopt;
        message.args.emplace_back(*piece);
    }
    auto cwd = take_piece(bytes);
    if (!cwd || !bytes.empty())
        return std::nullopt;
    message.cwd = std::string(*cwd);
    return message;
}

SingleInstance::~SingleInstance()
{
    for (auto const& incoming : m_incoming)
        ::close(incoming.fd);
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_socket_path.c_str());
    }
    if (m_stop_fd >= 0)
        ::close(m_stop_fd);
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

Result<InstanceClaim> acquire_single_instance(std::filesystem::path const& folder, std::string_view key, InstanceMessage const& message)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    auto const lock_path = folder / (std::string(key) + ".lock");
    instance->m_socket_path = folder / (std::string(key) + ".sock");
    auto const address = TRY(socket_address(instance->m_socket_path));

    instance->m_lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (instance->m_lock_fd < 0)
        return fail(Error::from_errno(errno, "open " + lock_path.string()));
    int locked = 0;
    while ((locked = ::flock(instance->m_lock_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    if (locked != 0) {
        if (errno != EWOULDBLOCK)
            return fail(Error::from_errno(errno, "flock " + lock_path.string()));
        InstanceClaim claim;
        if (auto handed = hand_over(address, encode_instance_message(message)); !handed)
            claim.not_taken = std::move(handed).error();
        return claim;
    }
    instance->m_stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (instance->m_stop_fd < 0)
        return fail(Error::from_errno(errno, "eventfd"));
    // Holding the lock: a socket file left by a copy that ended without cleaning up goes.
    // Without a socket this copy still holds the lock, so later starts still end.
    ::unlink(instance->m_socket_path.c_str());
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        instance->m_listen_error = Error::from_errno(errno, "socket");
    } else if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        instance->m_listen_error = Error::from_errno(errno, "bind " + instance->m_socket_path.string());
        ::close(fd);
    } else {
        ::chmod(instance->m_socket_path.c_str(), 0600);
        instance->m_listen_fd = fd;
    }
    return InstanceClaim { std::move(instance), std::nullopt };
}

void SingleInstance::stop_waiting()
{
    if (m_stop_fd < 0)
        return;
    std::uint64_t const one = 1;
    (void)!::write(m_stop_fd, &one, sizeof one);
}

void SingleInstance::accept_waiting()
{
    while (m_incoming.size() < max_incoming) {
        int const fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory the connection stays queued and the socket
            // readable: wait a moment instead of polling it again at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_accept_after_ns = monotonic_ns() + accept_pause_ns;
            return;
        }
        ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        m_incoming.push_back(Incoming { fd, {}, monotonic_ns() + receive_limit_ns });
    }
}

std::optional<InstanceMessage> SingleInstance::read_incoming(Incoming& incoming, bool& done)
{
    done = true;
    char buffer[4096];
    for (;;) {
        auto const n = ::recv(incoming.fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            done = errno != EAGAIN && errno != EWOULDBLOCK;
            return std::nullopt;
        }
        incoming.bytes.append(buffer, static_cast<std::size_t>(n));
        if (incoming.bytes.size() > instance_message_limit)
            return std::nullopt;
    }
    auto message = decode_instance_message(incoming.bytes);
    // A sender that gave up waiting has told its user that nothing was taken: its message
    // is dropped rather than acted on behind its back.
    char const word = 1;
    if (!message || ::send(incoming.fd, &word, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
        return std::nullopt;
    return message;
}

std::optional<InstanceMessage> SingleInstance::receive(int wait_ms)
{
    if (m_stop_fd < 0)
        return std::nullopt;
    std::int64_t const wait_end = wait_ms < 0 ? 0 : monotonic_ns() + std::int64_t { wait_ms } * 1'000'000;
    std::vector<pollfd> fds;
    for (;;) {
        std::int64_t const now = monotonic_ns();
        // Connections past their limit are dropped unanswered.
        std::erase_if(m_incoming, [&](Incoming const& incoming) {
            if (incoming.deadline_ns > now)
                return false;
            ::close(incoming.fd);
            return true;
        });
        std::int64_t wake = wait_ms < 0 ? -1 : wait_end;
        for (auto const& incoming : m_incoming)
            wake = wake < 0 ? incoming.deadline_ns : std::min(wake, incoming.deadline_ns);
        bool const accept_paused = m_accept_after_ns > now;
        if (accept_paused)
            wake = wake < 0 ? m_accept_after_ns : std::min(wake, m_accept_after_ns);
        int const timeout_ms = wake < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, (wake - now + 999'999) / 1'000'000));

        fds.clear();
        fds.push_back(pollfd { m_stop_fd, POLLIN, 0 });
        // A full table leaves further connections queued until one of these is done.
        bool const accepting = m_listen_fd >= 0 && m_incoming.size() < max_incoming && !accept_paused;
        fds.push_back(pollfd { accepting ? m_listen_fd : -1, POLLIN, 0 });
        for (auto const& incoming : m_incoming)
            fds.push_back(pollfd { incoming.fd, POLLIN, 0 });
        int const ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        // The stop is never read off, so it keeps every later wait short as well.
        if (ready > 0 && fds[0].revents != 0)
            return std::nullopt;
        if (ready > 0) {
            std::optional<InstanceMessage> message;
            std::size_t const count = m_incoming.size();
            std::vector<bool> finished(count, false);
            // Once one message is in, the others wait for the next call.
            for (std::size_t i = 0; i < count && !message; ++i) {
                if (fds[i + 2].revents == 0)
                    continue;
                bool done = false;
                message = read_incoming(m_incoming[i], done);
                finished[i] = done;
            }
            std::size_t index = 0;
            std::erase_if(m_incoming, [&](Incoming const& incoming) {
                bool const drop = finished[index++];
                if (drop)
                    ::close(incoming.fd);
                return drop;
            });
            if (fds[1].revents != 0)
                accept_waiting();
            if (message)
                return message;
        }
        if (wait_ms >= 0 && monotonic_ns() >= wait_end)
            return std::nullopt;
    }
}

}
