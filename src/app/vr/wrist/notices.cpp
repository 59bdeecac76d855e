// SPDX-License-Identifier: MIT
#include "app/vr/wrist/notices.h"

#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmarin::vr {

namespace {

// Decides what the wrist tells, when it vibrates and what a press leads to. Each tick's sources
// become ranked candidates in choose_wrist_notice; the winner goes through wrist_new_notice, which
// signals a notice once by its time, and wrist_mode_change switches the item on show. Presses come
// in through wrist_badge_press or wrist_card_press. The functions change the shared WristState and
// CalledUpCard in place and return a plan or effects for the caller to carry out, such as
// vibrating, storing a count or hiding the overlay.
constexpr std::uint64_t palm_question_ms = 15'000;
constexpr std::uint64_t first_hint_ms = 6'000;
constexpr std::uint64_t palm_hidden_banner_ms = 8'000;

bool is(PanelAction action, PanelActionCode code) { return action.code() == static_cast<std::uint8_t>(code); }

// The three kinds a slot alert can turn into; wrist_new_notice asks for a cue for these alone.
bool capture_alert(NoticeKind kind)
{
    return kind == NoticeKind::NowAlert || kind == NoticeKind::Scheduled || kind == NoticeKind::FirstClip;
}

// Turns the capture side's own notice into a wrist notice. Without one, an armed slot that can be
// captured still yields CanCapture, with time 0 because nothing happened at a given moment.
std::optional<WristNotice> from_capture_notice(CaptureNotice const& capture, VrStatusView const& view)
{
    switch (capture.kind) {
    case CaptureNotice::Kind::None:
        if (view.phase == CapturePhase::Armed && view.can_capture && view.slot_key) {
            return WristNotice { NoticeKind::CanCapture, std::monostate {}, 0 };
        }
        return std::nullopt;
    case CaptureNotice::Kind::SlotAlert: {
        // While the alert's slot is still the status's slot, the status decides the kind, so the
        // card follows a change made after the alert. For another slot only the type stored with
        // the alert is left: 1 gives NowAlert, 2 FirstClip, anything else Scheduled.
        bool const same_slot = view.slot_key && *view.slot_key == capture.slot_key;
        NoticeKind kind = NoticeKind::Scheduled;
        if (same_slot && view.first_capture) {
            kind = NoticeKind::FirstClip;
        } else {
            std::uint8_t const type = same_slot ? slot_notice_type_of(view) : capture.type;
            kind = type == 1 ? NoticeKind::NowAlert : type == 2 ? NoticeKind::FirstClip :
                                                                  NoticeKind::Scheduled;
        }
        return WristNotice { kind, std::monostate {}, capture.time };
    }
    case CaptureNotice::Kind::ShutterWait:
        return WristNotice { NoticeKind::ShutterWait, std::monostate {}, capture.time };
    case CaptureNotice::Kind::AwaitingReview:
        return WristNotice { NoticeKind::AwaitingReview, std::monostate {}, capture.time };
    case CaptureNotice::Kind::FailureText:
        return WristNotice { NoticeKind::Failed, CaptureFailure::worded(capture.text), capture.time };
    }
    return std::nullopt;
}

// Ends the pin; the hand-relative transform is given again when the card was pinned.
void let_go_of_pin(WristState& wrist)
{
    wrist.release_timer.reset();
    // An unpinned card keeps `transform_set`, so letting go when nothing was pinned does not cause
    // the transform to be given again.
    if (wrist.pinned || wrist.pin) {
        wrist.pinned.reset();
        wrist.transform_set.reset();
    }
    wrist.pin.reset();
    wrist.moved_away = false;
}

// Drops the question and the called-up card, then plans the switch-off with a banner telling how
// to get the menu back. The order of the tests matters: a bound palm button is named first, then
// the PC is pointed to when there is no spatial panel, then the right stick if the panel's binding
// is exactly tilt and press up, else the general text. At `now` 100,000 the banner lasts until
// 108,000.
CardPressPlan palm_menu_off(WristState& wrist, CalledUpCard& called_up, VrStatusView const& view, bool has_spatial_panel,
    std::uint64_t now)
{
    wrist.palm_question_at.reset();
    called_up = {};
    diag_log("[vr] 手首の通知: オフにしました（手元から）");
    std::string text;
    if (view.palm_button_label) {
        text = format_message(view.lang, msg::palm_hidden_binding, { *view.palm_button_label });
    } else if (!has_spatial_panel) {
        text = std::string(message_text(view.lang, msg::palm_hidden_on_pc));
    } else if (view.panel_toggle_binding == shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_up)) {
        text = std::string(message_text(view.lang, msg::palm_hidden_right_stick));
    } else {
        text = std::string(message_text(view.lang, msg::palm_hidden_show_panel));
    }
    return { CardPressPlan::Kind::TurnHandNotifyOff, HintBanner { std::move(text), now + palm_hidden_banner_ms } };
}

}

// Collects every notice that applies now and returns the one with the smallest rank, so the order
// of collecting matters only for ties. With a failure 5 s old (rank 2) and a send target (rank 4)
// the failure wins; once it is 20 s old it ranks 8 and the send target takes over.
std::optional<WristNotice> choose_wrist_notice(NoticeSources const& sources, VrStatusView const& view, std::uint64_t now)
{
    std::vector<WristNotice> candidates;
    if (view.phase == CapturePhase::Recording) {
        candidates.push_back({ NoticeKind::Recording, std::monostate {}, sources.recording_since });
    }
    if (sources.try_card_at) {
        candidates.push_back({ NoticeKind::TryCard, std::monostate {}, *sources.try_card_at });
    }
    if (sources.failure) {
        candidates.push_back({ NoticeKind::Failed, *sources.failure, sources.failure_at });
    }
    if (sources.send_row) {
        candidates.push_back({ NoticeKind::SendTarget, *sources.send_row, sources.send_row_at });
    }
    if (sources.sent_flag == 0 || sources.sent_flag == 1) {
        // The source keeps the end of the 20 s showing time, while a notice needs its start: an
        // end of 50,000 gives 30,000. The floor at 0 keeps the unsigned subtraction from wrapping.
        std::uint64_t const since = sources.sent_until > 20'000 ? sources.sent_until - 20'000 : 0;
        candidates.push_back({ sources.sent_flag == 1 ? NoticeKind::Sent : NoticeKind::Captured, std::monostate {}, since });
    }
    if (auto capture = from_capture_notice(sources.capture, view)) {
        candidates.push_back(std::move(*capture));
    }
    // `guide` packs four bytes: the step on top, then `osc_off`, then `osc_now_on`, and a lowest
    // byte that suppresses the bird when it is 2. 0x02010000 gives step 2 with `osc_off` 1. Steps
    // outside 1 to 3 show nothing.
    std::uint8_t const stage = static_cast<std::uint8_t>(view.guide >> 24);
    if (stage >= 1 && stage <= 3 && (view.guide & 0xFF) != 2) {
        GuideBytes const guide { stage, static_cast<std::uint8_t>(view.guide >> 16), static_cast<std::uint8_t>(view.guide >> 8) };
        candidates.push_back({ NoticeKind::GuideBird, guide, 0 });
    }

    std::optional<std::size_t> best;
    std::uint8_t best_rank = 255;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::optional<std::uint8_t> const rank = notice_rank(candidates[i].kind, candidates[i].time, now);
        // The strict comparison keeps the earlier candidate on a tie, so with two equally urgent
        // failures the one from `sources.failure` is shown ahead of the capture notice's.
        if (rank && (!best || *rank < best_rank)) {
            best = i;
            best_rank = *rank;
        }
    }
    if (best) {
        return std::move(candidates[*best]);
    }
    // CalledUp has no rank and so cannot compete; the state card appears only when no other notice
    // applies.
    if (sources.called_up_since) {
        return WristNotice { NoticeKind::CalledUp, std::monostate {}, *sources.called_up_since };
    }
    return std::nullopt;
}

// The badge needs a non-empty text and no running test; after that the capture phase picks the
// variant. Armed depends on `can_capture`, Idle and Ready on `badge_allowed`, and other phases
// show no badge.
BadgeVariant wrist_badge_variant(VrStatusView const& view, std::optional<CaptureTexts> const& texts, bool test_running)
{
    if (test_running || !texts || texts->text.empty()) {
        return BadgeVariant::None;
    }
    switch (view.phase) {
    case CapturePhase::Armed:
        return view.can_capture ? BadgeVariant::CanCapture : BadgeVariant::None;
    case CapturePhase::Idle:
        return view.badge_allowed ? BadgeVariant::NextSlot : BadgeVariant::None;
    case CapturePhase::Ready:
        return view.badge_allowed ? BadgeVariant::Review : BadgeVariant::None;
    default:
        return BadgeVariant::None;
    }
}

// Hand 1 is the right one, any other value the left. Palm leaves the switch and shares the last
// line with values outside the enum.
MessageId first_hint_message(WristPlace place, std::uint8_t hand)
{
    bool const right = hand == 1;
    switch (place) {
    case WristPlace::Wrist:
        return right ? msg::look_at_right_wrist : msg::look_at_left_wrist;
    case WristPlace::Arm:
        return right ? msg::look_at_right_forearm : msg::look_at_left_forearm;
    case WristPlace::Palm:
        break;
    }
    return right ? msg::palm_right_to_face : msg::palm_left_to_face;
}

// Called with the chosen notice, which can stay the same for many ticks, so its time is what tells
// a new one from a repeat. The result is empty for repeats; otherwise it may carry a vibration, a
// cue request and a first hint.
NewNoticeEffects wrist_new_notice(
    WristState& wrist, WristNotice const& notice, VrStatusView const& view, bool test_running, std::uint64_t now)
{
    NewNoticeEffects effects;
    // Relies on the enum's order: CanCapture, CalledUp and GuideBird come after Captured and are
    // quiet states. They leave `last_notice_at` alone, so their time cannot mask a real notice.
    if (static_cast<std::uint8_t>(notice.kind) > static_cast<std::uint8_t>(NoticeKind::Captured)) {
        return effects;
    }
    // An equal time is the same notice again. An older one that resurfaces after a newer one ended
    // is not signalled either.
    if (wrist.last_notice_at && *wrist.last_notice_at >= notice.time) {
        return effects;
    }
    // Recorded before the quiet check, so a notice that arrives in quiet mode does not vibrate
    // late when quiet mode ends.
    wrist.last_notice_at = notice.time;
    std::span<HapticPulse const> const pattern = notice_haptic_pattern(notice.kind);
    if (view.quiet || pattern.empty()) {
        return effects;
    }
    effects.pattern = pattern;
    diag_log(fmt::format("[vr] 手首の札: 知らせ（{}）", notice_kind_name(notice.kind)));
    effects.ask_cue = capture_alert(notice.kind);

    // The hint is for players who have not yet met the large card: it stops once the stored count
    // reaches 0 or `large_seen` is set. The zero test also keeps the `hint_count - 1` below from
    // wrapping.
    if (view.hint_count == 0 || wrist.large_seen || !view.hand_notify || (test_running && wrist.test_hint_shown)) {
        return effects;
    }
    auto const place = static_cast<WristPlace>(std::min<std::uint8_t>(view.wrist_place, 2));
    effects.hint = HintBanner { std::string(message_text(view.lang, first_hint_message(place, view.wrist_hand_right ? 1 : 0))),
        now + first_hint_ms };
    if (test_running) {
        wrist.test_hint_shown = true;
        diag_log("[vr] 手首の札: 初めのヒントを出しました（試験用の口。1 回だけで、残りの回数は減らしません）");
    } else {
        // A count of 3 is handed back as 2 for the caller to store; a test shows its hint once and
        // leaves the count as it is.
        effects.store_hint_count = static_cast<std::uint8_t>(view.hint_count - 1);
        diag_log(fmt::format("[vr] 手首の札: 初めのヒントを出しました（あと {} 回）", *effects.store_hint_count));
    }
    return effects;
}

// The card that asks before the palm menu is hidden. Its two buttons carry HandOffYes and
// HandOffNo, which wrist_card_press answers.
WristCard palm_question_card(Lang lang)
{
    static constexpr std::array<std::array<std::string_view, 4>, 4> texts = { {
        { "手のひらメニューを隠しますか？", "Hide the palm menu?", "손바닥 메뉴를 숨길까요?", "要隱藏手掌選單嗎？" },
        { "設定 → 手のひらメニュー で戻せます", "Bring it back in Settings → Palm menu", "설정 → 손바닥 메뉴에서 되돌릴 수 있어요",
            "可在 設定 → 手掌選單 中恢復" },
        { "隠す", "Hide", "숨기기", "隱藏" },
        { "やめる", "Cancel", "취소", "取消" },
    } };
    // The columns follow the numeric order of Lang; a value past the last column uses the fourth.
    std::size_t const i = std::min<std::size_t>(static_cast<std::size_t>(lang), 3);
    WristCard card;
    card.title = std::string(texts[0][i]);
    card.body = std::string(texts[1][i]);
    card.buttons = { card_button(texts[2][i], PanelAction::of(PanelActionCode::HandOffYes), false, true),
        card_button(texts[3][i], PanelAction::of(PanelActionCode::HandOffNo), true, true) };
    // This card already is the hide question, so it does not offer the hide target a second time.
    card.offer_hide = false;
    card.tone = 3;
    return card;
}

// Returns true only on the call that closes the question. Asked at 40,000, it is still open at
// 54,999 and closes at 55,000.
bool close_stale_palm_question(WristState& wrist, std::uint64_t now)
{
    if (!wrist.palm_question_at || now < *wrist.palm_question_at + palm_question_ms) {
        return false;
    }
    wrist.palm_question_at.reset();
    diag_log("[vr] 手首の通知: オフの確かめを閉じました（押さなかった）");
    return true;
}

// Attaches the item to a hand and returns true when something was on show and the caller has to
// hide it. `kind` stays unchanged here. A new device index for the same hand counts as a change
// too, because the transform was given relative to the old device.
bool wrist_bind_hand(WristState& wrist, std::uint8_t hand, std::uint32_t device)
{
    bool const other_device = wrist.transform_set && wrist.transform_set->first != device;
    if (hand == wrist.hand && !other_device) {
        return false;
    }
    bool const hide = wrist.kind != WristItemKind::None;
    if (wrist.hand != 2 && hand != wrist.hand) {
        diag_log(fmt::format("[vr] 手首の札を{}に付けます", hand == 1 ? "右手" : "左手"));
    }
    wrist.hand = hand;
    wrist.transform_set.reset();
    wrist.prev_pose.reset();
    return hide;
}

// Clears what belongs to the item on show and returns whether there was one, so `kind` has to be
// read before it is reset. `last_notice_at`, `large_seen` and an open palm question survive, so
// hiding does not make an old notice vibrate again.
bool wrist_hide_state(WristState& wrist)
{
    bool const shown = wrist.kind != WristItemKind::None;
    wrist.kind = WristItemKind::None;
    wrist.current_picture.reset();
    // Called to end the touches in progress; the returned events are dropped, so unlike in
    // wrist_mode_change no cancelled press is logged.
    wrist_touch_events(wrist.touch);
    wrist.hide_timer.reset();
    wrist.show_timer.reset();
    wrist.shown = false;
    wrist.release_timer.reset();
    wrist.pin.reset();
    wrist.moved_away = false;
    wrist.pinned.reset();
    wrist.transform_set.reset();
    wrist.finger_near = false;
    return shown;
}

// Needed when the card's buttons change while its kind stays Card: wrist_mode_change returns early
// then and would leave a half-made touch, laser press or pin on the new buttons.
void wrist_reset_touch(WristState& wrist)
{
    wrist_touch_events(wrist.touch);
    wrist.laser_press = PanelAction::none();
    wrist.laser_hover = PanelAction::none();
    let_go_of_pin(wrist);
}

// Switches between no item, badge and card. Does nothing when the kind stays the same, so it can
// be given the wanted kind repeatedly.
ModeChangeEffects wrist_mode_change(WristState& wrist, WristItemKind mode, std::uint8_t hint_count, std::uint64_t now)
{
    ModeChangeEffects effects;
    if (mode == wrist.kind) {
        return effects;
    }
    // The question lives on the card; without this, it would come back with the next card.
    if (mode != WristItemKind::Card) {
        wrist.palm_question_at.reset();
    }
    for (TouchEvent const& event : wrist_touch_events(wrist.touch)) {
        if (event.kind == TouchEvent::Kind::Cancel) {
            wrist_press_log(wrist, now, fmt::format("取りやめ（{}）", event.reason));
        }
    }
    let_go_of_pin(wrist);
    if (mode == WristItemKind::None) {
        effects.hide_overlay = true;
        wrist.current_picture.reset();
    } else {
        effects.width = wrist_item_size(mode, false).width;
        wrist.transform_set.reset();
        wrist.laser_hover = PanelAction::none();
        wrist.laser_press = PanelAction::none();
        wrist.mode_changed_at = now;
        // The first large card ends the first-time hints. The request to store that is made only
        // if the count is not 0 already, which spares a needless write.
        if (mode == WristItemKind::Card && !wrist.large_seen) {
            wrist.large_seen = true;
            effects.store_no_hints = hint_count != 0;
        }
    }
    wrist.kind = mode;
    return effects;
}

// Fills in a send-target row that is still loading; a row already decided is left alone, so the
// button does not change under the player's finger. A failed group list settles at once on
// choosing on screen.
SendRowUpdate complete_send_row(SendTargetRow const& current, FeedForRow const& feed, std::uint64_t unsent_loads_at_pick)
{
    if (current.kind != SendTargetRow::Kind::Loading) {
        return {};
    }
    if (feed.groups_failed) {
        return { SendRowUpdate::Kind::Row, SendTargetRow::choose_on_screen() };
    }
    // Waits for a load of unsent clips that finished after the pick, since an earlier result may
    // not know the clip. With 4 loads at the pick, 4 still waits and 5 goes on.
    if (feed.unsent_loads <= unsent_loads_at_pick || !feed.groups) {
        return {};
    }
    if (!feed.has_unsent) {
        diag_log("[vr] 手首の札: 送る 1 本が見つからないので、送り先の札を閉じます");
        return { SendRowUpdate::Kind::Close, {} };
    }
    // No previous list and an empty one differ: send_target_button gives "choose on screen" for
    // the first and "only me" for the second.
    std::optional<std::span<std::string const>> previous;
    if (feed.previous_targets) {
        previous = std::span<std::string const>(*feed.previous_targets);
    }
    SendTargetRow row = send_target_button(*feed.groups, previous);
    diag_log(fmt::format("[vr] 手首の札: 送り先のボタン {}", send_target_row_name(row)));
    return { SendRowUpdate::Kind::Row, std::move(row) };
}

// Keeps the previous ids that still name a group, in their order. Previous {a, b} with groups {b,
// c} sends to b; without a group list nothing can be checked and all ids are kept.
SendPreviousPlan send_card_to_previous(bool has_clip, std::span<std::string const> previous,
    std::optional<std::span<GroupName const>> groups)
{
    if (!has_clip) {
        diag_log("[vr] 手首の札: 送る 1 本が見つかりません");
        return { SendPreviousPlan::Kind::NoClip, {} };
    }
    std::vector<std::string> targets;
    for (std::string const& id : previous) {
        bool const known = !groups
            || std::any_of(groups->begin(), groups->end(), [&](GroupName const& group) { return group.first == id; });
        if (known) {
            targets.push_back(id);
        }
    }
    // An empty target list means sending to oneself alone, which is right only if the previous
    // list was empty as well. When all previous groups are gone, the player chooses instead.
    if (targets.empty() && !previous.empty()) {
        diag_log("[vr] 手首の札: 前回の送り先がもう無いので、自分だけには送らず画面で選んでもらいます");
        return { SendPreviousPlan::Kind::ChooseOnScreen, {} };
    }
    diag_log(fmt::format("[vr] 手首の札: 前回の送り先に送ります（{} か所）", targets.size()));
    return { SendPreviousPlan::Kind::Send, std::move(targets) };
}

// Updates the state for a pressed card button and returns what the caller should do. The palm menu
// buttons are handled ahead of the test check, so they behave the same during a test; other
// actions only vibrate then. CaptureNow and CardOk first end the called-up card and then go on to
// the checks below.
CardPressPlan wrist_card_press(WristState& wrist, CalledUpCard& called_up, PanelAction action, VrStatusView const& view,
    bool test_running, bool has_spatial_panel, std::uint64_t now)
{
    diag_log(fmt::format("[vr] 手首の札: 押しました {}", action_debug_text(action)));
    if (is(action, PanelActionCode::CaptureNow) || is(action, PanelActionCode::CardOk)) {
        if (called_up.since) {
            diag_log("[vr] 手のひらのカード: カードのボタンで呼び出しを終えます");
        }
        called_up = {};
    } else if (is(action, PanelActionCode::HandOffAsk)) {
        diag_log("[vr] 手首の通知: ［オフ］を押しました → 通知の上で確かめます");
        // Starts the 15 s that close_stale_palm_question measures.
        wrist.palm_question_at = now;
        wrist.mode_changed_at = now;
        wrist_reset_touch(wrist);
        return {};
    } else if (is(action, PanelActionCode::HandOffNo)) {
        diag_log("[vr] 手首の通知: オフにするのをやめました");
        wrist.palm_question_at.reset();
        wrist.mode_changed_at = now;
        wrist_reset_touch(wrist);
        return {};
    } else if (is(action, PanelActionCode::HandOffYes)) {
        return palm_menu_off(wrist, called_up, view, has_spatial_panel, now);
    }

    if (test_running) {
        return { CardPressPlan::Kind::VibrateOnly, std::nullopt };
    }
    if (is(action, PanelActionCode::Later) || is(action, PanelActionCode::LaterSend) || is(action, PanelActionCode::Dismiss)) {
        return { CardPressPlan::Kind::ApplyOnly, std::nullopt };
    }
    if (is(action, PanelActionCode::SendPrevious)) {
        return { CardPressPlan::Kind::SendPrevious, std::nullopt };
    }
    if (is(action, PanelActionCode::PickOnScreen)) {
        return { CardPressPlan::Kind::PickOnScreen, std::nullopt };
    }
    if (is(action, PanelActionCode::CardOk)) {
        return { CardPressPlan::Kind::OkVibrate, std::nullopt };
    }
    return { CardPressPlan::Kind::RunAction, std::nullopt };
}

// Entry for a press on either item: with a card on show the action passes straight to
// wrist_card_press, while a badge press is decided by the stored variant and ignores the given
// action.
BadgePressPlan wrist_badge_press(WristState& wrist, CalledUpCard& called_up, PanelAction action, VrStatusView const& view,
    bool test_running, bool has_spatial_panel, std::uint64_t now)
{
    if (wrist.kind != WristItemKind::Badge) {
        return { BadgePressPlan::Kind::CardPress,
            wrist_card_press(wrist, called_up, action, view, test_running, has_spatial_panel, now) };
    }
    switch (wrist.badge) {
    case BadgeVariant::CanCapture:
        diag_log("[vr] 手首の通知: 小さいバッジ（撮れる）を押しました → 今すぐ撮ります");
        return { BadgePressPlan::Kind::CardPress,
            wrist_card_press(
                wrist, called_up, PanelAction::of(PanelActionCode::CaptureNow), view, test_running, has_spatial_panel, now) };
    case BadgeVariant::Review: {
        // The phase is read again because the stored variant may be older than the status; if no
        // clip is waiting any more, the press does nothing.
        bool const waiting = view.phase == CapturePhase::Ready;
        diag_log(fmt::format("[vr] 手首の通知: 小さいバッジ（確認）を押しました → {}", waiting ? "確認を出します" : "確認待ちの 1 本がありません"));
        return { waiting ? BadgePressPlan::Kind::ShowReview : BadgePressPlan::Kind::Nothing, {} };
    }
    case BadgeVariant::NextSlot:
        diag_log("[vr] 手首の通知: 小さいバッジ（次の枠までの分）を押しました → いまの状態のカード（［メニューをオフ］［OK］）を出します");
        // Calling up the state card makes choose_wrist_notice's fallback apply; the touch is reset
        // so that the press on the badge does not carry over to the card's buttons.
        called_up = { now, true, true };
        wrist.mode_changed_at = now;
        wrist_reset_touch(wrist);
        return {};
    case BadgeVariant::None:
        break;
    }
    return {};
}

}
