// SPDX-License-Identifier: MIT
// The fixed words of the spatial panel's pages, each in the four UI languages (ja, en, ko,
// zh-Hant). Words that the message catalog holds are taken from there instead.
#pragma once

#include "core/messages.h"

#include <array>
#include <string_view>

namespace velmarin::vr::words {

using Words = std::array<std::string_view, 4>;

/// The word of `lang`.
constexpr std::string_view pick(Words const& words, Lang lang) { return words[static_cast<std::size_t>(lang) & 3U]; }

// The frame.
inline constexpr Words settings { "設定", "Settings", "설정", "設定" };
// The entries of each set follow the order ja, en, ko, zh-Hant, because pick() uses the number of
// the Lang as the index. Swapping two entries compiles but shows the wrong language.
inline constexpr Words review { "確認待ち", "Review", "확인 대기", "待確認" };
inline constexpr Words capture { "撮る", "Capture", "촬영", "拍攝" };

// The clip, review and recap pages.
inline constexpr Words clip_placeholder { "動画", "Clip", "클립", "影片" };
// Spoken from the player's side in each language, so it suits only a clip whose owner is the one
// looking at it.
inline constexpr Words own_clip { "自分の動画です", "This is your clip", "내 클립이에요", "這是你的影片" };
inline constexpr Words report { "通報", "Report", "신고", "檢舉" };
inline constexpr Words post_question { "投稿しますか？", "Post this clip?", "게시할까요?", "要發布嗎？" };
// A set must have all four entries: a shorter list still compiles, and the entries left out become
// empty texts.
inline constexpr Words unseen_until_posted {
    "投稿するまで、だれにも見えません",
    "No one can see it until you post",
    "게시하기 전에는 아무도 볼 수 없어요",
    "發布前沒有人看得到",
};
// The ellipsis here and in the other waiting texts is the single character …, not three full
// stops.
inline constexpr Words sending { "送っています…", "Sending…", "보내는 중…", "傳送中…" };
inline constexpr Words watch_again { "もう一度見る", "Watch again", "다시 보기", "再看一次" };

// The send sheet, group, report and question pages.
inline constexpr Words where_to_send { "どこに送りますか？", "Where to send it?", "어디로 보낼까요?", "要傳送到哪裡？" };
inline constexpr Words loading { "読み込み中…", "Loading…", "불러오는 중…", "載入中…" };
inline constexpr Words no_clip { "動画がありません", "No clip", "클립이 없어요", "沒有影片" };
inline constexpr Words sent { "送りました", "Sent", "보냈어요", "已傳送" };
// The wording asks for another press, so it belongs where the send button can still be pressed
// after a failure.
inline constexpr Words send_failed {
    "送れませんでした。もう一度押してください",
    "Couldn't send. Please try again",
    "보내지 못했어요. 다시 눌러 주세요",
    "無法傳送。請再按一次",
};
inline constexpr Words choose_where { "送り先を選んでください", "Choose where to send", "보낼 곳을 골라 주세요", "請選擇傳送對象" };
// Names a destination, the player alone, unlike `me`, which labels a person.
inline constexpr Words just_me { "自分だけ", "Just me", "나만", "只有自己" };
// A whole phrase with its number, since the English singular differs from the plural. Spacing
// differs as well: Korean joins number and counter, while Japanese and Chinese put a space between
// them.
inline constexpr Words one_member { "1 人", "1 member", "1명", "1 人" };
inline constexpr Words later { "あとで", "Later", "나중에", "稍後" };
inline constexpr Words send { "送る", "Send", "보내기", "傳送" };
// The sentence speaks of scanning, so it makes sense only beside a code that a phone camera can
// read.
inline constexpr Words invite_scan_hint {
    "友だちがスマホのカメラで読み取ると、招待のページが開きます",
    "When a friend scans this with a phone camera, the invite page opens",
    "친구가 휴대폰 카메라로 읽으면 초대 페이지가 열려요",
    "朋友用手機相機掃描後，就會開啟邀請頁面",
};
// In contrast to invite_scan_hint, this sends the player to the PC screen for the link.
inline constexpr Words invite_on_pc {
    "招待のリンクは、パソコンの画面で",
    "Get the invite link on your PC screen",
    "초대 링크는 PC 화면에서",
    "邀請連結請在電腦畫面上取得",
};
inline constexpr Words groups_on_pc {
    "グループを作る・名前を変える・トークは、パソコンの画面で",
    "Create or rename groups and chat on your PC screen",
    "그룹 만들기·이름 바꾸기·채팅은 PC 화면에서",
    "建立群組、改名和聊天請在電腦畫面上進行",
};
inline constexpr Words me { "自分", "Me", "나", "自己" };
// The state of a member, while `block` is the action and `block_done` the report after it. English
// uses "Blocked" for both state and report, but the other languages word them differently, so the
// sets can't be merged.
inline constexpr Words blocked { "ブロック中", "Blocked", "차단 중", "封鎖中" };
inline constexpr Words block { "ブロック", "Block", "차단", "封鎖" };
// The full phrase with its object; `leave` is the short form of the same action.
inline constexpr Words leave_group { "このグループを抜ける", "Leave this group", "이 그룹에서 나가기", "退出這個群組" };
inline constexpr Words report_reason_title { "通報する理由", "Reason for reporting", "신고 이유", "檢舉原因" };
// Holds the same four texts as report_explanation. A change of wording has to be made in both, or
// the player reads two versions of what a report does.
inline constexpr Words report_effect {
    "通報すると、あなたには表示されなくなります。相手には伝わりません。",
    "Once reported, it won't be shown to you. They won't be told.",
    "신고하면 내게 더 이상 표시되지 않아요. 상대에게는 알리지 않아요.",
    "檢舉後，這支影片就不會再顯示給你。對方不會收到通知。",
};
inline constexpr Words already_reported { "すでに通報済みです", "Already reported", "이미 신고했어요", "已經檢舉過了" };
// ui_back_button has its own labels with a leading ‹ and does not read this set, so rewording
// "Back" means editing both places.
inline constexpr Words back { "戻る", "Back", "뒤로", "返回" };
inline constexpr Words cancel { "やめる", "Cancel", "취소", "取消" };
inline constexpr Words one_moment { "少し待ってください…", "One moment…", "잠시만요…", "請稍候…" };
// Names no particular action, so it fits any request that failed.
inline constexpr Words could_not_do {
    "できませんでした。もう一度お試しください",
    "Couldn't do that. Please try again",
    "하지 못했어요. 다시 시도해 주세요",
    "無法完成，請再試一次",
};

// The settings page.
inline constexpr Words capture_interval { "撮影の間隔", "Capture interval", "촬영 간격", "拍攝間隔" };
// The state of a setting rather than a command to switch it off.
inline constexpr Words off { "オフ", "Off", "꺼짐", "關閉" };
inline constexpr Words alerts { "通知", "Alerts", "알림", "通知" };
inline constexpr Words capture_reminders { "撮影の通知", "Capture reminders", "촬영 알림", "拍攝通知" };
// The quoted call is part of the name of this kind of alert, and each language has its own form of
// it, including its own quotation marks.
inline constexpr Words now_pings { "「今だ！」の通知", "NOW! pings", "지금이야! 알림", "「就是現在！」通知" };
inline constexpr Words in_vr { "VR の中", "In VR", "VR 안에서", "VR 中" };
inline constexpr Words sound { "音", "Sound", "소리", "音效" };
inline constexpr Words auto_send { "自動で送る", "Auto-send", "자동 전송", "自動傳送" };
inline constexpr Words vibration { "振動", "Vibration", "진동", "震動" };
inline constexpr Words palm_menu { "手のひらメニュー", "Palm menu", "손바닥 메뉴", "手掌選單" };
inline constexpr Words language { "言語", "Language", "언어", "語言" };
// Differs from the other sets: each entry is the name of one language written in that language,
// not one word in four translations. Entry i names the Lang with number i, so pick() with the
// current language gives that language's own name, and a chooser can go through all four.
inline constexpr Words language_names { "日本語", "English", "한국어", "繁體中文" };
inline constexpr Words panel_placement { "パネルの置き方", "Panel placement", "패널 위치", "面板位置" };
inline constexpr Words smaller { "小さく", "Smaller", "작게", "縮小" };
inline constexpr Words bigger { "大きく", "Bigger", "크게", "放大" };
inline constexpr Words recenter { "正面に戻す", "Recenter", "정면으로", "回到正面" };
// Moving works with either grip or trigger, whereas grab_to_resize asks for the grip, since there
// the trigger is what switches to resizing. The two hints describe one gesture and need to stay
// consistent with each other.
inline constexpr Words grab_to_move {
    "上のバーをグリップかトリガーで掴むと動かせます",
    "Grab the bar above with grip or trigger to move it",
    "위의 막대를 그립이나 트리거로 잡으면 옮길 수 있어요",
    "用握把或扳機抓住上方的橫條即可移動",
};
inline constexpr Words grab_to_resize {
    "グリップで掴んだまま、トリガーを引いて手を前後に動かすと大きさが変わります",
    "While holding with grip, pull the trigger and move your hand forward or back to resize",
    "그립으로 잡은 채 트리거를 당기고 손을 앞뒤로 움직이면 크기가 바뀌어요",
    "用握把抓住時按住扳機，前後移動手就能改變大小",
};

// The home's questions and fallbacks.
inline constexpr Words member_fallback { "メンバー", "Member", "멤버", "成員" };
// States three effects: the block works both ways, the other person isn't notified, and unblocking
// is done on the PC. The text must change if one of these does.
inline constexpr Words block_body {
    "お互いの動画が見えなくなります。相手には通知されません。解除はパソコンの画面で",
    "You won't see each other's clips. They won't be notified. Unblock on your PC screen",
    "서로의 클립이 보이지 않아요. 상대에게는 알리지 않아요. 차단 해제는 PC 화면에서",
    "你們將看不到彼此的影片。對方不會收到通知。解除封鎖請在電腦畫面上進行",
};
inline constexpr Words block_done { "ブロックしました", "Blocked", "차단했어요", "已封鎖" };
// Tells the player before the choice that leaving can't simply be undone, because coming back
// takes an invite.
inline constexpr Words leave_body {
    "抜けると、このグループのログは見られなくなります。もう一度入るには招待が要ります",
    "You'll no longer see this group's log. You'll need an invite to rejoin",
    "나가면 이 그룹의 기록을 볼 수 없어요. 다시 들어오려면 초대가 필요해요",
    "退出後就看不到這個群組的紀錄。要再加入需要邀請",
};
inline constexpr Words leave { "抜ける", "Leave", "나가기", "退出" };
inline constexpr Words leave_done { "グループを抜けました", "Left the group", "그룹에서 나갔어요", "已退出群組" };
inline constexpr Words report_question { "この動画を通報しますか？", "Report this clip?", "이 클립을 신고할까요?", "要檢舉這支影片嗎？" };
// The same wording as report_effect, kept as a separate set.
inline constexpr Words report_explanation {
    "通報すると、あなたには表示されなくなります。相手には伝わりません。",
    "Once reported, it won't be shown to you. They won't be told.",
    "신고하면 내게 더 이상 표시되지 않아요. 상대에게는 알리지 않아요.",
    "檢舉後，這支影片就不會再顯示給你。對方不會收到通知。",
};
inline constexpr Words report_done {
    "通報しました。運営が確認します",
    "Reported. We'll take a look",
    "신고했어요. 확인해 볼게요",
    "已檢舉，我們會查看",
};

// The calendar page.
inline constexpr Words weekdays { "日 月 火 水 木 金 土", "Su Mo Tu We Th Fr Sa", "일 월 화 수 목 금 토", "日 一 二 三 四 五 六" };
// Seven labels in one string, parted by single spaces and starting with Sunday, the day that
// first_weekday counts as 0. Label 3 is therefore Wednesday in every language. A label with a
// space inside would shift those after it for code that splits the string.
inline constexpr Words this_month_recap { "今月のヴェルマ", "This month on Velmarin", "이번 달의 Velmarin", "本月的 Velmarin" };
// Only the Japanese entry writes the service's name in kana; the other three keep Latin letters.
inline constexpr Words tap_a_day {
    "日を押すと、その日のログが開きます",
    "Tap a day to open its log",
    "날짜를 누르면 그날의 기록이 열려요",
    "點選日期即可開啟當天的紀錄",
};

}
