// SPDX-License-Identifier: MIT
#include "app/vr/wrist/card_content.h"

#include "app/engine/hints.h"
#include "core/message_ids.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmarin::vr {
namespace {

// Checks how a notice and a status view become what the wrist shows: a card's texts, buttons,
// progress and touch targets, and the short texts of the badge. Most tests start from one baseline
// view, change the fields that matter, build a card and compare it with a table row. Buttons are
// compared by their numeric action codes, so a changed code fails here even when the label stays
// the same. Times are offsets from this fixed instant, which keeps countdowns and ages independent
// of the real clock.
constexpr std::uint64_t now = 1'800'000'000'000;

// The baseline is a view in which capturing is possible: can_capture is true and the phase is
// Armed. Tests that need a blocked or idle state must change these fields themselves; everything
// not set here keeps its default.
VrStatusView view_at(Lang lang = Lang::En)
{
    VrStatusView view;
    view.lang = lang;
    view.server_now_ms = now;
    view.can_capture = true;
    view.phase = CapturePhase::Armed;
    return view;
}

// The notice is stamped with the same instant as the view, so its age is zero, and its payload is
// empty. Tests for kinds that carry data assign the payload afterwards.
WristNotice notice(NoticeKind kind) { return { kind, std::monostate {}, now }; }

// Keeps the order and the number of buttons, so one vector comparison catches a missing, extra or
// swapped button.
std::vector<std::uint8_t> codes(std::vector<CardButton> const& buttons)
{
    std::vector<std::uint8_t> out;
    for (CardButton const& b : buttons) {
        out.push_back(b.action.code());
    }
    return out;
}

TEST(NoticeKinds, RanksPatternsAndDots)
{
    EXPECT_EQ(notice_kind_name(NoticeKind::NowAlert), "今だ！");
    EXPECT_EQ(notice_kind_name(NoticeKind::GuideBird), "鳥のナビ");
    // The limit is exclusive: at an age of 19,999 ms a failure still ranks 2, and at exactly
    // 20,000 ms it drops to 8.
    EXPECT_EQ(notice_rank(NoticeKind::Failed, now - 19'999, now), 2);
    EXPECT_EQ(notice_rank(NoticeKind::Failed, now - 20'000, now), 8) << "a failure turns quiet after 20 s";
    // The times are unsigned, so a plain now minus stamp would wrap to a huge age for a stamp 5 ms
    // ahead and give the quiet rank 8. Rank 2 shows that such a stamp counts as fresh.
    EXPECT_EQ(notice_rank(NoticeKind::Failed, now + 5, now), 2) << "a notice from the future is young";
    // A stamp of 0 makes the notice as old as it can be, and FirstClip still has a rank, while
    // CalledUp has none at all.
    EXPECT_EQ(notice_rank(NoticeKind::FirstClip, 0, now), 7);
    EXPECT_EQ(notice_rank(NoticeKind::CalledUp, 0, now), std::nullopt);
    EXPECT_EQ(notice_haptic_pattern(NoticeKind::NowAlert).size(), 3U);
    EXPECT_EQ(notice_haptic_pattern(NoticeKind::NowAlert)[2], (HapticPulse { 300, 0.08F, 0.7F }));
    EXPECT_TRUE(notice_haptic_pattern(NoticeKind::Recording).empty());
    EXPECT_TRUE(notice_haptic_pattern(NoticeKind::ShutterWait).empty());
    EXPECT_EQ(notice_dot_color(NoticeKind::Recording), 2);
    EXPECT_EQ(notice_dot_color(NoticeKind::Failed), 2);
    EXPECT_EQ(notice_dot_color(NoticeKind::SendTarget), 4);
    // These kinds have no dot, which is a different answer from a dot with colour 0, so the result
    // must stay optional.
    for (NoticeKind kind : { NoticeKind::CanCapture, NoticeKind::CalledUp, NoticeKind::GuideBird }) {
        EXPECT_EQ(notice_dot_color(kind), std::nullopt) << notice_kind_name(kind);
    }
}

TEST(WristCardContent, CaptureWindowTextsAndProgress)
{
    // Progress is in thousandths of a span. The NowAlert rows fit a span of ten minutes: 270,000 /
    // 600,000 gives 450, and 725,000 is cut to 1000. The other kinds use the interval: 870,000 /
    // 1,800,000 gives 483 and 430,000 / 3,600,000 gives 119, both rounded down. An interval of 0
    // yields a full 1000. Minute texts round up, so 14:30 reads as 15 min, while NowAlert shows
    // minutes and seconds.
    struct Case {
        NoticeKind kind;
        std::optional<std::uint64_t> left_ms;
        std::optional<std::uint32_t> interval;
        std::string body;
        std::string caption;
        std::uint16_t progress;
    };
    Case const cases[] = {
        { NoticeKind::NowAlert, 12 * 60'000 + 5'000, {}, "Open the camera, press the shutter · 12:05 left", "12:05 left", 1000 },
        { NoticeKind::NowAlert, 4 * 60'000 + 30'000, {}, "Open the camera, press the shutter · 4:30 left", "4:30 left", 450 },
        { NoticeKind::Scheduled, 14 * 60'000 + 30'000, 30, "Open the camera and press the shutter (15 min left)", "15 min left", 483 },
        { NoticeKind::CanCapture, 7 * 60'000 + 10'000, 60, "Open the camera and press the shutter (8 min left)", "8 min left", 119 },
        { NoticeKind::NowAlert, 0, {}, "You can capture now", "", 0 },
        { NoticeKind::Scheduled, 0, {}, "You can capture now", "", 0 },
        { NoticeKind::NowAlert, {}, {}, "You can capture now", "", 1000 },
        { NoticeKind::CanCapture, {}, {}, "", "", 1000 },
        { NoticeKind::Scheduled, 40 * 60'000, 0, "Open the camera and press the shutter (40 min left)", "40 min left", 1000 },
    };
    for (Case const& c : cases) {
        VrStatusView view = view_at();
        view.interval_min = c.interval;
        // A missing left_ms and a left_ms of 0 are different cases. Missing leaves the window
        // without an end and the progress full at 1000; 0 puts the end at this very instant, and
        // the progress is 0.
        if (c.left_ms) {
            view.window_until = now + *c.left_ms;
        }
        WristCard const card = build_wrist_card(notice(c.kind), view);
        SCOPED_TRACE(std::string(notice_kind_name(c.kind)) + " " + c.body);
        EXPECT_EQ(card.body, c.body);
        EXPECT_EQ(card.caption, c.caption);
        EXPECT_EQ(card.progress, c.progress);
        EXPECT_EQ(card.mark, 0);
        // The title is compared with the prompt function's own result for the same view, so this
        // ties the two together without fixing the wording.
        EXPECT_EQ(card.title, capture_prompt_text(view));
    }
}

TEST(WristCardContent, TheKeptCardIsTheCardBuiltAfreshAtEveryTick)
{
    // A tick every 11 ms over 75 s across the capture window's end, the status and the notice
    // changing on the way, each between two ticks that show the same clock: the kept card is
    // always the one a fresh build gives.
    struct Change {
        // Must be a multiple of the 11 ms step, such as 20,493 = 1863 * 11, because the loop looks
        // for an exact match.
        std::uint64_t at_ms;
        // Empty means the notice stays as it is and only the status changes.
        std::optional<NoticeKind> kind;
        // A plain function pointer is enough since the lambdas capture nothing; null means the
        // status stays as it is.
        void (*status)(VrStatusView&);
    };
    Change const changes[] = {
        { 20'493, {}, [](VrStatusView& v) { v.lang = Lang::Ja; } },
        { 30'503, NoticeKind::Scheduled, nullptr },
        { 40'502, {}, [](VrStatusView& v) { v.can_capture = false; } },
        { 50'490, NoticeKind::CalledUp, nullptr },
        { 66'000, NoticeKind::NowAlert, [](VrStatusView& v) { v.busy = true; } },
        { 70'004, {}, [](VrStatusView& v) { v.lang = Lang::En; } },
    };
    VrStatusView view = view_at();
    // The window ends 61 s in, so the last 14 s or so of the loop run with the window already
    // over, and the last two changes fall in that stretch.
    view.window_until = now + 61'000;
    view.interval_min = 30;
    WristNotice shown = notice(NoticeKind::NowAlert);
    // Lives across all ticks, which is the point of the test: it starts empty, so the first tick
    // has to build a card, and later ticks may reuse it.
    std::optional<KeptWristCard> kept;
    std::size_t made = 0;
    for (std::uint64_t t = 0; t <= 75'000; t += 11) {
        // Has to be read before server_now_ms moves on, as it is the clock of the previous tick
        // that a change is compared with.
        CardClock const before = card_clock(view);
        view.server_now_ms = now + t;
        for (auto const& change : changes) {
            if (t != change.at_ms)
                continue;
            ++made;
            // If the clock text changed on the same tick, the card would be rebuilt for that
            // reason alone, and a status or notice change that the kept card fails to notice would
            // go undetected.
            EXPECT_EQ(card_clock(view), before) << "the change at " << t << " ms must not fall on a new clock";
            if (change.kind)
                shown = notice(*change.kind);
            if (change.status)
                change.status(view);
        }
        // Runs after the changes of this tick, so a change must show up at once and not one tick
        // later. The assertion ends the test at the first difference, which avoids thousands of
        // follow-on failures.
        ASSERT_EQ(kept_wrist_card(kept, shown, view), build_wrist_card(shown, view)) << "at " << t << " ms";
    }
    // Guards the table itself: an entry whose time is not on the 11 ms grid or lies beyond 75 s
    // would be skipped silently, and this count would then fall short.
    EXPECT_EQ(made, std::size(changes));
}

TEST(WristCardContent, EachKindInEachLanguage)
{
    // Title, body, buttons, mark and tone of each kind, in the four languages where the
    // text is the card's own.
    struct Case {
        NoticeKind kind;
        // The four texts stand in the order Japanese, English, Korean, Chinese. That order must
        // match the numeric values of Lang, because the enum value is the index.
        std::array<std::string, 4> title;
        std::array<std::string, 4> body;
        std::vector<std::uint8_t> buttons;
        std::uint8_t mark;
        std::uint8_t tone;
    };
    Case const cases[] = {
        { NoticeKind::Recording, { "● 録画中", "● Recording", "● 녹화 중", "● 錄影中" }, { "", "", "", "" }, {}, 2, 2 },
        { NoticeKind::TryCard, { "通知を試す", "Try the card", "카드 써 보기", "試用卡片" },
            { "お試しの通知です。反対の手の先で触るか、レーザーで指してトリガーで押してください",
                "A test notification. Touch it with your other hand, or point the laser and pull the trigger",
                "체험용 알림이에요. 다른 손 끝으로 누르거나 레이저로 가리키고 트리거를 당겨 주세요",
                "這是試用通知。用另一隻手的指尖點一下，或用雷射指著按扳機" },
            { 55 }, 255, 0 },
        { NoticeKind::AwaitingReview, { "投稿しますか？", "Post this clip?", "게시할까요?", "要發布嗎？" }, { "", "", "", "" },
            { 38, 39, 40 }, 255, 3 },
        { NoticeKind::Sent, { "送りました", "Sent", "보냈어요", "已傳送" }, { "", "", "", "" }, {}, 3, 0 },
        { NoticeKind::Captured, { "撮れました", "Captured", "촬영했어요", "拍好了" }, { "", "", "", "" }, {}, 3, 0 },
        { NoticeKind::ShutterWait, { "カメラを開いて", "Open the camera", "카메라를 열어요", "打開相機" },
            { "OSC がオフのようです：アクションメニュー → オプション → OSC → 有効",
                "OSC seems to be off: Action Menu → Options → OSC → Enabled",
                "OSC가 꺼져 있는 것 같아요: 액션 메뉴 → 옵션 → OSC → 활성화됨", "OSC 似乎沒有開啟：動作選單 → 選項 → OSC → 已啟用" },
            { 37 }, 1, 0 },
    };
    for (Case const& c : cases) {
        for (Lang lang : kAllLangs) {
            VrStatusView view = view_at(lang);
            // Set for every kind, though in this table only the ShutterWait body talks about OSC.
            // The other rows therefore also show that the flag does not leak into their texts.
            view.osc_off = true;
            WristCard const card = build_wrist_card(notice(c.kind), view);
            auto const i = static_cast<std::size_t>(lang);
            SCOPED_TRACE(std::string(notice_kind_name(c.kind)) + " " + std::string(lang_tag(lang)));
            EXPECT_EQ(card.title, c.title[i]);
            EXPECT_EQ(card.body, c.body[i]);
            EXPECT_EQ(codes(card.buttons), c.buttons);
            EXPECT_EQ(card.mark, c.mark);
            EXPECT_EQ(card.tone, c.tone);
            EXPECT_EQ(card.mark_step, 1);
            EXPECT_TRUE(card.offer_hide);
        }
    }
}

TEST(WristCardContent, FailuresAndTheUpdateLine)
{
    VrStatusView view = view_at();
    // Stays set for both failure cards below, so their different hints come from the failure
    // payload and not from the update state.
    view.update_version = "1.2.3";
    WristNotice failed = notice(NoticeKind::Failed);

    failed.payload = CaptureFailure::reason(0);
    WristCard card = build_wrist_card(failed, view);
    EXPECT_EQ(card.title, "OSC is off");
    EXPECT_EQ(card.body, "Action Menu → Options → OSC → Enabled");
    EXPECT_EQ(card.hint, "Menu: hold B, Y or the menu button") << "the notice's hint stays over the update line";
    // The single button offered with this reason has code 59, and it is not drawn as the primary
    // one.
    EXPECT_EQ(codes(card.buttons), std::vector<std::uint8_t> { 59 });
    EXPECT_FALSE(card.buttons[0].primary);

    // A worded failure goes into the body under a general title. The emoji and the space before
    // them are gone from the expected body, so the text is cleaned before it is shown.
    failed.payload = CaptureFailure::worded("Slot closed 🎉✨");
    card = build_wrist_card(failed, view);
    EXPECT_EQ(card.title, "Couldn't capture");
    EXPECT_EQ(card.body, "Slot closed");
    EXPECT_EQ(card.hint, "v1.2.3 ready") << "the long update line becomes the short one";

    failed.payload = std::monostate {};
    EXPECT_EQ(build_wrist_card(failed, view).body, "Recording failed") << "a failure without its reason still reads";

    // Covers each way to make a failure. Reason 200 lies outside the listed numbers and gets the
    // same general text as reason 8, so an unknown code still produces a readable line.
    struct Reason {
        CaptureFailure failure;
        std::string text;
    };
    Reason const reasons[] = {
        { CaptureFailure::reason(1), "OSC couldn't start" },
        { CaptureFailure::reason(2), "OSC didn't respond" },
        { CaptureFailure::reason(3), "The camera closed too soon" },
        { CaptureFailure::reason(4), "No camera video" },
        { CaptureFailure::reason(5), "GPU mismatch" },
        { CaptureFailure::reason(6), "The camera wasn't open" },
        { CaptureFailure::reason(7), "Couldn't finish it" },
        { CaptureFailure::reason(8), "Recording failed" },
        { CaptureFailure::reason(200), "Recording failed" },
        { CaptureFailure::send_network(), "Couldn't send (network)" },
        { CaptureFailure::past_deadline(), "Past the deadline" },
        { CaptureFailure::recording_failed(), "Recording failed" },
    };
    for (Reason const& r : reasons) {
        EXPECT_EQ(failure_text(Lang::En, r.failure), r.text);
    }
    EXPECT_EQ(failure_text(Lang::Ja, CaptureFailure::reason(2)), "OSC の返事がありません");

    view.palm_button_label = "hold B";
    // With the update version cleared, the hint names the button bound to the palm, using the
    // label set just above.
    view.update_version.reset();
    EXPECT_EQ(build_wrist_card(notice(NoticeKind::Sent), view).hint, "Hide / show: hold B") << "the palm binding's line";
}

TEST(WristCardContent, SendTargetRows)
{
    VrStatusView view = view_at();
    view.retake_allowed = true;
    // The kind of row decides the first button: code 53 where the user still has to choose on
    // screen, code 52 where the target is already known. The loading row alone has a body text and
    // lacks the side button.
    struct Case {
        SendTargetRow row;
        std::string body;
        std::string first_label;
        std::uint8_t first_action;
        bool side_button;
    };
    Case const cases[] = {
        { SendTargetRow::loading(), "Loading…", "Choose on screen", 53, false },
        { SendTargetRow::choose_on_screen(), "", "Choose on screen", 53, true },
        { SendTargetRow::only_me(), "", "Keep to myself", 52, true },
        { SendTargetRow::previous_one("Night owls"), "", "Send to Night owls", 52, true },
        { SendTargetRow::previous_same(3), "", "Send to the same 3 places", 52, true },
    };
    for (Case const& c : cases) {
        WristNotice n = notice(NoticeKind::SendTarget);
        n.payload = c.row;
        WristCard const card = build_wrist_card(n, view);
        SCOPED_TRACE(c.first_label);
        EXPECT_EQ(card.title, "Where to send it?");
        EXPECT_EQ(card.body, c.body);
        // An assertion and not an expectation, because the lines below index both buttons.
        ASSERT_EQ(card.buttons.size(), 2U);
        EXPECT_EQ(card.buttons[0].label, c.first_label);
        EXPECT_EQ(card.buttons[0].action.code(), c.first_action);
        // Only the button that acts on a known target is primary; choosing on screen never is.
        EXPECT_EQ(card.buttons[0].primary, c.first_action == 52);
        EXPECT_EQ(card.buttons[1].action.code(), 54);
        EXPECT_EQ(card.side_button.has_value(), c.side_button);
        EXPECT_EQ(card.tone, 4);
    }

    // The previous ids are looked up in this list. Ids that are not in it are dropped first, and
    // the number left decides the row: "gone" and "g2" leave one, so its name is shown, while "g3"
    // and "g1" leave two, so a count is shown.
    std::vector<GroupName> const groups { { "g1", "Night owls" }, { "g2", "Photo club" }, { "g3", "Friends" } };
    std::vector<std::string> const none_known { "gone" };
    std::vector<std::string> const one { "gone", "g2" };
    std::vector<std::string> const two { "g3", "g1" };
    std::vector<std::string> const empty;
    EXPECT_EQ(send_target_button(groups, std::nullopt), SendTargetRow::choose_on_screen());
    // An empty list is not the same as no list: nullopt means nothing is known about the previous
    // target and asks the user, whereas an empty list stands for a previous choice of no groups
    // and keeps the clip private.
    EXPECT_EQ(send_target_button(groups, std::span<std::string const>(empty)), SendTargetRow::only_me());
    EXPECT_EQ(send_target_button(groups, std::span<std::string const>(none_known)), SendTargetRow::choose_on_screen())
        << "previous groups that are all gone are never turned into a send to oneself";
    EXPECT_EQ(send_target_button(groups, std::span<std::string const>(one)), SendTargetRow::previous_one("Photo club"));
    EXPECT_EQ(send_target_button(groups, std::span<std::string const>(two)), SendTargetRow::previous_same(2));
}

TEST(WristCardContent, CalledUpStateCard)
{
    // Capturing is offered only when can_capture holds and the phase allows it: the Recording row
    // has can_capture set and still gets the plain state card. For that card the title comes from
    // the alert settings and the next start, and the body from slot_state. One of the two alerts
    // is enough for the alerts to count as on.
    struct Case {
        char const* why;
        Lang lang;
        bool can_capture;
        CapturePhase phase;
        std::optional<std::uint32_t> interval;
        bool hourly, now_notify;
        std::string slot_state;
        std::optional<std::uint64_t> next;
        std::optional<std::uint64_t> left;
        std::string title;
        // In the two capture rows this holds only the ending that follows the prompt's second
        // line, and their title is left empty because it is not compared. The minutes round up:
        // 7:10 reads as 8, while exactly 60,000 ms reads as 1.
        std::string body;
        std::vector<std::uint8_t> buttons;
    };
    std::uint64_t const next = now + 3'600'000;
    // Built with the formatter the card's text must agree with, so the table needs no clock time
    // written out by hand.
    std::string const next_title = "Next alert around " + format_clock_hhmm(next, 540);
    Case const cases[] = {
        { "interval 0 means off even with both alerts on", Lang::En, false, CapturePhase::Idle, 0, true, true, "posted", next, {},
            "Capture alerts are off", "You already captured this one", { 55 } },
        { "both alerts off", Lang::En, false, CapturePhase::Idle, 30, false, false, "unpaired", next, {}, "Capture alerts are off",
            "Log in to capture", { 55 } },
        { "the next alert time", Lang::En, false, CapturePhase::Idle, 30, true, false, "vrchat_off", next, {}, next_title,
            "VRChat isn't running", { 55 } },
        { "no next alert", Lang::En, true, CapturePhase::Recording, {}, true, true, "ready", {}, {}, "Not a capture time right now", "",
            { 55 } },
        { "capture possible, minutes in Korean", Lang::Ko, true, CapturePhase::Armed, {}, true, true, "ready", {},
            7 * 60'000 + 10'000, "", " · 8분 남음", { 35, 55 } },
        { "capture possible, minutes in Japanese", Lang::Ja, true, CapturePhase::Idle, {}, true, true, "ready", {}, 60'000, "",
            "・のこり 1 分", { 35, 55 } },
    };
    for (Case const& c : cases) {
        VrStatusView view = view_at(c.lang);
        view.can_capture = c.can_capture;
        view.phase = c.phase;
        view.interval_min = c.interval;
        view.notify_hourly = c.hourly;
        view.notify_now = c.now_notify;
        view.slot_state = c.slot_state;
        view.next_start = c.next;
        if (c.left) {
            view.window_until = now + *c.left;
        }
        WristCard const card = build_wrist_card(notice(NoticeKind::CalledUp), view);
        SCOPED_TRACE(c.why);
        EXPECT_EQ(codes(card.buttons), c.buttons);
        // Two expected buttons mark a row where capturing is possible. Its texts are put together
        // from the prompt function, whereas the other rows carry their full title and body.
        if (c.buttons.size() == 2) {
            CapturePromptLines const lines = capture_prompt_lines(c.lang, 0, message_text(c.lang, msg::vr_capture_button));
            EXPECT_EQ(card.title, lines.line1);
            EXPECT_EQ(card.body, lines.line2 + c.body);
        } else {
            EXPECT_EQ(card.title, c.title);
            EXPECT_EQ(card.body, c.body);
        }
        EXPECT_EQ(card.tone, 0);
    }
}

TEST(WristCardContent, GuideSteps)
{
    VrStatusView const view = view_at();
    struct Case {
        // The first byte picks the step. Within step 2 the second byte switches between the
        // friendly request with tone 0 and the plain "OSC is off" with tone 3. An all-zero guide
        // still gives a usable card that asks for the camera, only without a body.
        GuideBytes guide;
        std::string title, body, hint;
        std::uint8_t tone;
    };
    Case const cases[] = {
        { { 1, 0, 0 }, "Checking OSC…", "If it's on, we'll move on right away", "", 0 },
        { { 2, 1, 0 }, "OSC is off", "Action Menu → Options → OSC → Enabled", "Action Menu\n(hold B/Y)", 3 },
        { { 2, 0, 0 }, "First, turn on OSC!", "Action Menu → Options → OSC → Enabled", "Action Menu\n(hold B/Y)", 0 },
        { { 3, 0, 1 }, "OSC is on!", "Now open the VRChat camera", "Open it from the camera button in the menu", 0 },
        { { 0, 0, 0 }, "Now open the VRChat camera", "", "Open it from the camera button in the menu", 0 },
    };
    for (Case const& c : cases) {
        WristNotice n = notice(NoticeKind::GuideBird);
        n.payload = c.guide;
        WristCard const card = build_wrist_card(n, view);
        SCOPED_TRACE(c.title);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.body, c.body);
        // A card without a hint and one with an empty hint are treated as equal here; the first
        // row expects either.
        EXPECT_EQ(card.hint.value_or(""), c.hint);
        EXPECT_EQ(card.tone, c.tone);
        EXPECT_TRUE(card.buttons.empty());
    }
    // The same payload is built in two more languages, as the line break and the way the buttons
    // are written differ in each.
    WristNotice japanese = notice(NoticeKind::GuideBird);
    japanese.payload = GuideBytes { 2, 1, 0 };
    EXPECT_EQ(build_wrist_card(japanese, view_at(Lang::Ja)).hint, "アクションメニュー\n（B・Y 長押し）");
    EXPECT_EQ(build_wrist_card(japanese, view_at(Lang::Ko)).hint, "액션 메뉴\n(B·Y 길게)");
}

TEST(WristCardContent, ButtonsFollowTheStatus)
{
    // One view is changed step by step through the whole test, so each card depends on the
    // settings made before it and the blocks cannot be reordered freely.
    VrStatusView view = view_at();
    view.busy = true;
    view.can_capture = false;
    view.retake_allowed = true;
    view.post_deadline = now + 600'000;
    WristCard const review = build_wrist_card(notice(NoticeKind::AwaitingReview), view);
    EXPECT_EQ(review.body, "Deadline " + format_clock_hhmm(now + 600'000, 540));
    for (CardButton const& b : review.buttons) {
        EXPECT_FALSE(b.enabled) << b.label << " while a post runs";
    }
    // The view is still busy here, yet the second button stays enabled: a running post blocks the
    // review buttons but not this one.
    WristCard const alert = build_wrist_card(notice(NoticeKind::NowAlert), view);
    EXPECT_EQ(codes(alert.buttons), (std::vector<std::uint8_t> { 35, 36 }));
    EXPECT_FALSE(alert.buttons[0].enabled) << "Capture follows can_capture";
    EXPECT_TRUE(alert.buttons[1].enabled);

    // With a capture time the title gains the clock time. The retake button, code 39, follows
    // retake_allowed alone: it is there although can_capture is false, and it goes away once the
    // permission is withdrawn.
    view.captured_at = now - 60'000;
    WristCard const captured = build_wrist_card(notice(NoticeKind::Captured), view);
    EXPECT_EQ(captured.title, "Captured " + format_clock_hhmm(now - 60'000, 540));
    EXPECT_EQ(codes(captured.buttons), std::vector<std::uint8_t> { 39 });
    EXPECT_EQ(captured.caption, "Added to your log");
    view.retake_allowed = false;
    EXPECT_TRUE(build_wrist_card(notice(NoticeKind::Captured), view).buttons.empty());

    view.camera_autostart = true;
    WristCard const shutter = build_wrist_card(notice(NoticeKind::ShutterWait), view);
    EXPECT_EQ(shutter.title, "Open the camera to record");
    EXPECT_EQ(shutter.body, "Open the camera and it records 3 s right away");
    // Autostart has its own body text, so it is switched off again before the shortcut's hint is
    // checked. Shortcut value 1 reads as holding the left stick.
    view.camera_autostart = false;
    view.stick_shortcut = 1;
    EXPECT_EQ(build_wrist_card(notice(NoticeKind::ShutterWait), view).body, shutter_hint_text(Lang::En, "hold the left stick"));
}

TEST(WristCardContent, TouchTargetsOnTheCardPlane)
{
    VrStatusView view = view_at();
    view.window_until = now + 60'000;
    WristCard const card = build_wrist_card(notice(NoticeKind::NowAlert), view);
    // The targets come in a fixed order: the card's buttons first, in their own order, then the
    // hide strip.
    std::vector<TouchTarget> const targets = card_touch_targets(card, 468);
    ASSERT_EQ(targets.size(), 3U);
    TouchTarget const& circle = targets[0];
    // The edges are pixel positions divided by 4800. The circle runs from -233 to -23 and from -63
    // to 147, so it is 210 on both sides, as a round target needs.
    EXPECT_FLOAT_EQ(circle.x0, -233.0F / 4800.0F);
    EXPECT_FLOAT_EQ(circle.x1, -23.0F / 4800.0F);
    EXPECT_FLOAT_EQ(circle.y0, -63.0F / 4800.0F);
    EXPECT_FLOAT_EQ(circle.y1, 147.0F / 4800.0F);
    EXPECT_TRUE(circle.round);
    EXPECT_EQ(circle.action.code(), 35);
    EXPECT_FALSE(targets[1].round);
    EXPECT_EQ(targets[1].action.code(), 36);
    EXPECT_FLOAT_EQ(targets[1].x0, 34.0F / 4800.0F);
    TouchTarget const& hide = targets[2];
    EXPECT_EQ(hide.action.code(), 48);
    // The expected values are rounded to six places, so they need a tolerance wider than the float
    // comparison used for the exact fractions. They are about -220 / 4800 and -152 / 4800, a strip
    // 68 pixels high.
    EXPECT_NEAR(hide.y0, -0.045833F, 1e-6);
    EXPECT_NEAR(hide.y1, -0.031667F, 1e-6);
    EXPECT_FLOAT_EQ(hide.x0, 20.0F / 4800.0F);
    EXPECT_FLOAT_EQ(hide.x1, 0.055F);

    view.can_capture = false;
    EXPECT_EQ(card_touch_targets(build_wrist_card(notice(NoticeKind::NowAlert), view), 468)[0].enabled, 0)
        << "a disabled button's target is disabled";

    // With no buttons and no hide strip there is nothing left to touch, so the list is empty and
    // callers must not assume a first element.
    WristCard no_hide;
    no_hide.offer_hide = false;
    EXPECT_TRUE(card_touch_targets(no_hide, 384).empty());

    // The badge is 0.054 wide and centred, hence x0 = -0.027. Its height follows the picture's
    // proportions: 0.054 * 114 / 256 is about 0.024, and half of that is the upper edge. A touch
    // gives code 35, the same as the card's capture button.
    TouchTarget const badge = badge_touch_target(256, 114);
    EXPECT_FLOAT_EQ(badge.y1, 0.054F * 114.0F / 256.0F / 2.0F);
    EXPECT_FLOAT_EQ(badge.x0, -0.027F);
    EXPECT_EQ(badge.action.code(), 35);
    EXPECT_FALSE(std::isnan(badge_touch_target(0, 114).y1)) << "a zero width does not divide by zero";
}

TEST(WristCardContent, BadgeTexts)
{
    // The phase picks the text, not can_capture, which is true in every row. Up to 59 minutes the
    // countdown reads as "59m" and from 60 on as hours and minutes; a single millisecond over 59
    // minutes already rounds up to "1:00". Recording is shown even when the badge is not allowed.
    struct Case {
        char const* why;
        CapturePhase phase;
        bool badge_allowed;
        // Empty leaves next_start unset. A value of 0 puts the next alert at this instant, which
        // already counts as past and gives no countdown.
        std::optional<std::uint64_t> next_in_ms;
        std::optional<std::string> update;
        // nullopt means that there is no badge at all, as opposed to a badge with an empty main
        // text, which the row with only an update expects.
        std::optional<CaptureTexts> texts;
    };
    Case const cases[] = {
        { "75 minutes", CapturePhase::Idle, true, 75 * 60'000, {}, CaptureTexts { "1:15", {}, "Tap for menu", 0 } },
        { "59 minutes", CapturePhase::Idle, true, 59 * 60'000, {}, CaptureTexts { "59m", {}, "Tap for menu", 0 } },
        { "minutes round up", CapturePhase::Idle, true, 59 * 60'000 + 1, {}, CaptureTexts { "1:00", {}, "Tap for menu", 0 } },
        { "past next alert, no update", CapturePhase::Idle, true, 0, {}, std::nullopt },
        { "past next alert with an update", CapturePhase::Idle, true, {}, "2.0", CaptureTexts { "", "v2.0 ready", {}, 0 } },
        { "recording even when not allowed", CapturePhase::Recording, false, {}, {}, CaptureTexts { "● Recording", {}, {}, 1 } },
        { "not allowed", CapturePhase::Armed, false, {}, {}, std::nullopt },
        { "capture possible", CapturePhase::Armed, true, {}, "2.0", CaptureTexts { "Now", "v2.0 ready", {}, 2 } },
        { "review", CapturePhase::Ready, true, {}, {}, CaptureTexts { "Check", {}, {}, 3 } },
    };
    for (Case const& c : cases) {
        VrStatusView view = view_at();
        view.phase = c.phase;
        view.badge_allowed = c.badge_allowed;
        view.update_version = c.update;
        if (c.next_in_ms) {
            view.next_start = now + *c.next_in_ms;
        }
        EXPECT_EQ(wrist_capture_texts(view), c.texts) << c.why;
    }
}

}
}
