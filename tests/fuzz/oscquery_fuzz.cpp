// SPDX-License-Identifier: MIT
// What the OSCQuery readers take from VRChat's service, from arbitrary bytes: the bytes as
// the whole answer of a loopback server to the program's GET, and the bytes as an answer's
// body to the typed reads. Nothing crashes, a port read is never 0, and the GET ends
// within its time limit.
#include "core/oscquery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

using namespace velmarin;

namespace {

// A listening socket on 127.0.0.1, made once.
struct Listener {
    int fd { -1 };
    std::uint16_t port { 0 };

    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
    }
};

Listener const& listener()
{
    static Listener const one;
    return one;
}

// Takes one connection, reads the request's head and answers with `answer`, then closes.
void serve_once(std::string_view answer)
{
    int const connection = ::accept4(listener().fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t const n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, std::size_t(n));
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
        ssize_t const n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    ::close(connection);
}

void read_body(std::string_view body)
{
    auto const port = osc_port_from_body(body);
    if (port && *port == 0)
        std::abort();
    (void)camera_mode_from_body(body);
    (void)oscq_value_bool(body);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    read_body(bytes);

    std::thread server([bytes] { serve_once(bytes); });
    auto const start = std::chrono::steady_clock::now();
    auto const body = oscquery_get(listener().port, "/?HOST_INFO", std::chrono::milliseconds(2000));
    server.join();
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
        std::abort();
    if (body)
        read_body(*body);
    return 0;
}
