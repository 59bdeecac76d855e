// SPDX-License-Identifier: MIT
#include "app/engine/small_queue.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmarin;
using velmarin::testing::LogCapture;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Checks the queue of small versions still to be made: reading and saving its pending file,
// admitting ids, naming work files and sweeping up at start. Tests hand JSON text and paths
// straight to the reading and saving functions, or fill a QueueFolder and then compare its locked
// state, its files and the log. Times are plain arguments, wall-clock seconds for `added` and
// monotonic milliseconds for `next_try`, so these tests wait for no clock. The last test differs:
// it kills a forked writer at arbitrary moments and reads what is left.
std::vector<std::string> ids(std::vector<PendingItem> const& items)
{
    std::vector<std::string> out;
    for (auto const& item : items)
        out.push_back(item.id);
    return out;
}

}

TEST(SmallPending, KeepsOnlyItemsWithUsableIdsInFileOrder)
{
    // 64 characters is the longest usable id and 65 the first one refused. An unusable id only
    // drops its own item, while the records around it still load.
    std::string const too_long(65, 'x');
    std::string const longest(64, 'y');
    auto items = read_small_pending(R"({"items":[{"id":"abc_1","added":5,"tries":1},{"id":"","added":6},{"id":"a b","added":7},)"
                                    R"({"id":")"
        + too_long + R"(","added":8},{"id":")" + longest + R"(","added":9},{"id":"x-Z9","added":10}]})");
    ASSERT_TRUE(items) << items.error().full_text();
    EXPECT_EQ(ids(*items), (std::vector<std::string> { "abc_1", longest, "x-Z9" }));
    EXPECT_EQ(items->front(), (PendingItem { "abc_1", 5, 1 }));
    EXPECT_EQ(items->back().tries, 0u) << "tries default to 0";
}

TEST(SmallPending, ReadsTheArrayFormsAndRefusesBrokenRecords)
{
    // The array form gives the same fields by position: the outer array holds `items`, and each
    // inner one holds id, added and tries. Tries may be left off the end, so "def" gets 0.
    auto arrays = read_small_pending(R"([[["abc",5,2],["def",6]]])");
    ASSERT_TRUE(arrays) << arrays.error().full_text();
    EXPECT_EQ(*arrays, (std::vector<PendingItem> { { "abc", 5, 2 }, { "def", 6, 0 } }));
    EXPECT_TRUE(read_small_pending("{}").value().empty()) << "items default to none";

    // Each of these refuses the whole text instead of skipping a record: text after the end, a
    // repeated key, a missing or negative `added`, a bare string, and no text at all.
    char const* broken[] = {
        R"({"items":[{"id":"abc","added":5}]} trailing)",
        R"({"items":[{"id":"abc","added":5,"added":6}]})",
        R"({"items":[{"id":"abc"}]})",
        R"({"items":[{"id":"abc","added":-1}]})",
        R"("items")",
        "",
    };
    for (auto const* text : broken)
        EXPECT_FALSE(read_small_pending(text)) << text;
}

TEST(SmallPending, StartUpLoadLeavesAnUnreadableFileAlone)
{
    TempDir dir;
    auto const path = dir / "small_pending.json";
    EXPECT_TRUE(load_small_pending(path).empty()) << "missing file";
    write_text(path, "{\"items\":[");
    EXPECT_TRUE(load_small_pending(path).empty());
    // Loading must neither delete nor rewrite a file it cannot parse.
    EXPECT_EQ(read_text(path), "{\"items\":[");
}

namespace {

// `queue` builds its paths from `dir`, so `dir` has to be declared first; it is then also
// destroyed last.
struct QueueFolder {
    TempDir dir;
    SmallQueue queue { dir / "small_pending.json", dir / "small", {} };

    QueueFolder() { fs::create_directories(queue.small_dir); }
    // Replaces only the list in memory. `next_try` and the pending file stay as they were, so a
    // test can tell what the sweep itself wrote.
    void items(std::vector<PendingItem> items) { queue.state.lock()->items = std::move(items); }
    std::vector<std::string> kept() { return ids(queue.state.lock()->items); }
    void file(std::string const& name) { write_text(queue.small_dir / name, "x"); }
};

}

TEST(SmallPending, TheFileIsCompactAndAnEmptyQueueRemovesIt)
{
    TempDir dir;
    // The "data" folder does not exist yet, so saving has to create it.
    auto const path = dir / "data" / "small_pending.json";
    save_small_pending(path, { { "abc123", 1'700'000'000, 1 }, { "d-e_f", 5, 0 } });
    EXPECT_EQ(read_text(path), R"({"items":[{"id":"abc123","added":1700000000,"tries":1},{"id":"d-e_f","added":5,"tries":0}]})");
    EXPECT_FALSE(fs::exists(dir / "data" / "small_pending.json.tmp"));
    save_small_pending(path, {});
    EXPECT_FALSE(fs::exists(path));
    LogCapture log;
    save_small_pending(path, {});
    EXPECT_TRUE(log.lines().empty()) << "a file that is already gone is fine";
}

TEST(SmallPending, WorkFilePathsExistOnlyForUsableIds)
{
    QueueFolder q;
    // An id becomes part of a file name, so one with a slash or dots gets no path at all; "../abc"
    // would otherwise name a file outside `small_dir`.
    EXPECT_EQ(small_source_path(q.queue, "abc"), q.queue.small_dir / "abc.mp4");
    EXPECT_EQ(small_poster_copy_path(q.queue, "abc"), q.queue.small_dir / "abc.jpg");
    EXPECT_EQ(small_video_path(q.queue, "abc"), q.queue.small_dir / "abc-small.mp4");
    for (auto const* bad : { "", "../abc", "a/b", "..", "a b" })
        EXPECT_FALSE(small_source_path(q.queue, bad)) << bad;
}

TEST(SmallPending, TheTwentyFirstIdPushesOutTheOldestWithItsFiles)
{
    QueueFolder q;
    LogCapture log;
    // Twenty items fill the queue exactly, so the next id has to push one out. "oldest0" has the
    // earliest `added`, 100.
    for (int i = 0; i < 20; ++i)
        add_small_item(q.queue, "oldest" + std::to_string(i), 100 + i, 5'000);
    q.file("oldest0.mp4");
    q.file("oldest0.jpg");
    add_small_item(q.queue, "newest", 200, 9'000);
    EXPECT_EQ(q.kept().size(), 20u);
    EXPECT_EQ(q.kept().back(), "newest");
    // The log shortens ids to six characters, so "oldest0" appears as "oldest…".
    EXPECT_EQ(log.count("[small] 諦めました oldest…: 覚えている数の上限（20）"), 1u);
    EXPECT_FALSE(fs::exists(q.queue.small_dir / "oldest0.mp4"));
    auto state = q.queue.state.lock();
    EXPECT_FALSE(state->next_try.contains("oldest0"));
    // A new item first becomes due 3 seconds after it is admitted: 9'000 + 3'000 = 12'000.
    EXPECT_EQ(state->next_try.at("newest"), 12'000u);
}

// Admitting an id that is already queued, or one that is no clip id, changes nothing: not
// the queue, not an id's next try, not the file, and the worker is not woken.
TEST(SmallPending, AQueuedOrInvalidIdChangesNothing)
{
    QueueFolder q;
    add_small_item(q.queue, "abc", 100, 5'000);
    {
        auto state = q.queue.state.lock();
        // These values differ from what admitting sets, so an overwritten item or a wake-up would
        // show. The tries are not saved either, so a stray save would change the file's text.
        state->items.front().tries = 2;
        state->woken = false;
    }
    auto const file = read_text(q.queue.pending_file);
    for (std::string const& id : { std::string("abc"), std::string(), std::string("a.b"), std::string(65, 'x'), std::string("ä") }) {
        SCOPED_TRACE(id);
        add_small_item(q.queue, id, 200, 9'000);
        // Taken after the call and released at the end of each round, so the next add_small_item
        // finds the lock free.
        auto state = q.queue.state.lock();
        ASSERT_EQ(state->items.size(), 1u);
        EXPECT_EQ(state->items.front().added, 100u);
        EXPECT_EQ(state->items.front().tries, 2u);
        EXPECT_EQ(state->next_try, (decltype(state->next_try) { { "abc", 8'000 } })) << "the queued id's next try stays";
        EXPECT_FALSE(state->woken);
    }
    EXPECT_EQ(read_text(q.queue.pending_file), file);
}

TEST(SmallSweep, ForgetsOldAndFarFutureItemsKeepsTheBorderAndResumesThe_rest_30SecondsLater)
{
    QueueFolder q;
    LogCapture log;
    std::uint64_t const now = 1'700'000'000;
    // Three days are 259'200 seconds: an item exactly that old stays and one a second older goes.
    // An item 2 hours ahead of the clock goes too, while one 59 minutes ahead stays.
    q.items({ { "old", now - 259'201, 0 }, { "border", now - 259'200, 0 }, { "ahead", now + 7'200, 0 }, { "soon", now + 3'540, 2 } });
    q.file("old.mp4");
    q.file("ahead.jpg");
    q.file("border.mp4");
    EXPECT_TRUE(sweep_small_queue(q.queue, now, 50'000));

    EXPECT_EQ(q.kept(), (std::vector<std::string> { "border", "soon" }));
    EXPECT_EQ(log.count("[small] 諦めました old…: 古すぎます（3 日より前）"), 1u);
    // An item from the future is logged with the same "too old" text as an expired one.
    EXPECT_EQ(log.count("[small] 諦めました ahead…: 古すぎます（3 日より前）"), 1u);
    EXPECT_EQ(log.count("[small] 前回の続き: 2 本"), 1u);
    EXPECT_FALSE(fs::exists(q.queue.small_dir / "old.mp4"));
    EXPECT_FALSE(fs::exists(q.queue.small_dir / "ahead.jpg"));
    EXPECT_TRUE(fs::exists(q.queue.small_dir / "border.mp4"));
    EXPECT_EQ(read_text(q.queue.pending_file), R"({"items":[{"id":"border","added":1699740800,"tries":0},{"id":"soon","added":1700003540,"tries":2}]})");
    auto state = q.queue.state.lock();
    // Items kept from the last run wait 30 seconds after the sweep: 50'000 + 30'000 = 80'000.
    EXPECT_EQ(state->next_try.at("border"), 80'000u);
    EXPECT_EQ(state->next_try.at("soon"), 80'000u);
}

TEST(SmallSweep, DeletesStrayFilesOnceAndLeavesFoldersAndQueuedFiles)
{
    QueueFolder q;
    LogCapture log;
    q.items({ { "abc", 1'700'000'000, 0 } });
    // The first three are the work files of the queued id. "abc-small.part.mp4" also starts with
    // that id but is none of the three, so it counts as a stray.
    for (auto const* name : { "abc.mp4", "abc-small.mp4", "abc.jpg", "zzz.mp4", "notes.txt", "abc-small.part.mp4" })
        q.file(name);
    fs::create_directories(q.queue.small_dir / "sub");
    EXPECT_TRUE(sweep_small_queue(q.queue, 1'700'000'000, 0));

    for (auto const* name : { "abc.mp4", "abc-small.mp4", "abc.jpg", "sub" })
        EXPECT_TRUE(fs::exists(q.queue.small_dir / name)) << name;
    for (auto const* name : { "zzz.mp4", "notes.txt", "abc-small.part.mp4" })
        EXPECT_FALSE(fs::exists(q.queue.small_dir / name)) << name;
    EXPECT_EQ(log.count("[small] 残っていたファイルを 3 個消しました"), 1u);
    EXPECT_EQ(log.count("[small] 前回の続き: 1 本"), 1u);

    q.file("later.mp4");
    // A second sweep of the same queue returns false and touches nothing, so the new stray file
    // stays.
    EXPECT_FALSE(sweep_small_queue(q.queue, 1'700'000'000, 0)) << "once per process";
    EXPECT_TRUE(fs::exists(q.queue.small_dir / "later.mp4"));
}

TEST(SmallSweep, AnEmptyQueueSaysNothingAboutResuming)
{
    QueueFolder q;
    LogCapture log;
    EXPECT_TRUE(sweep_small_queue(q.queue, 1'700'000'000, 0));
    EXPECT_EQ(log.count("前回の続き"), 0u);
    EXPECT_FALSE(fs::exists(q.queue.pending_file));
}

TEST(SmallPending, AWriterKilledAtAnyMomentLeavesOneWholeWrite)
{
    TempDir dir;
    auto const path = dir / "small_pending.json";
    // The versions differ in length and item count, so a mix of two writes would fail to parse or
    // match none of them. None is empty, because saving an empty queue would remove the file.
    std::vector<std::vector<PendingItem>> const versions {
        { { "first", 1, 0 } },
        { { "first", 1, 1 }, { std::string(64, 's'), 2, 3 } },
        { { "third", 3, 2 }, { "fourth", 4, 0 }, { "fifth", 5, 1 } },
    };
    // The file must exist before the first fork, since a child may be killed before it has saved
    // anything.
    save_small_pending(path, versions[0]);
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot go on into the rest of the test; only
            // the signal ends it.
            for (std::size_t i = 0;; ++i)
                save_small_pending(path, versions[i % versions.size()]);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3'000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped nothing writes any more, so the read below sees the final file.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        auto items = read_small_pending(read_text(path));
        ASSERT_TRUE(items) << "round " << round << ": " << items.error().full_text();
        // Parsing alone is not enough: the items must equal one complete version.
        EXPECT_NE(std::find(versions.begin(), versions.end(), *items), versions.end()) << "round " << round;
    }
}
