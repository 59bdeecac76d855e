// SPDX-License-Identifier: MIT
// The "vr-panel" thread with a recording drawer: newest view only, pass spacing, faults of
// the drawing code, the ends of the thread; and the dump folder switch.
#include "app/vr/spatial/panel_drawer.h"

#include "app/vr/common/dump_dir.h"
#include "core/thread.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::eventually;
using Clock = std::chrono::steady_clock;

namespace {

/// What the drawing calls saw, shared with the thread.
struct Recorder {
    // Guards the fields that the test and the thread both use while the thread runs. It is held
    // only briefly and never while waiting for the gate.
    std::mutex lock;
    std::vector<std::string> drawn;        // the status text of each view drawn, faults included
    std::vector<Clock::time_point> starts; // when each draw began
    // Counts the drawers handed out; a refused one is not counted.
    std::uint32_t made { 0 };
    std::uint32_t entered { 0 }; // draws begun, before the gate
    /// The next calls that fault, and whether every call faults.
    std::uint32_t faults { 0 };
    bool always_fault { false };
    bool refuse_drawers { false };
    /// Held by the test to keep the thread inside a draw.
    std::mutex gate;

    // Takes the lock itself, so a caller that already holds it would block for good.
    std::size_t draws()
    {
        std::lock_guard held(lock);
        return drawn.size();
    }
};

// The status text is the mark by which a test follows a view: the recording drawer notes it and
// puts it into the frame's overflow list.
SpatialView view(std::string text)
{
    SpatialView v;
    v.status_text = std::move(text);
    return v;
}

// Both functions hold the recorder by shared pointer, so it stays alive as long as the thread can
// still call them.
PanelDrawing recording(std::shared_ptr<Recorder> const& recorder)
{
    PanelDrawing drawing;
    drawing.make = [recorder]() -> std::optional<SpatialDrawer> {
        {
            std::lock_guard held(recorder->lock);
            if (recorder->refuse_drawers) {
                return std::nullopt;
            }
            ++recorder->made;
        }
        // Only there because a drawer needs a canvas; the recording draw function paints nothing
        // on it.
        auto canvas = draw::canvas_new(8, 8, Lang::Ja);
        return SpatialDrawer(std::move(*canvas));
    };
    drawing.draw = [recorder](SpatialDrawer&, SpatialView const& v) -> std::optional<SpatialFrame> {
        {
            std::lock_guard held(recorder->lock);
            // Counted before the gate, so a test that holds the gate can tell that the thread has
            // picked up a view and is inside the draw.
            ++recorder->entered;
            recorder->starts.push_back(Clock::now());
        }
        // The gate comes first and the lock second. Waiting for the gate with the lock held would
        // deadlock with a test that holds the gate and takes the lock to read the count of draws
        // begun.
        std::lock_guard gate(recorder->gate);
        std::lock_guard held(recorder->lock);
        // Noted before the fault is thrown, so failed attempts count as draws too.
        recorder->drawn.push_back(v.status_text);
        if (recorder->always_fault || recorder->faults > 0) {
            // Without this check a drawer that always faults would count the unsigned number down
            // past zero.
            if (recorder->faults > 0) {
                --recorder->faults;
            }
            throw std::runtime_error("drawing broke");
        }
        // Stands for a view that changes nothing on the panel: the draw succeeds but has no frame
        // to give.
        if (v.status_text == "same") {
            return std::nullopt;
        }
        SpatialFrame frame;
        frame.overflow = { v.status_text };
        return frame;
    };
    return drawing;
}

// Asks again and again until a frame comes. When the time runs out the result is empty, so callers
// assert on it before reading the frame.
std::optional<SpatialFrame> next_frame(PanelDrawerHandle& handle)
{
    std::optional<SpatialFrame> frame;
    eventually([&] { return (frame = handle.take_frame()).has_value(); });
    return frame;
}

TEST(PanelDrawer, AFloodOfViewsDrawsOnlyTheNewestAtMostEvery22Ms)
{
    auto recorder = std::make_shared<Recorder>();
    auto handle = spawn_panel_drawer(recording(recorder));
    ASSERT_TRUE(handle);
    // The drawer is made by the first pass, so that the passes timed below only draw.
    ASSERT_TRUE(handle->send(view("warm")));
    // Takes the warm-up frame away, so that the next one received belongs to "first".
    ASSERT_TRUE(next_frame(*handle));
    {
        // A view is being drawn while a thousand more arrive.
        std::unique_lock gate(recorder->gate);
        ASSERT_TRUE(handle->send(view("first")));
        // The second draw begun is that of "first". Only after that is it certain that the thread
        // holds this view and the flood cannot replace it.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard held(recorder->lock);
            return recorder->entered == 2;
        }));
        // The thread is stuck at the gate all this time, so these views pile up behind it and only
        // the last, "view 999", may be drawn.
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(handle->send(view(fmt::format("view {}", i))));
        }
    }
    auto first = next_frame(*handle);
    ASSERT_TRUE(first);
    auto newest = next_frame(*handle);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->overflow, std::vector<std::string> { "view 999" });
    std::lock_guard held(recorder->lock);
    EXPECT_EQ(recorder->drawn, (std::vector<std::string> { "warm", "first", "view 999" })) << "skipped views are never drawn";
    ASSERT_EQ(recorder->starts.size(), 3U);
    // Entry 0 is the warm-up, so this is the time between the starts of "first" and "view 999".
    EXPECT_GE(recorder->starts[2] - recorder->starts[1], panel_pass_spacing);
}

TEST(PanelDrawer, AnUnchangedViewSendsNoFrame)
{
    auto recorder = std::make_shared<Recorder>();
    auto handle = spawn_panel_drawer(recording(recorder));
    ASSERT_TRUE(handle);
    handle->send(view("same"));
    // Whether "same" is drawn or passed over for this newer view, exactly one frame may come.
    handle->send(view("after"));
    auto frame = next_frame(*handle);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->overflow, std::vector<std::string> { "after" });
    EXPECT_FALSE(handle->take_frame());
}

TEST(PanelDrawer, OneFaultRemakesTheDrawerAndDrawsTheSameView)
{
    // Set up before the thread starts, so that none of its lines is missed.
    velmarin::testing::LogCapture log;
    auto recorder = std::make_shared<Recorder>();
    // Set before the thread exists, so no lock is needed. The first attempt uses up the one fault
    // and the second, with a new drawer, succeeds.
    recorder->faults = 1;
    auto handle = spawn_panel_drawer(recording(recorder));
    ASSERT_TRUE(handle);
    auto const sent = Clock::now();
    handle->send(view("a"));
    auto frame = next_frame(*handle);
    ASSERT_TRUE(frame);
    EXPECT_LT(Clock::now() - sent, panel_retry_wait) << "redrawn at once, not after the retry wait";
    EXPECT_EQ(frame->overflow, std::vector<std::string> { "a" });
    EXPECT_EQ(log.count("[vr] パネルを描く途中で内部エラー（panic）。描き手を作り直します（1回目）"), 1U);
    // Neither notice of a later redraw may appear, since the second attempt of the same pass
    // worked.
    EXPECT_EQ(log.count("描き直します（"), 0U);
    EXPECT_EQ(log.count("ms あとに描き直します"), 0U);
    std::lock_guard held(recorder->lock);
    // The first drawer and the one that replaced it after the fault.
    EXPECT_EQ(recorder->made, 2U);
}

TEST(PanelDrawer, ADrawerThatAlwaysFaultsRetriesAboutOnceASecondUntilANewerViewComes)
{
    velmarin::testing::LogCapture log;
    auto recorder = std::make_shared<Recorder>();
    recorder->always_fault = true;
    auto handle = spawn_panel_drawer(recording(recorder));
    ASSERT_TRUE(handle);
    handle->send(view("broken"));
    // Four draws are two passes of two attempts with a wait of a second between them, hence the
    // longer time limit.
    ASSERT_TRUE(eventually([&] { return recorder->draws() >= 4; }, std::chrono::seconds(10)));
    {
        std::lock_guard held(recorder->lock);
        // Two attempts per pass, then the retry wait of a second before the next pass.
        EXPECT_GE(recorder->starts[2] - recorder->starts[1], std::chrono::milliseconds(900));
        // The two attempts of one pass follow each other without the retry wait.
        EXPECT_LT(recorder->starts[1] - recorder->starts[0], std::chrono::milliseconds(900));
        // Changed under the lock, as the running thread reads it under the same lock.
        recorder->always_fault = false;
    }
    auto lines = log.lines();
    std::vector<std::string> wanted = {
        "[vr] パネルを描く途中で内部エラー（panic）。描き手を作り直します（1回目）",
        "[vr] パネルを描く途中で内部エラー（panic）。描き手を作り直します（2回目）",
        "[vr] パネルを描けませんでした。1000 ms あとに描き直します",
    };
    std::vector<std::string> ours;
    for (auto const& line : lines) {
        // The second pass logs such lines as well, so only the first three are compared below.
        if (line.starts_with("[vr] パネルを描"))
            ours.push_back(line);
    }
    ASSERT_GE(ours.size(), 3U);
    EXPECT_EQ(std::vector<std::string>(ours.begin(), ours.begin() + 3), wanted);

    // A newer view during the wait is drawn at once.
    auto const sent = Clock::now();
    handle->send(view("fixed"));
    auto frame = next_frame(*handle);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->overflow, std::vector<std::string> { "fixed" });
    // Less than the wait of 1000 ms, so the newer view must have cut it short.
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(900));
}

TEST(PanelDrawer, NoDrawerWaitsForTheRetry)
{
    velmarin::testing::LogCapture log;
    auto recorder = std::make_shared<Recorder>();
    recorder->refuse_drawers = true;
    auto handle = spawn_panel_drawer(recording(recorder));
    ASSERT_TRUE(handle);
    handle->send(view("a"));
    // The notice shows that the view was picked up and failed for want of a drawer, before drawers
    // are allowed again.
    ASSERT_TRUE(eventually([&] { return log.count("[vr] パネルの描き手を作れません（GDI）。1000 ms あとに描き直します") == 1; }));
    {
        std::lock_guard held(recorder->lock);
        recorder->refuse_drawers = false;
    }
    // No other view is sent, so this frame can only come from the one the thread kept.
    auto frame = next_frame(*handle);
    ASSERT_TRUE(frame) << "the pending view is drawn after the wait";
    EXPECT_EQ(frame->overflow, std::vector<std::string> { "a" });
}

TEST(PanelDrawer, TheThreadEndsWithTheOwnersEnds)
{
    // Dropped while a failed view waits for its retry: it ends without drawing it again.
    auto recorder = std::make_shared<Recorder>();
    recorder->always_fault = true;
    {
        auto handle = spawn_panel_drawer(recording(recorder));
        ASSERT_TRUE(handle);
        handle->send(view("broken"));
        // Two draws are one failed pass, after which the thread waits a second before trying
        // again.
        ASSERT_TRUE(eventually([&] { return recorder->draws() == 2; }));
        // The limit is shorter than that second, so sitting out the wait would fail the test.
        velmarin::testing::finishes_within([&] { handle.reset(); }, "dropping the handle during the retry wait",
            std::chrono::milliseconds(800));
    }
    EXPECT_EQ(recorder->draws(), 2U);

    // Only the frame receiver dropped: the thread ends after its next frame, not before.
    auto working = std::make_shared<Recorder>();
    auto handle = spawn_panel_drawer(recording(working));
    ASSERT_TRUE(handle);
    handle->drop_frames();
    // This view gives no frame, so the thread has nothing to deliver and does not notice that the
    // receiver is gone.
    handle->send(view("same"));
    ASSERT_TRUE(eventually([&] { return working->draws() == 1; }));
    EXPECT_FALSE(handle->finished()) << "no frame was sent yet";
    // This one does give a frame, and failing to deliver it ends the thread; from then on sending
    // a view returns false.
    handle->send(view("frame"));
    EXPECT_TRUE(eventually([&] { return handle->finished(); }));
    EXPECT_FALSE(handle->send(view("late")));
}

TEST(PanelDrawer, AThreadThatCannotStartGivesNoHandle)
{
    velmarin::testing::LogCapture log;
    testing_hooks::refuse_threads_named("vr-panel");
    auto handle = spawn_panel_drawer();
    // Lifted before the checks, so that later tests in this process can start the thread again.
    testing_hooks::refuse_threads_named(std::nullopt);
    EXPECT_FALSE(handle);
    EXPECT_EQ(log.count("[vr] パネルを描くスレッドを作れません: pthread_create"), 1U);
}

TEST(DumpDir, TheFolderFromTheEnvironment)
{
    velmarin::testing::TempDir temp;
    velmarin::testing::LogCapture log;
    // Neither "a" nor "b" exists yet, so the parent folder has to be made as well.
    auto const nested = temp.path() / "a" / "b";
    struct Case {
        char const* what;
        std::optional<std::string> value;
        bool folder;
    };
    // The parent of this path is an ordinary file, so no folder can be made there.
    std::string const blocked = (temp.path() / "file" / "below").string();
    // The unnamed stream closes at the end of the statement, so the file is there before the cases
    // run.
    std::ofstream(temp.path() / "file") << "x";
    Case const cases[] = {
        { "unset", std::nullopt, false },
        { "empty", "", false },
        { "below a file", blocked, false },
        { "a new nested folder", nested.string(), true },
    };
    for (auto const& c : cases) {
        if (c.value)
            ::setenv("VELMARIN_VR_DUMP", c.value->c_str(), 1);
        else
            ::unsetenv("VELMARIN_VR_DUMP");
        // The variable is read anew on each call, which lets one process go through all four
        // cases.
        auto const folder = read_vr_dump_dir();
        EXPECT_EQ(folder.has_value(), c.folder) << c.what;
    }
    ::unsetenv("VELMARIN_VR_DUMP");
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_EQ(log.count(fmt::format("[vr] 試験用: 送った絵を {} に残します（VELMARIN_VR_DUMP）", nested.string())), 1U);
    // Over all four cases the notice appears once, so the three without a folder did not log it.
    EXPECT_EQ(log.count("試験用"), 1U);
}

}
