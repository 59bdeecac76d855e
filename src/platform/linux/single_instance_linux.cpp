// SPDX-License-Identifier: MIT
#include "platform/single_instance.h"

#include "platform/time.h"

#include <array>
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
constexpr std::int64_t hand_over_limit_ns = 5'000'000'000;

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

// Sends the message to the running instance and waits for its word that it was read.
Result<void> hand_over(sockaddr_un const& address, std::string const& bytes)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(Error::from_errno(errno, "socket"));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    std::int64_t const deadline = monotonic_ns() + hand_over_limit_ns;
    // The first instance may hold the lock and not listen yet: try again for a while.
    while (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN)
            return fail(Error::from_errno(errno, "connect"));
        if (monotonic_ns() >= deadline)
            return fail(Error::from_errno(errno, "connect"));
        ::usleep(50'000);
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        auto const n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(Error::from_errno(errno, "send"));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    if (wait_fd(fd, POLLIN, deadline) != 1)
        return fail(std::string("the running instance did not take the hand-over in time"));
    char word = 0;
    if (::recv(fd, &word, 1, 0) != 1)
        return fail(std::string("the running instance dropped the hand-over"));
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
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_socket_path.c_str());
    }
    if (m_stop_fd >= 0)
        ::close(m_stop_fd);
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

Result<std::unique_ptr<SingleInstance>> acquire_single_instance(std::filesystem::path const& folder, std::string_view key,
    InstanceMessage const& message, bool& handed_over)
{
    handed_over = false;
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    auto const lock_path = folder / (std::string(key) + ".lock");
    instance->m_socket_path = folder / (std::string(key) + ".sock");
    auto const address = TRY(socket_address(instance->m_socket_path));

    instance->m_lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (instance->m_lock_fd < 0)
        return fail(Error::from_errno(errno, "open " + lock_path.string()));
    if (::flock(instance->m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return fail(Error::from_errno(errno, "flock " + lock_path.string()));
        TRY(hand_over(address, encode_instance_message(message)));
        handed_over = true;
        return std::unique_ptr<SingleInstance>();
    }
    // Holding the lock: a socket file left by a copy that ended without cleaning up goes.
    ::unlink(instance->m_socket_path.c_str());
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(Error::from_errno(errno, "socket"));
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        int const saved = errno;
        ::close(fd);
        return fail(Error::from_errno(saved, "bind " + instance->m_socket_path.string()));
    }
    ::chmod(instance->m_socket_path.c_str(), 0600);
    instance->m_listen_fd = fd;
    instance->m_stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (instance->m_stop_fd < 0)
        return fail(Error::from_errno(errno, "eventfd"));
    return instance;
}

void SingleInstance::stop_waiting()
{
    if (m_stop_fd < 0)
        return;
    std::uint64_t const one = 1;
    (void)!::write(m_stop_fd, &one, sizeof one);
}

std::optional<InstanceMessage> SingleInstance::receive(int wait_ms)
{
    if (m_listen_fd < 0 || m_stop_fd < 0)
        return std::nullopt;
    std::array<pollfd, 2> fds { pollfd { m_listen_fd, POLLIN, 0 }, pollfd { m_stop_fd, POLLIN, 0 } };
    // The stop is never read off, so it keeps every later wait short as well.
    if (::poll(fds.data(), fds.size(), wait_ms < 0 ? -1 : wait_ms) <= 0 || fds[1].revents != 0 || fds[0].revents == 0)
        return std::nullopt;
    int const fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        return std::nullopt;
    std::string bytes;
    std::int64_t const deadline = monotonic_ns() + receive_limit_ns;
    char buffer[4096];
    for (;;) {
        auto const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(fd, POLLIN, deadline) == 1)
                continue;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > instance_message_limit)
            return std::nullopt;
    }
    auto message = decode_instance_message(bytes);
    if (!message)
        return std::nullopt;
    char const word = 1;
    (void)::send(fd, &word, 1, MSG_NOSIGNAL);
    return message;
}

}
