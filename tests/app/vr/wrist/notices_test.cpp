// SPDX-License-Identifier: MIT
#include "app/vr/wrist/notices.h"

#include "app/vr/wrist/wrist_test_aids.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmarin::vr {
namespace {

using velmarin::testing::LogCapture;

// The notice, badge and card tests give times as offsets from this base. It is large enough that
// differences such as t0 - 20'000 stay positive in the unsigned type.
constexpr std::uint64_t t0 = 1'800'000'000'000;

// Baseline status for the tests: idle, in English, with the clock at t0. Fields not set here keep
// their defaults, and the "nothing" case relies on those defaults producing no notice.
VrStatusView status()
{
    VrStatusView view;
    view.lang = Lang::En;
    view.server_now_ms = t0;
    view.phase = CapturePhase::Idle;
    return view;
}

// Runs choose_wrist_notice over a table in which each setup adds its own candidates to an
// otherwise empty state. Rank decides first; within one rank the fixed candidate order decides,
// not the newer time.
TEST(WristNoticeChoice, ByRankThenOrder)
{
    struct Case {
        char const* why;
        std::function<void(NoticeSources&, VrStatusView&)> setup;
        // Empty means that no notice may be chosen; the time beside it is then not compared.
        std::optional<NoticeKind> kind;
        std::uint64_t time;
    };
    // Dated t0 - 1000, so it is newer than the failure it is paired with below. That makes the tie
    // case able to tell candidate order from recency.
    CaptureNotice const failure_text { CaptureNotice::Kind::FailureText, {}, 0, "boom", t0 - 1000 };
    Case const cases[] = {
        { "nothing", [](NoticeSources&, VrStatusView&) {}, std::nullopt, 0 },
        { "the called-up card without candidates", [](NoticeSources& s, VrStatusView&) { s.called_up_since = t0 - 5; },
            NoticeKind::CalledUp, t0 - 5 },
        { "two failures of rank 2: the earlier candidate",
            [&](NoticeSources& s, VrStatusView&) {
                // Both candidates have the same rank. The reason set at t0 - 2000 wins over the
                // text from t0 - 1000, so a newest-first rule would fail here.
                s.failure = CaptureFailure::reason(3);
                s.failure_at = t0 - 2000;
                s.capture = failure_text;
            },
            NoticeKind::Failed, t0 - 2000 },
        { "a young failure beats Sent",
            [](NoticeSources& s, VrStatusView&) {
                s.sent_flag = 1;
                s.sent_until = t0 + 15'000;
                s.failure = CaptureFailure::send_network();
                // An age of 19,000 ms still counts as young. The next case uses exactly 20,000 ms
                // and is already old, so these two rows fence in the age limit.
                s.failure_at = t0 - 19'000;
            },
            NoticeKind::Failed, t0 - 19'000 },
        { "an old failure ranks below the send target",
            [](NoticeSources& s, VrStatusView&) {
                s.failure = CaptureFailure::send_network();
                // At 20,000 ms the failure has dropped in rank, so even the send target row beats
                // it.
                s.failure_at = t0 - 20'000;
                s.send_row = SendTargetRow::loading();
                s.send_row_at = t0 - 100;
            },
            NoticeKind::SendTarget, t0 - 100 },
        { "an old failure loses to a now alert",
            [](NoticeSources& s, VrStatusView& v) {
                s.failure = CaptureFailure::send_network();
                s.failure_at = t0 - 20'000;
                // The alert's slot differs from the status's slot, so the alert's own number picks
                // the kind: 1 gives NowAlert here, and 2 gives FirstClip in the "old" slot case
                // below.
                s.capture = { CaptureNotice::Kind::SlotAlert, "2027-01-15/3", 1, {}, t0 - 10 };
                v.slot_key = "other";
            },
            NoticeKind::NowAlert, t0 - 10 },
        { "a young failure beats a now alert",
            [](NoticeSources& s, VrStatusView& v) {
                s.failure = CaptureFailure::send_network();
                s.failure_at = t0 - 10'000;
                s.capture = { CaptureNotice::Kind::SlotAlert, "k", 1, {}, t0 - 10 };
                v.slot_key = "k";
                v.now_slot = true;
            },
            NoticeKind::Failed, t0 - 10'000 },
        { "recording first",
            [](NoticeSources& s, VrStatusView& v) {
                v.phase = CapturePhase::Recording;
                s.recording_since = t0 - 700;
                // A try card stamped later than the recording must not displace it, and the notice
                // takes its time from recording_since.
                s.try_card_at = t0;
            },
            NoticeKind::Recording, t0 - 700 },
        { "the slot's first clip",
            [](NoticeSources& s, VrStatusView& v) {
                s.capture = { CaptureNotice::Kind::SlotAlert, "k", 1, {}, t0 - 10 };
                v.slot_key = "k";
                // With equal slot keys the status decides the kind. The alert's own 1 would mean
                // NowAlert, but first_capture turns it into FirstClip.
                v.first_capture = true;
            },
            NoticeKind::FirstClip, t0 - 10 },
        { "the same slot takes the status's type",
            [](NoticeSources& s, VrStatusView& v) {
                // Same alert as in the case before, but the status sets neither now_slot nor
                // first_capture, so the matching slot falls back to Scheduled.
                s.capture = { CaptureNotice::Kind::SlotAlert, "k", 1, {}, t0 - 10 };
                v.slot_key = "k";
            },
            NoticeKind::Scheduled, t0 - 10 },
        { "another slot keeps its own type",
            [](NoticeSources& s, VrStatusView&) { s.capture = { CaptureNotice::Kind::SlotAlert, "old", 2, {}, t0 - 10 }; },
            NoticeKind::FirstClip, t0 - 10 },
        { "capture possible without an alert",
            [](NoticeSources&, VrStatusView& v) {
                // No event stands behind this notice, only the current status, so its time is 0.
                v.phase = CapturePhase::Armed;
                v.can_capture = true;
                v.slot_key = "k";
            },
            NoticeKind::CanCapture, 0 },
        { "the guide bird",
            [](NoticeSources& s, VrStatusView& v) {
                // The lowest byte selects the guide's mode: 0 shows the bird, while the 2 in the
                // next case shows nothing. The called-up card is also a candidate here and loses.
                v.guide = 0x02010000;
                s.called_up_since = 5;
            },
            NoticeKind::GuideBird, 0 },
        { "the guide in its other mode", [](NoticeSources&, VrStatusView& v) { v.guide = 0x02010002; }, std::nullopt, 0 },
        { "captured, timed at the start of its window",
            [](NoticeSources& s, VrStatusView&) {
                s.sent_flag = 0;
                // sent_until holds the end of a 20,000 ms window, and the notice is dated from the
                // start: t0 + 20'000 - 20'000 = t0.
                s.sent_until = t0 + 20'000;
            },
            NoticeKind::Captured, t0 },
    };
    for (Case const& c : cases) {
        // Sources and status are rebuilt for each case, so a field set by one setup cannot become
        // a candidate in the next.
        NoticeSources sources;
        VrStatusView view = status();
        c.setup(sources, view);
        std::optional<WristNotice> const notice = choose_wrist_notice(sources, view, t0);
        // An assertion rather than an expectation, because the block below dereferences both
        // optionals and needs them to agree.
        ASSERT_EQ(notice.has_value(), c.kind.has_value()) << c.why;
        if (notice) {
            EXPECT_EQ(notice->kind, *c.kind) << c.why;
            EXPECT_EQ(notice->time, c.time) << c.why;
        }
    }

    NoticeSources sources;
    VrStatusView view = status();
    // The payload carries the upper three bytes, highest first: 0x02, 0x01 and 0x03 become { 2, 1,
    // 3 }. The mode byte is 0 and is not part of it.
    view.guide = 0x02010300;
    EXPECT_EQ(choose_wrist_notice(sources, view, t0)->payload, (decltype(WristNotice::payload) { GuideBytes { 2, 1, 3 } }));
    // The guide is still set in the view, so this also shows a failure outranking it. The
    // capture's text arrives in the payload as a worded failure.
    sources.capture = failure_text;
    EXPECT_EQ(choose_wrist_notice(sources, view, t0)->payload,
        (decltype(WristNotice::payload) { CaptureFailure::worded("boom") }));
}

// Follows one notice through wrist_new_notice, which returns the effects for the caller and
// remembers in WristState what was already announced. log.take() empties the capture, so each
// check sees only the lines written since the previous one.
TEST(WristNewNotice, VibrationLineCueAndFirstHint)
{
    LogCapture log;
    VrStatusView view = status();
    // Three hints are left. Showing one gives back 2 as the count to store, and the log line ends
    // with the same remaining number.
    view.hint_count = 3;
    view.wrist_place = 0;
    WristState wrist;
    WristNotice const alert { NoticeKind::NowAlert, std::monostate {}, t0 - 100 };

    NewNoticeEffects effects = wrist_new_notice(wrist, alert, view, false, t0);
    EXPECT_EQ(effects.pattern.size(), 3U);
    EXPECT_TRUE(effects.ask_cue);
    ASSERT_TRUE(effects.hint);
    EXPECT_EQ(effects.hint->text, "Turn your left palm toward your face to open it");
    EXPECT_EQ(effects.hint->until, t0 + 6000);
    EXPECT_EQ(effects.store_hint_count, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] 手首の札: 知らせ（今だ！）", "[vr] 手首の札: 初めのヒントを出しました（あと 2 回）" }));

    // Only the clock has moved on by 11 ms; the notice has the same kind and time. Repeated calls
    // with an unchanged notice must therefore be silent.
    effects = wrist_new_notice(wrist, alert, view, false, t0 + 11);
    EXPECT_TRUE(effects.pattern.empty()) << "the same notice never vibrates again";
    EXPECT_TRUE(log.take().empty());

    struct Case {
        char const* why;
        NoticeKind kind;
        bool quiet;
        // Set once the card has been opened (see wrist_mode_change). From then on the opening hint
        // is no longer given.
        bool large_seen;
        bool hand_notify;
        bool pattern;
        bool hint;
    };
    Case const cases[] = {
        { "quiet", NoticeKind::NowAlert, true, false, true, false, false },
        { "no vibration, no line, no hint", NoticeKind::Recording, false, false, true, false, false },
        { "shutter wait is quiet too", NoticeKind::ShutterWait, false, false, true, false, false },
        { "the card was seen", NoticeKind::SendTarget, false, true, true, true, false },
        { "the palm menu is off", NoticeKind::Sent, false, false, false, true, false },
        { "never for the state card", NoticeKind::CalledUp, false, false, true, false, false },
    };
    for (Case const& c : cases) {
        // A new state for each row keeps an earlier notice or hint from suppressing this one. The
        // copied view still has three hints left, so a missing hint comes from the row's own
        // conditions.
        WristState fresh;
        fresh.large_seen = c.large_seen;
        VrStatusView v = view;
        v.quiet = c.quiet;
        v.hand_notify = c.hand_notify;
        NewNoticeEffects const e = wrist_new_notice(fresh, { c.kind, std::monostate {}, t0 }, v, false, t0);
        EXPECT_EQ(!e.pattern.empty(), c.pattern) << c.why;
        EXPECT_EQ(e.hint.has_value(), c.hint) << c.why;
        // Checks one direction only: a quiet status must not ask for the cue. Rows that are not
        // quiet make no claim about it.
        EXPECT_FALSE(e.ask_cue && c.quiet) << c.why;
    }
    // The log line goes together with the vibration: just the SendTarget and Sent rows have a
    // pattern, and they write these two lines in table order.
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] 手首の札: 知らせ（送り先）", "[vr] 手首の札: 知らせ（送りました）" }))
        << "a quiet alert and the kinds without vibration log nothing";

    // A test sequence shows the hint once and keeps the stored count.
    WristState tested;
    view.wrist_place = 2;
    view.wrist_hand_right = true;
    effects = wrist_new_notice(tested, alert, view, true, t0);
    EXPECT_EQ(effects.hint->text, "Look at your right wrist to open it");
    // An empty value means there is no new count to store, so running a test sequence does not use
    // up the real hints. The flag in WristState limits the sequence to one hint instead.
    EXPECT_FALSE(effects.store_hint_count);
    EXPECT_TRUE(tested.test_hint_shown);
    // The later time makes this a new notice, so it is test_hint_shown that holds the hint back
    // and not the repeat check.
    EXPECT_FALSE(wrist_new_notice(tested, { NoticeKind::NowAlert, std::monostate {}, t0 + 8000 }, view, true, t0).hint);
    EXPECT_EQ(first_hint_message(WristPlace::Arm, 0), 131);
}

// Covers which badge is chosen from the status, then what a press does. A press goes by the badge
// stored in WristState but checks the current status again, since that may have changed after the
// badge was drawn.
TEST(WristBadge, VariantsAndPresses)
{
    LogCapture log;
    CaptureTexts const texts { "Now", {}, {}, 2 };
    VrStatusView view = status();
    struct Case {
        CapturePhase phase;
        bool can_capture;
        // Needed for NextSlot but not for CanCapture, as the first row shows. It does not bring up
        // a badge while armed without can_capture, nor while recording.
        bool badge_allowed;
        BadgeVariant variant;
    };
    Case const cases[] = {
        { CapturePhase::Armed, true, false, BadgeVariant::CanCapture },
        { CapturePhase::Armed, false, true, BadgeVariant::None },
        { CapturePhase::Idle, false, true, BadgeVariant::NextSlot },
        { CapturePhase::Idle, false, false, BadgeVariant::None },
        { CapturePhase::Ready, false, true, BadgeVariant::Review },
        { CapturePhase::Recording, true, true, BadgeVariant::None },
    };
    for (Case const& c : cases) {
        view.phase = c.phase;
        view.can_capture = c.can_capture;
        view.badge_allowed = c.badge_allowed;
        EXPECT_EQ(wrist_badge_variant(view, texts, false), c.variant) << static_cast<int>(c.phase);
    }
    EXPECT_EQ(wrist_badge_variant(view, CaptureTexts {}, false), BadgeVariant::None);
    view.phase = CapturePhase::Armed;
    // can_capture is still true from the last row, so this status would give CanCapture as in the
    // first row. The last argument alone suppresses it.
    EXPECT_EQ(wrist_badge_variant(view, texts, true), BadgeVariant::None) << "a test sequence runs";

    WristState wrist;
    wrist.kind = WristItemKind::Badge;
    CalledUpCard called_up;
    PanelAction const capture = PanelAction::of(PanelActionCode::CaptureNow);
    wrist.badge = BadgeVariant::Review;
    // The Review badge is on the wrist but the phase is no longer Ready. The press then does
    // nothing except log that no clip is waiting for review.
    view.phase = CapturePhase::Idle;
    EXPECT_EQ(wrist_badge_press(wrist, called_up, capture, view, false, true, t0).kind, BadgePressPlan::Kind::Nothing);
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 手首の通知: 小さいバッジ（確認）を押しました → 確認待ちの 1 本がありません" });
    view.phase = CapturePhase::Ready;
    EXPECT_EQ(wrist_badge_press(wrist, called_up, capture, view, false, true, t0).kind, BadgePressPlan::Kind::ShowReview);

    wrist.badge = BadgeVariant::CanCapture;
    BadgePressPlan plan = wrist_badge_press(wrist, called_up, capture, view, false, true, t0);
    EXPECT_EQ(plan.kind, BadgePressPlan::Kind::CardPress);
    // This badge hands the action on to the card's press handling, so the real decision sits in
    // the nested card plan.
    EXPECT_EQ(plan.card.kind, CardPressPlan::Kind::RunAction);

    wrist.badge = BadgeVariant::NextSlot;
    // An armed touch from the badge must not survive the switch to the called-up card, so the
    // press has to clear it.
    wrist.touch.armed = capture;
    // The effect is checked through the state and not the returned plan: the press dates the
    // called-up card and the mode change with its own time, t0 + 5.
    wrist_badge_press(wrist, called_up, capture, view, false, true, t0 + 5);
    EXPECT_EQ(called_up.since, t0 + 5);
    EXPECT_TRUE(called_up.show_now);
    EXPECT_EQ(wrist.mode_changed_at, t0 + 5);
    EXPECT_TRUE(wrist.touch.armed.is_none());

    // With a card on the wrist the badge variant no longer matters and the press is routed by its
    // action. called_up.since is still set from the step above, which gives CardOk something to
    // end.
    wrist.kind = WristItemKind::Card;
    plan = wrist_badge_press(wrist, called_up, PanelAction::of(PanelActionCode::CardOk), view, false, true, t0);
    EXPECT_EQ(plan.card.kind, CardPressPlan::Kind::OkVibrate) << "the card's buttons go to the card";
    EXPECT_FALSE(called_up.since) << "OK ends the called-up card";
    EXPECT_EQ(log.count("[vr] 手のひらのカード: カードのボタンで呼び出しを終えます"), 1U);
}

TEST(WristCardPress, PalmMenuQuestionAndRouting)
{
    LogCapture log;
    VrStatusView view = status();
    WristState wrist;
    CalledUpCard called_up { t0 - 10, false, true };
    // Captures by reference, so presses build on each other's state and later edits to view take
    // effect. The order of the calls below matters.
    auto press = [&](PanelActionCode code, bool test_running = false, bool panel = true) {
        return wrist_card_press(wrist, called_up, PanelAction::of(code), view, test_running, panel, t0);
    };

    EXPECT_EQ(press(PanelActionCode::HandOffAsk).kind, CardPressPlan::Kind::Nothing);
    // The caller gets nothing to do; the question is open simply because its start time is stored
    // in WristState.
    EXPECT_EQ(wrist.palm_question_at, t0);
    EXPECT_FALSE(close_stale_palm_question(wrist, t0 + 14'999));
    // The limit is inclusive: at 14,999 ms the question stays, and at 15,000 ms it closes and logs
    // that it was not answered.
    EXPECT_TRUE(close_stale_palm_question(wrist, t0 + 15'000));
    EXPECT_EQ(log.count("[vr] 手首の通知: オフの確かめを閉じました（押さなかった）"), 1U);
    press(PanelActionCode::HandOffAsk);
    press(PanelActionCode::HandOffNo);
    EXPECT_FALSE(wrist.palm_question_at);

    struct Case {
        std::optional<std::string> label;
        bool panel;
        CaptureShortcut toggle;
        std::string text;
    };
    // The way back is chosen in this order: a known palm button label, then the PC settings when
    // there is no panel, then the panel's shortcut. Pushing the right stick up can be described in
    // words, while the same binding on the left stick falls back to "show the panel".
    Case const cases[] = {
        { "hold B", true, 0, "Palm menu hidden\nBring it back: hold B (or Settings → Palm menu)" },
        { {}, false, 0, "Palm menu hidden\nBring it back on your PC: Settings → VR → Palm menu" },
        { {}, true, shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_up),
            "Palm menu hidden\nBring it back: hold the right stick away from you → Settings → Palm menu" },
        { {}, true, shortcut::pack(shortcut::left, shortcut::tilt, shortcut::press_up),
            "Palm menu hidden\nBring it back: show the panel → Settings → Palm menu" },
    };
    for (Case const& c : cases) {
        view.palm_button_label = c.label;
        view.panel_toggle_binding = c.toggle;
        // Answering yes clears both the called-up card and the question, so they are set again on
        // each pass; otherwise the two checks at the end of the loop would pass without testing
        // anything.
        called_up.since = t0;
        wrist.palm_question_at = t0;
        CardPressPlan const plan = press(PanelActionCode::HandOffYes, false, c.panel);
        EXPECT_EQ(plan.kind, CardPressPlan::Kind::TurnHandNotifyOff);
        ASSERT_TRUE(plan.banner);
        EXPECT_EQ(plan.banner->text, c.text);
        EXPECT_EQ(plan.banner->until, t0 + 8000);
        EXPECT_FALSE(called_up.since);
        EXPECT_FALSE(wrist.palm_question_at);
    }

    EXPECT_EQ(press(PanelActionCode::PostStaged, true).kind, CardPressPlan::Kind::VibrateOnly) << "a test sequence only vibrates";
    EXPECT_EQ(press(PanelActionCode::LaterSend).kind, CardPressPlan::Kind::ApplyOnly);
    EXPECT_EQ(press(PanelActionCode::Dismiss).kind, CardPressPlan::Kind::ApplyOnly);
    EXPECT_EQ(press(PanelActionCode::SendPrevious).kind, CardPressPlan::Kind::SendPrevious);
    EXPECT_EQ(press(PanelActionCode::PickOnScreen).kind, CardPressPlan::Kind::PickOnScreen);
    EXPECT_EQ(press(PanelActionCode::Retake).kind, CardPressPlan::Kind::RunAction);
    EXPECT_EQ(log.count("[vr] 手首の札: 押しました Retake"), 1U);

    WristCard const question = palm_question_card(Lang::Ja);
    EXPECT_EQ(question.title, "手のひらメニューを隠しますか？");
    EXPECT_EQ(question.buttons.size(), 2U);
    // The test fixes the button order as well: the second button is the primary one.
    EXPECT_EQ(question.buttons[1].action.code(), 50);
    EXPECT_TRUE(question.buttons[1].primary);
    EXPECT_FALSE(question.offer_hide);
    EXPECT_EQ(question.tone, 3);
}

// First fills a loading send row from the feed, then plans a send to the previous targets. Both
// drop previous targets that are not among the known groups.
TEST(WristSend, RowFromTheFeedAndThePreviousGroups)
{
    LogCapture log;
    FeedForRow feed;
    // The last argument of complete_send_row is the load count to compare with. At 4 against 4 the
    // unsent list has not been read again, so the row waits; 5 shows that a new read has finished.
    feed.unsent_loads = 4;
    EXPECT_EQ(complete_send_row(SendTargetRow::loading(), feed, 4).kind, SendRowUpdate::Kind::Wait) << "not read again yet";
    // Failed groups end the waiting even though the load count is still 4, and the user chooses on
    // the screen.
    feed.groups_failed = true;
    EXPECT_EQ(complete_send_row(SendTargetRow::loading(), feed, 4).row, SendTargetRow::choose_on_screen());
    feed.groups_failed = false;
    feed.unsent_loads = 5;
    EXPECT_EQ(complete_send_row(SendTargetRow::loading(), feed, 4).kind, SendRowUpdate::Kind::Wait) << "groups unknown";
    // Groups are now known and the list is fresh, but has_unsent is still false, so the row closes
    // instead of offering a target.
    feed.groups = std::vector<GroupName> { { "g1", "Night owls" }, { "g2", "Friends" } };
    EXPECT_EQ(complete_send_row(SendTargetRow::loading(), feed, 4).kind, SendRowUpdate::Kind::Close) << "nothing to send";
    feed.has_unsent = true;
    // "gone" matches no group and is dropped. One target remains, so the row names it: g2 becomes
    // "Friends".
    feed.previous_targets = std::vector<std::string> { "g2", "gone" };
    EXPECT_EQ(complete_send_row(SendTargetRow::loading(), feed, 4).row, SendTargetRow::previous_one("Friends"));
    EXPECT_EQ(complete_send_row(SendTargetRow::only_me(), feed, 4).kind, SendRowUpdate::Kind::Wait) << "only a loading row";
    // Only closing and settling on the previous target are logged; waiting and the failed groups
    // above leave no line.
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] 手首の札: 送る 1 本が見つからないので、送り先の札を閉じます", "[vr] 手首の札: 送り先のボタン 前回の 1 か所" }));

    std::vector<GroupName> const groups { { "g1", "Night owls" }, { "g2", "Friends" } };
    std::vector<std::string> const left_one { "g1", "left" };
    std::vector<std::string> const all_left { "left", "gone" };
    std::vector<std::string> const nobody;
    SendPreviousPlan plan = send_card_to_previous(true, left_one, std::span<GroupName const>(groups));
    EXPECT_EQ(plan.kind, SendPreviousPlan::Kind::Send);
    EXPECT_EQ(plan.targets, std::vector<std::string> { "g1" });
    EXPECT_EQ(log.count("[vr] 手首の札: 前回の送り先に送ります（1 か所）"), 1U);
    plan = send_card_to_previous(true, all_left, std::span<GroupName const>(groups));
    // A Send plan with no targets means sending to oneself. When filtering removes each previous
    // target, the plan must therefore change kind, or a clip meant for groups would go to oneself.
    EXPECT_EQ(plan.kind, SendPreviousPlan::Kind::ChooseOnScreen) << "groups that cannot be resolved are never sent to oneself";
    EXPECT_TRUE(plan.targets.empty());
    // An absent group list differs from an empty one: nothing can be checked against it, so the
    // previous targets pass through unfiltered.
    plan = send_card_to_previous(true, all_left, std::nullopt);
    EXPECT_EQ(plan.targets, all_left) << "groups unknown: all of them";
    // The list was empty before any filtering, which is a real earlier choice of oneself and so
    // stays a Send.
    plan = send_card_to_previous(true, nobody, std::span<GroupName const>(groups));
    EXPECT_EQ(plan.kind, SendPreviousPlan::Kind::Send) << "the previous send went to oneself";
    EXPECT_TRUE(plan.targets.empty());
    EXPECT_EQ(send_card_to_previous(false, left_one, std::nullopt).kind, SendPreviousPlan::Kind::NoClip);
}

TEST(WristState, BindingModeChangesAndHiding)
{
    LogCapture log;
    WristState wrist;
    EXPECT_FALSE(wrist_bind_hand(wrist, 0, 3));
    EXPECT_TRUE(log.take().empty()) << "the first binding is quiet";
    wrist.kind = WristItemKind::Dot;
    // The transform last set, stored with the controller's index. A changed binding has to forget
    // it, or the new controller would be taken as already placed.
    wrist.transform_set = std::pair<std::uint32_t, Pose34> { 3, Pose34 {} };
    EXPECT_FALSE(wrist_bind_hand(wrist, 0, 3));
    EXPECT_TRUE(wrist_bind_hand(wrist, 1, 4));
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 手首の札を右手に付けます" });
    EXPECT_FALSE(wrist.transform_set);
    wrist.transform_set = std::pair<std::uint32_t, Pose34> { 4, Pose34 {} };
    // Hand 1 stays but its controller goes from 4 to 6. That counts as a change, yet writes no
    // line because the log reports only a change of hand.
    EXPECT_TRUE(wrist_bind_hand(wrist, 1, 6)) << "the hand's controller changed";
    EXPECT_TRUE(log.take().empty());

    wrist.kind = WristItemKind::Dot;
    wrist.palm_question_at = t0;
    wrist.touch.armed = PanelAction::of(PanelActionCode::CaptureNow);
    wrist.pin = Vec3 {};
    // A pinned pose does not survive the mode change; dropping it is what writes the "取りやめ"
    // (cancelled) line.
    wrist.pinned = Pose34 {};
    ModeChangeEffects effects = wrist_mode_change(wrist, WristItemKind::Card, 2, t0);
    EXPECT_EQ(effects.width, 0.12F);
    // Opening the first card sets large_seen and asks for the hints to be stored as used up. The
    // second card below finds large_seen set and does not ask again.
    EXPECT_TRUE(effects.store_no_hints);
    EXPECT_TRUE(wrist.large_seen);
    EXPECT_EQ(wrist.kind, WristItemKind::Card);
    EXPECT_EQ(wrist.mode_changed_at, t0);
    EXPECT_TRUE(wrist.touch.armed.is_none());
    EXPECT_FALSE(wrist.pinned);
    EXPECT_TRUE(wrist.palm_question_at) << "the question stays on the card";
    EXPECT_EQ(log.take(), std::vector<std::string> { "[vr] 札: 取りやめ（札を隠した）" });
    effects = wrist_mode_change(wrist, WristItemKind::Badge, 2, t0 + 10);
    EXPECT_FALSE(effects.store_no_hints);
    // The question belongs to the card, so it survives the change to Card but ends as soon as a
    // badge takes its place.
    EXPECT_FALSE(wrist.palm_question_at);
    EXPECT_EQ(effects.width, 0.054F);
    effects = wrist_mode_change(wrist, WristItemKind::Card, 2, t0 + 20);
    EXPECT_FALSE(effects.store_no_hints) << "only the first card";
    wrist.current_picture = WristPicture { WristPicture::Dot { 1 } };
    EXPECT_TRUE(wrist_mode_change(wrist, WristItemKind::None, 0, t0 + 30).hide_overlay);
    EXPECT_FALSE(wrist.current_picture) << "the next item is shown again";
    // Changing to None hides the overlay but leaves the time of the last visible mode, t0 + 20,
    // rather than taking t0 + 30.
    EXPECT_EQ(wrist.mode_changed_at, t0 + 20);

    wrist.kind = WristItemKind::Badge;
    wrist.shown = true;
    wrist.finger_near = true;
    wrist.current_picture = WristPicture { WristPicture::Dot { 1 } };
    // Returns whether there was something to hide and clears it, so a second call returns false
    // and the caller can tell the two apart.
    EXPECT_TRUE(wrist_hide_state(wrist));
    EXPECT_FALSE(wrist.current_picture);
    EXPECT_FALSE(wrist.shown);
    EXPECT_FALSE(wrist.finger_near);
    EXPECT_FALSE(wrist_hide_state(wrist)) << "nothing shown any more";
}

TEST(WristTestAids, StepsOverTheClockAndTheCalibrationLine)
{
    // Each step lasts 8,000 ms, so these three make a cycle of 24,000 ms. The last one has no
    // notice of its own and has its flag set, which matters for the update version below.
    std::vector<TestStep> const steps { { 6, false }, { 2, false, TestFailReason::OscNoReply }, { 255, true } };
    std::uint64_t const start = 1000;
    struct Case {
        std::uint64_t at;
        std::size_t step;
        std::uint64_t time;
    };
    // A notice is dated 1 ms after its step began. At 16999, 15,999 ms have passed, so the step
    // began at 9000 and the time is 9001. At 25000 the cycle is back at step 0, but with time
    // 25001, so the repeat differs from the notice at 1001.
    Case const cases[] = {
        { 1000, 0, 1001 },
        { 8999, 0, 1001 },
        { 9000, 1, 9001 },
        { 16999, 1, 9001 },
        { 25000, 0, 25001 },
    };
    for (Case const& c : cases) {
        std::optional<WristNotice> const notice = test_step_notice(steps[c.step], start, c.at);
        ASSERT_TRUE(notice) << c.at;
        EXPECT_EQ(notice->time, c.time) << c.at;
    }
    EXPECT_EQ(test_step_notice(steps[1], start, 9000)->payload, (decltype(WristNotice::payload) { CaptureFailure::reason(2) }));
    EXPECT_FALSE(test_step_notice(steps[2], start, 17000)) << "an empty step shows nothing";
    TestStep send { 4 };
    send.target = TestSendTarget::Many;
    EXPECT_EQ(test_step_notice(send, start, start)->payload, (decltype(WristNotice::payload) { SendTargetRow::previous_same(2) }));

    VrStatusView view;
    // The flagged step fills in a version only when the status has none; the real "2.0.0" set
    // below is kept.
    EXPECT_EQ(test_step_view(view, steps[2]).update_version, "0.1.19");
    EXPECT_FALSE(test_step_view(view, steps[0]).update_version);
    view.update_version = "2.0.0";
    EXPECT_EQ(test_step_view(view, steps[2]).update_version, "2.0.0");

    // No rotation, with the hand at (0.5, 1.0, 0) in the last column. The local tip is then a
    // plain difference: 0.52 - 0.5 = 0.02, 1.01 - 1.0 = 0.01 and -0.1 - 0 = -0.1.
    Pose34 const hand { { { 1, 0, 0, 0.5F }, { 0, 1, 0, 1.0F }, { 0, 0, 1, 0 } } };
    std::optional<Vec3> const local = tip_in_hand_frame(Vec3 { 0.52F, 1.01F, -0.1F }, hand);
    ASSERT_TRUE(local);
    EXPECT_EQ(calibration_line(*local, 0), "[vr] 札の較正: x 0.020 y 0.010 z -0.100（左の手の座標・m）");
    EXPECT_EQ(calibration_line({ 0, 0, 0 }, 1), "[vr] 札の較正: x 0.000 y 0.000 z 0.000（右の手の座標・m）");
    // Without a tip position there is no local point, so the result is empty rather than the
    // origin.
    EXPECT_FALSE(tip_in_hand_frame(std::nullopt, hand));
}

}
}
