// SPDX-License-Identifier: MIT
// The small window against the fake runtime under the manual clock: where a capture notice
// goes, the hints, refusals and confirmations, the board request, the small window's first
// place, its redraw only on a change and its hiding; the dashboard page's mouse and tab;
// the button actions of a tick.
#include "app/vr/tick/small_window.h"
#include "app/vr/tick/status_view.h"

#include "app/engine/engine_state.h"
#include "app/vr/thread/vr_session.h"
#include "app/vr/vr_loop_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <numbers>

using namespace velmarin;
using namespace velmarin::testing;
using vr::PanelAction;
using vr::PanelActionCode;

namespace {

// The tests count log lines by their wording, so a change to one of these messages in the loop
// must be repeated here. The log runs on through prepare(), and a count therefore covers the whole
// test.
constexpr char const* not_in_vr_line = "[vr] 撮影の通知は VR に出しません（被っていない・VRChat が動いていない・その枠を［あとで］で閉じた・撮影中）";
constexpr char const* popup_line = "[vr] 小窓を出しました（撮影の通知）";
constexpr char const* wrist_line = "[vr] 手首の札で知らせます（撮影の通知）";
constexpr char const* none_tab_line = "[vr] パネル: ダッシュボードのヴェルマのタブが開きましたが、空間のパネルがありません（旗がオフか、板を作れなかった）";

// Each test starts on a connection prepared by the constructor, and table tests call prepare()
// again for each case. That restarts the fake's call record but not the log or `calls`, so overlay
// and haptic counts begin at zero for a case while log counts add up.
class SmallWindowTest : public ::testing::Test, public VrLoopFixture {
protected:
    LogCapture log;
    /// What the recording calls into the board and the panel saw, one line each.
    std::vector<std::string> calls;

    SmallWindowTest() { prepare(); }

    /// A fresh connection without a wrist card (notices go to the small window), VRChat
    /// running, the board and panel calls recorded.
    void prepare(bool wrist = false)
    {
        // This comes first because the wrist card and the recording calls below belong to the
        // connection; set on the previous one, they would be lost.
        open();
        if (!wrist)
            c().wrist.reset();
        // With VRChat not running a capture notice stays out of VR, so every test begins with it
        // running. The lock is a temporary that ends with the statement, so it is free again
        // before the tick.
        lock_state(engine())->session.vrchat_running = true;
        auto& seams = c().popup_calls;
        // The replacements only write down the call, in the order it came, so a test can compare
        // the whole sequence. Of the head pose they keep just whether there was one, which is
        // enough to tell a placed board from an unplaced one.
        seams.show_window_board = [this](VrConnection&, Engine&, std::optional<vr::Mat34> head, std::optional<BoardPlace>,
                                      std::int64_t, std::string_view reason) {
            calls.push_back(fmt::format("show {} head={}", reason, head.has_value()));
        };
        seams.hide_window_board = [this](VrConnection&, std::string_view reason) { calls.push_back(fmt::format("hide {}", reason)); };
        seams.start_board_move = [this](VrConnection&, std::uint8_t hand, std::int64_t) { calls.push_back(fmt::format("move {}", hand)); };
        // The ask is recorded as its number: the tests expect 0 when the dashboard tab opens, 1
        // for the panel toggle and 2 for the web panel.
        seams.raise_panel_request = [this](VrConnection&, vr::PanelAsk ask) { calls.push_back(fmt::format("panel {}", static_cast<int>(ask))); };
    }

    void notice(std::string title = "いまの瞬間", std::string body = "撮りましょう")
    {
        // The notice only waits in the queue here; nothing is shown until the next tick takes it
        // out.
        shared().main.lock()->notice_queue.push_back({ std::move(title), std::move(body) });
    }
    std::size_t haptics() { return fake.calls_of("TriggerHapticVibrationAction ").size(); }
    // The space after the handle ends the number, so a longer handle that begins with the same
    // digits is not counted as well. One call is one picture sent to the overlay.
    std::size_t popup_pictures() { return fake.calls_of(fmt::format("SetOverlayRaw {} ", c().popup)).size(); }
    /// Runs only the step `step` on this tick's view.
    void run_step(void (*step)(vr::VrTick&))
    {
        // The tick is built from the connection, the clock and the view as they stand, and the
        // clock does not move. State set by hand therefore reaches the step without the rest of a
        // tick working on it first.
        vr::VrTick t { c(), engine(), shared(), now(), loop().view };
        step(t);
    }
    std::array<float, 3> popup_position()
    {
        // The transform is a 3 × 4 matrix stored row by row, so the position is the last entry of
        // each row: 3, 7 and 11. The overlay must already exist, as the result is read without a
        // check.
        auto const settings = fake.overlay_settings(std::string(vr::popup_key));
        return { settings->transform[3], settings->transform[7], settings->transform[11] };
    }
};

// Positions are in metres, so the tolerance is a tenth of a millimetre, enough for float rounding
// but not for a wrong offset.
void expect_near3(std::array<float, 3> got, std::array<float, 3> want)
{
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4F) << "axis " << i;
}

}

TEST_F(SmallWindowTest, ACaptureNoticeGoesNowhereToTheSmallWindowOrToTheWristCard)
{
    // Headset off: nothing in VR.
    fake.set_device(0, true, nullptr, 0, 0);
    notice();
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(not_in_vr_line), 1U);
    EXPECT_FALSE(c().small_window.shown);
    EXPECT_EQ(haptics(), 0U);
    EXPECT_EQ(popup_pictures(), 0U);

    // Worn, no wrist card: the small window shows and both hands buzz twice, 200 ms apart.
    fake.set_device(0, true, nullptr, 1, 0);
    // A tick without a notice lets the loop see that the headset is worn before the notice
    // arrives.
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    notice();
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(popup_line), 1U);
    EXPECT_TRUE(c().small_window.shown);
    EXPECT_EQ(popup_pictures(), 1U);
    EXPECT_EQ(fake.calls_of(fmt::format("ShowOverlay {}", c().popup)).size(), 1U);
    EXPECT_EQ(haptics(), 1U);
    // The second buzz is due exactly 200 ms after the first: at 199 ms the count is still one, and
    // one more millisecond brings it to two.
    ASSERT_EQ(tick_after(199).kind, VrTickKind::Continue);
    EXPECT_EQ(haptics(), 1U);
    ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
    EXPECT_EQ(haptics(), 2U);

    // With a wrist card: the card tells it with its own notice pulse, the small window's
    // double buzz does not come and the small window stays away.
    prepare(true);
    notice();
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    // The log was not emptied by prepare(), so the single small window line counted below is the
    // one from the part before.
    EXPECT_EQ(log.count(wrist_line), 1U);
    EXPECT_LE(haptics(), 1U) << "at most the wrist card's own notice pulse";
    EXPECT_EQ(log.count(popup_line), 1U) << "no second small window";
    EXPECT_FALSE(c().small_window.shown);
}

TEST_F(SmallWindowTest, TheFirstPlaceIsTheStoredOneWithinReachElseAheadOfTheHead)
{
    struct Case {
        char const* what;
        std::optional<BoardPlace> stored;
        std::array<float, 3> position;
    };
    // Stored places are in millimetres and the expected positions in metres. A stored y of -200
    // comes out at 1.4 m, so the height counts from 1.6 m and not from the floor. The place 3 m
    // away is given up for the same spot as with nothing stored.
    Case const cases[] = {
        { "nothing stored", std::nullopt, { 0, 1.42F, -0.65F } },
        { "3 m away", BoardPlace { 0, 0, -3'000 }, { 0, 1.42F, -0.65F } },
        { "within reach", BoardPlace { 100, -200, -500 }, { 0.1F, 1.4F, -0.5F } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        prepare();
        lock_state(engine())->settings.vr_popup_place = test.stored;
        notice();
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        ASSERT_TRUE(c().small_window.shown);
        expect_near3(popup_position(), test.position);
        EXPECT_EQ(fake.calls_of(fmt::format("SetOverlayTransformAbsolute {} 1 ", c().popup)).size(), 1U) << "in the standing universe";
        // Only the two cases that fall back to the place ahead of the head are checked for the
        // lean.
        if (!test.stored || test.stored->z == -3'000) {
            // The top edge leans 10 degrees toward the player.
            auto const settings = fake.overlay_settings(std::string(vr::popup_key));
            auto const& m = settings->transform;
            float const tilt = 10.0F * std::numbers::pi_v<float> / 180.0F;
            // For a turn about the sideways axis, entry 5 is the cosine (0.985 at 10 degrees) and
            // entry 9 the sine (0.174). The sine is compared without its sign, so this checks the
            // angle and not its direction.
            EXPECT_NEAR(m[5], std::cos(tilt), 1e-4F);
            EXPECT_NEAR(std::abs(m[9]), std::sin(tilt), 1e-4F);
        }
        // It is never moved again while shown.
        lock_state(engine())->settings.vr_popup_place = BoardPlace { 300, 0, -400 };
        // The place just stored is near the player too, so a window that read the setting again
        // would send a second transform here.
        ASSERT_EQ(tick_after(200).kind, VrTickKind::Continue);
        EXPECT_EQ(fake.calls_of(fmt::format("SetOverlayTransformAbsolute {} ", c().popup)).size(), 1U);
    }
}

TEST_F(SmallWindowTest, WithoutAHeadPoseTheFirstShowWaits)
{
    auto head = pose_at(0, 1.6F, 0);
    // The headset is worn and a pose matrix is given, but the pose is marked invalid. The later
    // call changes only that flag, so the missing pose is the one thing that holds the window
    // back.
    fake.set_device(0, false, head.data(), 1, 0);
    notice();
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_FALSE(c().small_window.shown);
    EXPECT_EQ(popup_pictures(), 1U) << "drawn, not yet shown";
    fake.set_device(0, true, head.data(), 1, 0);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_TRUE(c().small_window.shown);
    EXPECT_EQ(popup_pictures(), 1U) << "nothing changed: not drawn again";
}

TEST_F(SmallWindowTest, TheSmallWindowIsDrawnAgainOnlyWhenWhatItShowsChanged)
{
    notice();
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    ASSERT_EQ(popup_pictures(), 1U);
    // Twenty ticks of 11 ms make 220 ms, which also passes the second buzz at 200 ms: buzzing
    // again is no reason to draw again.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(popup_pictures(), 1U) << "unchanged ticks draw nothing";

    // The live button ([あとで]: capturing is not possible here) and a disabled one.
    auto const& drawn = c().small_window.zones;
    auto const live = std::ranges::find_if(drawn, [](vr::HitZone const& zone) { return zone.enabled == 1; });
    auto const dead = std::ranges::find_if(drawn, [](vr::HitZone const& zone) { return zone.enabled != 1; });
    ASSERT_NE(live, drawn.end());
    ASSERT_NE(dead, drawn.end());
    // The zones are copied because a redraw can replace the list that the iterators point into.
    auto const button = *live;
    auto const disabled = *dead;
    // A hand's laser on the small window's pixel at the zone's centre (u across, v in widths
    // from the bottom, as the runtime reports a hit).
    auto hover = [&](std::size_t hand, std::optional<vr::HitZone> zone) {
        // The hit is written straight into the connection in place of aiming a controller. An
        // empty zone leaves the cleared hit, which means that the laser is off the window.
        auto& hit = c().pointing.hits[hand];
        hit = {};
        if (!zone)
            return;
        auto const x = static_cast<float>(zone->x) + static_cast<float>(zone->w) / 2;
        auto const y = static_cast<float>(zone->y) + static_cast<float>(zone->h) / 2;
        // The picture is 1024 × 560 and both coordinates are measured in widths, with the middle
        // row 280 at v = 0.5. Row 0 gives 0.5 + 280/1024 = 0.773 and row 560 gives 0.227, so v
        // grows upwards while rows grow downwards.
        hit = { { c().popup, 1024, 560, x / 1024.0F, 0.5F + (280.0F - y) / 1024.0F, 1.0F }, true };
    };
    struct Step {
        char const* what;
        std::function<void()> change;
        std::size_t pictures;
    };
    // The steps build on each other, and `pictures` is the running total, starting from the one
    // already drawn. What counts is which live button is lit or held, not which hand does it or
    // where on the button: a second laser on a lit button adds nothing, and only when the last one
    // leaves is there a new picture.
    Step const steps[] = {
        { "a laser over a disabled button", [&] { hover(1, disabled); }, 1 },
        { "the right laser comes over the button", [&] { hover(1, button); }, 2 },
        { "it stays there", [] {}, 2 },
        { "it moves inside the same button", [&] { c().pointing.hits[1].u += 1.0F / 1024.0F; }, 2 },
        { "the left laser comes over it too", [&] { hover(0, button); }, 2 },
        { "the right laser leaves, the left stays", [&] { hover(1, std::nullopt); }, 2 },
        { "the left laser leaves", [&] { hover(0, std::nullopt); }, 3 },
        { "the left hand holds the button pressed", [&] { c().pointing.held[0] = { c().popup, button.action }; }, 4 },
        { "a press on another picture is not this one's", [&] { c().pointing.held[1] = { c().popup + 1, button.action }; }, 4 },
        { "the language changes", [&] { loop().view.lang = loop().view.lang == Lang::En ? Lang::Ja : Lang::En; }, 5 },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // No whole tick runs here, so the steps are called by hand in their order: the status view
        // first, which takes in the language, then the notices and the window's state, and the
        // drawing last.
        vr::fill_status_view(c().status, loop().view, loop().dashboard_open);
        vr::VrTick t { c(), engine(), shared(), now(), loop().view };
        vr::popup_route_notices(t);
        vr::popup_state_of_tick(t);
        vr::update_small_window(t);
        EXPECT_EQ(popup_pictures(), step.pictures);
    }
}

TEST_F(SmallWindowTest, WhenThePromptClosesTheSmallWindowHidesAndItsGrabEnds)
{
    notice();
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    ASSERT_TRUE(c().small_window.shown);
    // The player is moving the board when the small window goes.
    c().grab.mode = vr::GrabMode::Move;
    c().grab.kind = vr::GrabKind::WindowBoard;
    // With VRChat gone the prompt has no reason to stay, and that closes the small window.
    lock_state(engine())->session.vrchat_running = false;
    ASSERT_EQ(tick_after(100).kind, VrTickKind::Continue);
    EXPECT_FALSE(c().small_window.shown);
    EXPECT_EQ(fake.calls_of(fmt::format("HideOverlay {}", c().popup)).size(), 1U);
    EXPECT_EQ(c().grab.mode, vr::GrabMode::None);
    // The grab is dropped and not finished: finishing it would have stored where the board was at
    // that moment.
    EXPECT_FALSE(lock_state(engine())->settings.vr_window_place) << "the move's place is not stored";
    // Place, drawn state and zones must all go with the window. Kept, they would leave the next
    // prompt at the old place, and an equal picture would count as already drawn.
    EXPECT_FALSE(c().small_window.placement);
    EXPECT_FALSE(c().small_window.drawn);
    EXPECT_TRUE(c().small_window.zones.empty());

    // The next prompt places and draws it afresh.
    lock_state(engine())->session.vrchat_running = true;
    ASSERT_EQ(tick_after(100).kind, VrTickKind::Continue);
    notice();
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_TRUE(c().small_window.shown);
    // The second notice has the same words as the first, so the second picture comes from the
    // cleared state and not from a changed text.
    EXPECT_EQ(popup_pictures(), 2U);
}

TEST_F(SmallWindowTest, HintsRefusalsAndConfirmations)
{
    // Two hints in one tick: the second is the small window's note for 8 s.
    {
        // The block ends the lock before the tick, which needs the same lock to read the queue.
        auto main = shared().main.lock();
        main->vr_message_queue = { "一つ目", "二つ目" };
    }
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(c().popup_model.refusal_text, "二つ目");
    // The note lives for 8,000 ms from the tick that took it: it is still there at 7,999 ms and
    // gone at 8,000 ms.
    ASSERT_EQ(tick_after(7'999).kind, VrTickKind::Continue);
    EXPECT_EQ(c().popup_model.refusal_text, "二つ目");
    ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
    EXPECT_FALSE(c().popup_model.refusal_text);

    // A refusal of the controller shortcut is logged and shown as a failed capture.
    shared().main.lock()->capture_reply_queue.push_back("カメラが見つかりません");
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] ショートカットでは撮れませんでした: カメラが見つかりません"), 1U);
    ASSERT_TRUE(c().popup_view.card);
    EXPECT_EQ(c().popup_view.card->body, "カメラが見つかりません");
    EXPECT_TRUE(c().small_window.shown);

    // A staged clip that waits for the player's yes: the small window asks and buzzes once.
    prepare();
    // Without automatic posting a finished clip waits for the player's answer, and that is what
    // makes the small window ask.
    lock_state(engine())->settings.auto_post = false;
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    CaptureSlot slot;
    slot.day = "2026-12-18";
    slot.slot = "now";
    ClipFiles files;
    files.video = dir / "clip.mp4";
    files.poster = dir / "clip.jpg";
    // The machine is put straight into its ready state, so no capture has to run. The clip's paths
    // are only named here; no files are written.
    lock_state(engine())->capture = CaptureMachine(CaptureReady { slot, files }, {});
    // The tick above may have buzzed already, so only the difference from here on counts.
    auto const before = haptics();
    ASSERT_EQ(tick_after(100).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] 小窓を出しました（確認待ち）"), 1U);
    EXPECT_EQ(haptics() - before, 1U);
    EXPECT_TRUE(c().small_window.shown);
}

TEST_F(SmallWindowTest, TheBoardRequestOpensTheBoardOnlyWhileWorn)
{
    struct Case {
        char const* what;
        bool worn;
        bool board_shown;
        std::vector<std::string> calls;
    };
    // A board that is already shown is hidden first and then shown again, so that it is placed
    // anew at the player's present position. The lists are compared whole, so the order of the two
    // calls matters.
    Case const cases[] = {
        { "worn, board hidden", true, false, { "show 撮り終えた head=true" } },
        { "worn, board shown", true, true, { "hide 置き直し", "show 撮り終えた head=true" } },
        { "headset off", false, false, {} },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        // prepare() does not empty this list, and calls of the previous case would otherwise be
        // compared as well.
        calls.clear();
        prepare();
        fake.set_device(0, true, nullptr, test.worn ? 1 : 0, 0);
        // The board has to exist before its shown flag can be set, and the flag decides whether a
        // hide comes before the show.
        c().board.emplace();
        c().board->shown = test.board_shown;
        shared().main.lock()->panel_send_requested = true;
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        EXPECT_EQ(calls, test.calls);
    }
}

TEST_F(SmallWindowTest, ADashboardClickCountsOnlyWhenPressedAndReleasedOnTheSameButton)
{
    // The page is drawn and its zones are filled only by a tick that sees the dashboard open.
    fake.set_dashboard_visible(true);
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    // The page's live buttons.
    std::vector<vr::HitZone> zones;
    std::ranges::copy_if(c().dashboard_page.zones, std::back_inserter(zones), [](vr::HitZone const& zone) { return zone.enabled == 1; });
    // Two live buttons are needed for the cases that press one and release on another.
    ASSERT_GE(zones.size(), 2U);
    EXPECT_EQ(fake.calls_of(fmt::format("SetOverlayRaw {} ", c().dashboard)).size(), 1U);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(fake.calls_of(fmt::format("SetOverlayRaw {} ", c().dashboard)).size(), 1U) << "unchanged: not drawn again";

    auto const key = std::string(vr::dashboard_key);
    // The page's mouse counts rows from the bottom.
    auto const at = [&](std::size_t zone) {
        // The point lies two pixels inside the button's top left corner, with the row turned over.
        // On the page of height 740 a button at row 100 gives 740 - 102 = 638.
        return std::pair { static_cast<float>(zones[zone].x + 2), vr::dashboard_page_height - static_cast<float>(zones[zone].y + 2) };
    };
    // In the cases below 301 is a press, 302 a release and 304 the pointer leaving the page. The
    // device tells the pointers apart, and 2 is the right button.
    struct Event {
        std::uint32_t type;
        std::uint32_t device;
        std::size_t zone;
        std::uint32_t button { vr::mouse_button_left };
    };
    struct Case {
        char const* what;
        std::vector<Event> events;
        std::size_t actions;
    };
    // A press is kept for each pointer until its own release. With two pointers, 3 holds button 0
    // and 4 holds button 1; each release finds its own press, which makes two actions. If pointer
    // 3 presses button 1 and then 0, only the later press is left to match the release.
    Case const cases[] = {
        { "same button", { { 301, 3, 0 }, { 302, 3, 0 } }, 1 },
        { "another button", { { 301, 3, 0 }, { 302, 3, 1 } }, 0 },
        { "left the page between", { { 301, 3, 0 }, { 304, 3, 0 }, { 302, 3, 0 } }, 0 },
        { "another pointer's release", { { 301, 3, 0 }, { 302, 4, 0 } }, 0 },
        { "a second press replaces the first", { { 301, 3, 1 }, { 301, 3, 0 }, { 302, 3, 0 } }, 1 },
        { "the right button", { { 301, 3, 0, 2 }, { 302, 3, 0, 2 } }, 0 },
        { "two pointers at once", { { 301, 3, 0 }, { 301, 4, 1 }, { 302, 4, 1 }, { 302, 3, 0 } }, 2 },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        // Some cases end with a press still held, for example the one released by another pointer,
        // and it must not pair with a release of the next case.
        c().dashboard_page.presses.clear();
        for (auto const& event : test.events) {
            auto const [x, y] = at(event.zone);
            fake.push_overlay_mouse_event(key, event.type, event.device, x, y, event.button);
        }
        (void)log.take();
        // All events of the case are read in this one tick, and the actions they make are carried
        // out in it too, which is what writes the lines counted below.
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        // Each of the page's buttons says that it was pressed.
        auto const lines = log.take();
        EXPECT_EQ(std::ranges::count_if(lines, [](std::string const& line) { return line.find("押しました") != std::string::npos; }),
            static_cast<std::ptrdiff_t>(test.actions));
    }
}

TEST_F(SmallWindowTest, ADashboardClickLandsOnThePagePointItNames)
{
    fake.set_dashboard_visible(true);
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    auto const& zones = c().dashboard_page.zones;
    auto const live = std::ranges::find(zones, 1, &vr::HitZone::enabled);
    ASSERT_NE(live, zones.end());
    vr::HitZone const button = *live;
    auto const key = std::string(vr::dashboard_key);
    // Page pixels of the 1,024 × 740 page; the runtime's mouse counts rows from the bottom,
    // so the page point (x, y) comes as (x, 740 − y).
    auto const x = static_cast<float>(button.x);
    auto const y = static_cast<float>(button.y);
    // Right and bottom are the first column and row outside the button. One with x = 10 and w =
    // 100 covers columns 10 to 109, and 110 is a miss.
    auto const right = static_cast<float>(button.x + button.w);
    auto const bottom = static_cast<float>(button.y + button.h);
    struct Case {
        char const* what;
        float x;
        float y;
        bool on_button;
    };
    Case const cases[] = {
        { "its top left pixel", x, y, true },
        { "its bottom right pixel", right - 1, bottom - 1, true },
        { "its middle", (x + right) / 2, (y + bottom) / 2, true },
        { "the row above it", x, y - 1, false },
        { "the row below it", x, bottom, false },
        { "the column left of it", x - 1, y, false },
        { "the column right of it", right, y, false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        c().dashboard_page.presses.clear();
        c().pointing.actions.clear();
        fake.push_overlay_mouse_event(key, vr::event_mouse_down, 3, test.x, vr::dashboard_page_height - test.y, vr::mouse_button_left);
        fake.push_overlay_mouse_event(key, vr::event_mouse_up, 3, test.x, vr::dashboard_page_height - test.y, vr::mouse_button_left);
        // Only the reading step runs, so the action stays in the list to be looked at; a full tick
        // would carry it out and empty the list.
        run_step(vr::read_dashboard_mouse);
        // The action is compared by value, so a point that lands on a neighbouring button does not
        // pass for a hit on this one.
        bool const pressed = std::ranges::any_of(c().pointing.actions,
            [&](vr::ButtonAction const& action) { return action.action.value == button.action.value; });
        EXPECT_EQ(pressed, test.on_button);
    }
    c().pointing.actions.clear();
}

TEST_F(SmallWindowTest, TheDashboardMouseIsReadAtMost256EventsATick)
{
    // A runtime that never runs dry must not hold the thread: the rest waits for the next tick.
    fake.set_dashboard_visible(true);
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    auto const key = std::string(vr::dashboard_key);
    for (int i = 0; i < 300; ++i)
        fake.push_overlay_mouse_event(key, 300, 3, 10, 10, 0);
    // Each poll counts, also the one that finds the queue empty; that is why the second tick makes
    // 45 polls for 44 events.
    auto const polls = [&] { return fake.calls_of(fmt::format("PollNextOverlayEvent {} ", c().dashboard)).size(); };
    auto const before = polls();
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(polls() - before, 256U);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(polls() - before, 256U + 45U) << "the other 44, then the empty queue";
}

TEST_F(SmallWindowTest, OpeningTheDashboardTabAsksThePanelToShowOrSaysOnceThatThereIsNone)
{
    auto const key = std::string(vr::dashboard_key);
    ASSERT_TRUE(c().panel);
    fake.push_overlay_event(key, vr::event_overlay_shown);
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(calls, std::vector<std::string> { "panel 0" });
    EXPECT_EQ(log.count("[vr] パネル: ダッシュボードのヴェルマのタブが開きました（出す頼み）"), 1U);

    // Three openings on one connection give one line, and a new connection may say it again. As
    // the log runs on, the expected count is 1 after the first round and 2 after the second.
    for (int connection = 0; connection < 2; ++connection) {
        prepare();
        c().panel.reset();
        for (int i = 0; i < 3; ++i) {
            fake.push_overlay_event(key, vr::event_overlay_shown);
            ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        }
        EXPECT_EQ(log.count(none_tab_line), static_cast<std::size_t>(connection + 1)) << "once per connection";
    }
}

TEST_F(SmallWindowTest, TheTryCardWaitsForTheDashboardToClose)
{
    fake.set_dashboard_visible(true);
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    // The action is put in directly, as if the dashboard's mouse had pressed the button, so no
    // zone has to be hit.
    c().pointing.actions.push_back({ PanelAction::of(PanelActionCode::TryWristCard), vr::ActionSource::DashboardMouse, 0 });
    run_step(vr::carry_out_button_actions);
    EXPECT_EQ(log.count("[vr] ［札を試す］: ダッシュボードを閉じると試しの札を出します"), 1U);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_FALSE(c().popup_model.trial_card_since);
    fake.set_dashboard_visible(false);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // The card's time starts at the tick that sees the dashboard closed, not at the press 22 ms
    // earlier, so waiting takes nothing from its showing time.
    EXPECT_EQ(c().popup_model.trial_card_since, static_cast<std::uint64_t>(now()));
    EXPECT_EQ(log.count("[vr] 試しの札を出します（［札を試す］）"), 1U);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] 試しの札を出します（［札を試す］）"), 1U) << "once";
}

TEST_F(SmallWindowTest, ButtonActionsOfATick)
{
    struct Case {
        char const* what;
        PanelActionCode action;
        bool panel;
        bool board_shown;
        std::vector<std::string> calls;
        char const* line;
    };
    // A null line means that no log line is checked for that case. The action below comes from
    // hand 1, and "move 1" shows that the board's move is given to the hand that pressed.
    Case const cases[] = {
        { "board hidden: show", PanelActionCode::ToggleWindowPanel, true, false, { "show ダッシュボード head=true" }, nullptr },
        { "board shown: hide", PanelActionCode::ToggleWindowPanel, true, true, { "hide ダッシュボード" }, nullptr },
        { "close a shown board", PanelActionCode::CloseWindowPanel, true, true, { "hide ［閉じる］" }, nullptr },
        { "close a hidden board", PanelActionCode::CloseWindowPanel, true, false, {}, nullptr },
        { "move the board", PanelActionCode::MoveWindowPanel, true, false, { "move 1" }, nullptr },
        { "toggle the panel", PanelActionCode::TogglePanel, true, false, { "panel 1" },
            "[vr] パネル: ダッシュボードの［パネルを出す／閉じる］を押しました（出している false・出す予定 false）" },
        { "toggle without a panel", PanelActionCode::TogglePanel, false, false, {},
            "[vr] パネル: ［パネルを出す］を押しましたが、空間のパネルがありません（板を作れなかった）" },
        { "web panel", PanelActionCode::ToggleWebPanel, true, false, { "panel 2" },
            "[vr] webpanel: ダッシュボードの［新しいパネル（試作）］を押しました（いま いつもの中身）" },
        { "web panel without a panel", PanelActionCode::ToggleWebPanel, false, false, {},
            "[vr] webpanel: ［新しいパネル（試作）］を押しましたが、空間のパネルがありません" },
        { "an engine action", PanelActionCode::ToggleSound, true, false, {}, "[vr] 押しました: ToggleSound" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        calls.clear();
        prepare();
        if (!test.panel)
            c().panel.reset();
        c().board.emplace();
        c().board->shown = test.board_shown;
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        auto const before = haptics();
        c().pointing.actions.push_back({ PanelAction::of(test.action), vr::ActionSource::Laser, 1 });
        run_step(vr::carry_out_button_actions);
        // The end of the tick is run as well, so that the buzz count and the emptied list are
        // checked for a finished tick. The buzz comes even when the button had nothing to do, as
        // with a hidden board or a missing panel.
        run_step(vr::end_of_tick);
        EXPECT_EQ(calls, test.calls);
        if (test.line) {
            EXPECT_EQ(log.count(test.line), 1U);
        }
        EXPECT_EQ(haptics() - before, 1U) << "every action buzzes once";
        EXPECT_TRUE(c().pointing.actions.empty());
    }
}

TEST_F(SmallWindowTest, CaptureOnTheSmallWindowStartsTheCaptureAndAFailureComesBackAsItsNote)
{
    notice();
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    ASSERT_TRUE(c().popup_view.card);
    c().pointing.actions.push_back({ PanelAction::of(PanelActionCode::CaptureNow), vr::ActionSource::Laser, 1 });
    run_step(vr::carry_out_button_actions);
    EXPECT_TRUE(c().popup_model.capture_requested);
    EXPECT_EQ(log.count("[vr] 押しました: CaptureNow"), 1U);
    EXPECT_EQ(log.count("[vr] 板の［撮る］を押しました"), 1U);
    // The press only marks the request and queues a task; the capture itself is tried here, when
    // the test runs that task.
    ASSERT_EQ(engine_fixture.tasks->run_pending(), 1U);
    std::string refusal;
    {
        auto main = shared().main.lock();
        ASSERT_EQ(main->vr_message_queue.size(), 1U);
        // The text is copied before the next tick takes it from the queue. Comparing with this
        // copy keeps the test independent of the wording, as capturing is not possible here and
        // the reason comes from the engine.
        refusal = main->vr_message_queue[0];
    }
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_TRUE(c().popup_view.card);
    EXPECT_EQ(c().popup_view.card->note, refusal) << "the small window shows why";
}
