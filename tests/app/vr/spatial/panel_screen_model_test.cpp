// SPDX-License-Identifier: MIT
// The panel model's upkeep: the status sentence, the staged poster read on its own thread,
// the review page and the status copies.
#include "app/vr/spatial/panel_screen_model.h"

#include "app/vr/common/vr_status_view.h"
#include "app/vr/spatial/spatial_panel.h"
#include "core/draw/png_file.h"
#include "core/thread.h"
#include "support/eventually.h"
#include "support/held_threads.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::eventually;
using velmarin::testing::HeldThreads;
using velmarin::testing::returns_while_held;

namespace {

// Checks how one tick, panel_screen_model(), turns a status into the panel's model: the status
// sentence, the review page with its poster, and the copied settings. A staged poster is read on
// another thread, so a tick only starts a reading or takes its answer, and tests that need the
// picture must keep ticking. The panel remembers the path, the open review and the last sentence
// between ticks, so the order of ticks within a test matters. The statuses built here have a fixed
// clock and a region offset of 0, which makes the expected times the same on any machine.
VrStatusView status_of(CapturePhase phase, Lang lang = Lang::En)
{
    VrStatusView status;
    status.phase = phase;
    status.lang = lang;
    status.server_now_ms = 1'000'000;
    status.region_offset_min = 0;
    return status;
}

// One status with the sentence and accent expected from it. The table also feeds the walk through
// the kept sentence further down.
struct LineCase {
    char const* what;
    VrStatusView status;
    std::string line;
    bool accent;
};

// The minutes left are rounded up, so a window still open never shows 0: 1 ms and 60,000 ms both
// give 1 min, 60,001 ms gives 2. A window that closes exactly now shows no count. The order
// matters to the kept-sentence test, which picks the last case but one by its position.
std::vector<LineCase> line_cases()
{
    // Takes the status by value, so a change made for one case does not leak into the shared armed
    // and idle ones.
    auto with = [](VrStatusView s, auto change) {
        change(s);
        return s;
    };
    auto const armed = status_of(CapturePhase::Armed);
    auto const idle = status_of(CapturePhase::Idle);
    return {
        { "recording", status_of(CapturePhase::Recording), "● Recording", true },
        { "recording, ja", status_of(CapturePhase::Recording, Lang::Ja), "● 録画中", true },
        { "ready", status_of(CapturePhase::Ready, Lang::Ko), "게시할까요?", true },
        { "camera to open", status_of(CapturePhase::AwaitingCamera), "Open the camera", true },
        { "camera to open, autostart", with(status_of(CapturePhase::AwaitingCamera), [](auto& s) { s.camera_autostart = true; }),
            "Open the camera to record", true },
        { "armed, no window", armed, "You can capture now", true },
        { "armed, 1 ms left", with(armed, [](auto& s) { s.window_until = s.server_now_ms + 1; }), "You can capture now (1 min left)", true },
        { "armed, 60,000 ms left", with(armed, [](auto& s) { s.window_until = s.server_now_ms + 60'000; }),
            "You can capture now (1 min left)", true },
        { "armed, 60,001 ms left", with(armed, [](auto& s) { s.window_until = s.server_now_ms + 60'001; }),
            "You can capture now (2 min left)", true },
        { "armed, window closing now", with(armed, [](auto& s) { s.window_until = s.server_now_ms; }), "You can capture now", true },
        { "VRChat off", with(idle, [](auto& s) { s.slot_state = "vrchat_off"; }), "Please start VRChat", false },
        { "not logged in, zh", with(status_of(CapturePhase::Idle, Lang::ZhHant), [](auto& s) { s.slot_state = "unpaired"; }),
            "請先登入，再按一次", false },
        { "posted, no next slot", with(idle, [](auto& s) { s.slot_state = "posted"; }), "", false },
        { "posted, next slot", with(idle, [](auto& s) {
             s.slot_state = "posted";
             // 13 h 5 min after midnight in milliseconds, 47,100,000, which reads 13:05 at offset
             // 0.
             s.next_start = 3'600'000 * 13 + 60'000 * 5;
         }),
            "Next slot from 13:05", false },
        { "another word", with(idle, [](auto& s) { s.slot_state = "open"; }), "You can capture now", false },
    };
}

TEST(PanelStatusLine, BySituation)
{
    for (auto const& c : line_cases()) {
        auto const [line, accent] = panel_status_line(c.status);
        EXPECT_EQ(line, c.line) << c.what;
        EXPECT_EQ(accent, c.accent) << c.what;
    }
}

// A panel that takes ticks although no drawing thread runs, and a folder for its posters. Members
// are destroyed in reverse order, so the panel and its readers go before the folder.
class PanelModelTest : public ::testing::Test {
protected:
    velmarin::testing::TempDir folder;
    SpatialPanel panel;

    void SetUp() override
    {
        // Set by hand: without this flag a tick leaves the panel untouched.
        panel.drawer_started = true;
        // The review page opens by itself only while the panel is shown.
        panel.shown = true;
    }

    std::filesystem::path png(std::string const& name, std::uint32_t w, std::uint32_t h)
    {
        auto path = folder.path() / name;
        std::vector<std::uint8_t> pixels(std::size_t { w } * h * 4, 200);
        // EXPECT and not ASSERT, because gtest's ASSERT can only leave a function that returns
        // void.
        EXPECT_TRUE(draw::write_png_rgba(path, pixels, w, h));
        return path;
    }

    // A finished clip waiting for the user's yes. Both the Ready phase and confirm_post are needed
    // for a review; the deadline of 21 h 30 min reads 21:30 at offset 0.
    VrStatusView ready(std::optional<std::filesystem::path> poster)
    {
        auto status = status_of(CapturePhase::Ready);
        status.confirm_post = true;
        status.staged_poster = std::move(poster);
        status.post_deadline = 3'600'000 * 21 + 60'000 * 30;
        status.busy = true;
        return status;
    }

    /// Ticks until the poster's reading started and answered, for at most 5 s.
    bool until_answered(VrStatusView const& status)
    {
        // The tick comes before the look at the panel, so a new path has already replaced the old
        // one when the condition is checked. An empty receiver alone would not do: it is also
        // empty while a reading still waits for a free place, and then poster_source is empty too.
        return eventually([&] {
            panel_screen_model(panel, status, 0);
            return panel.poster_source && !panel.poster_receiver.has_value();
        });
    }
};

TEST_F(PanelModelTest, NothingBeforeTheDrawingThreadStarted)
{
    panel.drawer_started = false;
    // Values the tick would not produce from this status, so comparing the whole model shows any
    // write to it.
    panel.model.status_line = "kept";
    panel.model.sound = true;
    PanelScreenModel const before = panel.model;
    panel_screen_model(panel, ready(png("p.png", 4, 4)), 0);
    EXPECT_EQ(panel.model, before);
    EXPECT_FALSE(panel.poster_source);
    EXPECT_FALSE(panel.review_open);
}

TEST_F(PanelModelTest, StagedPostersArriveFittedAndKeyed)
{
    // A picture at most 720 wide is kept as it is, even at 1200 high. A wider one is scaled to fit
    // 720 both ways: 1920x1080 by 0.375 to 720x405, and 800x3000 by 0.24 to 192x720, where the
    // height is the tighter limit.
    struct Case {
        char const* what;
        std::uint32_t w, h;
        std::uint32_t kept_w, kept_h;
    };
    Case const cases[] = {
        { "landscape, scaled", 1920, 1080, 720, 405 },
        { "portrait, narrow enough", 600, 1200, 600, 1200 },
        { "wide and tall", 800, 3000, 192, 720 },
    };
    for (auto const& c : cases) {
        auto const path = png(fmt::format("{}x{}.png", c.w, c.h), c.w, c.h);
        auto const status = ready(path);
        ASSERT_TRUE(until_answered(status)) << c.what;
        ASSERT_TRUE(panel.poster_picture) << c.what;
        EXPECT_EQ(panel.poster_picture->width, c.kept_w) << c.what;
        EXPECT_EQ(panel.poster_picture->height, c.kept_h) << c.what;
        ASSERT_TRUE(panel.model.review);
        // The key carries the path, so another poster gives another key.
        EXPECT_EQ(panel.model.review->poster_key, "file:" + path.string());
        EXPECT_EQ(panel.model.review->deadline_text, "Deadline 21:30");
        EXPECT_TRUE(panel.model.review->busy);
    }
    // The same path is not read again.
    panel_screen_model(panel, ready(folder.path() / "800x3000.png"), 0);
    EXPECT_FALSE(panel.poster_receiver);
}

TEST_F(PanelModelTest, APosterThatCannotBeReadLeavesNoKey)
{
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the reader opens the file.
    std::ofstream(folder.path() / "text.jpg") << "not a picture at all";
    for (char const* name : { "missing.jpg", "text.jpg" }) {
        // A fresh capture for each name keeps the counts apart. The helper may tick many times,
        // yet the line must come once.
        velmarin::testing::LogCapture log;
        auto const status = ready(folder.path() / name);
        ASSERT_TRUE(until_answered(status)) << name;
        EXPECT_FALSE(panel.poster_picture) << name;
        // The failed path stays remembered, which is what keeps later ticks from reading it again.
        EXPECT_EQ(panel.poster_source, folder.path() / name);
        ASSERT_TRUE(panel.model.review);
        EXPECT_FALSE(panel.model.review->poster_key) << name;
        EXPECT_EQ(log.count("[vr] パネル: 確認待ちのポスターを読めません: "), 1U) << name;
    }
}

TEST_F(PanelModelTest, ANewPathWhileReadingStartsANewReading)
{
    auto const first = png("first.png", 1000, 500);
    auto const second = png("second.png", 300, 200);
    // Starts the first reading; the next tick brings another path without waiting for it. Its
    // picture would come out 720 wide, so a width of 300 can only be the second's.
    panel_screen_model(panel, ready(first), 0);
    ASSERT_TRUE(until_answered(ready(second)));
    EXPECT_EQ(panel.poster_source, second);
    ASSERT_TRUE(panel.poster_picture);
    EXPECT_EQ(panel.poster_picture->width, 300U) << "the first reading's answer is never taken";

    // No poster: nothing read, but the review stays.
    panel_screen_model(panel, ready(std::nullopt), 0);
    EXPECT_FALSE(panel.poster_source);
    ASSERT_TRUE(panel.model.review);
    EXPECT_FALSE(panel.model.review->poster_key);
}

TEST_F(PanelModelTest, AReadingHeldUpDelaysNoTickWhenTheStagedClipChanges)
{
    auto const first = png("first.png", 1000, 500);
    auto const second = png("second.png", 300, 200);
    auto const third = png("third.png", 640, 480);
    {
        // The hold covers this block only: the wait below needs both readings to be able to
        // finish.
        HeldThreads hold("vr-staged-poster");
        panel_screen_model(panel, ready(first), 0);
        ASSERT_EQ(panel.poster_readers.running(), 1U);
        // The tick of another staged clip returns while the first reading is still held.
        bool const returned = returns_while_held(
            hold, [&] { panel_screen_model(panel, ready(second), 0); },
            [&] { EXPECT_EQ(panel.poster_readers.running(), 2U); });
        ASSERT_TRUE(returned) << "the tick waited for the superseded reading";
    }
    // Frees both places, so the second half starts with no reading running.
    panel.poster_readers.wait();

    // Two readings at most: a third clip's waits for a place, then comes.
    HeldThreads hold("vr-staged-poster");
    // The panel last remembered the second path, so the first counts as new and is read again.
    panel_screen_model(panel, ready(first), 0);
    panel_screen_model(panel, ready(second), 0);
    panel_screen_model(panel, ready(third), 0);
    EXPECT_EQ(panel.poster_readers.running(), staged_poster_readers);
    // The path is left unset so that later ticks try again once a place is free. A thread that
    // cannot start is treated the other way: its path is remembered.
    EXPECT_FALSE(panel.poster_source) << "no third reading while two run";
    hold.release();
    ASSERT_TRUE(until_answered(ready(third)));
    EXPECT_EQ(panel.poster_source, third);
    ASSERT_TRUE(panel.poster_picture);
    EXPECT_EQ(panel.poster_picture->width, 640U) << "the superseded readings' answers are never taken";
}

TEST_F(PanelModelTest, AReadingThatCannotStartIsNotTriedAgain)
{
    velmarin::testing::LogCapture log;
    testing_hooks::refuse_threads_named("vr-staged-poster");
    auto const status = ready(png("p.png", 4, 4));
    panel_screen_model(panel, status, 0);
    // Lifted before the second tick, so a new attempt would now succeed and leave a receiver. The
    // empty receiver therefore proves that none was made.
    testing_hooks::refuse_threads_named(std::nullopt);
    EXPECT_EQ(panel.poster_source, status.staged_poster);
    EXPECT_FALSE(panel.poster_receiver);
    panel_screen_model(panel, status, 0);
    EXPECT_FALSE(panel.poster_receiver) << "the same path is not tried again";
    EXPECT_FALSE(panel.poster_picture);
    EXPECT_EQ(log.count("ポスター"), 0U) << "nothing is logged for it";
}

TEST_F(PanelModelTest, TheReviewPageFollowsTheClipThatWaits)
{
    velmarin::testing::LogCapture log;
    auto is_review = [&] { return home_current_page(panel.home).is<HomePage::Review>(); };
    // A clip without a poster opens the page as well.
    panel_screen_model(panel, ready(std::nullopt), 0);
    EXPECT_TRUE(is_review());
    EXPECT_TRUE(panel.review_open);
    EXPECT_EQ(log.count("[vr] パネル: 確認待ちの投稿の画面を開きました（撮り終えた）"), 1U);
    // The clip is still the same one waiting, so the page is not opened, or logged, a second time.
    panel_screen_model(panel, ready(std::nullopt), 0);
    EXPECT_EQ(log.count("画面を開きました"), 1U);

    // Auto-post on: no review, and the page closes.
    auto auto_post = ready(folder.path() / "x.png");
    auto_post.confirm_post = false;
    panel_screen_model(panel, auto_post, 0);
    EXPECT_FALSE(is_review());
    EXPECT_FALSE(panel.model.review);
    EXPECT_FALSE(panel.poster_source) << "no reading with auto-post";
    EXPECT_TRUE(panel.model.auto_post);
    EXPECT_EQ(log.count("[vr] パネル: 確認待ちが終わりました"), 1U);

    // Ready while the panel is off: remembered, and not opened when it is switched on.
    panel.shown = false;
    panel_screen_model(panel, ready(std::nullopt), 0);
    EXPECT_TRUE(panel.review_open);
    EXPECT_FALSE(is_review());
    panel.shown = true;
    panel_screen_model(panel, ready(std::nullopt), 0);
    EXPECT_FALSE(is_review());
}

// The model's sentence is kept while what it is made from stays: walked through every
// situation forwards, backwards and in every language, each tick's sentence is the one made
// afresh, though two neighbours differ in a single input (a minute left, the language, the
// region's offset, the time of the next slot).
TEST_F(PanelModelTest, TheKeptSentenceIsTheSentenceOfEachTick)
{
    std::vector<LineCase> walk = line_cases();
    // A copy of its own, since inserting into walk would invalidate iterators that point into walk
    // itself.
    std::vector<LineCase> back(walk.rbegin(), walk.rend());
    walk.insert(walk.end(), back.begin(), back.end());
    // The walk is the table forwards and then backwards, so half its size is the table's length:
    // with 15 cases, 15 - 2 = 13 is the last but one. The assertion after it catches a reordered
    // table.
    auto next_slot = walk[walk.size() / 2 - 2];
    ASSERT_EQ(std::string(next_slot.what), "posted, next slot");
    // Only the offset changes between these: 13:05 becomes 22:05 at 540 and 08:05 at -300. The
    // repeated 540 is a tick where nothing changed and the kept sentence may be used.
    for (std::int32_t const offset : { 0, 540, 540, -300 }) {
        next_slot.status.region_offset_min = offset;
        walk.push_back(next_slot);
    }
    for (Lang const lang : { Lang::Ja, Lang::Ko, Lang::ZhHant, Lang::En }) {
        // Copied by value, because the language is changed. The case's own line no longer matches
        // then, so the loop below compares with a sentence made afresh.
        for (auto c : line_cases()) {
            c.status.lang = lang;
            walk.push_back(c);
        }
    }
    for (auto const& c : walk) {
        panel_screen_model(panel, c.status, 0);
        auto const [line, accent] = panel_status_line(c.status);
        EXPECT_EQ(panel.model.status_line, line) << c.what << " in " << static_cast<int>(c.status.lang);
        EXPECT_EQ(panel.model.status_accent, accent) << c.what;
    }
}

TEST_F(PanelModelTest, TheStatusCopies)
{
    auto status = status_of(CapturePhase::Idle);
    status.interval_min = 30;
    status.notify_hourly = true;
    status.notify_now = false;
    status.vr_haptics = true;
    status.prompts_to_wrist = true;
    status.hand_notify = true;
    status.region_offset_min = -300;
    status.can_capture = true;
    status.confirm_post = true;
    panel_screen_model(panel, status, 0);
    // Starts from the defaults and sets only what this status should change, so the comparison
    // also catches a field that was filled by mistake. For example, confirm_post without a
    // finished clip must leave the review empty.
    PanelScreenModel expected;
    expected.status_line = "You can capture now";
    expected.interval_known = 1;
    expected.interval_minutes = 30;
    expected.hourly = true;
    expected.vr_haptics = true;
    expected.prompts_to_wrist = true;
    expected.vr_hand_notify = true;
    expected.region_offset_min = -300;
    expected.can_capture = true;
    EXPECT_EQ(panel.model, expected);
}

}
