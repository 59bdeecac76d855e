// SPDX-License-Identifier: MIT
#include "app/vr/wrist/card_content.h"

#include "app/engine/hints.h"
#include "app/vr/common/panel_texts.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmarin::vr {

namespace {

// The card's fixed words, one row per text: ja, en, ko, zh-Hant.
enum class Word : std::uint8_t {
    // The members index `words`, so their order is the order of its rows.
    Rec,
    Try,
    TryBody,
    Ok,
    Failed,
    Close,
    MenuHint,
    OscPath,
    PostQ,
    Post,
    Retake,
    Cancel,
    Where,
    Later,
    Loading,
    OnScreen,
    Myself,
    OpenToRec,
    OpenAuto,
    OpenCam,
    OscSeemsOff,
    CanNow,
    Capture,
    First,
    Sent,
    Captured,
    AlertsOff,
    NotNow,
    Already,
    Login,
    VrcOff,
    Checking,
    MoveOn,
    ActionMenu,
    OscOn,
    OpenVrcCam,
    CamButton,
    Hold3s,
    Added,
    // This and BadgeCheck are read by wrist_capture_texts, not by the cards.
    BadgeNow,
    BadgeCheck,
    // Not a text: its value is the number of members before it and sizes `words`. A new member
    // must go above it.
    Count,
};

using Row = std::array<std::string_view, 4>;

// Row n belongs to member n of Word. A member added without its row would still compile: the
// missing last row would be empty and the texts after the gap would shift by one.
constexpr std::array<Row, static_cast<std::size_t>(Word::Count)> words = { {
    { "● 録画中", "● Recording", "● 녹화 중", "● 錄影中" },
    { "通知を試す", "Try the card", "카드 써 보기", "試用卡片" },
    { "お試しの通知です。反対の手の先で触るか、レーザーで指してトリガーで押してください",
        "A test notification. Touch it with your other hand, or point the laser and pull the trigger",
        "체험용 알림이에요. 다른 손 끝으로 누르거나 레이저로 가리키고 트리거를 당겨 주세요",
        "這是試用通知。用另一隻手的指尖點一下，或用雷射指著按扳機" },
    { "OK", "OK", "확인", "好" },
    { "撮れませんでした", "Couldn't capture", "촬영하지 못했어요", "沒能拍到" },
    { "閉じる", "Close", "닫기", "關閉" },
    { "メニューは B か Y かメニューボタンの長押し", "Menu: hold B, Y or the menu button", "메뉴는 B나 Y 또는 메뉴 버튼 길게 누르기",
        "開啟選單：長按 B、Y 或選單鍵" },
    { "アクションメニュー → オプション → OSC → 有効", "Action Menu → Options → OSC → Enabled", "액션 메뉴 → 옵션 → OSC → 활성화됨",
        "動作選單 → 選項 → OSC → 已啟用" },
    { "投稿しますか？", "Post this clip?", "게시할까요?", "要發布嗎？" },
    { "投稿する", "Post", "게시", "發布" },
    { "撮り直す", "Retake", "다시 촬영", "重拍" },
    { "やめる", "Cancel", "취소", "取消" },
    { "どこに送りますか？", "Where to send it?", "어디로 보낼까요?", "要傳送到哪裡？" },
    { "あとで", "Later", "나중에", "稍後" },
    { "読み込み中…", "Loading…", "불러오는 중…", "載入中…" },
    { "画面で選ぶ", "Choose on screen", "화면에서 고르기", "在畫面上選" },
    { "自分だけにする", "Keep to myself", "나만 보기", "只給自己" },
    { "カメラを開くと録画", "Open the camera to record", "카메라를 열면 녹화", "打開相機就錄影" },
    { "カメラを開くと、すぐ 3 秒録画します", "Open the camera and it records 3 s right away", "카메라를 열면 바로 3초 동안 녹화해요",
        "打開相機就會立即錄影 3 秒" },
    { "カメラを開いて", "Open the camera", "카메라를 열어요", "打開相機" },
    { "OSC がオフのようです：アクションメニュー → オプション → OSC → 有効",
        "OSC seems to be off: Action Menu → Options → OSC → Enabled",
        "OSC가 꺼져 있는 것 같아요: 액션 메뉴 → 옵션 → OSC → 활성화됨", "OSC 似乎沒有開啟：動作選單 → 選項 → OSC → 已啟用" },
    { "今撮れます", "You can capture now", "지금 촬영할 수 있어요", "現在可以拍攝" },
    { "撮る", "Capture", "촬영", "拍攝" },
    { "カメラを開いてシャッターで 3 秒", "Open the camera, shutter for 3 s", "카메라를 열고 셔터로 3초", "打開相機按快門拍 3 秒" },
    { "送りました", "Sent", "보냈어요", "已傳送" },
    { "撮れました", "Captured", "촬영했어요", "拍好了" },
    { "撮影の通知はオフです", "Capture alerts are off", "촬영 알림이 꺼져 있어요", "拍攝通知已關閉" },
    { "いまは撮る時間ではありません", "Not a capture time right now", "지금은 촬영 시간이 아니에요", "現在不是拍攝時間" },
    { "この時間の 1 本はもう撮りました", "You already captured this one", "이번 시간 클립은 이미 찍었어요", "這個時段已經拍好了" },
    { "ログインすると撮れます", "Log in to capture", "로그인하면 찍을 수 있어요", "登入後即可拍攝" },
    { "VRChat が動いていません", "VRChat isn't running", "VRChat이 실행되고 있지 않아요", "VRChat 沒有在執行" },
    { "OSC を確かめているよ…", "Checking OSC…", "OSC를 확인하고 있어요…", "正在確認 OSC…" },
    { "オンならすぐ次へ進むよ", "If it's on, we'll move on right away", "켜져 있으면 바로 다음으로 넘어가요", "如果已開啟，會馬上進入下一步" },
    { "アクションメニュー（B・Y 長押し）", "Action Menu (hold B/Y)", "액션 메뉴(B·Y 길게)", "動作選單（長按 B/Y）" },
    { "OSC オンになったよ！", "OSC is on!", "OSC가 켜졌어요!", "OSC 已開啟！" },
    { "VRChat のカメラを開いてみて", "Now open the VRChat camera", "VRChat 카메라를 열어 보세요", "打開 VRChat 的相機看看" },
    { "メニューのカメラのボタンから開けるよ", "Open it from the camera button in the menu", "메뉴의 카메라 버튼으로 열 수 있어요",
        "可以從選單的相機按鈕打開" },
    { "そのまま 3 秒", "Recording 3 s", "그대로 3초", "錄 3 秒" },
    { "ログに入りました", "Added to your log", "기록에 들어갔어요", "已加入紀錄" },
    { "撮れる", "Now", "지금", "可拍" },
    { "確認", "Check", "확인", "確認" },
} };

std::size_t lang_index(Lang lang)
{
    auto const index = static_cast<std::size_t>(lang);
    // A language value outside the table's four columns falls back to column 1, English.
    return index < 4 ? index : 1;
}

std::string word(Lang lang, Word w) { return std::string(words[static_cast<std::size_t>(w)][lang_index(lang)]); }

std::string message(Lang lang, MessageId id, std::initializer_list<std::string_view> args)
{
    return format_message(lang, id, args);
}

// The failure reasons' catalog messages by code 0 to 8.
constexpr std::array<MessageId, 9> reason_messages = { msg::osc_is_off, msg::osc_start_failed_short, msg::osc_no_reply_short,
    msg::camera_closed_too_soon, msg::no_camera_video, msg::gpu_mismatch, msg::camera_was_not_open, msg::could_not_finish,
    msg::recording_failed_short };

CardButton button(Lang lang, Word label, PanelActionCode code, bool primary, bool enabled)
{
    return card_button(word(lang, label), PanelAction::of(code), primary, enabled);
}

// For labels put together at run time, such as one with a group's name; the overload above takes a
// fixed word.
CardButton button(std::string label, PanelActionCode code, bool primary, bool enabled)
{
    return card_button(label, PanelAction::of(code), primary, enabled);
}

std::string key_text(VrStatusView const& view)
{
    // Relies on two catalog messages having neighbouring ids: a `stick_shortcut` of 0 gives
    // vr_capture_button itself, and 1 or more gives the id just before it. Moving either message
    // in the catalog would change this text.
    auto const id = static_cast<MessageId>(msg::vr_capture_button - std::min<std::uint8_t>(view.stick_shortcut, 1));
    return std::string(message_text(view.lang, id));
}

// ACTION_MENU on two lines: before the first bracket (trailing blanks removed), then the
// bracket and the rest.
std::string split_at_bracket(std::string_view text)
{
    std::size_t const full = text.find("（");
    std::size_t const half = text.find('(');
    // `npos` is the largest value, so the minimum is the earlier bracket, or the one that is
    // there; it is `npos` only when both are missing. "Action Menu (hold B/Y)" becomes "Action
    // Menu" and "(hold B/Y)".
    std::size_t const at = std::min(full, half);
    if (at == std::string_view::npos) {
        // The line break is added even without a bracket, so the result has two lines either way.
        return std::string(text) + "\n";
    }
    std::string_view head = text.substr(0, at);
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) {
        head.remove_suffix(1);
    }
    return fmt::format("{}\n{}", head, text.substr(at));
}

// A notice with another payload gives default guide bytes, so callers can read the fields without
// testing the payload first.
GuideBytes guide_of(WristNotice const& notice)
{
    auto const* guide = std::get_if<GuideBytes>(&notice.payload);
    return guide != nullptr ? *guide : GuideBytes {};
}

}

// The numbers are compared as such further down (0, 2, 4 and 5), so the order of the phase's
// enumerators matters to this code.
std::uint8_t capture_view_of(VrStatusView const& view) { return static_cast<std::uint8_t>(view.phase); }

std::uint8_t slot_notice_type_of(VrStatusView const& view) { return view.now_slot ? 1 : 0; }

std::string capture_prompt_text(VrStatusView const& view)
{
    CapturePromptLines const lines = capture_prompt_lines(view.lang, slot_notice_type_of(view), key_text(view));
    return fmt::format("{}\n{}", lines.line1, lines.line2);
}

std::string failure_text(Lang lang, CaptureFailure const& failure)
{
    switch (failure.kind) {
    case CaptureFailure::Kind::Reason:
        // Codes above 8 read the last entry, the general recording failure, instead of running
        // past the table.
        return std::string(message_text(lang, reason_messages[std::min<std::size_t>(failure.code, 8)]));
    case CaptureFailure::Kind::SendNetwork:
        return std::string(message_text(lang, msg::send_failed_network));
    case CaptureFailure::Kind::PastDeadline:
        return std::string(message_text(lang, msg::past_the_deadline));
    case CaptureFailure::Kind::RecordingFailed:
        return std::string(message_text(lang, msg::recording_failed_short));
    case CaptureFailure::Kind::Text:
        // This text comes with the failure instead of from the catalog, so emoji are taken out
        // before it goes on the card.
        return strip_emoji(failure.text);
    }
    // Reached only by a kind outside the enumerators above.
    return std::string(message_text(lang, msg::recording_failed_short));
}

std::optional<std::uint64_t> minutes_left(std::optional<std::uint64_t> deadline, std::uint64_t now)
{
    // Tested before the subtraction, which would wrap round for a deadline in the past.
    if (!deadline || *deadline <= now) {
        return std::nullopt;
    }
    // Rounds up, so the last started minute counts as 1 and the result is never 0: 1 ms and 60,000
    // ms give 1, 60,001 ms gives 2.
    return (*deadline - now + 59'999) / 60'000;
}

std::optional<std::string> remaining_clock_text(std::optional<std::uint64_t> deadline, std::uint64_t now)
{
    if (!deadline || *deadline <= now) {
        return std::nullopt;
    }
    std::uint64_t const left = *deadline - now;
    // Rounds down to the second, unlike minutes_left: 125,900 ms reads "2:05", and the last 999 ms
    // read "0:00".
    return fmt::format("{}:{:02}", left / 60'000, (left / 1'000) % 60);
}

CardClock card_clock(VrStatusView const& view)
{
    std::uint64_t const now = view.server_now_ms;
    // A missing interval or one of 0 counts as 30 minutes, which also keeps the division below
    // from dividing by zero.
    std::uint64_t const period
        = view.interval_min && *view.interval_min != 0 ? std::uint64_t { *view.interval_min } * 60'000 : 1'800'000;
    std::optional<std::uint64_t> const deadline = view.window_until;
    CardClock clock;
    clock.minutes = minutes_left(deadline, now);
    if (deadline && *deadline > now)
        clock.seconds = (*deadline - now) / 1'000;
    if (deadline) {
        // A passed deadline counts as nothing left, so both shares become 0 while minutes and
        // seconds stay empty.
        std::uint64_t const left = *deadline > now ? *deadline - now : 0;
        // Thousandths of ten minutes: 300,000 ms left gives 500, and anything from 600,000 ms up
        // gives 1000.
        clock.window_share = static_cast<std::uint16_t>(std::min<std::uint64_t>(left, 600'000) / 600);
        // Thousandths of the period, multiplied before dividing so the fraction survives: 15 of 30
        // minutes left gives 900,000 × 1000 / 1,800,000 = 500. More than a period left stays at
        // 1000.
        clock.period_share = static_cast<std::uint16_t>(std::min<std::uint64_t>(left, period) * 1000 / period);
    }
    return clock;
}

WristCard build_wrist_card(WristNotice const& notice, VrStatusView const& view)
{
    return build_wrist_card(notice, view, card_clock(view));
}

// Builds the card again only when something it shows has changed. The reference leads into `kept`,
// so it must not be used after `kept` is reset or given another card.
WristCard const& kept_wrist_card(std::optional<KeptWristCard>& kept, WristNotice const& notice, VrStatusView const& view)
{
    CardClock const clock = card_clock(view);
    if (kept) {
        // The clock is compared as the card reads it, not to the millisecond.
        kept->view.server_now_ms = view.server_now_ms;
        // The kept view has just taken over the current time, so comparing the views leaves the
        // time out; its effect is covered by the clock, whose minutes, seconds and shares are
        // compared. The cheap clock comparison comes first.
        if (kept->clock == clock && kept->notice == notice && kept->view == view)
            return kept->card;
    }
    // The very clock that was compared is handed to the builder, so the stored clock and the
    // card's texts agree.
    kept = KeptWristCard { notice, view, clock, build_wrist_card(notice, view, clock) };
    return kept->card;
}

// Works in passes that build on each other: the first switch sets texts and buttons by notice
// kind, then an empty hint is filled, the second switch adds caption, mark and progress, and the
// last steps settle side button, update hint and tone. The hint and body tests after the first
// switch rely on what it left.
WristCard build_wrist_card(WristNotice const& notice, VrStatusView const& view, CardClock const& clock)
{
    Lang const lang = view.lang;
    std::optional<std::uint64_t> const& minutes = clock.minutes;
    // Empty when the clock has no seconds left to show; 125 seconds become "2:05".
    std::optional<std::string> const clock_left
        = clock.seconds.transform([](std::uint64_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); });
    bool const posting = view.busy;

    WristCard card;
    std::optional<std::string> const update_long = view.update_version ? std::optional<std::string>(message(lang, msg::update_installs_on_quit, { *view.update_version })) : std::nullopt;
    // Set before the switch as a default: a failure about OSC and two of the guide's steps put
    // their own hint in its place.
    card.hint = update_long;

    auto capture_pair = [&](bool with_later) {
        // When capturing is not possible the button stays on the card but is disabled.
        card.buttons.push_back(button(lang, Word::Capture, PanelActionCode::CaptureNow, true, view.can_capture));
        if (with_later) {
            card.buttons.push_back(button(lang, Word::Later, PanelActionCode::Later, false, true));
        }
    };
    auto minutes_body = [&]() -> std::optional<std::string> {
        if (!minutes) {
            // Left empty so that the caller picks its own replacement: Scheduled says that
            // capturing is possible now, CanCapture leaves the body blank.
            return std::nullopt;
        }
        return message(lang, msg::shutter_minutes_left, { fmt::format("{}", *minutes) });
    };

    switch (notice.kind) {
    case NoticeKind::Recording:
        card.title = word(lang, Word::Rec);
        break;
    case NoticeKind::TryCard:
        card.title = word(lang, Word::Try);
        card.body = word(lang, Word::TryBody);
        card.buttons.push_back(button(lang, Word::Ok, PanelActionCode::CardOk, true, true));
        break;
    case NoticeKind::Failed: {
        auto const* failure = std::get_if<CaptureFailure>(&notice.payload);
        // A failed notice without a failure in its payload is shown as a failed recording.
        CaptureFailure const reason = failure != nullptr ? *failure : CaptureFailure::recording_failed();
        // Codes 0 and 2 are "OSC is off" and "no reply from OSC" in reason_messages. For these the
        // card puts the reason in the title and shows the menu path to switch OSC on; other
        // failures get the general title with the reason below.
        bool const osc = reason.kind == CaptureFailure::Kind::Reason && (reason.code == 0 || reason.code == 2);
        if (osc) {
            card.title = failure_text(lang, reason);
            card.body = word(lang, Word::OscPath);
            card.hint = word(lang, Word::MenuHint);
        } else {
            card.title = word(lang, Word::Failed);
            card.body = failure_text(lang, reason);
        }
        card.buttons.push_back(button(lang, Word::Close, PanelActionCode::Dismiss, false, true));
        break;
    }
    case NoticeKind::AwaitingReview:
        card.title = word(lang, Word::PostQ);
        if (view.post_deadline) {
            card.body = message(lang, msg::deadline_at, { format_clock_hhmm(*view.post_deadline, view.region_offset_min) });
        }
        // The three buttons are disabled together while the view is busy, so posting, retaking and
        // discarding cannot be started over one another.
        card.buttons.push_back(button(lang, Word::Post, PanelActionCode::PostStaged, true, !posting));
        card.buttons.push_back(button(lang, Word::Retake, PanelActionCode::Retake, false, !posting));
        card.buttons.push_back(button(lang, Word::Cancel, PanelActionCode::DiscardStaged, false, !posting));
        break;
    case NoticeKind::SendTarget: {
        auto const* found = std::get_if<SendTargetRow>(&notice.payload);
        // Without a row in the payload the card acts as if the targets were still loading.
        SendTargetRow const row = found != nullptr ? *found : SendTargetRow::loading();
        card.title = word(lang, Word::Where);
        switch (row.kind) {
        case SendTargetRow::Kind::Loading:
            card.body = word(lang, Word::Loading);
            // Offered while loading too, so the player need not wait for the list.
            card.buttons.push_back(button(lang, Word::OnScreen, PanelActionCode::PickOnScreen, false, true));
            break;
        case SendTargetRow::Kind::ChooseOnScreen:
            card.buttons.push_back(button(lang, Word::OnScreen, PanelActionCode::PickOnScreen, false, true));
            break;
        case SendTargetRow::Kind::OnlyMe:
            card.buttons.push_back(button(lang, Word::Myself, PanelActionCode::SendPrevious, true, true));
            break;
        case SendTargetRow::Kind::PreviousOne:
            card.buttons.push_back(button(message(lang, msg::send_to_group, { row.name }), PanelActionCode::SendPrevious, true, true));
            break;
        case SendTargetRow::Kind::PreviousSame:
            card.buttons.push_back(button(message(lang, msg::send_to_same_places, { fmt::format("{}", row.count) }),
                PanelActionCode::SendPrevious, true, true));
            break;
        }
        // Added after the switch, so every kind of row can be put off.
        card.buttons.push_back(button(lang, Word::Later, PanelActionCode::LaterSend, false, true));
        break;
    }
    case NoticeKind::ShutterWait:
        // The camera's autostart wins over the OSC notice: with it on, the card says that opening
        // the camera records, even when `osc_off` is set.
        card.title = word(lang, view.camera_autostart ? Word::OpenToRec : Word::OpenCam);
        if (view.camera_autostart) {
            card.body = word(lang, Word::OpenAuto);
        } else if (view.osc_off) {
            card.body = word(lang, Word::OscSeemsOff);
        } else {
            card.body = shutter_hint_text(lang, key_text(view));
        }
        card.buttons.push_back(button(lang, Word::Cancel, PanelActionCode::CancelPrompt, false, true));
        break;
    case NoticeKind::NowAlert:
        card.title = capture_prompt_text(view);
        // Without time left to count, the body just says that capturing is possible now.
        card.body = clock_left ? message(lang, msg::shutter_clock_left, { *clock_left }) : word(lang, Word::CanNow);
        capture_pair(true);
        break;
    case NoticeKind::Scheduled:
        card.title = capture_prompt_text(view);
        card.body = minutes_body().value_or(word(lang, Word::CanNow));
        capture_pair(true);
        break;
    case NoticeKind::FirstClip:
        card.title = capture_prompt_text(view);
        card.body = word(lang, Word::First);
        capture_pair(false);
        break;
    case NoticeKind::Sent:
        card.title = word(lang, Word::Sent);
        break;
    case NoticeKind::Captured:
        card.title = view.captured_at ? message(lang, msg::captured_at_clock, { format_clock_hhmm(*view.captured_at, view.region_offset_min) }) : word(lang, Word::Captured);
        if (view.retake_allowed) {
            card.buttons.push_back(button(lang, Word::Retake, PanelActionCode::Retake, false, !posting));
        }
        break;
    case NoticeKind::CanCapture:
        card.title = capture_prompt_text(view);
        card.body = minutes_body().value_or(std::string());
        capture_pair(false);
        break;
    case NoticeKind::CalledUp: {
        std::uint8_t const capture_view = capture_view_of(view);
        // Phases 0 and 2 with capturing allowed lead to the capture card below; in any other case
        // the card explains why not and offers just OK.
        if (!view.can_capture || (capture_view != 0 && capture_view != 2)) {
            // An interval of 0 means off, while a missing one does not. Otherwise both kinds of
            // notification have to be off.
            bool const alerts_off
                = (view.interval_min && *view.interval_min == 0) || (!view.notify_hourly && !view.notify_now);
            if (alerts_off) {
                card.title = word(lang, Word::AlertsOff);
            } else if (view.next_start) {
                card.title = message(lang, msg::next_alert_around, { format_clock_hhmm(*view.next_start, view.region_offset_min) });
            } else {
                card.title = word(lang, Word::NotNow);
            }
            // A state other than these three leaves the body empty.
            if (view.slot_state == "posted") {
                card.body = word(lang, Word::Already);
            } else if (view.slot_state == "unpaired") {
                card.body = word(lang, Word::Login);
            } else if (view.slot_state == "vrchat_off") {
                card.body = word(lang, Word::VrcOff);
            }
            card.buttons.push_back(button(lang, Word::Ok, PanelActionCode::CardOk, false, true));
        } else {
            CapturePromptLines const lines = capture_prompt_lines(lang, slot_notice_type_of(view), key_text(view));
            card.title = std::string(lines.line1);
            card.body = lines.line2;
            if (minutes) {
                std::string_view const separator = lang == Lang::Ja || lang == Lang::ZhHant ? "・" : " · ";
                card.body += fmt::format("{}{}", separator, message(lang, msg::minutes_left, { fmt::format("{}", *minutes) }));
            }
            // Enabled without a test, because `can_capture` was checked at the top of this case.
            card.buttons.push_back(button(lang, Word::Capture, PanelActionCode::CaptureNow, true, true));
            card.buttons.push_back(button(lang, Word::Ok, PanelActionCode::CardOk, false, true));
        }
        break;
    }
    case NoticeKind::GuideBird: {
        GuideBytes const guide = guide_of(notice);
        if (guide.step == 1) {
            card.title = word(lang, Word::Checking);
            card.body = word(lang, Word::MoveOn);
        } else if (guide.step == 2) {
            // `osc_off` of 1 states that OSC is off, other values ask to turn it on. The same test
            // picks the tone at the end of the function.
            card.title = std::string(message_text(lang, guide.osc_off == 1 ? msg::osc_is_off : msg::guide_turn_on_osc));
            card.body = word(lang, Word::OscPath);
            card.hint = split_at_bracket(words[static_cast<std::size_t>(Word::ActionMenu)][lang_index(lang)]);
        } else {
            // Any step other than 1 and 2 ends here, including the default bytes of a notice
            // without a guide.
            card.hint = word(lang, Word::CamButton);
            if (guide.osc_now_on != 0) {
                card.title = word(lang, Word::OscOn);
                card.body = word(lang, Word::OpenVrcCam);
            } else {
                card.title = word(lang, Word::OpenVrcCam);
            }
        }
        break;
    }
    }

    // Comes last in rank: a notice's own hint or a waiting update keeps the button's hint off the
    // card.
    if (!card.hint && view.palm_button_label) {
        card.hint = message(lang, msg::hide_show_binding, { *view.palm_button_label });
    }

    switch (notice.kind) {
    case NoticeKind::Recording:
        card.caption = word(lang, Word::Hold3s);
        card.mark = static_cast<std::uint8_t>(CardMark::Recording);
        break;
    case NoticeKind::ShutterWait:
        card.mark = static_cast<std::uint8_t>(CardMark::CameraWait);
        break;
    case NoticeKind::NowAlert:
        card.caption = clock_left ? message(lang, msg::time_left, { *clock_left }) : std::string();
        card.mark = static_cast<std::uint8_t>(CardMark::CaptureWindow);
        // This kind shows its time against ten minutes; Scheduled and CanCapture show theirs
        // against the whole period.
        card.progress = clock.window_share;
        break;
    case NoticeKind::Scheduled:
    case NoticeKind::CanCapture:
        card.caption = minutes ? message(lang, msg::minutes_left, { fmt::format("{}", *minutes) }) : std::string();
        card.mark = static_cast<std::uint8_t>(CardMark::CaptureWindow);
        card.progress = clock.period_share;
        break;
    case NoticeKind::FirstClip:
        card.mark = static_cast<std::uint8_t>(CardMark::CaptureWindow);
        // The shares run to 1000, so this is a full bar that does not depend on a deadline.
        card.progress = 1000;
        break;
    case NoticeKind::Sent:
    case NoticeKind::Captured:
        card.caption = word(lang, Word::Added);
        card.mark = static_cast<std::uint8_t>(CardMark::Done);
        break;
    default:
        break;
    }
    // An empty body means the row is not Loading, the one kind of this card that sets a body. The
    // retake button thus appears once a target can be picked.
    if (notice.kind == NoticeKind::SendTarget && card.body.empty() && view.retake_allowed) {
        card.side_button = button(lang, Word::Retake, PanelActionCode::Retake, false, !posting);
    }

    // The long text serves as the mark that no notice replaced the update hint; the short one then
    // takes its place. A hint set by the notice itself differs from it and stays.
    if (view.update_version && card.hint == update_long) {
        card.hint = message(lang, msg::update_ready_short, { *view.update_version });
    }

    card.mark_step = 1;
    // card_touch_targets answers this with one more touch area next to the buttons.
    card.offer_hide = true;
    if (auto dot = notice_dot_color(notice.kind)) {
        card.tone = *dot;
    } else {
        GuideBytes const guide = guide_of(notice);
        // Kinds without a dot colour get tone 0, except the guide's step 2 when it reports OSC as
        // off.
        card.tone = notice.kind == NoticeKind::GuideBird && guide.step == 2 && guide.osc_off == 1 ? 3 : 0;
    }
    return card;
}

SendTargetRow send_target_button(std::span<GroupName const> groups, std::optional<std::span<std::string const>> previous)
{
    // No earlier choice at all differs from an earlier choice of no groups, which means keeping
    // the clip to oneself.
    if (!previous) {
        return SendTargetRow::choose_on_screen();
    }
    if (previous->empty()) {
        return SendTargetRow::only_me();
    }
    std::uint64_t named = 0;
    std::string const* first_name = nullptr;
    for (auto const& [id, name] : groups) {
        // Counts only groups that are both in the list and in the earlier choice. With earlier ids
        // a, b and c and the groups b and d, one is left and the button names b.
        if (std::find(previous->begin(), previous->end(), id) == previous->end()) {
            continue;
        }
        if (named == 0) {
            // Points into the caller's `groups`, not at a copy, so it is still valid after the
            // loop.
            first_name = &name;
        }
        ++named;
    }
    // None of the earlier groups is in the list any more, so the player has to choose anew.
    if (named == 0) {
        return SendTargetRow::choose_on_screen();
    }
    if (named == 1) {
        return SendTargetRow::previous_one(*first_name);
    }
    return SendTargetRow::previous_same(named);
}

// Turns the card's button layout from pixels counted from the top left into metres around the
// card's centre, with y pointing up. Disabled buttons keep their area and are marked with 0.
std::vector<TouchTarget> card_touch_targets(WristCard const& card, std::uint32_t height_px)
{
    float const half = static_cast<float>(height_px) / 2.0F;
    std::vector<TouchTarget> targets;
    for (ButtonPlace const& place : wrist_card_button_layout(card)) {
        auto const x = static_cast<float>(place.left());
        auto const y = static_cast<float>(place.top());
        auto const w = static_cast<float>(place.width());
        auto const h = static_cast<float>(place.height());
        // The order is left, bottom, right, top. On a card 480 px high a button at y 40 with
        // height 60 reaches from 240 - 100 = 140 px to 240 - 40 = 200 px above the centre, before
        // the division into metres.
        targets.push_back({ (x - 288.0F) / card_px_per_m, (half - (y + h)) / card_px_per_m, (x + w - 288.0F) / card_px_per_m,
            (half - y) / card_px_per_m, place.button.action, static_cast<std::uint8_t>(place.button.enabled ? 1 : 0),
            place.shape == PlaceShape::Circle });
    }
    if (card.offer_hide) {
        // The fixed area for handing the card to the other action: its rows 386 to 454 are counted
        // from the top, so it moves with the card's height. The right edge is already in metres.
        targets.push_back({ 20.0F / card_px_per_m, (half - 454.0F) / card_px_per_m, 0.055F, (half - 386.0F) / card_px_per_m,
            PanelAction::of(PanelActionCode::HandOffAsk), 1, false });
    }
    return targets;
}

TouchTarget badge_touch_target(std::uint32_t width_px, std::uint32_t height_px)
{
    // Half the height of a badge 5.4 cm wide with the picture's proportions: 256 × 128 px gives
    // 0.054 × 128 / 256 / 2 = 0.0135 m. A width of 0 counts as 1 to avoid dividing by zero.
    float const h = 0.054F * static_cast<float>(height_px) / static_cast<float>(std::max<std::uint32_t>(width_px, 1)) / 2.0F;
    return { -0.027F, -h, 0.027F, h, PanelAction::of(PanelActionCode::CaptureNow), 1, false };
}

std::optional<CaptureTexts> wrist_capture_texts(VrStatusView const& view)
{
    Lang const lang = view.lang;
    std::optional<std::string> const hint = view.update_version ? std::optional<std::string>(message(lang, msg::update_ready_short, { *view.update_version })) : std::nullopt;
    std::uint8_t const capture_view = capture_view_of(view);
    // Tested before `badge_allowed`, so a running recording is shown even where the badge is not
    // allowed.
    if (capture_view == 4) {
        return CaptureTexts { word(lang, Word::Rec), hint, std::nullopt, 1 };
    }
    auto update_only = [&]() -> std::optional<CaptureTexts> {
        // Without an update there is nothing to show, and the result is empty as a whole.
        if (!hint) {
            return std::nullopt;
        }
        return CaptureTexts { std::string(), hint, std::nullopt, 0 };
    };
    if (!view.badge_allowed) {
        return update_only();
    }
    switch (capture_view) {
    case 2: {
        // A start that is missing or already reached leaves no countdown; the test also keeps the
        // subtraction below from wrapping.
        if (!view.next_start || *view.next_start <= view.server_now_ms) {
            return update_only();
        }
        // Rounds up like minutes_left, so the countdown does not show 0. With 3,540,001 ms to go m
        // is 60, which is past 59 and is written as 1 hour and "00" minutes.
        std::uint64_t const m = (*view.next_start - view.server_now_ms + 59'999) / 60'000;
        std::string const text = m <= 59 ? message(lang, msg::minutes_short, { fmt::format("{}", m) }) : message(lang, msg::hours_minutes, { fmt::format("{}", m / 60), fmt::format("{:02}", m % 60) });
        return CaptureTexts { text, hint, std::string(message_text(lang, msg::tap_for_menu)), 0 };
    }
    case 5:
        return CaptureTexts { word(lang, Word::BadgeCheck), hint, std::nullopt, 3 };
    // Takes every phase other than 2, 4 and 5.
    default:
        return CaptureTexts { word(lang, Word::BadgeNow), hint, std::nullopt, 2 };
    }
}

}
