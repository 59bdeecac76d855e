// SPDX-License-Identifier: MIT
#include "app/engine/small_worker.h"

#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::LogCapture;
using velmarin::testing::read_text;
using velmarin::testing::test_jpeg;
using velmarin::testing::write_test_clip;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Runs the worker that makes small versions and uploads them, against a fake server and an engine
// whose clock moves only by hand. A test sets the server's answers, queues "abc123" with its work
// files and calls small_worker_pass, which returns 0 after running an item or else the
// milliseconds to wait. The log, the requests and the queue then show what happened. The poster
// goes up before the video, and both share one count of tries. Only the last test starts the real
// thread.
constexpr char const* poster_route = "/api/clips/abc123/poster-small";
constexpr char const* video_route = "/api/clips/abc123/small";

// Members are destroyed in reverse order, so the server and the log capture outlive the engine
// that uses them.
struct SmallFixture {
    FakeService service;
    LogCapture log;
    std::unique_ptr<EngineFixture> f;
    std::shared_ptr<SmallQueue> queue;

    SmallFixture()
    {
        auto settings = default_settings();
        // The address and the token have to be in the settings before the engine is built from
        // them. The token makes the fixture signed in.
        settings.server_url = service.base_url();
        settings.token = "tok";
        // The callback changes the parts before the engine is put together, so the engine and the
        // tests share one queue object.
        f = std::make_unique<EngineFixture>(settings, [this](Engine::Parts& parts) {
            queue = std::make_shared<SmallQueue>(parts.paths.settings_path.parent_path() / "small_pending.json",
                parts.paths.settings_path.parent_path() / "small", std::vector<PendingItem> {});
            parts.small_queue = queue;
        });
        fs::create_directories(queue->small_dir);
    }
    Engine& engine() { return *f->engine; }

    /// Queues "abc123" with a poster copy and a source video unless told otherwise.
    void queue_item(bool poster = true, bool source = true)
    {
        if (poster)
            write_text(*small_poster_copy_path(*queue, "abc123"), test_jpeg(96, 128));
        if (source) {
            EXPECT_TRUE(write_test_clip(*small_source_path(*queue, "abc123"), 64, 48, 6));
        }
        // Pushed directly instead of through add_small_item, so the item has no next try and is
        // due at once, and nothing is written to the pending file yet.
        queue->state.lock()->items.push_back(PendingItem { "abc123", 1'700'000'000, 0 });
    }
    // An empty queue also gives 0, so a test that expects 0 tries has to check items() as well.
    std::uint32_t tries()
    {
        auto state = queue->state.lock();
        return state->items.empty() ? 0 : state->items.front().tries;
    }
    std::size_t items() { return queue->state.lock()->items.size(); }
    // Throws when the item has no next try, so call it only after a pass has set one.
    std::uint64_t next_try() { return queue->state.lock()->next_try.at("abc123"); }
    std::uint64_t now() { return monotonic_now_ms(engine()); }
    void advance_s(std::uint64_t seconds) { f->clock->advance(static_cast<std::int64_t>(seconds * 1000)); }
    std::size_t requests_to(std::string const& path)
    {
        std::size_t n = 0;
        for (auto const& request : service.requests())
            n += request.path == path;
        return n;
    }
};

/// The scheduling policy of this process's thread named `name`; nothing when none is.
std::optional<int> thread_policy(std::string_view name)
{
    // Linux lists each thread of the process here by its id, with its name in `comm`. The kernel
    // cuts names to 15 bytes, so a longer `name` would never match.
    for (auto const& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        std::getline(comm, found);
        if (found == name)
            return ::sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return std::nullopt;
}

}

TEST(SmallWorker, TransientFailuresRetryAfter30And120And600SecondsThenGiveUp)
{
    SmallFixture s;
    s.service.on("PUT", poster_route, FakeAnswer::json(503, R"({"error":"busy"})"));
    s.service.on("PUT", video_route, FakeAnswer::json(503, R"({"error":"busy"})"));
    s.queue_item();

    // The pause depends on the tries so far: 30 seconds after the first failure, 120 after the
    // second and 600 after the third.
    for (std::uint64_t pause : { 30, 120, 600 }) {
        EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u) << "the due item ran";
        EXPECT_EQ(s.next_try(), s.now() + pause * 1000);
        EXPECT_EQ(s.log.count("[small] 上げられませんでした abc123…（静止画・HTTP 503）。" + std::to_string(pause) + " 秒あとにやり直します"), 1u);
        // The first round expects the full 30'000, while 120'000 and 600'000 are both cut to
        // 60'000. This second pass sends nothing, which the request count at the end confirms.
        EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), std::min<std::uint64_t>(pause * 1000, 60'000)) << "nothing is due before the pause ends; an idle wait lasts a minute at most";
        // Moves the clock exactly to the next try; an item is due at that very millisecond.
        s.advance_s(pause);
    }
    EXPECT_EQ(s.tries(), 3u);
    EXPECT_EQ(read_text(s.queue->pending_file), R"({"items":[{"id":"abc123","added":1700000000,"tries":3}]})") << "tries survive restarts";

    // The fourth failure gives up the poster only, and the run goes on to make and send the video.
    // Its first failure then meets a count that is already used up, so the whole item goes.
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u);
    EXPECT_EQ(s.log.count("[small] 静止画は諦めました abc123…: 4 回失敗しました（HTTP 503）"), 1u);
    EXPECT_EQ(s.log.count("[small] 作りました abc123…: 64x48 → 64x48・6 コマ・"), 1u) << "the video went on in the same run";
    // The text says four failures although the video was sent only once, because the count belongs
    // to the item and not to its parts.
    EXPECT_EQ(s.log.count("[small] 諦めました abc123…: 4 回失敗しました（HTTP 503）"), 1u) << "the shared count gives up at once";
    EXPECT_EQ(s.requests_to(poster_route), 4u);
    EXPECT_EQ(s.requests_to(video_route), 1u);
    EXPECT_EQ(s.items(), 0u);
    EXPECT_FALSE(fs::exists(s.queue->pending_file)) << "an empty queue has no file";
    EXPECT_TRUE(fs::is_empty(s.queue->small_dir)) << "every work file went with the item";
}

TEST(SmallWorker, ARefusedTokenWaitsForTheLoginWithoutCountingATry)
{
    SmallFixture s;
    s.service.on("PUT", poster_route, FakeAnswer::json(401, R"({"error":"unauthorized"})"));
    s.queue_item();
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u);
    EXPECT_EQ(s.log.count("[small] ログインし直すまで待ちます abc123…（静止画）"), 1u);
    EXPECT_EQ(s.tries(), 0u);
    // A refused token waits a full minute, not the 30 seconds of a first counted failure, and the
    // tries stay at 0.
    EXPECT_EQ(s.next_try(), s.now() + 60'000);
    EXPECT_TRUE(fs::exists(*small_poster_copy_path(*s.queue, "abc123"))) << "the poster waits for its upload";
    EXPECT_EQ(s.items(), 1u);
}

TEST(SmallWorker, AServerWithoutSmallVersionsEndsThatPartAsDone)
{
    SmallFixture s;
    // 404 for the poster and 405 for the video both mean the server has no such route. The part
    // counts as finished, so the poster's answer does not stop the video and nothing is retried.
    s.service.on("PUT", poster_route, FakeAnswer::json(404, R"({"error":"not_found"})"));
    s.service.on("PUT", video_route, FakeAnswer::json(405, R"({"error":"method"})"));
    s.queue_item();
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u);
    EXPECT_EQ(s.log.count("[small] 静止画: サーバーが小さい版を受けません（古いサーバー・消した動画） abc123…"), 1u);
    // This text has no poster word after "[small]", so the poster's line above is not counted
    // here.
    EXPECT_EQ(s.log.count("[small] サーバーが小さい版を受けません（古いサーバー・消した動画） abc123…"), 1u);
    EXPECT_EQ(s.items(), 0u);
}

TEST(SmallWorker, TheSmallVideoMayHoldTwoMebibytesAndNoMore)
{
    // Two mebibytes are 2 × 1024 × 1024 = 2'097'152 bytes. That size is still sent; one byte more
    // gives the item up without a request.
    for (std::size_t size : { std::size_t { 2'097'152 }, std::size_t { 2'097'153 } }) {
        SmallFixture s;
        s.service.on("PUT", video_route, FakeAnswer::json(200, "{}"));
        s.queue_item(false, false);
        // A small video that is already there is used as it is, so filler bytes will do and no
        // source is needed.
        write_text(*small_video_path(*s.queue, "abc123"), std::string(size, 'x'));
        EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u);
        bool const fits = size == 2'097'152;
        EXPECT_EQ(s.requests_to(video_route), fits ? 1u : 0u) << size;
        EXPECT_EQ(s.log.count(fits ? "[small] 上げました abc123…" : "[small] 諦めました abc123…: 大きすぎます（2.0MB）"), 1u) << size;
        EXPECT_EQ(s.items(), 0u) << size;
    }
}

TEST(SmallWorker, AMissingSourceGivesTheItemUpAndARetryReusesTheSmallVideo)
{
    SmallFixture s;
    // With no source and no small video there is nothing to retry, so the item goes on its first
    // run.
    s.queue_item(false, false);
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u);
    EXPECT_EQ(s.log.count("[small] 諦めました abc123…: 元の動画の控えがありません"), 1u);
    EXPECT_EQ(s.items(), 0u);

    s.service.on("PUT", video_route, FakeAnswer::json(503, "{}"));
    s.queue_item(false, true);
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u);
    // The source is deleted although the upload failed, so a retry depends on the small video
    // staying on disk.
    EXPECT_FALSE(fs::exists(*small_source_path(*s.queue, "abc123"))) << "the copy goes once the small video is made";
    s.advance_s(30);
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u);
    EXPECT_EQ(s.log.count("[small] 作りました abc123…"), 1u) << "the retry uploads the small video made before";
    EXPECT_EQ(s.requests_to(video_route), 2u);
}

TEST(SmallWorker, NothingRunsWhileSignedOutOrBusy)
{
    struct Case {
        char const* name;
        std::function<void(SmallFixture&)> make;
        // Milliseconds the pass should ask to wait: a minute when signed out, 5 seconds while
        // something else is busy.
        std::uint64_t wait;
    };
    std::vector<Case> const cases {
        { "signed out", [](SmallFixture& s) { lock_state(s.engine())->settings.token.reset(); }, 60'000 },
        { "a post runs", [](SmallFixture& s) { lock_state(s.engine())->capture_flow.begin_post_or_retake(); }, 5'000 },
        { "a camera wait runs", [](SmallFixture& s) { lock_state(s.engine())->capture_flow.begin_camera_wait(CaptureTrigger::App, PromptSource::App, 0, 0); }, 5'000 },
        { "recording", [](SmallFixture& s) { lock_state(s.engine())->capture = CaptureMachine(CaptureRecording {}); }, 5'000 },
        { "a VR frame drop 29 s ago",
            [](SmallFixture& s) {
                // Marks a frame drop now and then moves the clock on, which leaves the pass one
                // second short of the 30 seconds it must stay quiet.
                s.engine().vr->last_frame_drop_ms = s.f->clock->monotonic_ms();
                s.advance_s(29);
            },
            5'000 },
    };
    for (auto const& c : cases) {
        SmallFixture s;
        // The item is due at once, so the wait returned below comes from the case's condition and
        // not from an idle queue.
        s.queue_item();
        c.make(s);
        EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), c.wait) << c.name;
        EXPECT_EQ(s.service.request_count(), 0u) << c.name;
    }

    SmallFixture s;
    s.service.on("PUT", poster_route, FakeAnswer::json(200, "{}"));
    s.service.on("PUT", video_route, FakeAnswer::json(200, "{}"));
    s.queue_item();
    s.engine().vr->last_frame_drop_ms = s.f->clock->monotonic_ms();
    s.advance_s(30);
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 0u) << "30 s after a frame drop the work goes on";
    EXPECT_EQ(s.items(), 0u);
    EXPECT_EQ(small_worker_pass(*s.queue, s.engine()), 60'000u) << "an empty queue waits a minute";
}

TEST(SmallWorker, TheThreadRunsANewItemWhenTheTimerWakesIt)
{
    SmallFixture s;
    s.service.on("PUT", poster_route, FakeAnswer::json(200, "{}"));
    s.service.on("PUT", video_route, FakeAnswer::json(200, "{}"));
    write_text(*small_poster_copy_path(*s.queue, "abc123"), test_jpeg(96, 128));
    ASSERT_TRUE(write_test_clip(*small_source_path(*s.queue, "abc123"), 64, 48, 6));
    // Uses add_small_item instead of queue_item because this test needs the 3 second delay. The
    // work files are written first, so they are there whenever the item runs.
    add_small_item(*s.queue, "abc123", 1'700'000'000, s.now());
    ASSERT_TRUE(start_small_worker(s.f->engine));

    // The worker sees the item and asks the timer to wake it when the item is due.
    ASSERT_TRUE(velmarin::testing::eventually([&] { return s.f->engine->timer.pending() == 1; }));
    EXPECT_EQ(s.service.request_count(), 0u) << "nothing before the 3 s";
    s.advance_s(3);
    // Moving the clock makes the wake-up due; its task is then run by hand, and exactly one must
    // be waiting.
    EXPECT_EQ(s.f->tasks->run_named("small-wake"), 1u);
    // The worker empties the queue and writes its log line on its own thread, so the test waits
    // for both. The limit is real time, because the video is really made here.
    ASSERT_TRUE(velmarin::testing::eventually([&] { return s.items() == 0 && s.log.count("[small] 上げました abc123…") == 1; },
        std::chrono::seconds(120)));
    EXPECT_EQ(s.service.request_count(), 2u) << "the small poster and the small video";

    // The worker takes the engine's locks, so it keeps the normal scheduling: only the
    // making of the small versions runs at the lowest priority, on a thread of its own.
    auto const worker = thread_policy(small_worker_thread);
    ASSERT_TRUE(worker) << "the worker thread still runs";
    EXPECT_EQ(*worker, SCHED_OTHER);
    // The log must not say that lowering the priority failed.
    EXPECT_EQ(s.log.count("[small] 優先度を下げきれませんでした"), 0u);
}
