// SPDX-License-Identifier: MIT
// The HUD line, the cue card and the guide card against the fake runtime under the
// engine's manual clock: what each overlay shows, where it sits, when it fades and hides,
// and the hand cue that the wrist card starts and sends away.
#include "app/vr/tick/hud_cards.h"

#include "app/engine/engine_state.h"
#include "app/vr/card_pictures/hand_cue_card.h"
#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/vr_cards_fixture.h"
#include "core/draw/canvas.h"
#include "core/message_ids.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

using vr::Mat34;

constexpr Mat34 status_place { { { 1, 0, 0, 0 }, { 0, 0.92718F, 0.37461F, -0.33715F }, { 0, -0.37461F, 0.92718F, -0.83447F } } };
constexpr Mat34 banner_place { { { 1, 0, 0, 0 }, { 0, 0.97815F, 0.20791F, -0.16633F }, { 0, -0.20791F, 0.97815F, -0.78252F } } };
constexpr Mat34 badge_left { { { 0.96126F, -0.09427F, 0.25901F, -0.20721F }, { 0, 0.93969F, 0.34202F, -0.27362F },
    { -0.27564F, -0.32877F, 0.90329F, -0.72263F } } };
constexpr Mat34 badge_right { { { 0.96126F, 0.09427F, -0.25901F, 0.20721F }, { 0, 0.93969F, 0.34202F, -0.27362F },
    { 0.27564F, -0.32877F, 0.90329F, -0.72263F } } };
constexpr Mat34 guide_compact { { { 0.96593F, 0.04494F, -0.25489F, 0.25489F }, { 0, 0.98481F, 0.17365F, -0.17365F },
    { 0.25882F, -0.16773F, 0.95125F, -0.95125F } } };
constexpr Mat34 guide_wide { { { 1, 0, 0, 0 }, { 0, 0.92718F, -0.37461F, 0.56191F }, { 0, 0.37461F, 0.92718F, -1.39078F } } };

constexpr char const* hud_key = "jp.halvorsett.velmarin.hud";
constexpr char const* cue_key = "jp.halvorsett.velmarin.cue";
constexpr char const* guide_key = "jp.halvorsett.velmarin.guide";

class HudCardsTest : public VrCardsTest {
protected:
    bool visible(openvr::Handle overlay) { return openvr::call(c().overlay_table, openvr::overlay::is_overlay_visible, false, overlay); }

    /// The overlay's place relative to the headset, as the fake holds it.
    void expect_place(char const* key, Mat34 const& want, char const* what)
    {
        auto const settings = fake.overlay_settings(key);
        ASSERT_TRUE(settings) << key;
        EXPECT_EQ(settings->device, 0U) << what;
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(settings->transform[i], want[static_cast<std::size_t>(i / 4)][static_cast<std::size_t>(i % 4)], 1e-4) << what << " [" << i << "]";
    }
    float width_of(char const* key) { return fake.overlay_settings(key)->width; }
    float alpha_of(char const* key) { return fake.overlay_settings(key)->alpha; }
    std::uint32_t picture_width(char const* key) { return fake.shown(key).width; }
    std::size_t uploads(openvr::Handle overlay) { return fake.calls_of("SetOverlayRaw " + std::to_string(overlay) + " ").size(); }

    /// Runs only the guide card's step with `view` at connection time `at`.
    /// The small window's result badge, which the loop hands to the HUD as its status
    /// line (none: no line). Notices go to the small window for it: the wrist card goes.
    void status_badge(vr::PanelBadge badge)
    {
        c().wrist.reset();
        c().popup_model.badge = badge;
        c().popup_model.badge_until = std::numeric_limits<std::uint64_t>::max();
    }
    void guide_step(vr::VrEngineView& view, std::int64_t at)
    {
        vr::VrTick tick { c(), engine(), shared(), at, view };
        vr::update_guide_card(tick);
    }
};

}

// A temporary banner waits behind a status line, then shows until its 6-second deadline;
// the overlay moves between the 22° place of the status line and the 12° place of the
// banner, with their widths.
TEST_F(HudCardsTest, BannerWaitsBehindTheStatusLineThenShowsUntilItsDeadline)
{
    tick();
    auto const start = now();
    vr::set_hud_banner(c(), "Palm menu: on", start);
    status_badge(vr::PanelBadge::Captured);
    tick();
    EXPECT_TRUE(visible(c().hud));
    expect_place(hud_key, status_place, "status");
    EXPECT_FLOAT_EQ(width_of(hud_key), 0.16F);
    EXPECT_EQ(picture_width(hud_key), 512U);

    status_badge(vr::PanelBadge::None);
    tick_after(2'000);
    EXPECT_TRUE(visible(c().hud));
    expect_place(hud_key, banner_place, "banner");
    EXPECT_FLOAT_EQ(width_of(hud_key), 0.40F);
    EXPECT_EQ(picture_width(hud_key), 1024U);

    status_badge(vr::PanelBadge::Sent);
    tick_after(1'000);
    expect_place(hud_key, status_place, "the status line again");
    status_badge(vr::PanelBadge::None);
    clock().advance(start + 5'999 - now());
    tick();
    EXPECT_TRUE(visible(c().hud)) << "the banner's last moment";
    tick_after(1);
    EXPECT_FALSE(visible(c().hud)) << "the deadline passed";
    EXPECT_FALSE(c().hud_state.temporary);
}

// An unchanged line is not drawn again; the same line in a new UI language is.
TEST_F(HudCardsTest, SameStatusLineIsRedrawnOnlyInANewLanguage)
{
    status_badge(vr::PanelBadge::CaptureFailed);
    tick();
    auto const first = uploads(c().hud);
    EXPECT_EQ(first, 1U);
    tick_after(200);
    EXPECT_EQ(uploads(c().hud), first);
    set_current_lang(Lang::En);
    tick_after(200);
    EXPECT_EQ(uploads(c().hud), first + 1);
    auto const shows = fake.calls_of("ShowOverlay " + std::to_string(c().hud)).size();
    tick_after(200);
    EXPECT_EQ(fake.calls_of("ShowOverlay " + std::to_string(c().hud)).size(), shows) << "shown once";
}

// A recording line is the cue card's to tell while the in-front cue is on.
TEST_F(HudCardsTest, RecordingLineGivesWayToTheCueCard)
{
    // A recording: the small window's badge says so.
    CaptureSlot slot;
    slot.day = "2026-12-18";
    slot.slot = "now";
    lock_state(engine())->capture = CaptureMachine(CaptureRecording { slot, true });
    tick();
    ASSERT_EQ(c().hud_state.status, (vr::HudStatus { "● 録画中", vr::HudStyle::Recording }));
    EXPECT_FALSE(visible(c().hud));
    settings([](Settings& s) { s.vr_front_cue = false; });
    tick_after(10);
    EXPECT_TRUE(visible(c().hud));
    c().cue.reset();
    settings([](Settings& s) { s.vr_front_cue = true; });
    tick_after(10);
    EXPECT_TRUE(visible(c().hud)) << "no cue overlay to tell it";
}

// The count digit shows as a badge beside the line of sight on the wrist hand's side,
// fades in, hides while the dashboard is open and when the headset comes off.
TEST_F(HudCardsTest, CountdownBadgeSitsBesideTheHeadAndHidesForTheDashboard)
{
    push_vr_cue(shared(), VrCue { 0, 3 });
    tick();
    EXPECT_EQ(log.count("[vr] 合図: 3・2・1 の 3"), 1U);
    auto const cue = c().cue->overlay;
    EXPECT_TRUE(visible(cue));
    EXPECT_EQ(picture_width(cue_key), 400U);
    EXPECT_FLOAT_EQ(width_of(cue_key), 0.2F);
    expect_place(cue_key, badge_left, "the left wrist's side");
    EXPECT_FLOAT_EQ(alpha_of(cue_key), 0.0F) << "fades in";
    tick_after(150);
    EXPECT_FLOAT_EQ(alpha_of(cue_key), 0.85F);

    fake.set_dashboard_visible(true);
    tick_after(100);
    EXPECT_FALSE(visible(cue));
    fake.set_dashboard_visible(false);
    push_vr_cue(shared(), VrCue { 0, 2 });
    settings([](Settings& s) { s.vr_wrist_hand = "right"; });
    auto const drawn = uploads(cue);
    tick_after(100);
    EXPECT_TRUE(visible(cue));
    EXPECT_EQ(uploads(cue), drawn + 1) << "the digit 2";
    expect_place(cue_key, badge_right, "the right wrist's side");

    // The headset comes off: after 2.5 s without use the cue stops and forgets its state.
    fake.set_device(0, true, nullptr, 0, 0);
    for (int i = 0; i < 30 && c().loop.wear.worn; ++i)
        tick_after(100);
    ASSERT_FALSE(c().loop.wear.worn);
    EXPECT_FALSE(visible(cue));
    EXPECT_TRUE(c().cue->state.idle());
}

// Results are logged with their words; an OSC-off cue while the guide speaks is dropped,
// and kind 6 is not the cue card's.
TEST_F(HudCardsTest, ResultsAreLoggedAndTheGuideKeepsTheOscCueForItself)
{
    push_vr_cue(shared(), VrCue { 6, 0 });
    push_vr_cue(shared(), VrCue { 4, 0 });
    tick();
    EXPECT_EQ(log.count("[vr] 合図: OSC がオフ"), 1U);
    EXPECT_EQ(picture_width(cue_key), 400U);

    // With the guide busy the same cue (after its rate limit) is not applied.
    clock().advance(61'000);
    vr::VrEngineView view = loop().view;
    view.guide_busy = true;
    push_vr_cue(shared(), VrCue { 4, 0 });
    loop().intake = take_vr_tick_intake(shared());
    vr::VrTick step { c(), engine(), shared(), now(), view };
    vr::update_cue_card(step);
    EXPECT_EQ(log.count("[vr] 合図: OSC がオフ"), 1U);
    EXPECT_FALSE(c().cue->state.result);
}

// The timed hand cue: the card in front 10° below the line of sight, both blink phases
// drawn once and then reused; sent away by a palm notice it slides down to 16° over
// 300 ms and hides.
TEST_F(HudCardsTest, HandCueBlinksFromItsCacheAndSlidesDownWhenSentAway)
{
    tick();
    vr::show_notify_cue(c(), loop().view, false, now());
    EXPECT_EQ(log.count("[vr] 合図: 通知が来たので、目の前にロゴと「手のひらを見てね」を出します（左の手のひらを指す。1 秒は手のひらの通知を出さず、"
                        "手のひらの通知が出たら合図は下へ滑って消えます。見なければ 2.75 秒で消します）"),
        1U);
    EXPECT_TRUE(vr::palm_notice_held(c(), now() + 999));
    EXPECT_FALSE(vr::palm_notice_held(c(), now() + 1'000));

    auto const start = now();
    auto const surfaces = draw::draw_counters().surfaces;
    tick();
    auto const cue = c().cue->overlay;
    EXPECT_TRUE(visible(cue));
    EXPECT_EQ(picture_width(cue_key), 560U);
    expect_place(cue_key, vr::place_facing_origin(10, 0, 1.2F), "the hand cue");
    for (int i = 0; i < 16; ++i)
        tick_after(100);
    EXPECT_EQ(draw::draw_counters().surfaces - surfaces, 2U) << "two blink phases, drawn once each";
    EXPECT_GE(uploads(cue), 4U) << "the phases alternate";

    vr::slide_away_notify_cue(c(), "手のひらの大きい通知", now());
    EXPECT_EQ(log.count("[vr] 合図: 手のひらの大きい通知が出たので、通知の合図を下へ滑らせて消します（0.3 秒）"), 1U);
    EXPECT_FALSE(vr::palm_notice_held(c(), now()));
    tick_after(150);
    expect_place(cue_key, vr::place_facing_origin(13, 0, 1.2F), "halfway down");
    vr::slide_away_notify_cue(c(), "手のひらの小さいバッジ", now());
    EXPECT_EQ(log.count("通知の合図を下へ滑らせて消します"), 1U) << "sent away once";
    tick_after(150);
    EXPECT_FALSE(visible(cue));
    EXPECT_LT(now() - start, 2'750);
}

// Each reason not to show the hand cue is logged (with a cue overlay only) and changes
// nothing; while a count or recording runs the reason is the capture.
TEST_F(HudCardsTest, NotifyCueRefusalsAreLoggedAndChangeNothing)
{
    tick();
    struct Case {
        char const* reason;
        std::function<void(vr::VrEngineView&)> set;
        bool seen;
    };
    std::vector<Case> const cases {
        { "設定でオフ", [](vr::VrEngineView& v) { v.vr_front_cue = false; }, false },
        { "SteamVR のダッシュボードを開いている", [this](vr::VrEngineView&) { loop().dashboard_open = true; }, false },
        { "小窓を目の前に出している", [this](vr::VrEngineView&) { c().small_window.shown = true; }, false },
        { "ツールの窓を出している", [this](vr::VrEngineView&) { c().board = VrWindowBoard { .overlay = 1, .shown = true }; }, false },
        { "通知（手元）をもう見ている", [](vr::VrEngineView&) {}, true },
        { "撮影中", [this](vr::VrEngineView&) { c().cue->state.recording = true; }, false },
        { "撮影中", [this](vr::VrEngineView&) { c().cue->state.one_shot = CueState::OneShot { 3, 0 }; }, false },
        { "撮影中", [this](vr::VrEngineView& v) {
             c().cue->state.last_shown = CueShown { 4, 1 };
             v.vr_hand_notify = false;
         },
            false },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.reason);
        auto saved_cue = c().cue;
        vr::VrEngineView view = loop().view;
        each.set(view);
        log.take();
        vr::show_notify_cue(c(), view, each.seen, now());
        EXPECT_EQ(log.take(), (std::vector<std::string> { fmt::format("[vr] 合図: 通知の合図は出しません（{}）", each.reason) }));
        EXPECT_FALSE(c().cue->state.hand_cue);
        EXPECT_FALSE(c().cue_card.palm_notice_hold);
        c().cue = saved_cue;
        loop().dashboard_open = false;
        c().small_window.shown = false;
        c().board.reset();
    }
    c().cue.reset();
    vr::VrEngineView view = loop().view;
    view.vr_front_cue = false;
    vr::show_notify_cue(c(), view, false, now());
    vr::show_notify_cue(c(), loop().view, false, now());
    EXPECT_TRUE(log.take().empty()) << "without a cue overlay nothing is said";
}

// Without hand notifications the cue is the short untimed card, the palm notice is not
// held back, and the HUD tells how to bring the palm menu back; a slide-away has nothing
// to send away.
TEST_F(HudCardsTest, UntimedHandCueWithoutHandNotifications)
{
    tick();
    vr::VrEngineView view = loop().view;
    view.vr_hand_notify = false;
    view.lang = Lang::En;
    vr::show_notify_cue(c(), view, false, now());
    EXPECT_EQ(log.count("[vr] 合図: 通知が来たので、目の前にロゴと撮り方「」を出します（手元の通知はオフ）"), 1U);
    ASSERT_TRUE(c().cue->state.hand_cue);
    EXPECT_FALSE(c().cue->state.hand_cue->timed);
    EXPECT_FALSE(vr::palm_notice_held(c(), now()));
    ASSERT_TRUE(c().hud_state.temporary);
    auto const label = capture_shortcut_label(view.hand_notify_button, Lang::En);
    ASSERT_TRUE(label);
    EXPECT_EQ(*c().hud_state.temporary, format_message(Lang::En, msg::palm_menu_binding_toggles, { *label }));
    EXPECT_EQ(c().hud_state.temporary_until, now() + 6'000);

    c().cue_card.palm_notice_hold = now() + 500;
    vr::slide_away_notify_cue(c(), "手のひらの小さいバッジ", now());
    EXPECT_FALSE(c().cue_card.palm_notice_hold);
    EXPECT_FALSE(c().cue->state.hand_cue->end) << "an untimed cue is not sent away";
    EXPECT_EQ(log.count("下へ滑らせて"), 0U);
}

// The guide's "done" step shows for 5 s of time in which it may show, then stays hidden
// until the guide changes; the card hides while recording and comes back after it.
TEST_F(HudCardsTest, GuideDoneShowsFiveSecondsAndTheCardHidesWhileRecording)
{
    ASSERT_TRUE(c().guide);
    auto const guide = *c().guide;
    vr::VrEngineView view;
    view.worn = true;
    view.guide = GuideCue { 1, true, GuideOsc::On, GuideStep::Done };
    std::int64_t at = 1'000;
    guide_step(view, at);
    EXPECT_TRUE(visible(guide));
    EXPECT_EQ(log.count("[vr] 鳥のナビ: できた！（右下に小さく）"), 1U);
    expect_place(guide_key, guide_compact, "compact");
    EXPECT_FLOAT_EQ(width_of(guide_key), 0.45F);

    // Two seconds, then the headset is off for a while: the count starts over.
    for (int i = 0; i < 4; ++i)
        guide_step(view, at += 500);
    view.worn = false;
    guide_step(view, at += 500);
    EXPECT_FALSE(visible(guide));
    view.worn = true;
    guide_step(view, at += 10'000);
    EXPECT_TRUE(visible(guide));
    auto const shown_at = at;
    for (at += 500; at < shown_at + 5'000; at += 500) {
        guide_step(view, at);
        EXPECT_TRUE(visible(guide)) << at - shown_at;
    }
    guide_step(view, at);
    EXPECT_FALSE(visible(guide)) << "5,000 ms of showing time";
    guide_step(view, at += 60'000);
    EXPECT_FALSE(visible(guide)) << "until the guide changes";

    view.guide = GuideCue { 0, true, GuideOsc::On, GuideStep::Shutter };
    guide_step(view, at += 100);
    EXPECT_TRUE(visible(guide));
    EXPECT_EQ(log.count("[vr] 鳥のナビ: ④ シャッター（正面に大きく）"), 1U);
    expect_place(guide_key, guide_wide, "wide");
    EXPECT_NEAR(width_of(guide_key), picture_width(guide_key) * 1.4F / 2688.0F, 1e-5);
    EXPECT_FLOAT_EQ(alpha_of(guide_key), 0.0F);
    guide_step(view, at += 125);
    EXPECT_NEAR(alpha_of(guide_key), 0.475F, 1e-5);

    view.capture_code = 4;
    guide_step(view, at += 100);
    EXPECT_FALSE(visible(guide)) << "recording";
    view.capture_code = 0;
    auto const drawn = uploads(guide);
    guide_step(view, at += 3'000);
    EXPECT_TRUE(visible(guide)) << "back after the recording";
    EXPECT_EQ(uploads(guide), drawn) << "the same picture";
    EXPECT_FLOAT_EQ(alpha_of(guide_key), 0.0F) << "fades in again";

    view.guide = GuideCue::none();
    guide_step(view, at += 100);
    EXPECT_FALSE(visible(guide));
}

// A guide card whose drawing gave no picture is drawn on the next tick, its content unchanged.
TEST_F(HudCardsTest, AGuideCardWhoseDrawingFailedIsDrawnOnTheNextTick)
{
    ASSERT_TRUE(c().guide);
    auto const guide = *c().guide;
    int refusals = 1;
    c().guide_card.draw = [&](vr::GuideCardCue cue, Lang lang, bool) -> std::optional<vr::PanelPicture> {
        if (refusals-- > 0)
            return std::nullopt;
        return vr::draw_guide_card(cue, lang, true, 0.0F, false);
    };
    vr::VrEngineView view;
    view.worn = true;
    view.guide = GuideCue { 1, true, GuideOsc::On, GuideStep::Shutter };
    guide_step(view, 1'000);
    EXPECT_FALSE(visible(guide)) << "no picture yet";
    EXPECT_EQ(uploads(guide), 0U);
    guide_step(view, 1'011);
    EXPECT_TRUE(visible(guide));
    EXPECT_EQ(uploads(guide), 1U);
    EXPECT_EQ(log.count("[vr] 鳥のナビ: ④ シャッター（右下に小さく）"), 1U);
    guide_step(view, 1'022);
    EXPECT_EQ(uploads(guide), 1U) << "drawn once";
}

// The camera wait and the recording come from the engine view: each start and end is
// logged once, and the recording badge replaces the wait.
TEST_F(HudCardsTest, CameraWaitAndRecordingAreLoggedAtTheirStartAndEnd)
{
    tick();
    vr::VrEngineView view = loop().view;
    loop().intake = {};
    auto step = [&](std::int64_t at) {
        vr::VrTick tick { c(), engine(), shared(), at, view };
        vr::update_cue_card(tick);
    };
    view.camera_wait = true;
    step(100);
    step(200);
    EXPECT_EQ(log.count("[vr] 合図: カメラを開くのを待っています"), 1U);
    EXPECT_TRUE(visible(c().cue->overlay));
    EXPECT_EQ(picture_width(cue_key), 400U);

    view.camera_wait = false;
    view.capture_code = 4;
    step(300);
    step(400);
    EXPECT_EQ(log.count("[vr] 合図: カメラの待ちの合図を消します"), 1U);
    EXPECT_EQ(log.count("[vr] 合図: 録画中の合図を出します（● REC 1・2・3）"), 1U);
    view.capture_code = 0;
    step(3'500);
    EXPECT_EQ(log.count("[vr] 合図: 録り終えたので合図を消します"), 1U);
    step(3'900);
    EXPECT_FALSE(visible(c().cue->overlay)) << "faded out";
}

// The engine view tells the cue whether a capture waits for the camera (1), asks for it
// (0) or neither (2).
TEST_F(HudCardsTest, ViewTellsTheCueWhetherTheCaptureWaitsForTheCamera)
{
    vr::VrEngineView view;
    auto const waiting = [&] {
        auto state = lock_state(engine());
        vr::fill_engine_view(view, *state, 0, 0);
        return vr::cue_wait_kind(view);
    };
    EXPECT_EQ(waiting(), 2);
    lock_state(engine())->capture = CaptureMachine(CaptureArmed { .target = {}, .auto_allowed = true, .open_prompt = false });
    EXPECT_EQ(waiting(), 2) << "armed without asking";
    lock_state(engine())->capture = CaptureMachine(CaptureArmed { .target = {}, .auto_allowed = true, .open_prompt = true });
    EXPECT_EQ(waiting(), 0);
    (void)lock_state(engine())->capture_flow.begin_camera_wait(CaptureTrigger::Vr, PromptSource::Vr, 0, 10'000);
    EXPECT_EQ(waiting(), 1);
}

// The slot's time text comes from the engine's current slot through the view: the NOW
// moment counts its window down to the second, an hourly slot in whole minutes rounded up,
// each in the player's language; no slot, no window end or a window that ended give none.
TEST_F(HudCardsTest, SlotTimeTextFollowsTheSlotKindInEachLanguage)
{
    constexpr std::uint64_t now = 1'800'000'000'000;
    struct Case {
        std::optional<SlotKind> kind; // none: no capture
        std::optional<std::uint64_t> left_ms;
        Lang lang;
        char const* text;
    };
    Case const cases[] = {
        { SlotKind::Now, 12 * 60'000 + 5'000, Lang::Ja, "カメラを開いてシャッター・のこり 12:05" },
        { SlotKind::Now, 59'999, Lang::En, "Open the camera, press the shutter · 0:59 left" },
        { SlotKind::Now, 4 * 60'000 + 30'000, Lang::Ko, "카메라를 열고 셔터 · 4:30 남음" },
        { SlotKind::Now, 60'000, Lang::ZhHant, "打開相機按快門 · 剩 1:00" },
        { SlotKind::Hourly, 14 * 60'000 + 30'000, Lang::Ja, "カメラを開いてシャッターで撮れます（あと 15 分）" },
        { SlotKind::Hourly, 1, Lang::En, "Open the camera and press the shutter (1 min left)" },
        { SlotKind::Hourly, 10 * 60'000, Lang::Ko, "카메라를 열고 셔터를 누르면 촬영돼요 (앞으로 10분)" },
        { SlotKind::Hourly, 10 * 60'000 + 1, Lang::ZhHant, "打開相機按快門就能拍（還有 11 分鐘）" },
        { SlotKind::Now, 0, Lang::En, "" },
        { SlotKind::Hourly, std::nullopt, Lang::En, "" },
        { std::nullopt, 60'000, Lang::En, "" },
    };
    for (Case const& each : cases) {
        SCOPED_TRACE(each.text);
        if (each.kind) {
            CaptureSlot slot;
            slot.day = "2027-01-15";
            slot.slot = *each.kind == SlotKind::Now ? "now" : "21";
            slot.kind = *each.kind;
            if (each.left_ms)
                slot.window_end = now + *each.left_ms;
            lock_state(engine())->capture = CaptureMachine(CaptureArmed { .target = slot, .auto_allowed = true, .open_prompt = false });
        } else {
            lock_state(engine())->capture = CaptureMachine(CaptureIdle {});
        }
        vr::VrEngineView view;
        vr::fill_engine_view(view, *lock_state(engine()), 0, now);
        view.lang = each.lang;
        EXPECT_EQ(view.has_slot, each.kind.has_value());
        EXPECT_EQ(vr::slot_time_text(view), each.text);
    }
}

// Without hand notifications the hand cue card shows the slot's time text (logged with
// the cue), drawn as the card picture of that text, and follows it as the time runs.
TEST_F(HudCardsTest, HandCueCardShowsTheSlotTimeText)
{
    tick();
    CaptureSlot slot;
    slot.day = "2027-01-15";
    slot.slot = "now";
    slot.kind = SlotKind::Now;
    slot.window_end = loop().view.server_now_ms + 130'000;
    lock_state(engine())->capture = CaptureMachine(CaptureArmed { .target = slot, .auto_allowed = true, .open_prompt = false });
    settings([](Settings& s) { s.vr_hand_notify = false; });
    tick();
    vr::VrEngineView const view = loop().view;
    std::string const text = format_message(view.lang, msg::shutter_clock_left, { std::string_view("2:10") });
    ASSERT_EQ(vr::slot_time_text(view), text);

    vr::show_notify_cue(c(), view, false, now());
    EXPECT_EQ(log.count(fmt::format("[vr] 合図: 通知が来たので、目の前にロゴと撮り方「{}」を出します（手元の通知はオフ）", text)), 1U);
    tick();
    ASSERT_TRUE(c().cue_card.drawn);
    EXPECT_EQ(c().cue_card.drawn->text, text);
    auto const card = vr::draw_hand_cue_card({ text, view.lang, c().cue_card.drawn->kind, c().cue_card.drawn->arg, false, view.wrist_place });
    auto const look_at_hand = vr::draw_hand_cue_card({ "", view.lang, c().cue_card.drawn->kind, c().cue_card.drawn->arg, false, view.wrist_place });
    ASSERT_TRUE(card && look_at_hand);
    auto const shown = fake.shown(cue_key);
    EXPECT_TRUE(shown.pixels == card->image.pixels) << "the card of the time text";
    EXPECT_FALSE(shown.pixels == look_at_hand->image.pixels);

    tick_after(1'000);
    ASSERT_TRUE(c().cue_card.drawn);
    EXPECT_EQ(c().cue_card.drawn->text, format_message(view.lang, msg::shutter_clock_left, { std::string_view("2:09") }));
}
