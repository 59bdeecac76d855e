// SPDX-License-Identifier: MIT
// The live cue stream against the fake WebSocket server, plain and TLS: one attempt's
// transport, upgrade and frame loop, the task's sign-in wait, failure log and back-off,
// the stop, and a long run over one connection.
#include "app/vr/services/live_cues.h"

#include "app/engine/engine_fixture.h"
#include "core/time_source.h"
#include "core/ws_frame.h"
#include "fakes/fake_service.h"
#include "fakes/fake_ws_server.h"
#include "platform/net_stream_test_hook.h"
#include "support/eventually.h"
#include "support/heap_use.h"
#include "support/log_capture.h"
#include "support/thread_nice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace velmarin;
using velmarin::fakes::ClientFrame;
using velmarin::fakes::FakeWsPeer;
using velmarin::fakes::FakeWsServer;
using velmarin::fakes::TestAuthority;
using velmarin::testing::EngineFixture;
using velmarin::testing::eventually;
using velmarin::testing::finishes_within;
using velmarin::testing::LogCapture;
using namespace std::chrono_literals;

namespace {

// Compared whole with the lines that `LogCapture` holds, so this text and the next must match what
// the task logs to the last character.
constexpr std::string_view connected_line = "[vr] パネル: リアルタイムの合図（/api/live）につながりました";
constexpr std::string_view ended_line = "[vr] パネル: リアルタイムの合図（/api/live）が切れました。つなぎ直します";

// Wraps a reason in the full sentence the task logs for a failed attempt. The reason is the same
// text the attempt's error carries, for example "ftp には対応していません", so a test states just that part.
std::string failure_line(std::string_view text)
{
    return "[vr] パネル: リアルタイムの合図（/api/live）につなげません: " + std::string(text) + "（30 秒おきの読み直しで続けます）";
}

// Real-time limits short enough that a read that waits in vain shows at once.
LiveLimits quick_limits()
{
    LiveLimits limits;
    limits.connect_ms = 5'000;
    limits.tls_ms = 5'000;
    limits.head_read_ms = 2'000;
    // The frame loop looks at its clock and its stop between slices of waiting. At 50 ms a test
    // that moves a manual clock or asks for a stop sees the effect at once, where the default
    // slice takes about a second.
    limits.slice_ms = 50;
    return limits;
}

// The word goes into the JSON as it is, with no escaping, so it must hold no quote or backslash:
// "clips" gives {"t":"clips"}.
std::string cue_text(std::string_view word) { return R"({"t":")" + std::string(word) + R"("})"; }

// Reads the request and accepts it. The bytes in `extra` leave together with the answer, which
// puts a first frame right behind the head. False means no request came, and the script should
// then return without sending frames.
bool upgrade(FakeWsPeer& peer, std::string_view extra = {})
{
    if (!peer.read_request())
        return false;
    peer.answer_upgrade(extra);
    return true;
}

// Sends the service's close and reads the client's frames until its own close.
std::optional<ClientFrame> close_and_read_answer(FakeWsPeer& peer)
{
    peer.send_frame(ws_opcode_close, {});
    for (;;) {
        // Frames that come before the client's close are dropped here, so a script that wants to
        // see a pong must read it before calling this. The result is empty when no further frame
        // could be read.
        auto frame = peer.read_frame();
        if (!frame || frame->opcode == ws_opcode_close)
            return frame;
    }
}

// One attempt, run to its end (a hang ends the test program).
Result<void> run_attempt(std::string const& url, LiveState& state, TimeSource& time, LiveLimits const& limits = quick_limits(),
    std::stop_token const& stop = {})
{
    std::optional<Result<void>> outcome;
    // The 30 s is a net for hangs and lies above the quick limits together: 5 s to connect, 5 s
    // for TLS and 2 s for a read of the head. Past this call `outcome` holds a value, which makes
    // the dereference below valid.
    finishes_within([&] { outcome = live_connect(url, "tok", state, stop, time, limits); }, "live_connect", 30s);
    return *outcome;
}

// Keeps the order and any repeats, so a comparison with the result checks the order of the cues as
// well as their words.
std::vector<std::string> words(std::vector<LiveCue> const& cues)
{
    std::vector<std::string> out;
    for (auto const& cue : cues)
        out.push_back(cue.t);
    return out;
}

// A clock for the task: each wait of the task's thread is recorded and passes at once,
// moving the clock on; `after_wait` sees the waits so far and may stop the task. Other
// threads (the engine's timer) wait until they are stopped.
class WaitRecorder final : public TimeSource {
public:
    using TimeSource::sleep_ms;
    // Called on the task's thread with a copy of the waits and after the lock is released, so it
    // may call `waits()` itself without a deadlock.
    std::function<void(std::vector<std::int64_t> const&)> after_wait;
    // Written by the thread that runs the task and read by each thread that waits, hence atomic.
    // Until it is set it equals no running thread's id, and every wait takes the blocking path.
    std::atomic<std::thread::id> task_thread;

    // Both clocks come from the same counter and move together; the wall clock only adds a fixed
    // offset.
    std::int64_t wall_ms() const override { return 1'700'000'000'000 + m_now.load(); }
    std::int64_t monotonic_ms() const override { return m_now.load(); }
    bool sleep_ms(std::int64_t ms, std::stop_token const& stop) override
    {
        // A wait begun after the stop is not recorded. This keeps the list exact: when
        // `after_wait` asks for a stop at the seventh wait, a further wait adds no eighth entry.
        if (stop.stop_requested())
            return false;
        if (std::this_thread::get_id() != task_thread.load()) {
            std::unique_lock guard(m_lock);
            // The predicate is false for good and nothing notifies the condition, so the stop
            // token is what ends this wait. Without it the engine's timer would spin through its
            // waits and push the shared clock forward.
            m_never.wait(guard, stop, [] { return false; });
            return false;
        }
        std::vector<std::int64_t> waits;
        {
            // The lock covers just the list and is gone before `after_wait` runs. The copy taken
            // here is what the callback sees.
            std::lock_guard guard(m_lock);
            m_waits.push_back(ms);
            waits = m_waits;
        }
        // The clock jumps by the whole wait: from 1,000,000 a wait of 4,000 leads to 1,004,000
        // without any real time passing.
        m_now += ms;
        if (after_wait)
            after_wait(waits);
        // True even when `after_wait` has just asked for a stop, since this wait did pass in full.
        // The task has to notice the stop through its token.
        return true;
    }
    // May be called from the test's thread while the task runs, to let time pass during an open
    // connection.
    void advance(std::int64_t ms) { m_now += ms; }
    std::vector<std::int64_t> waits() const
    {
        std::lock_guard guard(m_lock);
        return m_waits;
    }

private:
    std::atomic<std::int64_t> m_now { 1'000'000 };
    mutable std::mutex m_lock;
    std::condition_variable_any m_never;
    std::vector<std::int64_t> m_waits;
};

// An engine with `server_url` and a token (or none), on a `WaitRecorder`, whose task
// stops after `waits` waits.
struct TaskRig {
    std::stop_source stop;
    std::shared_ptr<WaitRecorder> clock = std::make_shared<WaitRecorder>();
    std::shared_ptr<LiveState> state = std::make_shared<LiveState>();
    std::unique_ptr<EngineFixture> fixture;

    TaskRig(std::string server_url, std::optional<std::string> token, std::size_t waits)
    {
        auto settings = default_settings();
        settings.server_url = std::move(server_url);
        settings.token = std::move(token);
        clock->after_wait = [this, waits](std::vector<std::int64_t> const& so_far) {
            // The count is checked after each wait, so the task makes its attempt, waits, and is
            // stopped during the last wait asked for. With `waits` at 7, seven attempts are
            // followed by seven waits.
            if (so_far.size() >= waits)
                stop.request_stop();
        };
        // The engine's time source is replaced before the task runs, so the task's waits and those
        // of the engine's own timer both reach the recorder, which tells them apart by thread.
        fixture = std::make_unique<EngineFixture>(std::move(settings), [this](Engine::Parts& parts) { parts.time = clock; });
    }
    void run(LiveLimits const& limits = quick_limits())
    {
        finishes_within(
            [&] {
                // Set inside the function that runs the task, so it names the right thread
                // whichever one `finishes_within` uses. It must come before the task starts: a
                // first wait from an unknown thread would block until a stop that nobody sends.
                clock->task_thread = std::this_thread::get_id();
                live_cue_task(*fixture->engine, state, stop.get_token(), limits);
            },
            "live_cue_task", 60s);
    }
};

// Whether `frame` is the client's empty close: masked, as every client frame must be.
bool is_client_close(std::optional<ClientFrame> const& frame)
{
    return frame && frame->opcode == ws_opcode_close && frame->masked && frame->payload.empty() && frame->fin;
}

// Runs `body` when the scope ends, however it ends.
struct AtExit {
    std::function<void()> body;
    // A failed ASSERT returns from the test, and this still runs, so a thread can be released and
    // joined before its locals go. The body must be set and must not throw, as an exception
    // leaving a destructor ends the program.
    ~AtExit() { body(); }
};

// One attempt on a thread of its own. `unblock` makes a running attempt end (moves its
// clock past a limit, or stops it); it runs when the test leaves, however it leaves.
class BackgroundAttempt {
public:
    // The URL, limits and stop token are copied into the thread, but `time` is held by reference.
    // The clock, and whatever `unblock` refers to, must therefore be declared before the attempt
    // so that they outlive it.
    BackgroundAttempt(std::string const& url, TimeSource& time, LiveLimits const& limits, std::function<void()> unblock,
        std::stop_token const& stop = {})
        : m_unblock(std::move(unblock))
    {
        // Started in the body, once `state`, the lock and the outcome exist, because the thread
        // uses them through `this`. That pointer is also why copying is deleted below.
        m_thread = std::thread([this, url, &time, limits, stop] {
            auto outcome = live_connect(url, "tok", state, stop, time, limits);
            std::lock_guard guard(m_lock);
            m_outcome = std::move(outcome);
        });
    }
    ~BackgroundAttempt()
    {
        // An attempt that ends between this check and the call does no harm: moving the clock or
        // asking for a stop then has nothing left to act on. The join must follow in either case,
        // since destroying a joinable thread ends the program.
        if (!ended())
            m_unblock();
        m_thread.join();
    }
    BackgroundAttempt(BackgroundAttempt const&) = delete;
    BackgroundAttempt& operator=(BackgroundAttempt const&) = delete;

    bool ended()
    {
        std::lock_guard guard(m_lock);
        return m_outcome.has_value();
    }
    /// The attempt's outcome once it ended within `limit`; nothing otherwise.
    std::optional<Result<void>> outcome(std::chrono::milliseconds limit = 10s)
    {
        // Polls rather than joins, so an attempt that does not end gives an empty result and a
        // failed check instead of a hang. The outcome is copied out and can be asked for again.
        if (!eventually([&] { return ended(); }, limit))
            return std::nullopt;
        std::lock_guard guard(m_lock);
        return m_outcome;
    }

    // Public so that a test can take cues and the connected flag while the attempt is still
    // running.
    LiveState state;

private:
    std::function<void()> m_unblock;
    std::mutex m_lock;
    std::optional<Result<void>> m_outcome;
    std::thread m_thread;
};

// What a server script saw, read by the test once the script is done.
struct Seen {
    std::mutex lock;
    std::vector<ClientFrame> frames;
    // Not under the lock. The script writes it before it sets `done`, and a test that expects a
    // request reads it after seeing `done`, so the atomic puts the two in order.
    std::string request;
    std::atomic<bool> done { false };

    void add(ClientFrame frame)
    {
        std::lock_guard guard(lock);
        frames.push_back(std::move(frame));
    }
    std::vector<ClientFrame> all()
    {
        std::lock_guard guard(lock);
        return frames;
    }
};

}

TEST(LiveStream, FramesOfOneConnection)
{
    std::string big_cue = R"({"t":"big","g":[")";
    // The opening part is 17 bytes and the closing part 3, so the fill is 65,535 - 17 - 3 = 65,515
    // bytes. The total is the largest length that a frame's 16-bit length field can state.
    big_cue += std::string(65'535 - big_cue.size() - 3, 'x') + R"("]})";
    ASSERT_EQ(big_cue.size(), 65'535u);

    struct Case {
        char const* name;
        std::function<void(FakeWsPeer&)> script;
        std::optional<std::string> failure; // nothing: a normal end
        // "connected" is queued by the client itself once the upgrade is accepted, before any
        // frame. An empty list therefore means the attempt failed before or during the upgrade.
        std::vector<std::string> cues;
    };
    Case const cases[] = {
        { "head and a first frame in one read",
            [](FakeWsPeer& peer) {
                if (upgrade(peer, FakeWsPeer::frame(ws_opcode_text, cue_text("clips"))))
                    (void)close_and_read_answer(peer);
            },
            std::nullopt, { "connected", "clips" } },
        { "a message in two fragments",
            [](FakeWsPeer& peer) {
                if (!upgrade(peer))
                    return;
                // The cut lies inside the word "groups", so neither half is valid JSON alone and
                // the parts must be joined before they are parsed. The `false` leaves the final
                // flag off.
                peer.send_frame(ws_opcode_text, R"({"t":"gro)", false);
                // The list holds a number between two strings; the cue must still be taken for its
                // word.
                peer.send_frame(ws_opcode_continuation, R"(ups","g":["a",1,"b"]})");
                (void)close_and_read_answer(peer);
            },
            std::nullopt, { "connected", "groups" } },
        { "masked and unmasked frames mixed",
            [](FakeWsPeer& peer) {
                if (!upgrade(peer))
                    return;
                // The last argument is the masking key. A service normally sends its frames
                // unmasked, but the client must read both kinds.
                peer.send_frame(ws_opcode_text, cue_text("seen"), true, std::array<std::uint8_t, 4> { 9, 8, 7, 6 });
                peer.send_frame(ws_opcode_text, cue_text("members"));
                // The first fragment is masked and the second is not, so the key belongs to a
                // single frame and must not carry over to the rest of the message.
                peer.send_frame(ws_opcode_text, R"({"t":)", false, std::array<std::uint8_t, 4> { 1, 2, 3, 4 });
                peer.send_frame(ws_opcode_continuation, R"("clips"})");
                (void)close_and_read_answer(peer);
            },
            std::nullopt, { "connected", "seen", "members", "clips" } },
        { "binary, pong and messages that are no cue are passed over",
            [](FakeWsPeer& peer) {
                if (!upgrade(peer))
                    return;
                // Opcode 2 is a binary frame. Its payload would be a valid cue in a text frame, so
                // its absence from the result shows that the opcode decides.
                peer.send_frame(2, cue_text("binary"));
                peer.send_frame(ws_opcode_pong, "x");
                peer.send_frame(ws_opcode_text, "not json");
                peer.send_frame(ws_opcode_text, R"(["t","array"])");
                peer.send_frame(ws_opcode_text, R"({"g":["no t"]})");
                // The byte FF cannot occur in UTF-8. The cue is kept, with the replacement
                // character (EF BF BD) in the place of that byte, and is the one message of this
                // case that gives a cue.
                peer.send_frame(ws_opcode_text, "{\"t\":\"bad\xff utf-8\"}");
                (void)close_and_read_answer(peer);
            },
            std::nullopt, { "connected", "bad\xEF\xBF\xBD utf-8" } },
        { "a frame of 65,535 bytes",
            [&big_cue](FakeWsPeer& peer) {
                if (upgrade(peer) && peer.send_frame(ws_opcode_text, big_cue))
                    (void)close_and_read_answer(peer);
            },
            std::nullopt, { "connected", "big" } },
        { "a 64-bit length of 65,537 fails before its payload",
            [](FakeWsPeer& peer) {
                if (!upgrade(peer))
                    return;
                // 81 is a final text frame and 7F says that a 64-bit length follows, here 0x10001
                // = 65,537. No payload is sent, so the failure has to come from the length alone.
                // The size of 10 is given because the zero bytes would otherwise end the text
                // early.
                peer.send(std::string_view("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x01", 10));
                (void)peer.wait_end();
            },
            "フレームが大きすぎます", { "connected" } },
        { "a message over 65,536 bytes",
            [](FakeWsPeer& peer) {
                if (!upgrade(peer))
                    return;
                // Each fragment is under the limit, but together they make 70,000 bytes. The
                // second is not final either, so the size must be checked while the message grows
                // and not just at its end.
                peer.send_frame(ws_opcode_text, std::string(40'000, 'a'), false);
                peer.send_frame(ws_opcode_continuation, std::string(30'000, 'b'), false);
                (void)peer.wait_end();
            },
            "合図が大きすぎます", { "connected" } },
        { "a close in the middle of a fragmented message",
            [](FakeWsPeer& peer) {
                if (!upgrade(peer))
                    return;
                // The half message is thrown away at the close: no "lost" cue appears, and the
                // attempt still counts as a normal end.
                peer.send_frame(ws_opcode_text, R"({"t":"lost")", false);
                (void)close_and_read_answer(peer);
            },
            std::nullopt, { "connected" } },
        { "the connection is reset after the upgrade",
            [](FakeWsPeer& peer) {
                // A reset makes the client's read fail, which is an error. The next case ends the
                // stream in the ordinary way at the same point and is a normal end.
                if (upgrade(peer))
                    peer.reset_at_close();
            },
            "読めません: recv: Connection reset by peer", { "connected" } },
        { "the stream ends after the upgrade",
            [](FakeWsPeer& peer) { (void)upgrade(peer); },
            std::nullopt, { "connected" } },
        { "status 401",
            [](FakeWsPeer& peer) {
                // The script then holds the connection open until the client leaves, so the
                // failure can only come from the status line and not from a dropped connection.
                if (peer.read_request())
                    peer.send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
                (void)peer.wait_end();
            },
            "つなげません（HTTP/1.1 401 Unauthorized）", {} },
        { "101 with a wrong accept value",
            [](FakeWsPeer& peer) {
                // The right accept value is computed from the key in the request, so a fixed one
                // does not fit. Status and headers are otherwise in order, which leaves this check
                // alone to refuse the upgrade.
                if (peer.read_request())
                    peer.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
                (void)peer.wait_end();
            },
            "WebSocket に切り替わりません（Sec-WebSocket-Accept）", {} },
        { "a head of 16,385 bytes without its end",
            [](FakeWsPeer& peer) {
                if (!peer.read_request())
                    return;
                std::string head = "HTTP/1.1 101 Switching Protocols\r\nX-Fill: ";
                // The fill is worked out from what is already in the head, to end at exactly
                // 16,385 bytes, one more than 16 KiB, with no blank line to close it.
                head += std::string(16'385 - head.size(), 'f');
                peer.send(head);
                (void)peer.wait_end();
            },
            "応答の頭が長すぎます", {} },
        { "a long head within the limit",
            [](FakeWsPeer& peer) {
                if (!peer.read_request())
                    return;
                // There is no blank line after this header, so what `answer_upgrade` sends next
                // continues the same head. The client must gather a head over several reads and
                // accept it below the limit.
                peer.send("HTTP/1.1 101 Switching Protocols\r\nX-Fill: " + std::string(16'000, 'f') + "\r\n");
                peer.answer_upgrade();
                (void)close_and_read_answer(peer);
            },
            std::nullopt, { "connected" } },
        { "the server ends before the head",
            [](FakeWsPeer& peer) {
                // The stream ends in the middle of the status line. Before the upgrade an end of
                // stream is a failure, whereas after it the same event is a normal end.
                if (peer.read_request())
                    peer.send("HTTP/1.1 101 Switching");
            },
            "応答の前に切れました", {} },
        { "no answer to the request",
            [](FakeWsPeer& peer) {
                if (peer.read_request())
                    (void)peer.wait_end();
            },
            "応答がありません", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWsServer server(c.script);
        LiveState state;
        LiveLimits limits = quick_limits();
        // The case without any answer waits this long in real time; 300 ms keeps it short, and the
        // other servers answer at once.
        limits.head_read_ms = 300;
        auto const outcome = run_attempt(server.url(), state, *system_time_source(), limits);
        if (c.failure) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().text(), *c.failure);
        } else {
            // The text after `<<` is evaluated only when the check fails, so `error()` is not
            // asked of a successful result.
            EXPECT_TRUE(outcome) << outcome.error().text();
        }
        EXPECT_EQ(words(state.take().cues), c.cues);
    }
}

TEST(LiveStream, TransportFailures)
{
    std::string closed_url;
    {
        // The server lives only for this block. Its port has no listener afterwards, which makes
        // the connection refused instead of timing out.
        FakeWsServer gone([](FakeWsPeer&) {});
        closed_url = gone.url();
    }
    // A plain server that never answers the TLS greeting.
    FakeWsServer mute([](FakeWsPeer& peer) { (void)peer.wait_end(); });

    struct Case {
        std::string url;
        std::string failure;
        bool prefix_only;
    };
    // The last two names break the DNS rules: one has nothing between two dots, the other a label
    // of 64 characters where 63 is the most.
    Case const cases[] = {
        { closed_url, "つなげません: Connection refused", false },
        // The token would go over the network in clear: nothing is sent.
        { "http://192.0.2.1:9/", "トークンは https か、このパソコンの中へしか送りません", false },
        { mute.url("https", "localhost"), "TLS に時間がかかりすぎました", false },
        { "https://a..b/", "TLS の名前: empty label", false },
        { "https://" + std::string(64, 'a') + ".test/", "TLS の名前: label longer than 63 bytes", false },
    };
    for (auto const& c : cases) {
        LiveState state;
        LiveLimits limits = quick_limits();
        // The mute server takes the connection but says nothing, so its case lasts exactly as long
        // as this limit allows.
        limits.tls_ms = 300;
        auto const outcome = run_attempt(c.url, state, *system_time_source(), limits);
        ASSERT_FALSE(outcome) << c.url;
        EXPECT_EQ(outcome.error().text(), c.failure) << c.url;
        EXPECT_TRUE(state.take().cues.empty());
    }
}

// Addresses whose authority a reader that stops only at "/", "?" and "#" ends elsewhere
// than a browser, which also stops at a backslash: the stream connects to the host the
// guard judged, or nowhere.
TEST(LiveStream, TheTokenGoesOnlyToTheHostTheGuardJudged)
{
    // The refusal in the last case carries a sentence in the current language, so the language is
    // fixed before the text is compared.
    set_current_lang(Lang::En);
    // The script runs on the server's side while the test reads the list, so both take this lock.
    std::mutex lock;
    std::vector<std::string> requests;
    FakeWsServer server([&](FakeWsPeer& peer) {
        if (!peer.read_request())
            return;
        {
            std::lock_guard guard(lock);
            requests.push_back(peer.request());
        }
        peer.answer_upgrade();
        (void)close_and_read_answer(peer);
    });
    std::string const port = std::to_string(server.port());
    constexpr std::string_view clear_refusal = "トークンは https か、このパソコンの中へしか送りません";
    struct Case {
        std::string url;
        // The refusal; nothing: the request line the server sees.
        std::optional<std::string> failure;
        std::string request_line;
    };
    Case const cases[] = {
        // The host is 0.0.0.0, which reaches this machine by no name the token may travel to in clear.
        { "http://0.0.0.0:" + port + "\\@127.0.0.1/", std::string(clear_refusal), "" },
        { "http://127.0.0.1:" + port + "@192.0.2.1/", std::string(clear_refusal), "" },
        { "http://127.0.0.1:" + port + "\\@0.0.0.0/", std::nullopt, "GET /@0.0.0.0/api/live HTTP/1.1\r\n" },
        { "http://user:pw@127.0.0.1:" + port + "/", "トークンを送らない接続先です: The server URL is not valid", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        // The cases share one server, so each compares the number of connections with the count
        // from before its own attempt.
        std::size_t const before = server.connections();
        LiveState state;
        auto const outcome = run_attempt(c.url, state, *system_time_source());
        if (c.failure) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().text(), *c.failure);
            EXPECT_EQ(server.connections(), before) << "nothing was dialled";
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error().text();
        // The script stores the request before it answers the upgrade, so after a successful
        // attempt the last entry belongs to this case.
        std::lock_guard guard(lock);
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(requests.back().starts_with(c.request_line)) << requests.back();
        EXPECT_NE(requests.back().find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos);
    }
}

// With nothing taking them, the cues of a long connection are held once per word: the
// panel's words with their newest lists, and a bounded number of others.
TEST(LiveStream, CuesNobodyTakesAreHeldOncePerWord)
{
    constexpr std::array<std::string_view, 4> known { "clips", "seen", "groups", "members" };
    constexpr int count = 20'000;
    FakeWsServer server([&known](FakeWsPeer& peer) {
        if (!upgrade(peer))
            return;
        for (int i = 0; i < count; ++i) {
            // The four words take turns, 5,000 cues each. As 19,996 divides by four, the last four
            // numbers fall on clips, seen, groups and members in that order.
            auto const word = std::string(known[static_cast<std::size_t>(i) % known.size()]);
            if (!peer.send_frame(ws_opcode_text, R"({"t":")" + word + R"(","g":[")" + std::to_string(i) + R"("]})"))
                return;
            // One other word after every hundredth cue, w0 to w199. The first follows cue 0, which
            // is why w0 stands between "clips" and "seen" in the expected order.
            if (i % 100 == 0 && !peer.send_frame(ws_opcode_text, cue_text("w" + std::to_string(i / 100))))
                return;
        }
        (void)close_and_read_answer(peer);
    });
    LiveState state;
    auto const outcome = run_attempt(server.url(), state, *system_time_source());
    ASSERT_TRUE(outcome) << outcome.error().text();
    auto const taken = state.take().cues;
    std::vector<std::string> expected { "connected", "clips", "w0", "seen", "groups", "members" };
    // The words stand in the order they first came, and a newer cue of the same word does not move
    // it. w0 already counts as one of the other words, so the loop starts at 1; words beyond the
    // bound are dropped.
    for (std::size_t i = 1; i < live_queue_other_words; ++i)
        expected.push_back("w" + std::to_string(i));
    EXPECT_EQ(words(taken), expected);
    // The newest list of each of the panel's words: the last 4 messages sent.
    for (std::size_t k = 0; k < known.size(); ++k) {
        auto const cue = std::ranges::find(taken, std::string(known[k]), &LiveCue::t);
        ASSERT_NE(cue, taken.end());
        // For k = 0 this is 20,000 - 4 + 0 = 19,996, the last number sent with "clips"; for k = 3
        // it is 19,999 with "members".
        EXPECT_EQ(cue->g, (std::vector<std::string> { std::to_string(count - 4 + static_cast<int>(k)) }));
    }
}

TEST(LiveStream, TlsTrustsOnlyKnownAuthoritiesForTheRightName)
{
    TestAuthority authority;
    // Issues certificates in the same way, but its own certificate is not handed to the trust
    // store below.
    TestAuthority stranger;
    auto const trust = platform::testing_hooks::trust_test_authority(authority.pem());
    ASSERT_TRUE(trust);

    struct Case {
        char const* name;
        fakes::TlsIdentity identity;
        // The name or address put in the URL. Both forms reach the same server on this machine, so
        // the certificate alone decides whether the attempt opens.
        char const* host;
        bool opens;
    };
    Case const cases[] = {
        { "a name the certificate holds", authority.issue({ "localhost" }, {}), "localhost", true },
        { "an address the certificate holds", authority.issue({}, { "127.0.0.1" }), "127.0.0.1", true },
        { "another name", authority.issue({ "other.test" }, { "127.0.0.2" }), "localhost", false },
        { "the address under a name only", authority.issue({ "localhost" }, {}), "127.0.0.1", false },
        { "an unknown authority", stranger.issue({ "localhost" }, { "127.0.0.1" }), "localhost", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        FakeWsServer server(
            [&seen](FakeWsPeer& peer) {
                if (!upgrade(peer, FakeWsPeer::frame(ws_opcode_text, cue_text("clips"))))
                    return;
                seen.request = peer.request();
                if (auto close = close_and_read_answer(peer))
                    seen.add(*close);
                seen.done = true;
            },
            c.identity);
        LiveState state;
        auto const outcome = run_attempt(server.url("https", c.host), state, *system_time_source());
        if (c.opens) {
            EXPECT_TRUE(outcome) << outcome.error().text();
            EXPECT_EQ(words(state.take().cues), (std::vector<std::string> { "connected", "clips" }));
            ASSERT_TRUE(eventually([&] { return seen.done.load(); }));
            EXPECT_TRUE(seen.request.starts_with("GET /api/live HTTP/1.1\r\n"));
            EXPECT_TRUE(is_client_close(seen.all().empty() ? std::nullopt : std::optional(seen.all().front())));
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(outcome.error().text().starts_with("TLS: ")) << outcome.error().text();
            EXPECT_TRUE(state.take().cues.empty());
            // The server notices the refusal on its own side, perhaps after the client has already
            // given up, so the count is polled.
            EXPECT_TRUE(eventually([&] { return server.refused_handshakes() == 1; }));
            // No request was read, so the token did not leave the client before the certificate
            // was checked.
            EXPECT_TRUE(seen.request.empty());
        }
    }
}

TEST(LiveStream, TlsConnectionDroppedWithoutItsCloseIsANormalEnd)
{
    TestAuthority authority;
    auto const trust = platform::testing_hooks::trust_test_authority(authority.pem());
    ASSERT_TRUE(trust);
    // The script returns right after the upgrade and sends no WebSocket close. The cue that left
    // with the head must still be delivered before the end is seen.
    FakeWsServer server([](FakeWsPeer& peer) { (void)upgrade(peer, FakeWsPeer::frame(ws_opcode_text, cue_text("clips"))); },
        authority.issue({ "localhost" }, {}));
    LiveState state;
    auto const outcome = run_attempt(server.url("https", "localhost"), state, *system_time_source());
    EXPECT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(words(state.take().cues), (std::vector<std::string> { "connected", "clips" }));
}

// The fake service's own live stream (the one whole-program tests use) against the client.
TEST(LiveStream, TheFakeServicesStreamCarriesItsCues)
{
    velmarin::testing::FakeService service;
    service.serve_live();
    std::stop_source stop;
    // This stream stays open until the client stops, so the attempt needs its own thread. `stop`
    // is declared first because the attempt's destructor may still call the function that uses it.
    BackgroundAttempt attempt(
        service.base_url(), *system_time_source(), quick_limits(), [&] { stop.request_stop(); }, stop.get_token());
    // A cue sent before the stream is open would have nobody to go to, so the test waits for the
    // stream first.
    ASSERT_TRUE(eventually([&] { return service.live_streams() == 1; }, 10s));
    service.send_live_cue(R"({"t":"clips","g":["g1"]})");
    std::vector<LiveCue> cues;
    // "connected" and "clips" can come in one take or in two, and a take empties the state, so the
    // cues are gathered across takes.
    ASSERT_TRUE(eventually([&] {
        for (auto& cue : attempt.state.take().cues)
            cues.push_back(std::move(cue));
        return cues.size() == 2;
    },
        10s));
    EXPECT_EQ(cues, (std::vector<LiveCue> { { "connected", {} }, { "clips", { "g1" } } }));
    auto const requests = service.requests();
    auto const upgrade = std::ranges::find(requests, std::string("/api/live"), &velmarin::testing::FakeRequest::path);
    ASSERT_NE(upgrade, requests.end());
    EXPECT_EQ(upgrade->header("Authorization"), "Bearer tok");
    stop.request_stop();
    auto const outcome = attempt.outcome();
    ASSERT_TRUE(outcome.has_value());
    // An attempt ended by the stop is a normal end, not a failure.
    EXPECT_TRUE(*outcome) << outcome->error().text();
}

TEST(LiveStream, PingsEveryThirtySecondsAndGivesUpAfterSeventyFiveSilent)
{
    Seen seen;
    FakeWsServer server([&seen](FakeWsPeer& peer) {
        if (!upgrade(peer))
            return;
        // After the upgrade the server sends nothing at all, so the client sees pure silence. The
        // short read returns empty now and then to let the loop notice the end.
        while (!peer.stopping() && !peer.ended()) {
            if (auto frame = peer.read_frame(100ms))
                seen.add(*frame);
        }
    });
    ManualTimeSource clock;
    // A failed check still ends the attempt: past 75 s of silence.
    BackgroundAttempt attempt(server.url(), clock, quick_limits(), [&] { clock.advance(100'000); });
    // The upgrade must be done before the clock moves, or the 30 s would count against the wait
    // for the head.
    ASSERT_TRUE(eventually([&] { return attempt.state.take().connected; }, 10s));
    clock.advance(30'000);
    ASSERT_TRUE(eventually([&] { return seen.all().size() == 1; }, 10s));
    auto const ping = seen.all().front();
    // The keep-alive is a text message with the word "ping", not a WebSocket ping frame.
    EXPECT_EQ(ping.opcode, ws_opcode_text);
    EXPECT_TRUE(ping.masked);
    EXPECT_EQ(ping.text(), "ping");
    // 75 s since the upgrade, the last thing received: not yet more than 75.
    clock.advance(45'000);
    // 30,000 + 45,000 + 1 = 75,001 ms since the upgrade, the first moment past the limit. Frames
    // are not counted after this, as another ping may have gone out at 60 s or later.
    clock.advance(1);
    auto const outcome = attempt.outcome();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().text(), "75 秒なにも届きません");
}

TEST(LiveStream, HeadTricklingPastThirtySecondsFails)
{
    std::atomic<int> sent { 0 };
    FakeWsServer server([&sent](FakeWsPeer& peer) {
        if (!peer.read_request())
            return;
        // With the fill the head stays below 16 KiB, so the size limit cannot be what ends the
        // attempt.
        std::string const head = "HTTP/1.1 101 Switching Protocols\r\nX-Slow: " + std::string(10'000, 's');
        for (char c : head) {
            if (peer.stopping() || !peer.send(std::string_view(&c, 1)))
                return;
            ++sent;
            // A pause of 5 ms after each byte makes the whole head take at least 50 s. Each single
            // read is answered quickly, so the limit per read does not strike and only the limit
            // for the whole head can.
            if (peer.wait_end(5ms))
                return;
        }
    });
    ManualTimeSource clock;
    BackgroundAttempt attempt(server.url(), clock, quick_limits(), [&] { clock.advance(100'000); });
    // Some bytes must have gone out first, so the clock jumps while the head is being read and not
    // before the request.
    ASSERT_TRUE(eventually([&] { return sent.load() > 5; }, 10s));
    // Exactly 30,000 ms is enough to fail here, unlike the silence limit, which must be exceeded.
    clock.advance(30'000);
    auto const outcome = attempt.outcome();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().text(), "応答の頭が 30 秒で届きません");
    EXPECT_LT(sent.load(), 10'000);
}

class LiveTaskOverTransport : public ::testing::TestWithParam<bool> { };

// The service pings with one byte and closes: the pong echoes the byte, masked; the close
// is answered; the task logs the connection and its end and backs off.
TEST_P(LiveTaskOverTransport, AnswersPingAndCloseThenBacksOff)
{
    bool const tls = GetParam();
    // Left empty in the plain run: no authority is made, and a server without an identity speaks
    // plain TCP.
    std::optional<TestAuthority> authority;
    std::optional<fakes::TlsIdentity> identity;
    std::optional<platform::testing_hooks::TrustedTestAuthority> trust;
    if (tls) {
        authority.emplace();
        auto trusted = platform::testing_hooks::trust_test_authority(authority->pem());
        ASSERT_TRUE(trusted);
        // Moved out of the inner block so that the trusted authority is held until the test ends.
        trust.emplace(std::move(*trusted));
        identity = authority->issue({ "localhost" }, {});
    }
    Seen seen;
    FakeWsServer server(
        [&seen](FakeWsPeer& peer) {
            if (!peer.read_request())
                return;
            seen.request = peer.request();
            peer.answer_upgrade();
            peer.send_frame(ws_opcode_ping, "\x2a");
            // The pong is read before the close is sent, because `close_and_read_answer` drops
            // other frames.
            if (auto pong = peer.read_frame())
                seen.add(*pong);
            if (auto close = close_and_read_answer(peer))
                seen.add(*close);
            seen.done = true;
        },
        identity);
    LogCapture log;
    TaskRig rig(tls ? server.url("https", "localhost") : server.url(), "tok", 1);
    rig.run();

    ASSERT_TRUE(eventually([&] { return seen.done.load(); }));
    auto const frames = seen.all();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, ws_opcode_pong);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, (std::vector<std::uint8_t> { 0x2a }));
    EXPECT_TRUE(is_client_close(frames[1]));

    std::string const host = std::string(tls ? "localhost:" : "127.0.0.1:") + std::to_string(server.port());
    EXPECT_TRUE(seen.request.starts_with("GET /api/live HTTP/1.1\r\nHost: " + host + "\r\n")) << seen.request;
    EXPECT_NE(seen.request.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos);

    EXPECT_EQ(log.lines(), (std::vector<std::string> { std::string(connected_line), std::string(ended_line) }));
    auto const taken = rig.state->take();
    // The flag follows the connection and is off again after the end, while the "connected" cue
    // still waits in the queue until it is taken.
    EXPECT_FALSE(taken.connected);
    EXPECT_EQ(taken.cues, (std::vector<LiveCue> { { "connected", {} } }));
    // A connection that ended this soon counts like a failure for the back-off: the first wait is
    // 4,000 ms, the same as after a refused attempt.
    EXPECT_EQ(rig.clock->waits(), (std::vector<std::int64_t> { 4'000 }));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, LiveTaskOverTransport, ::testing::Values(false, true),
    [](auto const& info) { return info.param ? std::string("Tls") : std::string("Plain"); });

TEST(LiveTask, FailuresAreLoggedOnceAndTheWaitsGrow)
{
    struct Case {
        char const* url;
        char const* failure;
    };
    Case const cases[] = {
        { "ftp://x", "ftp には対応していません" },
        { "http://192.0.2.1:9/", "トークンは https か、このパソコンの中へしか送りません" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture log;
        TaskRig rig(c.url, "tok", 7);
        rig.run();
        // Seven attempts fail with the same text and give one line: a repeated failure stays
        // quiet.
        EXPECT_EQ(log.lines(), (std::vector<std::string> { failure_line(c.failure) }));
        // Each wait doubles the one before up to a minute: after 32,000 the next would be 64,000
        // and is cut to 60,000, where it stays.
        EXPECT_EQ(rig.clock->waits(), (std::vector<std::int64_t> { 4'000, 8'000, 16'000, 32'000, 60'000, 60'000, 60'000 }));
        EXPECT_TRUE(rig.state->take().cues.empty());
    }
}

TEST(LiveTask, SignedOutChecksAgainEveryTenSecondsWithoutConnecting)
{
    FakeWsServer server([](FakeWsPeer&) {});
    LogCapture log;
    TaskRig rig(server.url(), std::nullopt, 3);
    rig.run();
    // The wait for a sign-in stays at ten seconds and does not grow, since nothing has failed. It
    // also writes no log line.
    EXPECT_EQ(rig.clock->waits(), (std::vector<std::int64_t> { 10'000, 10'000, 10'000 }));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(server.connections(), 0u);
}

TEST(LiveTask, AFailureIsLoggedAgainAfterANormalEnd)
{
    FakeWsServer server([](FakeWsPeer& peer) {
        if (!peer.read_request())
            return;
        // The index counts from 0, so this is the third attempt. The second fails like the first
        // and is not logged; the fourth fails with the same text and is, because a connection
        // stood in between.
        if (peer.index() == 2) {
            peer.answer_upgrade();
            (void)close_and_read_answer(peer);
            return;
        }
        peer.send("HTTP/1.1 503 Service Unavailable\r\n\r\n");
    });
    LogCapture log;
    TaskRig rig(server.url(), "tok", 4);
    rig.run();
    std::string const refused = failure_line("つなげません（HTTP/1.1 503 Service Unavailable）");
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> { refused, std::string(connected_line), std::string(ended_line), refused }));
    // The short connection of the third attempt does not restart the back-off: 16,000 follows it
    // as it would follow a failure.
    EXPECT_EQ(rig.clock->waits(), (std::vector<std::int64_t> { 4'000, 8'000, 16'000, 32'000 }));
}

TEST(LiveTask, AConnectionHeldOverAMinuteResetsTheWait)
{
    std::atomic<bool> release { false };
    FakeWsServer server([&release](FakeWsPeer& peer) {
        if (!peer.read_request())
            return;
        if (peer.index() > 0) {
            peer.send("HTTP/1.1 503 Service Unavailable\r\n\r\n");
            return;
        }
        peer.answer_upgrade();
        // Reads and drops what the client sends, such as its ping at 30 s, so that the connection
        // stays open until the test lets it go.
        while (!release && !peer.stopping())
            (void)peer.read_frame(20ms);
        (void)close_and_read_answer(peer);
    });
    TaskRig rig(server.url(), "tok", 2);
    // The test has to move the clock while the connection is open, so the task cannot run on the
    // test's own thread.
    std::thread task([&] { rig.run(); });
    AtExit const end_task { [&] {
        release = true;
        // On the normal path the thread has been joined already, and a second join would throw.
        // After a failed check this releases the server, so the task can reach its waits and end.
        if (task.joinable())
            task.join();
    } };
    ASSERT_TRUE(eventually([&] { return rig.state->take().connected; }, 10s));
    // Just over a minute, which resets the back-off, but under the 75 s of silence that would turn
    // the end into a failure.
    rig.clock->advance(60'001);
    release = true;
    task.join();
    // After the long connection the wait starts over at 2,000. The next attempt gets a 503, and
    // the wait doubles to 4,000.
    EXPECT_EQ(rig.clock->waits(), (std::vector<std::int64_t> { 2'000, 4'000 }));
}

TEST(LiveTask, ReleasingTheLinkSendsACloseAndEndsTheTaskWithinASecond)
{
    Seen seen;
    FakeWsServer server([&seen](FakeWsPeer& peer) {
        if (!upgrade(peer))
            return;
        // One read is enough: the stop comes well before the first ping is due, so the first frame
        // must be the close.
        if (auto frame = peer.read_frame(20s))
            seen.add(*frame);
        seen.done = true;
    });
    LogCapture log;
    auto settings = default_settings();
    settings.server_url = server.url();
    settings.token = "tok";
    EngineFixture fixture(std::move(settings));
    std::optional<LiveLink> link = LiveLink::start(*fixture.engine);
    // Covers a check that fails early. On the normal path the link is already released, and
    // resetting an empty optional does nothing.
    AtExit const end_task { [&] { link.reset(); } };
    // A thread of its own, not a worker of the engine's jobs.
    EXPECT_TRUE(fixture.tasks->pending_names().empty());
    ASSERT_TRUE(eventually([&] { return link->state()->take().connected; }, 10s));
    EXPECT_EQ(velmarin::testing::nice_of_threads("live-cues").size(), 1u);
    EXPECT_EQ(fixture.engine->loops.running(), 1u);
    auto const released = std::chrono::steady_clock::now();
    link.reset();
    ASSERT_TRUE(eventually([&] { return fixture.engine->loops.running() == 0; }, 10s));
    auto const took = std::chrono::steady_clock::now() - released;
    EXPECT_TRUE(eventually([] { return velmarin::testing::nice_of_threads("live-cues").empty(); }, 10s));
    // One look about every second, with room for a slow machine.
    EXPECT_LT(took, 2500ms) << "the frame loop looks at the stop about once a second";
    ASSERT_TRUE(eventually([&] { return seen.done.load(); }));
    ASSERT_EQ(seen.all().size(), 1u);
    EXPECT_TRUE(is_client_close(seen.all().front()));
    // There is no second line: an end caused by the stop is not logged as a lost connection.
    EXPECT_EQ(log.lines(), (std::vector<std::string> { std::string(connected_line) }));
}

// 10,000 cues and 1,000 pings over one connection: the cues arrive in order (those that
// came between two takes merged into the newest), the last one among them, every ping is
// answered in bounded time, the client's memory does not grow with the traffic, and the
// stop ends the attempt within about a second.
TEST(LiveStreamSoak, TenThousandCuesAndPingsOverOneConnection)
{
    constexpr int cue_count = 10'000;
    std::atomic<int> pongs { 0 };
    std::atomic<bool> all_sent { false };
    Seen seen;
    FakeWsServer server([&](FakeWsPeer& peer) {
        if (!upgrade(peer))
            return;
        for (int i = 0; i < cue_count; ++i) {
            std::string const message = R"({"t":"clips","g":[")" + std::to_string(i) + R"("]})";
            // Every second cue is masked, so both ways of reading a frame are used throughout the
            // run.
            if (!peer.send_frame(ws_opcode_text, message, true, i % 2 ? std::optional(std::array<std::uint8_t, 4> { 1, 2, 3, 4 }) : std::nullopt))
                return;
            // A ping after each tenth cue, at 9, 19 and so on to 9,999, makes 1,000. The script
            // reads the pongs only after its last send; each takes at most 2 + 4 + 4 = 10 bytes,
            // so no more than 10,000 bytes pile up in the socket.
            if (i % 10 == 9 && !peer.send_frame(ws_opcode_ping, std::to_string(i)))
                return;
        }
        all_sent = true;
        // The pongs, then the client's close when it is stopped.
        while (auto frame = peer.read_frame(20s)) {
            if (frame->opcode == ws_opcode_pong)
                ++pongs;
            if (frame->opcode == ws_opcode_close) {
                seen.add(*frame);
                break;
            }
        }
        seen.done = true;
    });

    std::stop_source stop;
    auto const started = std::chrono::steady_clock::now();
    // The real one-second slices.
    BackgroundAttempt attempt(
        server.url(), *system_time_source(), LiveLimits {}, [&] { stop.request_stop(); }, stop.get_token());
    LiveState& state = attempt.state;

    // Drain like the panel model, checking order and sampling the heap.
    int last = -1;
    int takes = 0;
    bool in_order = true;
    std::size_t heap_at_start = 0;
    std::size_t heap_most = 0;
    bool const drained = eventually(
        [&] {
            // The loop keeps the whole taken value alive while it runs through its list.
            for (auto const& cue : state.take().cues) {
                if (cue.t == "connected")
                    continue;
                // A merged cue carries only the newest list, so exactly one number is expected.
                // Any other size gives -1, which is not greater than `last` and fails the order
                // check.
                int const number = cue.g.size() == 1 ? std::stoi(cue.g.front()) : -1;
                // Numbers may be skipped, because cues that came between two takes are merged, but
                // they may not go back or repeat.
                in_order = in_order && number > last;
                last = number;
                ++takes;
            }
            std::size_t const heap = velmarin::testing::heap_bytes_in_use();
            // The base is sampled after about 1,000 cues, when buffers have reached their working
            // size. Zero means it is not taken yet.
            if (last >= 1'000 && heap_at_start == 0)
                heap_at_start = heap;
            if (heap_at_start != 0)
                heap_most = std::max(heap_most, heap);
            // Cue 9,999 has none after it to replace it, so it must arrive however many others
            // were merged.
            return last == cue_count - 1;
        },
        60s, 1ms);
    ASSERT_TRUE(drained) << "the last cue taken was number " << last;
    EXPECT_TRUE(in_order);
    int const received = takes;
    ASSERT_TRUE(eventually([&] { return pongs.load() == cue_count / 10; }, 20s)) << pongs.load() << " pongs";
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 60s);
    std::printf("soak: %d cues sent, taken as %d, and %d pongs in %lld ms; heap grew by at most %zd bytes\n", cue_count, received, pongs.load(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        static_cast<std::ptrdiff_t>(heap_most) - static_cast<std::ptrdiff_t>(heap_at_start));
    // A few bytes kept per cue would show as hundreds of kilobytes over 9,000 cues.
    EXPECT_LT(heap_most, heap_at_start + 256 * 1024);

    auto const stop_at = std::chrono::steady_clock::now();
    stop.request_stop();
    auto const outcome = attempt.outcome();
    auto const stop_took = std::chrono::steady_clock::now() - stop_at;
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);
    EXPECT_LT(stop_took, 2500ms) << "the frame loop looks at the stop about once a second";
    ASSERT_TRUE(eventually([&] { return seen.done.load(); }));
    // The script only counts pongs and stores nothing but the close, so one frame is expected
    // here.
    ASSERT_EQ(seen.all().size(), 1u);
    EXPECT_TRUE(is_client_close(seen.all().front()));
}
