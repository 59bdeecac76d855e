// SPDX-License-Identifier: MIT
// The wrist card's tick inside the VR loop against the fake runtime, with scripted hand
// poses and the engine's manual clock: the dot of a notice while the wrist is down, the card
// once the palm is turned to the face, what the runtime is told (pictures, widths, the
// transform relative to the left hand, show and hide), a finger's press on the card's
// capture button, the laser, the hand binding, the phone feed's send results and the
// picture cache.
#include "app/engine/engine_state.h"
#include "app/vr/thread/vr_session.h"
#include "app/vr/tick/wrist_update.h"
#include "app/vr/vr_loop_fixture.h"
#include "app/vr/wrist/placement.h"
#include "core/message_ids.h"
#include "fakes/fake_feed_service.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

using namespace velmarin;
using namespace velmarin::testing;
using namespace velmarin::vr;

namespace {

// Each test sets the scene in the fake runtime (hand and controller poses), the engine state or
// the popup model, steps the manual clock through the VR loop, and then reads three places: the
// wrist state, the overlay calls the runtime recorded, and the log. The fixture keeps the left
// hand's pose itself, so it can turn the hand-relative transform the loop sent back into a plane
// in the room, and from there place a finger or a laser on a button. Edits to the engine between
// ticks are followed by a step of the status counter before the next tick. Panel actions a press
// asks for end in a recording hook instead of running, so a press is judged by what was asked for.
constexpr std::string_view key = vr::wrist_key;
// Device indices in the fake runtime. Index 0 is the headset, which one test sets idle, so the
// controllers start at 1.
constexpr std::uint32_t left_device = 1;
constexpr std::uint32_t right_device = 2;

// Row-major, as the fake's `set_device` takes it: element [r][c] lands at r * 4 + c, so the
// position of a pose is at indices 3, 7 and 11.
std::array<float, 12> flat(Pose34 const& pose)
{
    std::array<float, 12> out {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 4; ++c)
            out[r * 4 + c] = pose[r][c];
    return out;
}

// The inverse of `flat`, for a transform read back from the runtime's settings: m[7] becomes
// pose[1][3], the height.
Pose34 unflat(float const (&m)[12])
{
    Pose34 pose {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            pose[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = m[r * 4 + c];
    return pose;
}

// An item 0.3 m below and 0.3 m in front of the head (at 0, 1.6, 0), its face turned to the
// eye; or turned away from it.
Pose34 item_facing_head(bool facing)
{
    float const a = std::sqrt(0.5F);
    // The third column is the direction the face looks, here (0, a, a). From the item at (0, 1.3,
    // -0.3) to the head at (0, 1.6, 0) is (0, 0.3, 0.3), which has that same direction, so the
    // card looks straight at the eye.
    if (facing)
        return { { { 1, 0, 0, 0 }, { 0, a, a, 1.3F }, { 0, -a, a, -0.3F } } };
    return { { { -1, 0, 0, 0 }, { 0, a, -a, 1.3F }, { 0, a, a, -0.3F } } };
}

// The loop fixture with a left hand, a right controller and a recorder for panel actions. Every
// test starts with the hand down and the finger far off, so nothing is raised or pressed until the
// test moves something. The helpers that change the engine take its lock only for the change and
// let it go before a tick runs.
class WristUpdateTest : public ::testing::Test, public VrLoopFixture {
protected:
    LogCapture log;
    // The actions that reached the panel hook, in order. A press the wrist handles by itself, such
    // as the one on the review badge, leaves this empty.
    std::vector<PanelAction> ran;
    // The pose last given to the runtime for the left hand by `put_left_hand`. `item_plane`
    // multiplies by it, so a test that moved the left device by another way would get a plane in
    // the wrong place.
    Pose34 hand_pose {};

    WristUpdateTest()
    {
        // The hook takes the place of the real action, so a press on Capture records `CaptureNow`
        // here and no capture runs. It belongs to the current connection: a test that calls
        // `open()` and looks at `ran` has to install it again.
        c().wrist_links.hooks.run_panel_action = [this](VrConnection&, Engine&, VrShared&, PanelAction action, std::int64_t) {
            ran.push_back(action);
        };
        put_left_hand(false);
        finger_away();
        // The in-front cue holds a new card back for a second; it is off but where the hold
        // itself is tested.
        front_cue(false);
    }

    // The engine's lock is a temporary that ends with its statement, so the counter is stepped
    // after the setting is in place and the lock is free.
    void front_cue(bool on)
    {
        lock_state(engine())->settings.vr_front_cue = on;
        shared().status_counter.fetch_add(1);
    }

    // A clip staged in slot 2026-12-18/a with VRChat running, the left hand raised and held
    // until the wrist shows its item.
    void stage_clip_and_raise_the_hand()
    {
        {
            // The guard lives only in this inner block; it has to be gone before the ticks below
            // run, since they read the engine's state too.
            auto state = lock_state(engine());
            state->settings.token = "t";
            state->session.vrchat_running = true;
            CaptureSlot slot;
            slot.day = "2026-12-18";
            slot.slot = "a";
            state->capture = CaptureMachine(CaptureReady { slot, { {}, {}, std::nullopt, std::nullopt } });
        }
        shared().status_counter.fetch_add(1);
        put_left_hand(true);
        // Twenty ticks of 20 ms, well past the 200 ms for which the show conditions must hold
        // before a raised wrist shows its item.
        ticks_for(400);
    }

    // The left hand placed so that its palm badge sits at `item_facing_head`.
    void put_left_hand(bool facing)
    {
        // The runtime places an item at hand * relative, so the hand that puts the badge at a
        // wanted pose is that pose times the inverse of the relative one. The badge is the
        // reference for every item: a card with another relative transform sits elsewhere, which
        // is why `item_plane` asks the runtime instead of using this pose.
        auto const badge = wrist_item_transform(0, WristItemKind::Badge, false, std::nullopt, WristPlace::Palm);
        hand_pose = mat34_mul(item_facing_head(facing), mat34_invert_rigid(badge));
        auto const m = flat(hand_pose);
        fake.set_device(left_device, true, m.data(), 1, 1);
    }

    // The right controller far from the card.
    void finger_away()
    {
        // About 1 m from the item at (0, 1.3, -0.3): the offsets are 0.5, 0.3 and 0.8 m. No touch
        // can begin from there.
        auto const m = pose_at(0.5F, 1.0F, 0.5F);
        fake.set_device(right_device, true, m.data(), 1, 2);
    }

    // The plane of the item on the hand, from the hand-relative transform the runtime was
    // last given.
    Pose34 item_plane()
    {
        // Valid only while the item hangs on the hand. Once a finger is on the card it is placed
        // absolutely in the room, so tests take the plane before they move the finger in and keep
        // that copy for the whole press.
        auto const settings = fake.overlay_settings(std::string(key));
        EXPECT_TRUE(settings && settings->transform_type == 1) << "relative to the hand";
        return mat34_mul(hand_pose, unflat(settings->transform));
    }

    // The right controller placed so that its tip (1 cm ahead of it) is at (x, y, z) on
    // `plane`.
    void finger_at(Pose34 const& plane, float x, float y, float z)
    {
        // x and y are metres from the item's centre along its face and z is the distance in front
        // of it. The 1 cm between tip and controller is added along the room's z, after the point
        // has left the plane's coordinates, so the tilt of the card does not change it.
        auto const tip = transform_point(plane, { x, y, z });
        auto const m = pose_at(tip[0], tip[1], tip[2] + 0.01F);
        fake.set_device(right_device, true, m.data(), 1, 2);
    }

    // Rounds up to whole steps: 160 ms at 20 is 8 ticks, and 50 ms would be 3 ticks and move the
    // clock by 60. Tests near a time limit therefore use multiples of the step or a single
    // `tick_after`.
    void ticks_for(std::int64_t ms, std::int64_t step = 20)
    {
        for (std::int64_t t = 0; t < ms; t += step)
            tick_after(step);
    }

    // A "now" moment opened in the popup's panel state, with the engine signed in, VRChat
    // running and the slot armed, so that a capture is possible.
    void open_moment()
    {
        {
            // The prompt below is not enough by itself: the token, the running VRChat and the
            // armed slot are what make the card's Capture button live, and the press tests need an
            // enabled one.
            auto state = lock_state(engine());
            state->settings.token = "t";
            state->session.vrchat_running = true;
            CaptureSlot slot;
            slot.day = "2026-12-18";
            slot.slot = "now";
            state->capture = CaptureMachine(CaptureArmed { slot });
        }
        shared().status_counter.fetch_add(1);
        auto& panel = c().popup_model;
        // The prompt carries the current time, so a later call gives a notice with a new time,
        // which the test of the in-front cue uses as its next notice.
        panel.prompt = CaptureWindowPrompt { "いまだ", "撮ろう", 1, static_cast<std::uint64_t>(now()) };
        // Day and slot of the armed slot joined by a slash. The wrist's notice takes this text as
        // its slot key, so it has to name the same slot as the capture state above.
        panel.prompted_slot = "2026-12-18/now";
    }

    WristState& wrist() { return *c().wrist; }

    std::vector<std::string> wrist_calls(std::string const& name)
    {
        // The runtime's log has the overlay's handle right after the call's name. Searching for
        // both leaves out the same call made for another overlay, such as the panel or the cue.
        auto const handle = std::to_string(fake.overlay_handle(std::string(key)));
        std::vector<std::string> out;
        for (auto const& line : fake.calls_of(name + " " + handle))
            out.push_back(line);
        return out;
    }

    // A point of the picture on screen for the centre of a target of the item's plane.
    std::array<float, 2> pixel_of(ShapeZone const& target)
    {
        // Targets are in metres from the item's centre with y up, pointer events in pixels from
        // the picture's top left with y down. With a 576 x 468 picture on an item 0.12 m wide the
        // scale is 4800 pixels a metre, so a target centred at (0.02, -0.03) is at 96 + 288 = 384
        // across and 234 + 144 = 378 down.
        auto const w = static_cast<float>(wrist().picture_width);
        auto const h = static_cast<float>(wrist().picture_height);
        float const scale = w / wrist_item_size(wrist().kind, false).width;
        return { (target.x0 + target.x1) / 2 * scale + w / 2, h / 2 - (target.y0 + target.y1) / 2 * scale };
    }

    // The right hand's laser pressed and released on the target `code` of the picture.
    void laser_click(PanelActionCode code)
    {
        // Finds the target whether it is enabled or not, unlike `target_centre`. A press on a
        // disabled one shows up as a missing effect in the test.
        auto const found = std::ranges::find_if(
            wrist().touch_targets, [&](ShapeZone const& t) { return t.action.code() == static_cast<std::uint8_t>(code); });
        // A fatal failure leaves only this helper; the calling test goes on, so its own checks
        // after the click fail as well.
        ASSERT_NE(found, wrist().touch_targets.end()) << static_cast<int>(code);
        auto const at = pixel_of(*found);
        // Press and release go through separate ticks, as a player's would. The point is worked
        // out once before the press, so the release lands on the same pixel even if the first tick
        // changes the item.
        c().pointing.pending.push_back({ 1, { PointerEventKind::Down, false, wrist().overlay, at[0], at[1] } });
        tick_after(20);
        c().pointing.pending.push_back({ 1, { PointerEventKind::Up, true, wrist().overlay, at[0], at[1] } });
        tick_after(20);
    }

    // Gives the centre in the item's metres, ready for `finger_at`, and the whole action, so a
    // test can compare its arguments as well as its code. Disabled targets are passed over.
    PanelAction target_centre(PanelActionCode code, float& x, float& y)
    {
        for (auto const& target : wrist().touch_targets) {
            if (target.action.code() == static_cast<std::uint8_t>(code) && target.enabled == 1) {
                x = (target.x0 + target.x1) / 2;
                y = (target.y0 + target.y1) / 2;
                return target.action;
            }
        }
        // The function returns a value, so it cannot use a fatal assertion. On a miss it marks the
        // test failed, leaves x and y as the caller set them and returns the empty action.
        ADD_FAILURE() << "no target " << static_cast<int>(code);
        return PanelAction::none();
    }
};

}

// The small dot and the card share one overlay. The change between them is a new picture, width
// and transform, with no hide and show in between, and the call counts below hold the loop to
// that.
TEST_F(WristUpdateTest, ANoticeShowsTheDotWhileDownAndTheCardOnceThePalmFacesTheEye)
{
    ASSERT_TRUE(c().wrist);
    auto const handle = std::to_string(fake.overlay_handle(std::string(key)));
    open_moment();
    tick();
    EXPECT_EQ(wrist().kind, WristItemKind::Dot);
    EXPECT_EQ(fake.shown(std::string(key)).width, 64U);
    EXPECT_EQ(wrist_calls("ShowOverlay").size(), 1U);
    EXPECT_FLOAT_EQ(fake.overlay_settings(std::string(key))->width, 0.016F);
    auto const relative = wrist_calls("SetOverlayTransformTrackedDeviceRelative");
    ASSERT_EQ(relative.size(), 1U);
    EXPECT_EQ(relative[0].rfind("SetOverlayTransformTrackedDeviceRelative " + handle + " 1 ", 0), 0U) << "on the left hand";
    // Log counts match a part of a line. The text stops at the opening bracket because what
    // follows depends on the notice.
    EXPECT_EQ(log.count("[vr] 手首の札: 知らせ（"), 1U);

    put_left_hand(true);
    tick_after(20);
    // The palm is first seen raised by the tick above. 160 ms later the 200 ms are not over, so
    // the dot must still be there; the next 60 make 220 and the card may show.
    ticks_for(160);
    EXPECT_EQ(wrist().kind, WristItemKind::Dot) << "the show conditions hold for 200 ms first";
    ticks_for(60);
    EXPECT_EQ(wrist().kind, WristItemKind::Card);
    EXPECT_EQ(log.count("[vr] 手首の通知: 手のひらを顔に向けたので出します（"), 1U);
    auto const shown = fake.shown(std::string(key));
    EXPECT_EQ(shown.width, 576U);
    EXPECT_EQ(shown.height, 468U);
    EXPECT_FLOAT_EQ(fake.overlay_settings(std::string(key))->width, 0.12F);
    EXPECT_EQ(wrist_calls("ShowOverlay").size(), 1U) << "the overlay stays shown across the change";
    EXPECT_EQ(wrist_calls("SetOverlayTransformTrackedDeviceRelative").size(), 2U);
    EXPECT_TRUE(wrist_pointable(wrist()));

    // Nothing changes: nothing is drawn, uploaded or placed again.
    auto const drawn = c().wrist_links.pictures_drawn;
    // Taken once the card has settled. The ten idle ticks after it must leave the drawing count,
    // the uploads and the placements where they are; a rise means the loop redoes work each frame.
    auto const raws = wrist_calls("SetOverlayRaw").size();
    ticks_for(200);
    EXPECT_EQ(c().wrist_links.pictures_drawn, drawn);
    EXPECT_EQ(wrist_calls("SetOverlayRaw").size(), raws);
    EXPECT_EQ(wrist_calls("SetOverlayTransformTrackedDeviceRelative").size(), 2U);
}

TEST_F(WristUpdateTest, AFingerPressOnTheCaptureButtonStartsTheCaptureOnce)
{
    open_moment();
    put_left_hand(true);
    ticks_for(600);
    ASSERT_EQ(wrist().kind, WristItemKind::Card);
    float x = 0;
    float y = 0;
    auto const capture = target_centre(PanelActionCode::CaptureNow, x, y);
    // Taken before the finger comes near, while the card still follows the hand.
    auto const plane = item_plane();
    // In front of the button, still for a moment, then through the plane and back out.
    for (float z : { 0.03F, 0.03F, 0.03F, 0.03F, 0.03F, 0.03F, 0.03F, 0.03F, 0.03F, 0.02F, 0.01F, 0.004F, 0.002F, 0.002F, 0.03F }) {
        finger_at(plane, x, y, z);
        tick_after(20);
    }
    // The nine samples at 3 cm, 180 ms in all, let the finger be seen in front first. It then goes
    // in to 2 mm, stays one tick and leaves. That whole passage must count as one press, and not
    // as one for each tick near the plane.
    ASSERT_EQ(ran.size(), 1U);
    EXPECT_TRUE(actions_equal(ran[0], capture));
    EXPECT_EQ(log.count("[vr] 手首の札: 押しました CaptureNow"), 1U);
    EXPECT_FALSE(wrist_calls("SetOverlayTransformAbsolute").empty()) << "the card stays in the room while the finger is on it";
    EXPECT_FALSE(fake.calls_of("TriggerHapticVibrationAction").empty()) << "the press start is felt";

    // Pressing again within the guard does not capture again.
    finger_at(plane, x, y, 0.002F);
    tick_after(20);
    finger_at(plane, x, y, 0.03F);
    tick_after(20);
    EXPECT_EQ(ran.size(), 1U);
}

// The finger appears 8 mm from the plane without ever having been seen further out in front, then
// goes to 2 mm. Compare the accepted press, which starts at 3 cm: only the approach differs, and
// it decides that this one is refused with its line in the log.
TEST_F(WristUpdateTest, AFingerComingFromBehindIsRejected)
{
    open_moment();
    put_left_hand(true);
    ticks_for(600);
    float x = 0;
    float y = 0;
    (void)target_centre(PanelActionCode::CaptureNow, x, y);
    auto const plane = item_plane();
    for (float z : { 0.008F, 0.008F, 0.008F, 0.008F, 0.002F, 0.002F, 0.03F }) {
        finger_at(plane, x, y, z);
        tick_after(20);
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(log.count("[vr] 札: 押さなかった（裏・横から）"), 1U);
}

TEST_F(WristUpdateTest, ALaserReleasedOverAnotherButtonPressesNothing)
{
    open_moment();
    put_left_hand(true);
    ticks_for(600);
    ASSERT_EQ(wrist().kind, WristItemKind::Card);
    auto const overlay = wrist().overlay;
    std::vector<ShapeZone> enabled;
    // Only enabled targets are used. A press on a disabled one would also do nothing, and the test
    // would pass without showing that the release point matters.
    std::ranges::copy_if(wrist().touch_targets, std::back_inserter(enabled), [](ShapeZone const& t) { return t.enabled == 1; });
    ASSERT_GE(enabled.size(), 2U);
    auto const first = pixel_of(enabled[0]);
    auto const second = pixel_of(enabled[1]);
    using Kind = PointerEventKind;
    c().pointing.pending.push_back({ 1, { Kind::Down, false, overlay, first[0], first[1] } });
    tick_after(20);
    // The pressed action is kept between ticks and compared with the target under the release. It
    // is cleared by the release even when they differ, so a stray press cannot fire later.
    EXPECT_FALSE(wrist().laser_press.is_none());
    c().pointing.pending.push_back({ 1, { Kind::Up, true, overlay, second[0], second[1] } });
    tick_after(20);
    EXPECT_TRUE(wrist().laser_press.is_none());
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(log.count("押しました"), 0U);

    c().pointing.pending.push_back({ 1, { Kind::Down, false, overlay, first[0], first[1] } });
    tick_after(20);
    c().pointing.pending.push_back({ 1, { Kind::Up, true, overlay, first[0], first[1] } });
    tick_after(20);
    // The control for the case above: the same button pressed and released does count. Only the
    // log is read, since which enabled target comes first depends on the card's layout.
    EXPECT_EQ(log.count("[vr] 札: レーザーで押した"), 1U);
    EXPECT_EQ(log.count("[vr] 手首の札: 押しました"), 1U);
}

TEST_F(WristUpdateTest, AnUnusableHandPoseHidesTheItemAndAnotherHandIsBoundWithItsLine)
{
    open_moment();
    tick();
    ASSERT_EQ(wrist().kind, WristItemKind::Dot);
    EXPECT_EQ(log.count("[vr] 手首の札を"), 0U) << "the first binding is quiet";
    // A device without a valid pose. The item is hidden and the previous pose dropped, so the
    // hand's return is not measured against where it was before the gap.
    fake.set_device(left_device, false, nullptr, 1, 1);
    tick_after(20);
    EXPECT_EQ(wrist().kind, WristItemKind::None);
    EXPECT_EQ(wrist_calls("HideOverlay").size(), 1U);
    EXPECT_FALSE(wrist().prev_pose);

    put_left_hand(false);
    tick_after(20);
    EXPECT_EQ(wrist().kind, WristItemKind::Dot);
    lock_state(engine())->settings.vr_wrist_hand = "right";
    shared().status_counter.fetch_add(1);
    tick_after(20);
    EXPECT_EQ(log.count("[vr] 手首の札を右手に付けます"), 1U);
    // Hand 1 is the right one, held by device 2, which already has a valid pose from
    // `finger_away`. The change of hands therefore needs only one tick.
    EXPECT_EQ(wrist().hand, 1);
    auto const relative = wrist_calls("SetOverlayTransformTrackedDeviceRelative");
    ASSERT_FALSE(relative.empty());
    auto const handle = std::to_string(fake.overlay_handle(std::string(key)));
    EXPECT_EQ(relative.back().rfind("SetOverlayTransformTrackedDeviceRelative " + handle + " 2 ", 0), 0U) << "now on the right hand";
}

TEST_F(WristUpdateTest, OffTheHeadOrWithHandNotificationsOffNothingShows)
{
    open_moment();
    tick();
    ASSERT_EQ(wrist().kind, WristItemKind::Dot);
    lock_state(engine())->settings.vr_hand_notify = false;
    shared().status_counter.fetch_add(1);
    tick_after(20);
    EXPECT_EQ(wrist().kind, WristItemKind::None);
    // The loop also publishes the setting for other threads to read, so it has to follow the
    // engine in the same tick that hides the item.
    EXPECT_FALSE(shared().hand_notify_on.load());
    EXPECT_EQ(wrist_calls("HideOverlay").size(), 1U);

    lock_state(engine())->settings.vr_hand_notify = true;
    shared().status_counter.fetch_add(1);
    tick_after(20);
    EXPECT_EQ(wrist().kind, WristItemKind::Dot);
    fake.set_device(0, true, nullptr, 0, 0); // idle headset
    // 26 ticks of 100 ms. The test asks only that the item is gone by then and does not fix the
    // moment at which an idle headset counts as taken off.
    ticks_for(2'600, 100);
    EXPECT_EQ(wrist().kind, WristItemKind::None);
}

TEST_F(WristUpdateTest, ThePhoneFeedsSendResultsReachThePanelStateAndTheLog)
{
    auto& links = c().wrist_links;
    links.feed = make_phone_feed();
    // 1 is a send that worked and 0 one that failed. Both are taken in a single tick and neither
    // hides the other: the first leaves the Sent badge, the second the failure notice.
    lock_feed_state(*links.feed)->send_results = { 1, 0 };
    tick();
    EXPECT_EQ(log.count("[vr] 手首の札: 送りました"), 1U);
    EXPECT_EQ(log.count("[vr] 手首の札: 送れませんでした"), 1U);
    EXPECT_EQ(c().popup_model.badge, PanelBadge::Sent);
    ASSERT_TRUE(c().popup_model.notice);
    EXPECT_EQ(wrist_notice_sources(c().popup_model, links.called_up).failure, CaptureFailure::send_network());
    EXPECT_TRUE(lock_feed_state(*links.feed)->send_results.empty()) << "taken once";
    tick_after(20);
    EXPECT_EQ(log.count("[vr] 手首の札: 送りました"), 1U);
}

// Each field gets a value of its own, so two sources mixed up in the conversion would show as a
// wrong number.
TEST(WristNoticeSources, ThePanelStatesFieldsBecomeTheCandidates)
{
    PanelState panel;
    panel.recording_since = 5;
    panel.trial_card_since = 6;
    // Kind 0 carries a reason number, here 4, which reaches the wrist as that reason. The kinds 1
    // to 3 in the table below each have a fixed failure, and a text notice keeps its own words.
    panel.notice = PanelNotice::fixed(0, 4);
    panel.notice_since = 7;
    panel.card_send = CardSendState { CardSendState::Counted { 3 } };
    panel.card_send_since = 8;
    // A Captured badge must not be read as a sent clip, hence the flag 0 below, while its end time
    // is still passed on.
    panel.badge = PanelBadge::Captured;
    panel.badge_until = 20'009;
    panel.prompt = CaptureWindowPrompt { "t", "b", 2, 10 };
    panel.prompted_slot = "day/slot";
    auto const s = wrist_notice_sources(panel, CalledUpCard { 11, false, false });
    EXPECT_EQ(s.recording_since, 5U);
    EXPECT_EQ(s.try_card_at, 6U);
    EXPECT_EQ(s.failure, CaptureFailure::reason(4));
    EXPECT_EQ(s.send_row, SendTargetRow::previous_same(3));
    EXPECT_EQ(s.sent_flag, 0);
    EXPECT_EQ(s.sent_until, 20'009U);
    EXPECT_EQ(s.capture.kind, CaptureNotice::Kind::SlotAlert);
    EXPECT_EQ(s.capture.slot_key, "day/slot");
    EXPECT_EQ(s.capture.type, 2);
    EXPECT_EQ(s.capture.time, 10U);
    EXPECT_EQ(s.called_up_since, 11U);

    struct Case {
        PanelNotice notice;
        CaptureFailure failure;
    };
    for (auto const& [notice, failure] : std::vector<Case> { { PanelNotice::fixed(1), CaptureFailure::send_network() },
             { PanelNotice::fixed(2), CaptureFailure::past_deadline() }, { PanelNotice::fixed(3), CaptureFailure::recording_failed() },
             { PanelNotice::text("x"), CaptureFailure::worded("x") } }) {
        panel.notice = notice;
        EXPECT_EQ(wrist_notice_sources(panel, {}).failure, failure);
    }
    // The prompt alone decides the kind of capture notice; the other fields stay as they were, so
    // only the variant can cause the change.
    panel.prompt = PostClipPrompt { 3 };
    EXPECT_EQ(wrist_notice_sources(panel, {}).capture.kind, CaptureNotice::Kind::AwaitingReview);
    panel.prompt = CameraWaitPrompt { 3 };
    EXPECT_EQ(wrist_notice_sources(panel, {}).capture.kind, CaptureNotice::Kind::ShutterWait);
}

TEST_F(WristUpdateTest, ABadgeShownAgainComesFromTheCacheAndOnlyNewPicturesAreDumped)
{
    auto const dumps = dir / "dumps";
    std::filesystem::create_directories(dumps);
    c().wrist_links.dump_dir = [dumps] { return std::optional<std::filesystem::path>(dumps); };
    stage_clip_and_raise_the_hand();
    ASSERT_EQ(wrist().kind, WristItemKind::Badge) << "a staged clip without a notice: the review badge";
    EXPECT_EQ(wrist().badge, BadgeVariant::Review);
    EXPECT_FLOAT_EQ(fake.overlay_settings(std::string(key))->width, 0.054F);
    // The baseline with the badge drawn once. The card adds one to it, and the return to the badge
    // must add nothing.
    auto const drawn = c().wrist_links.pictures_drawn;

    // A change to the popup model reaches the wrist at the next tick without a step of the status
    // counter. The hand has been up for 400 ms, so the card needs no further wait.
    c().popup_model.trial_card_since = static_cast<std::uint64_t>(now());
    tick_after(20);
    ASSERT_EQ(wrist().kind, WristItemKind::Card);
    EXPECT_EQ(c().wrist_links.pictures_drawn, drawn + 1);

    c().popup_model.trial_card_since.reset();
    auto const raws = wrist_calls("SetOverlayRaw").size();
    tick_after(20);
    ASSERT_EQ(wrist().kind, WristItemKind::Badge);
    EXPECT_EQ(c().wrist_links.pictures_drawn, drawn + 1) << "the badge comes from the cache";
    EXPECT_EQ(wrist_calls("SetOverlayRaw").size(), raws + 1) << "and is uploaded again";
    EXPECT_EQ(fake.shown(std::string(key)).width, 256U);

    // The pictures are written in the background; the directory may be listed only after the
    // writers are done.
    c().wrist_links.dump_writers.wait();
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dumps))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no set order. Sorted, the badge's file comes before the card's, in
    // the order in which they were dumped.
    std::ranges::sort(names);
    ASSERT_EQ(names.size(), 2U) << "the badge and the card, each once";
    EXPECT_TRUE(names[0].starts_with("wrist-") && names[0].ends_with("-pill.png")) << names[0];
    EXPECT_TRUE(names[1].ends_with("-card.png")) << names[1];
}

TEST_F(WristUpdateTest, ThePressedReviewBadgePutsTheStagedClipUpForReview)
{
    stage_clip_and_raise_the_hand();
    ASSERT_EQ(wrist().kind, WristItemKind::Badge);
    // The staged slot marked as put aside by the player. Pressing the badge has to undo that as
    // well as set the prompt.
    c().popup_model.snoozed_slot = "2026-12-18/a";
    auto const overlay = wrist().overlay;
    float const u = static_cast<float>(wrist().picture_width) / 2;
    float const v = static_cast<float>(wrist().picture_height) / 2;
    c().pointing.pending.push_back({ 0, { PointerEventKind::Down, false, overlay, u, v } });
    tick_after(20);
    c().pointing.pending.push_back({ 0, { PointerEventKind::Up, true, overlay, u, v } });
    tick_after(20);
    EXPECT_EQ(log.count("[vr] 手首の通知: 小さいバッジ（確認）を押しました → 確認を出します"), 1U);
    auto const& panel = c().popup_model;
    ASSERT_TRUE(panel.prompt);
    EXPECT_TRUE(std::holds_alternative<PostClipPrompt>(*panel.prompt));
    EXPECT_FALSE(panel.snoozed_slot) << "the slot put aside is taken back";
    // The wrist opens the review itself by changing the popup model, so no panel action is asked
    // for.
    EXPECT_TRUE(ran.empty());
}

// Another program's overlays that keep the card back while the wrist is raised: its
// keyboard on the wrist hand (the player types), or its board between the eye and the card.
TEST_F(WristUpdateTest, AnotherProgramsKeyboardOrBoardKeepsTheCardBack)
{
    struct Case {
        char const* key;
        // The device the overlay hangs on: 1 is the wrist hand, -1 stands for a place in the room.
        // The meaning of `at` follows from it: an offset from the hand in the first case, a room
        // position in the second.
        std::int32_t device;
        std::array<float, 3> at;
        char const* reason;
    };
    float const a = std::sqrt(0.5F);
    for (auto const& [overlay_key, device, at, reason] : std::vector<Case> {
             { "cantalkvox.keyboard", 1, { 0, 0, 0 }, "（CanTalkVox で打っている最中）" },
             { "cantalkvox.desktop-overlay", -1, { 0, 1.45F, -0.15F }, "（CanTalkVox の板と重なる）" },
         }) {
        SCOPED_TRACE(overlay_key);
        // A new connection for each case, so the wrist begins without the state the previous one
        // left.
        open();
        c().wrist_links.hooks.run_panel_action = [this](VrConnection&, Engine&, VrShared&, PanelAction action, std::int64_t) {
            ran.push_back(action);
        };
        std::string const full = std::string(cantalkvox_key_prefix) + overlay_key;
        (void)fake.add_foreign_overlay(full, "CanTalkVox");
        // Tilted like the raised card. The board's place (0, 1.45, -0.15) is exactly halfway
        // between the head at (0, 1.6, 0) and the item at (0, 1.3, -0.3), so it covers the line of
        // sight.
        float const transform[12] { 1, 0, 0, at[0], 0, a, a, at[1], 0, -a, a, at[2] };
        fake.place_overlay(full, true, 0.4F, 400, 300, device, transform);
        open_moment();
        put_left_hand(true);
        finger_away();
        ticks_for(600);
        // 600 ms is three times the usual hold, so a dot here is due to the other overlay and not
        // to the show conditions still running.
        EXPECT_EQ(wrist().kind, WristItemKind::Dot);
        EXPECT_EQ(log.count(reason), 1U);
        // The runtime outlives the connection; left in place, this overlay would still hold the
        // card back in the next case.
        fake.remove_overlay(full);
    }
}

TEST_F(WristUpdateTest, HidingThePalmMenuFromTheCardAsksFirstThenTurnsItOffWithItsBanner)
{
    // The banner says how to bring the menu back: by the palm menu's own binding when it has
    // one, else (with a spatial panel toggled by the right stick tilted up) by that stick.
    struct Case {
        char const* palm_button;
        bool by_binding;
    };
    for (auto const& [palm_button, by_binding] : std::vector<Case> { { "right.none.double", false }, { "left.b.double", true } }) {
        SCOPED_TRACE(palm_button);
        open();
        // The case before ended with this setting off, and the engine keeps it across `open()`.
        lock_state(engine())->settings.vr_hand_notify = true;
        lock_state(engine())->settings.vr_palm_button = palm_button;
        open_moment();
        put_left_hand(true);
        ticks_for(600);
        ASSERT_EQ(wrist().kind, WristItemKind::Card);
        laser_click(PanelActionCode::HandOffAsk);
        tick_after(20);
        ASSERT_TRUE(wrist().palm_question_at) << "the question's card shows first";
        // Its buttons take presses 300 ms after it showed.
        ticks_for(300);
        laser_click(PanelActionCode::HandOffYes);
        EXPECT_EQ(wrist().kind, WristItemKind::None);
        EXPECT_FALSE(lock_state(engine())->settings.vr_hand_notify);
        // The answer has to reach the settings file too, or the menu would be back at the next
        // start.
        EXPECT_EQ(nlohmann::json::parse(read_text(engine_fixture.settings_path()))["vr_hand_notify"], false);
        auto const& banner = c().wrist_links.hint_banner;
        ASSERT_TRUE(banner);
        auto const& status = c().status;
        // The label exists just when the palm menu has a usable binding: "left.b.double" gives
        // one, "right.none.double" does not. The banner's text is chosen by it.
        ASSERT_EQ(status.palm_button_label.has_value(), by_binding);
        if (by_binding) {
            std::array<std::string, 1> const label { *status.palm_button_label };
            EXPECT_EQ(banner->text, format_message(status.lang, msg::palm_hidden_binding, label));
        } else {
            EXPECT_EQ(banner->text, message_text(status.lang, msg::palm_hidden_right_stick));
        }
        // The release tick inside `laser_click` was the last to move the clock, so `now()` is
        // still the moment the answer was given.
        EXPECT_EQ(banner->until, static_cast<std::uint64_t>(now()) + 8'000);
        tick_after(20);
        EXPECT_EQ(wrist().kind, WristItemKind::None) << "hand notifications stay off";
    }
    // Counted after the loop: one line from each of the two cases.
    EXPECT_EQ(log.count("[vr] 手首の通知: ［オフ］を押しました → 通知の上で確かめます"), 2U);
    EXPECT_EQ(log.count("[vr] 手首の通知: オフにしました（手元から）"), 2U);
}

TEST_F(WristUpdateTest, TheFirstNewNoticeShowsTheFirstHintOnceAndStoresOneFewer)
{
    open_moment();
    tick();
    auto const& banner = c().wrist_links.hint_banner;
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, message_text(c().status.lang, msg::palm_left_to_face));
    EXPECT_EQ(banner->until, static_cast<std::uint64_t>(now()) + 6'000);
    // The remaining count goes down in memory and in the stored file together, so a restart does
    // not show the hint again for the same count.
    EXPECT_EQ(lock_state(engine())->settings.vr_wrist_hint, 2);
    EXPECT_EQ(nlohmann::json::parse(read_text(engine_fixture.settings_path()))["vr_wrist_hint"], 2);
    tick_after(20);
    EXPECT_EQ(log.count("初めのヒントを出しました"), 1U) << "the same notice vibrates and hints once";
}

TEST_F(WristUpdateTest, TheTestSequenceReplacesTheNoticesEightSecondsAStep)
{
    auto& w = wrist();
    // The first and third steps show a card of their own number. The middle one has no card, and
    // its flag adds the update line to the badge.
    w.test_steps = { TestStep { 1 }, TestStep { test_step_no_card, true }, TestStep { 2 } };
    w.test_clock.state = TestClock::State::Waiting;
    c().popup_model.trial_card_since = 1; // a real notice, left aside while the sequence runs
    put_left_hand(true);
    tick();
    // The sequence waits until a tick sees it, so its eight seconds count from this time and not
    // from the setup above.
    auto const start = now();
    ticks_for(400);
    EXPECT_EQ(log.count("[vr] 試験用: 手首の札の 1 段目（"), 1U);
    EXPECT_EQ(w.kind, WristItemKind::Card);
    // One tick to exactly 7,999 ms after the start: 400 have passed, so the clock moves by 7,599.
    // The next tick adds the last millisecond, which pins the change of step to 8,000.
    tick_after(start + 7'999 - now());
    EXPECT_EQ(log.count("[vr] 試験用: 手首の札の 2 段目（"), 0U);

    tick_after(1);
    EXPECT_EQ(log.count("[vr] 試験用: 手首の札の 2 段目（更新の 1 行）"), 1U);
    EXPECT_EQ(w.kind, WristItemKind::Badge) << "no notice: the badge with the update line";
    EXPECT_EQ(fake.shown(std::string(key)).height, 170U) << "tall with the test version's line";

    tick_after(8'000);
    EXPECT_EQ(log.count("[vr] 試験用: 手首の札の 3 段目（"), 1U);
    EXPECT_EQ(w.kind, WristItemKind::Card);
    tick_after(8'000);
    // After the third step the sequence starts over, so the first step's line is there twice.
    EXPECT_EQ(log.count("[vr] 試験用: 手首の札の 1 段目（"), 2U);
}

TEST_F(WristUpdateTest, APickRequestFillsTheSendRowFromTheFeedAndTheCardSendsToThePreviousGroup)
{
    FakeService service;
    FakeFeedService world { service };
    {
        auto state = lock_state(engine());
        state->settings.server_url = service.base_url();
        state->settings.token = "device-token";
    }
    // The request to choose on the wrist is left in the shared state under its lock; the next tick
    // takes it up and starts the send row.
    shared().main.lock()->wrist_send_requested = true;
    put_left_hand(true);
    tick();
    EXPECT_EQ(log.count("[vr] 手首の札: 送り先を選びます（撮り終えた）"), 1U);
    auto const& links = c().wrist_links;
    ASSERT_TRUE(c().popup_model.card_send);
    EXPECT_EQ(wrist_notice_sources(c().popup_model, links.called_up).send_row, SendTargetRow::loading());
    ticks_for(100);
    EXPECT_EQ(log.count("送り先のボタン"), 0U) << "the row waits for the feed";

    // The fixture's tasks run only when told to. Until this call the feed's request has not gone
    // out, which is how the test can see the row still loading.
    engine_fixture.tasks->run_pending();
    ticks_for(500);
    EXPECT_EQ(log.count("[vr] 手首の札: 送り先のボタン 前回の 1 か所"), 1U);
    EXPECT_EQ(wrist_notice_sources(c().popup_model, links.called_up).send_row, SendTargetRow::previous_one("Alpha"));
    ASSERT_EQ(wrist().kind, WristItemKind::Card);

    laser_click(PanelActionCode::SendPrevious);
    EXPECT_EQ(log.count("[vr] 手首の札: 前回の送り先に送ります（1 か所）"), 1U);
    // The send is a task as well. It runs here, and the tick after it picks up the result and sets
    // the badge.
    engine_fixture.tasks->run_pending();
    tick_after(20);
    EXPECT_EQ(log.count("[vr] 手首の札: 送りました"), 1U);
    EXPECT_EQ(c().popup_model.badge, PanelBadge::Sent);
    auto const requests = service.requests();
    auto const share = std::ranges::find_if(requests, [](FakeRequest const& r) { return r.method == "PUT" && r.target == "/api/clips/shares"; });
    ASSERT_NE(share, requests.end());
    // The row showed the group's name, "Alpha"; the request has to carry its id.
    EXPECT_EQ(nlohmann::json::parse(share->body)["targets"], nlohmann::json::array({ "g1" }));
}

// The in-front cue is seen first: a card that comes while the cue holds the palm notice back
// waits as the dot until the hold ends, then shows and sends the cue away; a hold the cue
// dropped early lets the card show at once.
TEST_F(WristUpdateTest, ACardWaitsAsTheDotWhileTheInFrontCueHoldsThePalmNoticeBack)
{
    ASSERT_TRUE(c().cue);
    front_cue(true);
    // Parts of log lines, cut where the notice's own wording begins or ends, so they match
    // whichever notice it is.
    std::string_view const cue_shown = "[vr] 合図: 通知が来たので、目の前にロゴと「";
    std::string_view const held = "[vr] 手首の通知: 点（目の前の合図を先に見せる）";
    std::string_view const slid = "の大きい通知が出たので、通知の合図を下へ滑らせて消します（0.3 秒）";
    put_left_hand(true);
    // The palm is up for 300 ms before the moment opens. The 200 ms condition is met by then, and
    // only the cue can delay the card.
    ticks_for(300);
    open_moment();
    tick_after(20);
    ASSERT_EQ(log.count(cue_shown), 1U);
    EXPECT_TRUE(c().wrist_links.cue_first.set);
    // 900 ms after the cue's tick the one-second hold is still on; the 200 ms further down bring
    // it to 1,100 and the card may show.
    ticks_for(900);
    EXPECT_EQ(wrist().kind, WristItemKind::Dot);
    EXPECT_EQ(log.count(held), 1U);
    EXPECT_EQ(log.count(slid), 0U);
    ticks_for(200);
    EXPECT_EQ(wrist().kind, WristItemKind::Card);
    EXPECT_FALSE(c().wrist_links.cue_first.set);
    EXPECT_EQ(log.count(slid), 1U);

    // The next notice comes while the wrist is down; the cue stops running (its hold
    // dropped) before the hold's end.
    put_left_hand(false);
    ticks_for(600);
    ASSERT_NE(wrist().kind, WristItemKind::Card);
    open_moment();
    tick_after(20);
    ASSERT_EQ(log.count(cue_shown), 2U);
    put_left_hand(true);
    // Longer than the 200 ms a raised palm needs, shorter than the cue's second, so the dot can
    // only be the cue's doing.
    ticks_for(300);
    EXPECT_EQ(wrist().kind, WristItemKind::Dot) << "raised, but the cue is seen first";
    // Ends the hold on the cue's side while most of its time is left. The wrist must notice at the
    // next tick instead of waiting for the end it noted earlier.
    c().cue_card.palm_notice_hold.reset();
    tick_after(20);
    EXPECT_EQ(wrist().kind, WristItemKind::Card);
    EXPECT_FALSE(c().wrist_links.cue_first.set);
}

// The controller's palm card is the wrist's called-up card: opening it shows the card at
// the next tick (hand notifications off), closing it ends the card, and a card ended on the
// wrist (its OK) closes the palm card.
TEST_F(WristUpdateTest, ThePalmCardOfTheControllerIsTheCalledUpCard)
{
    {
        auto state = lock_state(engine());
        state->settings.vr_hand_notify = false;
    }
    shared().status_counter.fetch_add(1);
    put_left_hand(true);
    ticks_for(300);
    ASSERT_EQ(wrist().kind, WristItemKind::None);
    auto& palm = c().shortcut_state;
    // Opens the palm card through the state the controller's shortcut uses; both the flag and the
    // time of opening are set before the tick.
    auto const open_palm_card = [&] {
        palm.palm_card_open = true;
        palm.palm_card_opened_at = now();
        tick_after(20);
    };
    open_palm_card();
    EXPECT_TRUE(c().wrist_links.called_up.since);
    EXPECT_EQ(wrist().kind, WristItemKind::Card) << "shown at once";

    palm.palm_card_open = false;
    tick_after(20);
    EXPECT_FALSE(c().wrist_links.called_up.since);
    EXPECT_EQ(wrist().kind, WristItemKind::None) << "hand notifications are off";

    open_palm_card();
    ticks_for(400);
    ASSERT_EQ(wrist().kind, WristItemKind::Card);
    laser_click(PanelActionCode::CardOk);
    // The click ends the call on the wrist's side first. The palm card's own flag follows at the
    // next tick, so the two are checked on either side of it.
    EXPECT_FALSE(c().wrist_links.called_up.since);
    tick_after(20);
    EXPECT_FALSE(palm.palm_card_open);
    EXPECT_EQ(log.count("[vr] 手のひらのカード: カードのボタンで呼び出しを終えます"), 1U);
}

// What the wrist reads of the engine, through the loop's view: the update ready to install,
// the softened prompts after the day's first posted clip, the capture window's end, the next
// slot's start; none of them once the engine no longer holds them.
TEST_F(WristUpdateTest, TheWristsStatusFollowsTheEnginesUpdateQuietModeAndWindowTimes)
{
    open_moment();
    // Fixed times that the status has to hand on unchanged; they are not related to the fixture's
    // clock.
    constexpr std::uint64_t window_end = 1'800'000'600'000;
    constexpr std::uint64_t next_start = 1'800'003'600'000;
    {
        auto state = lock_state(engine());
        state->update.state = "ready";
        state->update.version = "0.4.2";
        // Quiet needs both this setting and a clip already posted that day, given below as slot
        // "a". The armed slot is another one, so its notice comes, only softened.
        state->settings.after_first_clip = "soften";
        Moment moment;
        moment.day = "2026-12-18";
        moment.posted_slots = { "a" };
        moment.next_start = next_start;
        state->moment = moment;
        CaptureSlot slot;
        slot.day = "2026-12-18";
        slot.slot = "now";
        slot.window_end = window_end;
        state->capture = CaptureMachine(CaptureArmed { slot });
    }
    shared().status_counter.fetch_add(1);
    tick_after(20);
    // A reference to the loop's view, so the checks after the second change read the new values.
    auto const& status = c().status;
    EXPECT_EQ(status.update_version, std::optional<std::string>("0.4.2"));
    EXPECT_TRUE(status.quiet);
    EXPECT_EQ(status.window_until, std::optional(window_end));
    EXPECT_EQ(status.next_start, std::optional(next_start));
    EXPECT_EQ(log.count("[vr] 手首の札: 知らせ（"), 0U) << "a quiet notice logs nothing";

    {
        auto state = lock_state(engine());
        // The version text stays in the engine; only the state leaves "ready". The status must go
        // by the state and offer no version.
        state->update.state = "installing";
        state->settings.after_first_clip = "same";
        state->moment.reset();
        state->capture = CaptureMachine();
    }
    shared().status_counter.fetch_add(1);
    tick_after(20);
    EXPECT_FALSE(status.update_version);
    EXPECT_FALSE(status.quiet);
    EXPECT_FALSE(status.window_until);
    EXPECT_FALSE(status.next_start);
}

// The guide's cue as the wrist reads it: the OSC steps become the guide's notice with the
// OSC verdict; no cue, or a cue of another step, gives none.
TEST(WristGuideWord, TheGuidesOscStepsBecomeTheGuideNotice)
{
    struct Case {
        GuideCue cue;
        std::optional<GuideBytes> notice;
    };
    // The expected bytes follow the cue: the first its step (1 check, 2 OSC, 3 camera), the second
    // the OSC verdict (On 0, Off 1, Unknown 2), the third the cue's flag. The unknown verdict with
    // the flag set at the check step thus gives 1, 2, 1.
    std::array const cases {
        Case { GuideCue::none(), std::nullopt },
        Case { { 0, true, GuideOsc::Unknown, GuideStep::OscCheck }, GuideBytes { 1, 2, 1 } },
        Case { { 0, false, GuideOsc::Off, GuideStep::Osc }, GuideBytes { 2, 1, 0 } },
        Case { { 1, true, GuideOsc::On, GuideStep::Camera }, GuideBytes { 3, 0, 1 } },
        Case { { 1, true, GuideOsc::On, GuideStep::Shutter }, std::nullopt },
    };
    for (auto const& one : cases) {
        VrStatusView view;
        view.guide = wrist_guide_word(one.cue);
        // No other source is given, so a guide notice can come only from the word in the view.
        auto const notice = choose_wrist_notice({}, view, 0);
        SCOPED_TRACE(static_cast<int>(one.cue.step));
        if (!one.notice) {
            // Another kind of notice would be fine here; what must not come is the guide's.
            EXPECT_TRUE(!notice || notice->kind != NoticeKind::GuideBird);
            continue;
        }
        ASSERT_TRUE(notice && notice->kind == NoticeKind::GuideBird);
        EXPECT_EQ(std::get<GuideBytes>(notice->payload), *one.notice);
    }
}
