// SPDX-License-Identifier: MIT
#include "core/capture/spout_receiver.h"

#include "fakes/fake_spout.h"
#include "fakes/fake_vrchat_process.h"
#include "support/capture_fixture.h"
#include "support/media.h"
#include "support/stepped_clock.h"
#include "support/video_frames.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::fakes::FakeSpoutDirectory;
using velmarin::fakes::FakeSpoutSender;
using velmarin::fakes::FakeTextureShape;
using velmarin::fakes::PatternLook;
using velmarin::testing::encoder_threads_ended;
using velmarin::testing::files_in;

namespace {

// Runs the receiver against fake Spout senders and checks its reports, its outcome, its log and
// the files it leaves behind. job() gives the receiver the clock that the helpers move, so waits
// of many seconds pass in steps; the first test swaps in the system clock and records in real
// time. A recording follows a fixed order: start_spout_receiver, the ready report, the start
// instant, clock steps, then join. During a test the stepped clock should move while the receiver
// sleeps on it, which is why step and start_recording wait for that first.
class SpoutReceiverTest : public velmarin::testing::CaptureFixture {
protected:
    // The wait limit of 1500 ms lies below the 2000 ms that forty steps of 50 ms cover in the
    // tests without a usable sender, so those loops reach the timeout.
    ReceiverJob job(std::chrono::milliseconds duration = 3000ms)
    {
        ReceiverJob j;
        j.video_path = dir / "clip-1.mp4";
        j.poster_path = dir / "clip-1.jpg";
        j.sender_name = "VRCSender1";
        j.duration = duration;
        j.wait_limit = 1500ms;
        j.time = time;
        return j;
    }

    // Waits until the receiver sleeps on the clock again (or has ended).
    bool asleep(ReceiverHandle& handle)
    {
        // The predicate ends the wait for a receiver that has finished and will not sleep again. A
        // true result therefore covers both cases, and a caller that must tell them apart asks
        // finished() afterwards.
        return time->wait_for_sleep([&] { return handle.finished(); });
    }
    // Moves the clock by `ms` once the receiver sleeps on it.
    bool step(ReceiverHandle& handle, std::int64_t ms)
    {
        // Waiting first fixes the order: the receiver has set its sleep from the old time before
        // the clock jumps.
        if (!asleep(handle))
            return false;
        time->advance(ms);
        return true;
    }

    std::optional<ReceiverReport> next_report(ReceiverHandle& handle)
    {
        // The limit keeps a silent receiver from blocking the test. The status is dropped because
        // callers test the optional itself and then its ready flag.
        auto [status, report] = handle.reports.receive_for(20s);
        return report;
    }

    // Sends the start instant once the ready receiver waits for it, and lets it see it:
    // its first fetch follows at once, every later one after a tick of 33 ms.
    bool start_recording(ReceiverHandle& handle)
    {
        if (!asleep(handle))
            return false;
        // send signals failure with a true value, so true makes this helper return false.
        if (handle.start.send(time->monotonic_ms()))
            return false;
        // These 5 ms count towards the recording: the fetches fall at 5, 38, 71 ms and so on after
        // the start instant.
        time->advance(5);
        return true;
    }

    // The jump is more than 27 hours, longer than the sender wait, the ten seconds allowed for a
    // start instant and the durations used here, so one advance is enough whichever of them is
    // pending.
    ~SpoutReceiverTest() override
    {
        // A receiver left behind by a failed check still ends: its clock runs out.
        time->advance(100'000'000);
    }

    // Ownership is shared through the job, so a receiver still running when the fixture goes away
    // keeps a valid clock.
    std::shared_ptr<velmarin::testing::SteppedClock> time = std::make_shared<velmarin::testing::SteppedClock>();
};

}

TEST_F(SpoutReceiverTest, RecordsASenderThatAppearsLateIntoAThreeSecondClip)
{
    fakes::FakeVrchatProcessOptions options;
    // A sender scaled down on every frame, small enough that a sanitized build on a busy
    // machine still records a few frames each second in real time.
    options.spout = fakes::FakeVrchatSpoutOptions { 1280, 720, false, 1280, 720, 500ms };
    fakes::FakeVrchatProcess vrchat(options);
    ASSERT_EQ(vrchat.command("camera set 2 1 0"), "ok");

    auto j = job();
    j.max_side = 640;
    // The fake process and the encoder work in real time here, so the stepped clock from job() is
    // replaced. The start instant has to be read from this same clock.
    j.time = system_time_source();
    auto started = start_spout_receiver(j);
    ASSERT_TRUE(started);
    auto report = next_report(*started);
    ASSERT_TRUE(report && report->ready) << (report ? report->failure : "no report");
    ASSERT_FALSE(started->start.send(system_time_source()->monotonic_ms()));
    auto outcome = started->join();
    // The outcome has two layers: an empty outer value is an abnormal end, while an inner error is
    // a failure the receiver reported itself.
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().full_text() : "abnormal end");
    EXPECT_EQ((*outcome)->video, dir / "clip-1.mp4");
    EXPECT_EQ((*outcome)->poster, dir / "clip-1.jpg");
    EXPECT_TRUE(std::filesystem::exists(dir / "clip-1.jpg"));

    // The number just before `suffix` in the first line that starts with `prefix`.
    auto number_in = [&](std::string_view prefix, std::string_view suffix) -> std::optional<int> {
        for (auto const& line : log.lines()) {
            if (!line.starts_with(prefix))
                continue;
            auto end = line.find(suffix, prefix.size());
            if (end == std::string::npos)
                return std::nullopt;
            // Scans back from the suffix over the digits. In "[spout] 完了: 90 フレーム（取得失敗 0" the
            // suffix starts at the space after 90, the scan stops at the space before it, and
            // adding 1 lands on the 9.
            auto start = line.find_last_not_of("0123456789", end - 1) + 1;
            return std::stoi(line.substr(start, end - start));
        }
        return std::nullopt;
    };
    auto waited = number_in("[spout] sender \"VRCSender1\" を検出: 1280x720 DXGI_FORMAT=87 handle=0x", " ms)");
    ASSERT_TRUE(waited);
    EXPECT_GE(*waited, 400) << "the sender appeared about 500 ms after the camera opened";
    auto frames = number_in("[spout] 完了: ", " フレーム（取得失敗 ");
    ASSERT_TRUE(frames);
    // How many of the 90 ticks get a frame depends on how fast this machine encodes
    // (the small sender of the lens recorder's test holds the count to ~90).
    EXPECT_GE(*frames, 5);
    // Ticks at 0, 33, 66 and so on up to 2970 ms make 91 fetches within 3000 ms.
    EXPECT_LE(*frames, 91);

    auto video = velmarin::testing::probe_video(dir / "clip-1.mp4");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 640u);
    // Bounding the longer side to 640 halves 1280x720, so the height is 360.
    EXPECT_EQ(video->height, 360u);
    EXPECT_EQ(video->frame_pts.size(), std::size_t(*frames));
    auto decoded = velmarin::testing::decode_clip(dir / "clip-1.mp4", 32, 18);
    ASSERT_TRUE(decoded);
    EXPECT_GT(decoded->duration, 2.0);
    EXPECT_LT(decoded->duration, 3.2);
}

TEST_F(SpoutReceiverTest, ASenderThatNeverShowsEndsTheWaitWithTheList)
{
    struct Case {
        char const* name;
        // The returned sender is held by the loop body, so its record lasts until the case has
        // been checked.
        std::function<std::unique_ptr<FakeSpoutSender>(FakeSpoutDirectory&)> prepare;
        std::string list;
    };
    Case const cases[] = {
        { "no senders", [](FakeSpoutDirectory&) { return nullptr; }, "[]" },
        { "a record 16385 px wide",
            [](FakeSpoutDirectory& directory) {
                auto sender = std::make_unique<FakeSpoutSender>("VRCSender1", FakeTextureShape { 64, 32 });
                // The handle stays the real one and just the width is out of range, so the name is
                // listed while its record is refused.
                sender->set_record(sender->texture().handle(), 16385, 32, 87);
                directory.add("VRCSender1");
                return sender;
            },
            "[\"VRCSender1\"]" },
    };
    for (auto const& c : cases) {
        FakeSpoutDirectory directory;
        auto sender = c.prepare(directory);
        // Both cases share one clock, and a sleep left over from the previous receiver must not be
        // taken for one of the new receiver.
        time->advance(0); // only sleeps from here on count
        auto handle = start_spout_receiver(job());
        ASSERT_TRUE(handle);
        for (int i = 0; i < 40 && !handle->finished(); ++i)
            ASSERT_TRUE(step(*handle, 50)) << c.name;
        auto report = next_report(*handle);
        ASSERT_TRUE(report && !report->ready) << c.name;
        EXPECT_EQ(report->failure,
            "Spout の sender \"VRCSender1\" が 1500 ミリ秒以内に見つかりませんでした（一覧: " + c.list
                + "）。VRChat の OSC が有効で、カメラが開いているか確認してください")
            << c.name;
        auto outcome = handle->join();
        // Timing out is an ordinary failure: join still yields an outcome, and the error sits
        // inside it.
        ASSERT_TRUE(outcome && !*outcome) << c.name;
    }
}

TEST_F(SpoutReceiverTest, ADirectoryOfAnotherUserGivesTheRightsHint)
{
    // The directory exists but belongs to someone else, so the list is empty as with a missing one
    // and just the added hint tells them apart.
    fakes::FakeSharedMemory directory(platform::shared_memory_object_name("SpoutSenderNames"), 4096);
    if (!directory.give_to(65534))
        GTEST_SKIP() << "handing an object to another user needs root";
    auto handle = start_spout_receiver(job());
    ASSERT_TRUE(handle);
    for (int i = 0; i < 40 && !handle->finished(); ++i)
        ASSERT_TRUE(step(*handle, 50));
    auto report = next_report(*handle);
    ASSERT_TRUE(report && !report->ready);
    EXPECT_NE(report->failure.find("（一覧: []・SpoutSenderNames を開く権限がありません（VRChat を管理者として起動している？））"), std::string::npos)
        << report->failure;
}

TEST_F(SpoutReceiverTest, ThirtyFailedFetchesInARowEndTheRecordingButTwentyNineDoNot)
{
    struct Case {
        char const* name;
        int failing; // fetches that fail, from the fourth on
        bool ends_early;
    };
    for (auto c : { Case { "30 in a row", 30, true }, Case { "29, then a success", 29, false } }) {
        FakeSpoutDirectory directory;
        FakeSpoutSender sender("VRCSender1", FakeTextureShape { 320, 180 });
        sender.texture().draw(1, PatternLook::Lens);
        directory.add("VRCSender1");
        time->advance(0); // only sleeps from here on count
        auto handle = start_spout_receiver(job(2000ms));
        ASSERT_TRUE(handle);
        auto ready = next_report(*handle);
        ASSERT_TRUE(ready && ready->ready) << c.name;
        ASSERT_TRUE(start_recording(*handle)) << c.name;
        // The sender changes only while the receiver sleeps before fetch number `fetch`.
        for (int fetch = 2; fetch < 200; ++fetch) {
            ASSERT_TRUE(asleep(*handle)) << c.name;
            if (handle->finished())
                break;
            // Zeroing the record makes this fetch and the following ones fail, while the name
            // stays in the directory.
            if (fetch == 4)
                sender.set_record(0, 0, 0, 0);
            // With 30 failures the record would return before fetch 34, after fetches 4 to 33 have
            // failed. With 29 it returns before fetch 33, which succeeds and breaks the run.
            if (fetch == 4 + c.failing)
                sender.restore_record();
            time->advance(33);
        }
        auto outcome = handle->join();
        ASSERT_TRUE(outcome) << c.name;
        if (c.ends_early) {
            ASSERT_FALSE(*outcome) << c.name;
            EXPECT_EQ(outcome->error().full_text(), "Spout のフレームが取れなくなりました: sender \"VRCSender1\" の情報を読めません（配信が止まった？）");
            auto failed = next_report(*handle);
            ASSERT_TRUE(failed && !failed->ready) << "Failed also follows Ready";
            // A failed recording leaves none of its files, and none is written after the
            // failure: the encoder's writers were done before it was reported.
            EXPECT_EQ(files_in(dir.path()), std::vector<std::string> {}) << "when the failure was reported";
            ASSERT_TRUE(encoder_threads_ended());
            EXPECT_EQ(files_in(dir.path()), std::vector<std::string> {}) << "once the encoder's threads ended";
        } else {
            ASSERT_TRUE(*outcome) << outcome->error().full_text();
            EXPECT_EQ(log.count("取得失敗 29 回"), 2u) << "the sent line and the done line";
        }
        // The log spans both cases, so the count runs on: three lines after the first, six after
        // the second.
        EXPECT_EQ(log.count("[spout] フレーム取得に失敗（直前のフレームを使います）: "), c.ends_early ? 3u : 6u) << "three logged per recording";
    }
}

TEST_F(SpoutReceiverTest, WithoutAStartInstantTheReceiverGivesUpAfterTenSeconds)
{
    FakeSpoutDirectory directory;
    FakeSpoutSender sender("VRCSender1", FakeTextureShape { 320, 180 });
    directory.add("VRCSender1");
    auto handle = start_spout_receiver(job());
    ASSERT_TRUE(handle);
    auto ready = next_report(*handle);
    ASSERT_TRUE(ready && ready->ready);
    // No start instant is sent. This step leaves the wait 1 ms short of its 10,000 ms, and the
    // next one completes it.
    ASSERT_TRUE(step(*handle, 9'999));
    EXPECT_FALSE(handle->finished());
    ASSERT_TRUE(step(*handle, 1));
    auto failed = next_report(*handle);
    ASSERT_TRUE(failed && !failed->ready);
    EXPECT_EQ(failed->failure, "録画の開始合図が来ませんでした");
    EXPECT_TRUE(handle->join());
    // A writer still at work could hold or create a file, so the directory is examined after the
    // encoder's threads have ended.
    ASSERT_TRUE(encoder_threads_ended());
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string> {}) << "the poster and the opened clip are gone";
}

TEST_F(SpoutReceiverTest, TooFewFramesFail)
{
    FakeSpoutDirectory directory;
    FakeSpoutSender sender("VRCSender1", FakeTextureShape { 320, 180 });
    directory.add("VRCSender1");
    auto handle = start_spout_receiver(job(100ms));
    ASSERT_TRUE(handle);
    auto ready = next_report(*handle);
    ASSERT_TRUE(ready && ready->ready);
    // With a duration of 100 ms, fetches at 5, 38 and 71 ms succeed and the next tick, at 104 ms,
    // is past the end. That gives the 3 in the error text.
    ASSERT_TRUE(start_recording(*handle));
    for (int i = 0; i < 20 && !handle->finished(); ++i)
        ASSERT_TRUE(step(*handle, 33));
    auto outcome = handle->join();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().full_text(), "Spout のフレーム数が少なすぎます（3）");
    ASSERT_TRUE(encoder_threads_ended());
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string> {});
}
