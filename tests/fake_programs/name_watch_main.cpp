// SPDX-License-Identifier: MIT
// The name server of a test run that may not leave the machine (scripts/loopback_only):
// it brings the loopback interface up (a new network namespace starts with it down),
// answers every query on 127.0.0.1 port 53, over UDP and TCP, that the name does not
// exist, and writes each name it was asked for to a file, a line each.
//   name_watch NAMES_FILE READY_FILE
// READY_FILE is made once both sockets listen. Runs until it is ended by a signal.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t dns_port = 53;
constexpr std::size_t header_bytes = 12;

bool loopback_up()
{
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok && (request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

int listening(int type)
{
    int const fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int const on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(dns_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0
        || (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The question's name of a query ("www.example.org", lower case, no final dot), and where
// the question ends; nothing for a message that is no query of one question.
std::optional<std::pair<std::string, std::size_t>> question_of(std::vector<std::uint8_t> const& message)
{
    if (message.size() < header_bytes || (message[2] & 0x80) != 0 || message[4] != 0 || message[5] != 1)
        return std::nullopt;
    std::string name;
    std::size_t at = header_bytes;
    for (;;) {
        if (at >= message.size())
            return std::nullopt;
        std::size_t const length = message[at++];
        if (length == 0)
            break;
        if (length > 63 || at + length > message.size())
            return std::nullopt;
        if (!name.empty())
            name += '.';
        for (std::size_t i = 0; i < length; ++i)
            name += static_cast<char>(std::tolower(message[at + i]));
        at += length;
    }
    if (at + 4 > message.size())
        return std::nullopt;
    return std::pair { name.empty() ? std::string(".") : name, at + 4 };
}

// The answer "no such name" to `query`, its question echoed.
std::vector<std::uint8_t> no_such_name(std::vector<std::uint8_t> const& query, std::size_t question_end)
{
    std::vector<std::uint8_t> answer(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(question_end));
    answer[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x79)); // a response; the opcode and RD kept
    answer[3] = 0x80 | 3;                                            // recursion available; NXDOMAIN
    answer[6] = answer[7] = answer[8] = answer[9] = answer[10] = answer[11] = 0;
    return answer;
}

void note(std::FILE* names, std::string const& name)
{
    std::fprintf(names, "%s\n", name.c_str());
    std::fflush(names);
}

void answer_udp(int fd, std::FILE* names)
{
    std::vector<std::uint8_t> message(4096);
    sockaddr_storage from {};
    socklen_t from_length = sizeof from;
    auto const n = ::recvfrom(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0)
        return;
    message.resize(static_cast<std::size_t>(n));
    auto question = question_of(message);
    if (!question)
        return;
    note(names, question->first);
    auto const answer = no_such_name(message, question->second);
    (void)::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr const*>(&from), from_length);
}

bool read_all(int fd, std::uint8_t* into, std::size_t bytes)
{
    while (bytes > 0) {
        auto const n = ::read(fd, into, bytes);
        if (n <= 0)
            return false;
        into += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

void answer_tcp(int listener, std::FILE* names)
{
    int const fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    timeval limit { 2, 0 };
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::array<std::uint8_t, 2> length {};
    while (read_all(fd, length.data(), length.size())) {
        std::vector<std::uint8_t> message(static_cast<std::size_t>(length[0] << 8 | length[1]));
        if (!read_all(fd, message.data(), message.size()))
            break;
        auto question = question_of(message);
        if (!question)
            break;
        note(names, question->first);
        auto answer = no_such_name(message, question->second);
        std::uint8_t const framed[2] = { static_cast<std::uint8_t>(answer.size() >> 8), static_cast<std::uint8_t>(answer.size()) };
        answer.insert(answer.begin(), framed, framed + 2);
        if (::write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
            break;
    }
    ::close(fd);
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: name_watch NAMES_FILE READY_FILE\n");
        return 2;
    }
    if (!loopback_up()) {
        std::fprintf(stderr, "name_watch: the loopback interface cannot be brought up: %s\n", std::strerror(errno));
        return 1;
    }
    std::FILE* names = std::fopen(argv[1], "a");
    int const udp = listening(SOCK_DGRAM);
    int const tcp = listening(SOCK_STREAM);
    if (!names || udp < 0 || tcp < 0) {
        std::fprintf(stderr, "name_watch: cannot listen on 127.0.0.1:%u: %s\n", unsigned { dns_port }, std::strerror(errno));
        return 1;
    }
    if (std::FILE* ready = std::fopen(argv[2], "w"))
        std::fclose(ready);
    std::array<pollfd, 2> watched { pollfd { udp, POLLIN, 0 }, pollfd { tcp, POLLIN, 0 } };
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (watched[0].revents & POLLIN)
            answer_udp(udp, names);
        if (watched[1].revents & POLLIN)
            answer_tcp(tcp, names);
    }
}
