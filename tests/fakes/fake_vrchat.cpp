// SPDX-License-Identifier: MIT
#include "fakes/fake_vrchat.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velmarin::fakes {

namespace {

// A padded OSC string at `at`; moves `at` past its padding.
std::optional<std::string> read_osc_string(std::string_view bytes, std::size_t& at)
{
    auto end = bytes.find('\0', at);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string out(bytes.substr(at, end - at));
    // An OSC string ends in at least one zero and fills a multiple of four bytes: three characters
    // take 4 bytes, four take 8.
    std::size_t const padded = (out.size() / 4 + 1) * 4;
    // Checked before at moves, so a string whose padding is cut off is refused.
    if (at + padded > bytes.size())
        return std::nullopt;
    at += padded;
    return out;
}

std::optional<std::uint32_t> read_u32(std::string_view bytes, std::size_t& at)
{
    if (at + 4 > bytes.size())
        return std::nullopt;
    std::uint32_t value = 0;
    // OSC numbers are big-endian: 00 00 01 02 gives 258. The unsigned cast keeps a byte of 0x80 or
    // more from spreading its sign over the higher bits.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += 4;
    return value;
}

char const* reason(unsigned status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
        // that has hung up into an error here instead of a SIGPIPE that would end the test.
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}

HttpAnswer http_answer(unsigned status, std::string body)
{
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

std::optional<OscMessage> decode_osc_message(std::string_view bytes)
{
    std::size_t at = 0;
    auto address = read_osc_string(bytes, at);
    // The tags are read only after a valid address, as at would otherwise not stand at their
    // start. A lone "," is valid and gives a message without arguments.
    auto tags = address ? read_osc_string(bytes, at) : std::nullopt;
    if (!tags || tags->empty() || (*tags)[0] != ',')
        return std::nullopt;
    OscMessage message { *address, {} };
    // Each tag takes its own bytes from at, in order: ",iT" reads four bytes for the number and
    // none for the bool, whose value is the tag itself.
    for (char tag : std::string_view(*tags).substr(1)) {
        switch (tag) {
        case 'i': {
            auto v = read_u32(bytes, at);
            if (!v)
                return std::nullopt;
            message.args.push_back(osc_arg::Int { static_cast<std::int32_t>(*v) });
            break;
        }
        case 'f': {
            auto v = read_u32(bytes, at);
            if (!v)
                return std::nullopt;
            // The four bytes are the float's bit pattern, not a number to convert: 0x3F800000
            // gives 1.0.
            message.args.push_back(osc_arg::Float { std::bit_cast<float>(*v) });
            break;
        }
        case 's': {
            auto v = read_osc_string(bytes, at);
            if (!v)
                return std::nullopt;
            message.args.push_back(osc_arg::Str { *v });
            break;
        }
        case 'T':
            message.args.push_back(osc_arg::Bool { true });
            break;
        case 'F':
            message.args.push_back(osc_arg::Bool { false });
            break;
        default:
            // The length of an unknown argument is not known, so nothing after it could be
            // located.
            return std::nullopt;
        }
    }
    // Bytes left over mean that tags and data disagree, so the whole message is refused.
    if (at != bytes.size())
        return std::nullopt;
    return message;
}

FakeHttpServer::FakeHttpServer(Handler handler, std::uint16_t port)
    : m_handler(std::move(handler))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound to the loopback address, so only this machine can connect.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 64) != 0) {
        ::close(m_listen);
        throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    // With port 0 the system picks a free port, so the real one is read back from the socket.
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Started last, as the loop uses the listening socket and the wake pipe at once.
    m_acceptor = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer()
{
    // The flag makes running connections give up, and the byte in the pipe wakes the acceptor from
    // its endless poll. The acceptor is joined first, so that no connection thread can be added
    // after the list is taken.
    m_stopping = true;
    char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        // The threads are moved out and joined without the lock, because serve() takes it to
        // record its target and could otherwise never finish.
        std::lock_guard lock(m_lock);
        connections.swap(m_connections);
    }
    for (auto& t : connections)
        t.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::vector<std::string> FakeHttpServer::targets() const
{
    std::lock_guard lock(m_lock);
    return m_targets;
}

void FakeHttpServer::accept_loop()
{
    for (;;) {
        pollfd fds[2] = { { m_listen, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Looked at before the listening socket, so that stopping wins over a connection that
        // arrives at the same time.
        if (fds[1].revents)
            return;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_lock);
        // Each connection has its own thread, so a delayed answer does not hold up the others.
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeHttpServer::serve(int fd)
{
    std::string request;
    char chunk[4096];
    // Reads up to the blank line that ends the headers, or until about 64 KiB have come; a request
    // body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd pfd { fd, POLLIN, 0 };
        // Wakes every 100 ms, so that a client that connects and sends nothing cannot keep the
        // destructor waiting.
        if (::poll(&pfd, 1, 100) <= 0) {
            if (m_stopping)
                break;
            continue;
        }
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    auto first_space = request.find(' ');
    // The target stands between the first two spaces: "GET /usercamera/Mode HTTP/1.1" gives
    // "/usercamera/Mode". A query stays part of it.
    auto second_space = first_space == std::string::npos ? std::string::npos : request.find(' ', first_space + 1);
    if (second_space == std::string::npos) {
        ::close(fd);
        return;
    }
    std::string target = request.substr(first_space + 1, second_space - first_space - 1);
    {
        std::lock_guard lock(m_lock);
        // Recorded before the handler runs, so targets() also lists requests that are answered
        // late or not at all.
        m_targets.push_back(target);
    }
    // Called without the lock and on the connection's thread, so the handler has to cope with
    // several calls at once.
    HttpAnswer answer = m_handler(target);
    auto const until = std::chrono::steady_clock::now() + answer.delay;
    // Slept in small steps, so that a long delay ends soon after the server is told to stop.
    while (!m_stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!answer.close_without_answer && !m_stopping) {
        // Raw bytes go out as they are, without a status line or length, so a test can send a
        // malformed answer.
        if (answer.raw) {
            send_all(fd, *answer.raw);
        } else {
            send_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", answer.status, reason(answer.status), answer.body.size(), answer.body));
        }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

FakeVrchat::FakeVrchat(FakeVrchatOptions options)
    : m_options(std::move(options))
{
    if (m_options.profile)
        m_log = std::make_unique<FakeVrchatLog>(*m_options.profile, m_options.log_start);
    if (m_options.osc_enabled) {
        // Made before the HTTP server, whose answers read the OSC port from it.
        m_osc = std::make_unique<UdpListener>(m_options.osc_port);
        m_osc->on_datagram([this](std::string const& datagram) { on_osc(datagram); });
        m_oscquery = std::make_unique<FakeHttpServer>([this](std::string const& target) { return answer(target); }, m_options.oscquery_port);
    }
}

FakeVrchat::~FakeVrchat()
{
    // The servers call back into this object: stop them first.
    m_oscquery.reset();
    // Only after the HTTP server is gone, as its threads may still ask this listener for its port.
    m_osc.reset();
}

FakeVrchatLog& FakeVrchat::log()
{
    if (!m_log)
        throw std::logic_error("the fake VRChat was made without a profile folder");
    return *m_log;
}

std::uint16_t FakeVrchat::osc_port() const { return m_osc ? m_osc->port() : 0; }
std::uint16_t FakeVrchat::oscquery_port() const { return m_oscquery ? m_oscquery->port() : 0; }

void FakeVrchat::announce_oscquery()
{
    // Both branches write to the log, so this needs a profile folder; without one, log() throws.
    if (m_oscquery)
        log().oscquery_advertised(oscquery_port());
    else
        log().osc_start_failed();
}

std::vector<OscMessage> FakeVrchat::wait_for_osc(std::size_t count, std::chrono::milliseconds limit)
{
    std::vector<OscMessage> out;
    if (!m_osc)
        return out;
    // The wait counts datagrams, not messages: those that do not decode are dropped, so the result
    // may be shorter than count.
    for (auto const& datagram : m_osc->wait_for(count, limit)) {
        if (auto message = decode_osc_message(datagram))
            out.push_back(std::move(*message));
    }
    return out;
}

std::vector<std::string> FakeVrchat::osc_datagrams() const { return m_osc ? m_osc->received() : std::vector<std::string> {}; }
std::vector<std::string> FakeVrchat::oscquery_targets() const { return m_oscquery ? m_oscquery->targets() : std::vector<std::string> {}; }

std::int32_t FakeVrchat::camera_mode() const
{
    std::lock_guard lock(m_lock);
    return m_mode;
}

bool FakeVrchat::streaming() const
{
    std::lock_guard lock(m_lock);
    return m_streaming;
}

bool FakeVrchat::look_at_me() const
{
    std::lock_guard lock(m_lock);
    return m_look_at_me;
}

void FakeVrchat::set_camera(std::int32_t mode, bool streaming, bool look_at_me)
{
    std::lock_guard lock(m_lock);
    m_mode = mode;
    m_streaming = streaming;
    m_look_at_me = look_at_me;
}

void FakeVrchat::set_reported_osc_port(std::optional<std::string> json_value)
{
    std::lock_guard lock(m_lock);
    // Kept as JSON text and put into the answer unquoted, so a test can report a string or a
    // broken value as the port; nullopt brings back the real one.
    m_reported_osc_port = std::move(json_value);
}

void FakeVrchat::script(std::string target, HttpAnswer answer)
{
    std::lock_guard lock(m_lock);
    // Replaces an earlier script for the target and answers each request for it until unscript().
    m_scripts[std::move(target)] = std::move(answer);
}

void FakeVrchat::script_sequence(std::string target, std::vector<HttpAnswer> answers)
{
    std::lock_guard lock(m_lock);
    // Unlike a script, these answers are used up one by one.
    m_sequences[std::move(target)] = std::move(answers);
}

void FakeVrchat::unscript(std::string const& target)
{
    std::lock_guard lock(m_lock);
    m_scripts.erase(target);
    m_sequences.erase(target);
}

HttpAnswer FakeVrchat::default_answer(std::string const& target) const
{
    std::lock_guard lock(m_lock);
    // Clients write the query with or without the equals sign, and the target is compared as a
    // whole.
    if (target == "/?HOST_INFO" || target == "/?HOST_INFO=") {
        std::string port = m_reported_osc_port ? *m_reported_osc_port : std::to_string(osc_port());
        return http_answer(200,
            fmt::format(R"({{"NAME":"{}","EXTENSIONS":{{"ACCESS":true,"CLIPMODE":false,"RANGE":true,"TYPE":true,"VALUE":true}},"OSC_IP":"127.0.0.1","OSC_PORT":{},"OSC_TRANSPORT":"UDP"}})",
                m_options.client_name, port));
    }
    // The value has to be finished JSON text, as it goes unquoted into a one-element array: mode 2
    // gives "VALUE":[2].
    auto node = [](std::string_view path, std::string_view type, std::string value) {
        return http_answer(200, fmt::format(R"({{"DESCRIPTION":"","FULL_PATH":"{}","ACCESS":3,"TYPE":"{}","VALUE":[{}]}})", path, type, value));
    };
    if (target == "/usercamera/Mode")
        return node(target, "i", std::to_string(m_mode));
    if (target == "/usercamera/Streaming")
        return node(target, "T", m_streaming ? "true" : "false");
    if (target == "/usercamera/LookAtMe")
        return node(target, "T", m_look_at_me ? "true" : "false");
    return http_answer(404);
}

HttpAnswer FakeVrchat::answer(std::string const& target)
{
    {
        std::lock_guard lock(m_lock);
        // A sequence goes before a script, and a script before the camera state. With a sequence
        // of two 503 answers and a script of 200, the third request gets 200. A used-up sequence
        // stays in the map but is passed over.
        if (auto it = m_sequences.find(target); it != m_sequences.end() && !it->second.empty()) {
            HttpAnswer next = std::move(it->second.front());
            it->second.erase(it->second.begin());
            return next;
        }
        if (auto it = m_scripts.find(target); it != m_scripts.end())
            return it->second;
    }
    // Outside the block above, because default_answer() takes the same lock itself.
    return default_answer(target);
}

void FakeVrchat::on_osc(std::string const& datagram)
{
    auto message = decode_osc_message(datagram);
    // A camera message carries exactly one argument; anything else is ignored without a reply, as
    // OSC over UDP has none.
    if (!message || message->args.size() != 1)
        return;
    std::lock_guard lock(m_lock);
    auto const& arg = message->args[0];
    if (message->address == "/usercamera/Mode") {
        // A value of the wrong type changes nothing: the mode takes only an int, the two switches
        // only a bool, so an int 1 does not start streaming. What is stored here is what the HTTP
        // side reports next.
        if (auto const* v = std::get_if<osc_arg::Int>(&arg))
            m_mode = v->value;
    } else if (message->address == "/usercamera/Streaming") {
        if (auto const* v = std::get_if<osc_arg::Bool>(&arg))
            m_streaming = v->value;
    } else if (message->address == "/usercamera/LookAtMe") {
        if (auto const* v = std::get_if<osc_arg::Bool>(&arg))
            m_look_at_me = v->value;
    }
}

}
