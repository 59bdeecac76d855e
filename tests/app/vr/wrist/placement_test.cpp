// SPDX-License-Identifier: MIT
#include "app/vr/wrist/placement.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmarin::vr {
namespace {

using velmarin::testing::LogCapture;

// Follows a wrist item from where it sits to whether and how it appears. Poses place the item
// relative to the hand and clear of another program's wrist band, then head and item poses become
// angles and distances. Those measures drive a timed show and hide state machine, whose result
// feeds the choice between card, badge, dot and nothing. State kept in the wrist object carries
// timers and the last logged line from call to call, so the order of calls within a test matters.
// Hand speed sampling is checked at the end.
Pose34 at(float x, float y, float z) { return { { { 1, 0, 0, x }, { 0, 1, 0, y }, { 0, 0, 1, z } } }; }

// Compares the twelve numbers one by one with a small tolerance, because the expected values are
// float products that may round differently from the code's own.
void expect_pose(Pose34 const& a, Pose34 const& b)
{
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_NEAR(a[r][c], b[r][c], 1e-6) << "row " << r << " column " << c;
        }
    }
}

TEST(WristPlacement, HandRelativeTransforms)
{
    expect_pose(wrist_item_transform(0, WristItemKind::Card, true, std::nullopt, WristPlace::Palm),
        { { { 0, 0, 1, 0.065F }, { -1, 0, 0, 0 }, { 0, -1, 0, -0.03F } } });
    // The right hand has the sideways offset and the turned axes negated, while the 3 cm along z
    // stays the same for both hands.
    expect_pose(wrist_item_transform(1, WristItemKind::Dot, false, std::nullopt, WristPlace::Palm),
        { { { 0, 0, -1, -0.065F }, { 1, 0, 0, 0 }, { 0, -1, 0, -0.03F } } });
    // The place starts at (0, 0.045, 0.085) and the card slides 2.8 cm along its own up axis, the
    // second column. That gives x = -0.0229 and y = 0.045 + 0.0161 = 0.0611, and z does not change
    // because the up axis has no z part.
    expect_pose(wrist_item_transform(0, WristItemKind::Card, true, std::nullopt, WristPlace::Wrist),
        { { { 0, -0.81915206F, 0.57357645F, -0.81915206F * 0.028F }, { 0, 0.57357645F, 0.81915206F, 0.045F + 0.57357645F * 0.028F },
            { -1, 0, 0, 0.085F } } });
    Pose34 const arm = wrist_item_transform(1, WristItemKind::Badge, false, std::nullopt, WristPlace::Arm);
    // The comparison is exact, and the literal is one float step above 0.175F. A change in how the
    // offset is added up can fail here even when the place looks the same.
    EXPECT_EQ(arm[2][3], 0.17500001F);
    EXPECT_FLOAT_EQ(arm[1][3], 0.04F);
    EXPECT_FLOAT_EQ(arm[0][1], 0.81915206F) << "the right hand mirrors the left";
}

TEST(WristPlacement, TheBandOnTheSameWrist)
{
    // A band on the back of the wrist, 8 cm wide and 3 cm tall, where the wrist items sit.
    WristBand const band { { { { 0, -0.81915206F, 0.57357645F, 0 }, { 0, 0.57357645F, 0.81915206F, 0.045F }, { -1, 0, 0, 0.085F } } },
        0.03F, 0.08F };
    LogCapture log;
    WristState wrist;

    ItemSize const badge = wrist_item_size(WristItemKind::Badge, false);
    Pose34 const over = wrist_item_transform(0, WristItemKind::Badge, false, band, WristPlace::Wrist);
    Pose34 offset = at(0, 0, 0);
    // The two centres are half the badge height plus half the band height apart, with a 2 cm gap
    // between the edges. With a 3 cm band that is badge.height / 2 + 0.015 + 0.02.
    offset[1][3] = badge.height / 2 + 0.03F / 2 + 0.02F;
    // The offset is multiplied on the right, so it runs along the band's own up axis and the badge
    // takes over the band's tilt. Swapping the factors would shift it along the hand's axes
    // instead.
    expect_pose(over, mat34_mul(band.transform, offset));
    // The overlap needs both a band and the wrist place. The next three checks change one of these
    // at a time and must each turn it off.
    EXPECT_TRUE(arm_place_overlaps_band(0, WristItemKind::Badge, false, band, WristPlace::Wrist));
    EXPECT_FALSE(arm_place_overlaps_band(0, WristItemKind::Badge, false, std::nullopt, WristPlace::Wrist));
    EXPECT_FALSE(arm_place_overlaps_band(0, WristItemKind::Badge, false, band, WristPlace::Palm));
    EXPECT_FALSE(arm_place_overlaps_band(0, WristItemKind::Badge, false, band, WristPlace::Arm)) << "the arm place is 9 cm further up";

    // The state remembers what was logged, so this can be called every tick. The line also spells
    // out the show and hide limits, so it has to change together with the limits that the
    // visibility tests below check.
    log_wrist_placement(wrist, WristPlace::Wrist, true, false, true);
    log_wrist_placement(wrist, WristPlace::Wrist, true, false, true);
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 手首の通知: 置き場所は手首（CanTalkVox の手首の帯と重なるので、帯の上に並べます。"
                                                     "手首を見たら出す: 向き 60° 未満・視線 55° 未満、隠す: 向き 75° 超・視線 70° 超が 0.15 秒）" })
        << "logged once";

    // A band on the palm side makes the palm items move 4 cm further out.
    WristBand const palm_band { at(0.07F, 0, -0.03F), 0.03F, 0.08F };
    EXPECT_TRUE(palm_place_overlaps_band(0, palm_band));
    // The usual 0.065 plus the 4 cm shift gives 0.105. The shift goes away from the hand, in the
    // direction the palm offset already points.
    EXPECT_FLOAT_EQ(wrist_item_transform(0, WristItemKind::Card, true, palm_band, WristPlace::Palm)[0][3], 0.105F);
    log_wrist_placement(wrist, WristPlace::Palm, false, true, true);
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 手首の通知: 置き場所は手のひら（CanTalkVox の手首の帯に近いので、手のひらの側へ 4 cm 離します。"
                                                     "手のひらを顔に向けたら出す: 向き 55° 未満・視線 55° 未満、隠す: 向き 80° 超・視線 75° 超が 0.4 秒）" });

    WristBand broken = palm_band;
    // A NaN in the rotation leaves no usable inverse. Such a band counts as in the way, even for a
    // 1 cm item more than a metre from it.
    broken.transform[0][0] = std::nanf("");
    EXPECT_TRUE(band_overlap_test(at(1, 1, 1), 0.01F, 0.01F, broken)) << "a band that cannot be inverted counts as overlapping";
    EXPECT_FALSE(band_overlap_test(at(1, 1, 1), 0.01F, 0.01F, palm_band));
}

TEST(WristPlacement, ViewMeasures)
{
    // The item is 0.3 m below and 0.4 m in front of the head, so the distance is 0.5 m and the
    // cosine is 0.4 / 0.5 = 0.8, or 36.87°. Both poses are unrotated, so the gaze angle and the
    // facing angle come out equal.
    ViewMeasures const m = wrist_view_measures(at(0, 1.6F, 0), at(0, 1.3F, -0.4F));
    EXPECT_TRUE(m.valid);
    EXPECT_NEAR(m.gaze_deg, 36.87F, 0.01F);
    EXPECT_NEAR(m.facing_deg, 36.87F, 0.01F);
    EXPECT_NEAR(m.distance, 0.5F, 1e-5F);
    EXPECT_NEAR(m.below, 0.3F, 1e-5F);
    EXPECT_FALSE(wrist_view_measures(std::nullopt, at(0, 1, 0)).valid);
    Pose34 bad = at(0, 1, 0);
    bad[1][3] = INFINITY;
    EXPECT_FALSE(wrist_view_measures(at(0, 1.6F, 0), bad).valid);
    // A vector without a direction gives the largest angle rather than zero, so it cannot pass a
    // limit of the form "below so many degrees".
    EXPECT_EQ(angle_between_deg({ 0, 0, 0 }, { 1, 0, 0 }), 180.0F);
    EXPECT_EQ(angle_between_deg({ NAN, 0, 0 }, { 1, 0, 0 }), 180.0F);
}

// Ticks of the raised-wrist state machine 10 ms apart with the same measures, for `ms`
// from the first of them to the last.
struct Raising {
    WristState wrist;
    CalledUpCard called_up;
    std::uint64_t now { 100'000 };

    bool run(VisibilityInput const& in, std::uint64_t ms)
    {
        // The end is included, so 200 ms makes 21 ticks and 10 ms makes two. The clock runs on
        // between calls, so the next run starts 10 ms after the last tick and running timers carry
        // over.
        for (std::uint64_t t = 0; t <= ms; t += 10) {
            now += 10;
            wrist_visibility_step(wrist, called_up, in, now);
        }
        return wrist.shown;
    }
};

// The default distance and height pass both the show and the keep limits, so a case that gives two
// angles tests just the angles.
ViewMeasures looking(float gaze, float facing, float distance = 0.4F, float below = 0.3F)
{
    return { true, gaze, facing, distance, below };
}

TEST(WristVisibility, ShowAndKeepLimitsWithTheirTimers)
{
    struct Case {
        char const* why;
        WristPlace place;
        bool start_shown;
        ViewMeasures measures;
        std::uint64_t ms;
        bool shown;
    };
    // Showing and keeping have different limits, so an item near a limit does not flicker. On the
    // wrist, 0.75 m is too far to show but near enough to keep. Paired cases such as 190 and 200
    // ms, or 140 and 150 ms, pin each timer to the tick. A lost head pose skips the 400 ms wait
    // and hides within 10 ms.
    Case const cases[] = {
        { "palm: facing must be below 55", WristPlace::Palm, false, looking(50, 56), 1000, false },
        { "palm: 54 shows after 200 ms", WristPlace::Palm, false, looking(50, 54), 200, true },
        { "palm: not before 200 ms", WristPlace::Palm, false, looking(50, 54), 190, false },
        { "wrist: distance at most 0.65", WristPlace::Wrist, false, looking(40, 50, 0.65F), 200, true },
        { "wrist: below at most 0.5", WristPlace::Wrist, false, looking(40, 50, 0.5F, 0.51F), 500, false },
        { "wrist: facing 74 keeps", WristPlace::Wrist, true, looking(40, 74), 1000, true },
        { "wrist: 0.75 m keeps", WristPlace::Wrist, true, looking(40, 50, 0.75F), 1000, true },
        { "wrist: facing 76 hides after 150 ms", WristPlace::Wrist, true, looking(40, 76), 150, false },
        { "wrist: but not before", WristPlace::Wrist, true, looking(40, 76), 140, true },
        { "palm: hides after 400 ms", WristPlace::Palm, true, looking(76, 50), 400, false },
        { "palm: 390 ms keeps", WristPlace::Palm, true, looking(76, 50), 390, true },
        { "no head pose hides without the finger", WristPlace::Palm, true, ViewMeasures {}, 10, false },
    };
    for (Case const& c : cases) {
        Raising r;
        // Setting the flag directly starts the case with the item up, without running the show
        // timer or writing its log line.
        r.wrist.shown = c.start_shown;
        EXPECT_EQ(r.run({ c.place, c.measures, false, false, false }, c.ms), c.shown) << c.why;
    }
}

TEST(WristVisibility, LinesGripEngagementAndTheCalledUpCard)
{
    LogCapture log;
    Raising r;
    EXPECT_TRUE(r.run({ WristPlace::Palm, looking(50, 54), false, false, false }, 200));
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 手首の通知: 手のひらを顔に向けたので出します（向き 54°・視線 50°・距離 0.40 m・頭から下 0.30 m）" });

    // Back below 75 within 150 ms keeps it on the wrist place.
    Raising w;
    w.wrist.shown = true;
    // Facing 76° is past the wrist's keep limit, but 100 ms is short of the 150 ms it takes to
    // hide. The next run goes back inside the limit and must clear the timer.
    w.run({ WristPlace::Wrist, looking(40, 76), false, false, false }, 100);
    EXPECT_TRUE(w.run({ WristPlace::Wrist, looking(40, 70), false, false, false }, 10));
    // Had the first 100 ms still counted, the item would be hidden by now. The following run
    // begins at 150 ms of the new stretch and hides it.
    EXPECT_TRUE(w.run({ WristPlace::Wrist, looking(40, 76), false, false, false }, 140)) << "the hide timer started again";
    EXPECT_FALSE(w.run({ WristPlace::Wrist, looking(40, 76), false, false, false }, 10));
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 手首の通知: 手首を下ろしたので隠します（面が顔を向いていない）（向き 76°・視線 40°・距離 0.40 m・頭から下 0.30 m）" });

    // The angles are still good here, so the grip alone is the cause, and no hide timer is waited
    // for.
    EXPECT_FALSE(r.run({ WristPlace::Palm, looking(50, 54), false, true, false }, 10)) << "the grip hides at once";
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 手首の通知: グリップを握ったので隠します（向き 54°・視線 50°・距離 0.40 m・頭から下 0.30 m）" });

    // Without a head pose the finger keeps the item.
    r.run({ WristPlace::Palm, looking(50, 54), false, false, false }, 200);
    EXPECT_TRUE(r.run({ WristPlace::Palm, ViewMeasures {}, true, false, false }, 500));
    // Throws away the lines of the last two runs so they do not count in the check at the end.
    log.take();

    // The called-up card shows at once, is looked at, and ends when lowered.
    Raising c;
    // The card is called up with a pending show request and has not been looked at yet.
    c.called_up = { 5, true, false };
    // At 80° for both angles the normal rules would not show anything, so the request is what
    // shows it. It is used up in doing so.
    EXPECT_TRUE(c.run({ WristPlace::Palm, looking(80, 80), false, false, false }, 10)) << "the show request";
    EXPECT_FALSE(c.called_up.show_now);
    c.run({ WristPlace::Palm, looking(50, 50), false, false, false }, 10);
    EXPECT_TRUE(c.called_up.looked_at);
    // Both angles are past the palm's keep limits for the full 400 ms. The call ends because the
    // card had been looked at before it was lowered.
    EXPECT_FALSE(c.run({ WristPlace::Palm, looking(80, 85), false, false, false }, 400));
    EXPECT_FALSE(c.called_up.since.has_value());
    EXPECT_EQ(log.count("[vr] 手のひらのカード: 見てから下ろしたので、呼び出しを終えます"), 1U);
}

TEST(WristDisplayMode, ItemAndReason)
{
    struct Case {
        char const* why;
        bool shown;
        WristItemKind on_screen;
        bool hide_timer;
        ModeInput in;
        WristItemKind mode;
        std::string reason;
    };
    // Two base inputs, one for a card with a dot colour and one for a badge without. Each variant
    // below changes a single field, so a different result comes from that field.
    ModeInput const card { true, true, 1, NoticeKind::NowAlert, BadgeVariant::None, false, true };
    ModeInput const badge { false, true, std::nullopt, std::nullopt, BadgeVariant::CanCapture, false, true };
    ModeInput typing = card;
    typing.typing = true;
    ModeInput blocked = card;
    blocked.clear_view = false;
    ModeInput no_dot = card;
    no_dot.dot.reset();
    ModeInput nothing = badge;
    nothing.has_capture_texts = false;
    ModeInput badge_typing = badge;
    badge_typing.typing = true;
    // A running hide timer stops a card from replacing the dot but leaves a card that is already
    // up. Typing and a blocked view fall back to the dot, or to nothing when there is no colour,
    // as for the badge while typing.
    Case const cases[] = {
        { "lowered with a colour", false, WristItemKind::None, false, card, WristItemKind::Dot, "今だ！" },
        { "lowered without a colour", false, WristItemKind::None, false, no_dot, WristItemKind::None, "隠す" },
        { "raised card", true, WristItemKind::Dot, false, card, WristItemKind::Card, "今だ！" },
        { "typing", true, WristItemKind::Dot, false, typing, WristItemKind::Dot, "CanTalkVox で打っている最中" },
        { "lowering", true, WristItemKind::Dot, true, card, WristItemKind::Dot, "手首を下ろしている途中" },
        { "lowering keeps a card on screen", true, WristItemKind::Card, true, card, WristItemKind::Card, "今だ！" },
        { "board in the way", true, WristItemKind::Card, false, blocked, WristItemKind::Dot, "CanTalkVox の板と重なる" },
        { "badge", true, WristItemKind::None, false, badge, WristItemKind::Badge, "撮れる・押せば撮ります" },
        { "a badge never waits for lowering", true, WristItemKind::None, true, badge, WristItemKind::Badge, "撮れる・押せば撮ります" },
        { "nothing to tell", true, WristItemKind::Badge, false, nothing, WristItemKind::None, "隠す" },
        { "badge while typing", true, WristItemKind::Badge, false, badge_typing, WristItemKind::None, "隠す" },
    };
    for (Case const& c : cases) {
        WristState wrist;
        wrist.shown = c.shown;
        wrist.kind = c.on_screen;
        if (c.hide_timer) {
            wrist.hide_timer = 1;
        }
        // An unset cue keeps the rule about the cue in front out of these cases. The next test
        // covers it.
        CueFirst cue;
        ModeChoice const choice = choose_display_mode(wrist, c.in, cue, 1000);
        EXPECT_EQ(choice.mode, c.mode) << c.why;
        EXPECT_EQ(choice.reason, c.reason) << c.why;
    }
}

TEST(WristDisplayMode, TheInFrontCueGoesFirstAndLinesOnlyOnChange)
{
    LogCapture log;
    WristState wrist;
    wrist.shown = true;
    ModeInput const card { true, true, 1, NoticeKind::NowAlert, BadgeVariant::None, false, true };
    // The cue holds the card back until 5000, exclusive: at 4999 the dot is shown, at 5000 the
    // card appears. Choosing the card clears the cue and asks for one extra log text.
    CueFirst cue { true, 5000 };
    ModeChoice choice = choose_display_mode(wrist, card, cue, 4999);
    EXPECT_EQ(choice.mode, WristItemKind::Dot);
    EXPECT_EQ(choice.reason, "目の前の合図を先に見せる");
    EXPECT_FALSE(choice.log_cue);
    log_display_mode(wrist, choice);
    log_display_mode(wrist, choice);
    choice = choose_display_mode(wrist, card, cue, 5000);
    EXPECT_EQ(choice.mode, WristItemKind::Card);
    EXPECT_EQ(choice.log_cue, "手のひらの大きい通知");
    EXPECT_FALSE(cue.set);
    log_display_mode(wrist, choice);

    WristState on_screen;
    on_screen.shown = true;
    on_screen.kind = WristItemKind::Card;
    // The cue has 4 seconds left here, so the card stays because it is already up and not because
    // the cue ran out. No cue text is asked for either.
    CueFirst pending { true, 9000 };
    choice = choose_display_mode(on_screen, card, pending, 5000);
    EXPECT_EQ(choice.mode, WristItemKind::Card) << "a card already on screen stays";
    EXPECT_FALSE(choice.log_cue);

    // Hidden and dot lines of the quiet reasons are not written.
    WristState quiet;
    log_display_mode(quiet, { WristItemKind::None, "隠す", true, {} });
    log_display_mode(quiet, { WristItemKind::Dot, "点", true, {} });
    log_display_mode(quiet, { WristItemKind::Badge, "知らせなし", false, {} });
    // The same dot choice was silent at the start, but after a badge line it is written, so the
    // log shows that the badge went away.
    log_display_mode(quiet, { WristItemKind::Dot, "点", true, {} });
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] 手首の通知: 点（目の前の合図を先に見せる）", "[vr] 手首の通知: 大きい通知（今だ！）", "[vr] 手首の通知: 小さいバッジ（知らせなし）", "[vr] 手首の通知: 点（点）" }));
}

TEST(WristHandSpeeds, SamplesAndJumps)
{
    std::optional<PoseSample> prev;
    Vec3 const still { 0, 0, 0 };
    HandSpeeds s = hand_speeds(prev, at(0, 1, 0), { 0.1F, 0, 0 }, still, 1000);
    EXPECT_FLOAT_EQ(s.linear, 0.1F) << "no sample: the runtime's speed";
    // Moving 0.5 m in 3 ms would come out as about 167 m/s. Over so short a gap the positions are
    // not used and the old sample is kept.
    s = hand_speeds(prev, at(0.5F, 1, 0), still, still, 1003);
    EXPECT_EQ(s.linear, 0.0F) << "3 ms later: the runtime's speed, and the sample stays";
    EXPECT_EQ(prev->at, 1000U);
    // Speed is taken from the sample at 1000: 2 m in 0.1 s is 20 m/s. Had the call at 1003
    // replaced the sample, the result would be about 15.5 m/s.
    s = hand_speeds(prev, at(2.0F, 1, 0), still, still, 1100);
    EXPECT_NEAR(s.linear, 20.0F, 1e-3F) << "a 2 m jump in 100 ms is fast";
    EXPECT_EQ(prev->at, 1100U);
    // The last sample is 300 ms old, so the 1 m move is ignored. The runtime's 1 rad/s is returned
    // in degrees, 57.3 per second.
    s = hand_speeds(prev, at(3.0F, 1, 0), still, { 0, 0, 1 }, 1400);
    EXPECT_EQ(s.linear, 0.0F) << "after 251 ms only the runtime's values";
    EXPECT_NEAR(s.angular, 57.29578F, 1e-3F);
    // The time is before the last sample, so positions cannot be used, and the runtime's NaN must
    // become zero instead of reaching later comparisons.
    s = hand_speeds(prev, at(3.0F, 1, 0), { NAN, 0, 0 }, still, 1350);
    EXPECT_EQ(s.linear, 0.0F) << "a clock that went back, and a speed that is not a number";
}

}
}
