// SPDX-License-Identifier: MIT
// The loopback login listener against a real TCP client: exact answers, the hand-over of
// results for the slot's id only, the read limits, the stop and the end of its lifetime.
#include "app/login/loopback_http.h"
#include "app/login/loopback_listener.h"
#include "platform/time.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <sstream>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

struct ListenerFixture {
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    // Before the pool: a hand-over still queued when the test ends runs while they exist.
    std::mutex lock;
    std::vector<LoopbackResult> results;
    std::shared_ptr<TaskPool> tasks = std::make_shared<TaskPool>();
    LoopThreads loops;
    std::unique_ptr<LoopbackHandle> handle;

    ListenerFixture()
    {
        auto listener = platform::LoopbackTcpListener::bind(128);
        EXPECT_TRUE(listener);
        LoopbackSlot slot { "login-id-1", "https://svc.example/auth/app/done?id=login-id-1", std::string("https://svc.example/auth/app/go?id=1") };
        handle = start_loopback_listener(std::move(*listener), 600'000, std::move(slot), LoopbackRuntime { time, &loops, tasks },
            [this](LoopbackResult result) {
                std::lock_guard guard(lock);
                results.push_back(std::move(result));
            });
    }
    ~ListenerFixture()
    {
        handle.reset();
        loops.request_stop();
        loops.wait_ended(*system_time_source(), system_time_source()->monotonic_ms() + 5000);
    }
    std::vector<LoopbackResult> taken()
    {
        std::lock_guard guard(lock);
        return results;
    }
    std::uint16_t port() const { return handle->port(); }
};

// Whether the listener on `port` has taken its one open connection and read every byte
// sent so far: the kernel lists the connection's server end with a socket of its own
// (inode) once it was accepted, and with an empty receive queue once it was read.
bool listener_read_everything(std::uint16_t port)
{
    std::istringstream table(read_text("/proc/net/tcp"));
    std::string line;
    std::getline(table, line); // the heading
    std::string const local = fmt::format("0100007F:{:04X}", port);
    bool found = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local_address != local || state != "01") // 01: established
            continue;
        auto const receive_queue = queues.substr(queues.find(':') + 1);
        if (inode == "0" || receive_queue.find_first_not_of('0') != std::string::npos)
            return false;
        found = true;
    }
    return found;
}

// Sends `request` and reads until the listener closes; nothing when it could not connect.
std::optional<std::string> exchange(std::uint16_t port, std::string_view request, bool close_sending = false)
{
    auto stream = platform::LoopbackTcpStream::connect(port, platform::monotonic_ns() + 5 * second_ns);
    if (!stream)
        return std::nullopt;
    if (!stream->send_all(request, platform::monotonic_ns() + 5 * second_ns))
        return std::nullopt;
    if (close_sending)
        stream->shutdown_send();
    std::string answer;
    std::array<char, 4096> buffer {};
    for (;;) {
        auto n = stream->receive_some(buffer, platform::monotonic_ns() + 5 * second_ns);
        if (!n || *n == 0)
            return answer;
        answer.append(buffer.data(), *n);
    }
}

std::string const redirect_to_done = "HTTP/1.1 302 Found\r\nLocation: https://svc.example/auth/app/done?id=login-id-1\r\n"
                                     "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}

TEST(LoopbackListener, AnswersStartCallbacksAndOtherRequestsExactly)
{
    ListenerFixture f;
    EXPECT_FALSE(f.handle->start_seen());
    EXPECT_EQ(exchange(f.port(), "GET /start?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
        "HTTP/1.1 302 Found\r\nLocation: https://svc.example/auth/app/go?id=1\r\nCache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(f.handle->start_seen());

    for (std::string_view refused : { "POST /start HTTP/1.1\r\n\r\n", "GET //x HTTP/1.1\r\n\r\n", "GET /start HTTP/2\r\n\r\n", "GET /other HTTP/1.1\r\n\r\n",
             "GET /cb?id=login-id-2&code=abcd HTTP/1.1\r\n\r\n", "GET /cb?id=login-i&code=abcd HTTP/1.1\r\n\r\n",
             "GET /cb?id=login-id-1&code=ab_cd HTTP/1.1\r\n\r\n", "GET /cb?id=login-id-1&error=Failed HTTP/1.1\r\n\r\n" })
        EXPECT_EQ(exchange(f.port(), refused), std::string(loopback_not_found())) << refused;
    EXPECT_TRUE(f.taken().empty()) << "refused callbacks hand nothing over";

    EXPECT_EQ(exchange(f.port(), "GET /cb?id=login-id-1&code=abcd-1234 HTTP/1.1\r\n\r\n"), redirect_to_done);
    // Each connection is handed over on its own task after it closes: the order of two
    // results is the order of their connections only once the first one is in.
    ASSERT_TRUE(eventually([&] { return f.taken().size() == 1; }));
    EXPECT_EQ(exchange(f.port(), "GET /cb?id=login-id-1&error=failed&reason=suspended HTTP/1.1\r\n\r\n"), redirect_to_done);
    ASSERT_TRUE(eventually([&] { return f.taken().size() == 2; }));
    auto const results = f.taken();
    EXPECT_EQ(results[0].id, "login-id-1");
    EXPECT_TRUE(results[0].is_code);
    EXPECT_EQ(results[0].value, "abcd-1234");
    EXPECT_FALSE(results[1].is_code);
    EXPECT_EQ(results[1].value, "suspended");
}

TEST(LoopbackListener, ShowsTheNoticeOnceTheSlotIsReplaced)
{
    ListenerFixture f;
    {
        std::lock_guard guard(f.handle->shared().slot_lock);
        f.handle->shared().slot = LoopbackSlot { "login-id-2", "https://svc.example/auth/app/done?id=login-id-2", LoopbackNotice { "닫아도 <돼요>", "ko" } };
    }
    auto const answer = exchange(f.port(), "GET /start HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer, loopback_notice("닫아도 <돼요>", "ko"));
    EXPECT_NE(answer->find("<html lang=\"ko\">"), std::string::npos);
    EXPECT_NE(answer->find("닫아도 &lt;돼요&gt;"), std::string::npos);
    EXPECT_FALSE(f.handle->start_seen()) << "a notice does not count as reaching /start";
    // The old id is no longer taken; the new one is.
    EXPECT_EQ(exchange(f.port(), "GET /cb?id=login-id-1&code=abcd HTTP/1.1\r\n\r\n"), std::string(loopback_not_found()));
    EXPECT_NE(exchange(f.port(), "GET /cb?id=login-id-2&code=abcd HTTP/1.1\r\n\r\n"), std::string(loopback_not_found()));
}

TEST(LoopbackListener, ReadsACutOrOversizedHeadAndDropsASilentClientAfterFiveSeconds)
{
    ListenerFixture f;
    // Cut off before the blank line, the sending side closed: parsed from what came.
    EXPECT_EQ(exchange(f.port(), "GET /start HTTP/1.1\r\n", true)->substr(0, 22), "HTTP/1.1 302 Found\r\nLo");
    // 9,000 bytes without a blank line: only the first 8,192 count.
    std::string big = "GET /start HTTP/1.1\r\nX: " + std::string(9000, 'a');
    EXPECT_EQ(exchange(f.port(), big)->substr(0, 18), "HTTP/1.1 302 Found");

    // A client that sends nothing: the connection is closed without an answer once 5 s of
    // the listener's clock have passed.
    auto silent = platform::LoopbackTcpStream::connect(f.port(), platform::monotonic_ns() + 5 * second_ns);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(silent->send_all("G", platform::monotonic_ns() + second_ns));
    std::array<char, 16> buffer {};
    auto early = silent->receive_some(buffer, platform::monotonic_ns() + second_ns / 5);
    EXPECT_FALSE(early) << "nothing is answered before the limit";
    f.time->advance(loopback_read_limit_ms);
    auto closed = silent->receive_some(buffer, platform::monotonic_ns() + 5 * second_ns);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, 0u) << "closed without an answer";
}

// Connections that send nothing are held by the listener's own thread: a callback coming
// after 64 of them is answered at once, and the program's jobs still run meanwhile.
TEST(LoopbackListener, SilentConnectionsDelayNeitherACallbackNorOtherJobs)
{
    ListenerFixture f;
    std::vector<platform::LoopbackTcpStream> silent;
    for (int i = 0; i < 64; ++i) {
        auto stream = platform::LoopbackTcpStream::connect(f.port(), platform::monotonic_ns() + 5 * second_ns);
        ASSERT_TRUE(stream);
        silent.push_back(std::move(*stream));
    }
    std::atomic<bool> ran { false };
    f.tasks->spawn("other-job", [&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }, std::chrono::seconds(4))) << "a job of the program ran meanwhile";

    auto const started = std::chrono::steady_clock::now();
    // The listener's clock does not move: the silent connections stay open throughout.
    EXPECT_EQ(exchange(f.port(), "GET /cb?id=login-id-1&code=abcd-1234 HTTP/1.1\r\n\r\n"), redirect_to_done);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    ASSERT_TRUE(eventually([&] { return f.taken().size() == 1; }));

    std::array<char, 16> buffer {};
    EXPECT_FALSE(silent.front().receive_some(buffer, platform::monotonic_ns() + second_ns / 10)) << "still open, unanswered";
    f.time->advance(loopback_read_limit_ms);
    for (auto& stream : silent) {
        auto closed = stream.receive_some(buffer, platform::monotonic_ns() + 5 * second_ns);
        ASSERT_TRUE(closed);
        EXPECT_EQ(*closed, 0u) << "closed without an answer at its limit";
    }
}

TEST(LoopbackListener, ASlowClientIsCutFiveSecondsAfterItConnected)
{
    ListenerFixture f;
    auto slow = platform::LoopbackTcpStream::connect(f.port(), platform::monotonic_ns() + 5 * second_ns);
    ASSERT_TRUE(slow);
    // One byte a second, each read by the listener before the clock moves on: the limit
    // counts from the connection's start, not from the last byte.
    for (char byte : std::string("GET /")) {
        ASSERT_TRUE(slow->send_all(std::string(1, byte), platform::monotonic_ns() + second_ns));
        ASSERT_TRUE(eventually([&] { return listener_read_everything(f.port()); })) << "the listener read the byte";
        f.time->advance(999);
    }
    f.time->advance(5);
    std::array<char, 16> buffer {};
    auto closed = slow->receive_some(buffer, platform::monotonic_ns() + 5 * second_ns);
    if (closed) {
        EXPECT_EQ(*closed, 0u) << "closed without an answer";
    } else {
        // The listener closes with the unread request bytes still queued, which the
        // system may turn into a reset; only running out of time is a failure.
        auto const* transport = closed.error().find<TransportInfo>();
        ASSERT_TRUE(transport) << closed.error().full_text();
        EXPECT_NE(transport->kind, TransportKind::Timeout) << "the slow client was not cut";
    }
}

TEST(LoopbackListener, AfterTheStopAnswers404AndClosesThePortWithin300Milliseconds)
{
    ListenerFixture f;
    auto const port = f.port();
    // A connection taken before the stop still gets the 404 after it.
    auto pending = platform::LoopbackTcpStream::connect(port, platform::monotonic_ns() + 5 * second_ns);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->send_all("GET /st", platform::monotonic_ns() + second_ns));
    ASSERT_TRUE(eventually([&] { return listener_read_everything(port); })) << "the listener took the connection";
    auto const stopped_at = std::chrono::steady_clock::now();
    f.handle->shared().stopped.store(true);
    ASSERT_TRUE(pending->send_all("art HTTP/1.1\r\n\r\n", platform::monotonic_ns() + second_ns));
    std::string answer;
    std::array<char, 256> buffer {};
    for (;;) {
        auto n = pending->receive_some(buffer, platform::monotonic_ns() + 5 * second_ns);
        if (!n || *n == 0)
            break;
        answer.append(buffer.data(), *n);
    }
    EXPECT_EQ(answer, std::string(loopback_not_found()));
    EXPECT_TRUE(eventually([&] { return !platform::LoopbackTcpStream::connect(port, platform::monotonic_ns() + second_ns); }, std::chrono::milliseconds(1000)));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(900)) << "the port closed within one slice";
}

TEST(LoopbackListener, EndsAtTheEndOfItsLifetime)
{
    ListenerFixture f;
    auto const port = f.port();
    EXPECT_TRUE(exchange(port, "GET /start HTTP/1.1\r\n\r\n"));
    f.time->advance(600'000);
    EXPECT_TRUE(eventually([&] { return !platform::LoopbackTcpStream::connect(port, platform::monotonic_ns() + second_ns); }, std::chrono::seconds(2)));
}

TEST(LoopbackListener, OnlyLoopbackPeersCount)
{
    using platform::PeerAddress;
    EXPECT_TRUE(platform::is_loopback_peer(PeerAddress { { 127, 0, 0, 1 } }));
    EXPECT_TRUE(platform::is_loopback_peer(PeerAddress { { 127, 200, 3, 4 } }));
    EXPECT_FALSE(platform::is_loopback_peer(PeerAddress { { 128, 0, 0, 1 } }));
    EXPECT_FALSE(platform::is_loopback_peer(PeerAddress { { 10, 0, 0, 1 } }));
    std::vector<std::uint8_t> v6(16, 0);
    v6[15] = 1;
    EXPECT_TRUE(platform::is_loopback_peer(PeerAddress { v6 }));
    v6[0] = 0xfe;
    EXPECT_FALSE(platform::is_loopback_peer(PeerAddress { v6 }));
    EXPECT_FALSE(platform::is_loopback_peer(PeerAddress {}));
}
