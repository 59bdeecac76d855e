// SPDX-License-Identifier: MIT
#include "app/vr/common/panel_texts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace velmarin::vr {
namespace {

// Checks the texts and buttons that a VR card shows for a given VrStatusView, and the helpers that
// word a refusal, a bindings hint and emoji-free text. status_of builds the starting status; a
// test changes the fields it is about, passes the status to panel_status_text or
// capture_refusal_text and compares the outcome with literal words. The larger tests run over a
// table of cases and print the case with a mismatch. Clock texts come from one fixed instant and
// one region offset, so the expected times can be written as literals.
constexpr std::uint64_t now = 1'700'000'000'000; // 07:13 at +540 minutes
constexpr std::uint64_t at_0713 = now;
// Adds 3 h 17 min, or 197 * 60'000 = 11'820'000 ms, to 07:13 and so gives 10:30. The start instant
// is 20 s past the minute, which the expected texts leave out.
constexpr std::uint64_t at_1030 = now + (3 * 60 + 17) * 60'000;

// Leaves every field it does not set at its default, and the tests lean on that: can_capture has
// to start out false, or the refusals and the disabled Capture buttons would not be expected.
VrStatusView status_of(CapturePhase phase, Lang lang = Lang::En)
{
    VrStatusView status;
    status.phase = phase;
    status.lang = lang;
    status.server_now_ms = now;
    status.region_offset_min = 540;
    return status;
}

TEST(PanelStatusText, TitleByPhase)
{
    struct Case {
        CapturePhase phase;
        Lang lang;
        // An empty optional is a case of its own: Armed then has no minutes to show, and Idle
        // after "posted" has no slot to name.
        std::optional<std::uint64_t> window_until;
        char const* slot;
        bool autostart;
        std::optional<std::uint64_t> next_start;
        std::string_view title;
    };
    // Made by a cast, so the tables can name the value 3 directly. Its rows expect the same choice
    // as AwaitingCamera: autostart promises a recording at once, and without it the title asks for
    // the camera to be opened.
    auto const phase3 = static_cast<CapturePhase>(3);
    // Minutes left are rounded up: 60'001 ms gives 2, 60'000 ms and 1 ms give 1, and at 0 ms or
    // after the end the count is dropped. Idle goes by slot_state: "posted" names the next start
    // or, without one, says that nothing is loaded yet, while "staged" ignores next_start.
    // Recording ignores a window end that is still ahead.
    Case const cases[] = {
        { CapturePhase::Armed, Lang::En, now + 60'001, "", false, {}, "You can capture now (2 min left)" },
        { CapturePhase::Armed, Lang::En, now + 60'000, "", false, {}, "You can capture now (1 min left)" },
        { CapturePhase::Armed, Lang::En, now + 1, "", false, {}, "You can capture now (1 min left)" },
        { CapturePhase::Armed, Lang::En, now, "", false, {}, "You can capture now" },
        { CapturePhase::Armed, Lang::En, now - 5, "", false, {}, "You can capture now" },
        { CapturePhase::Armed, Lang::En, {}, "", false, {}, "You can capture now" },
        { CapturePhase::Armed, Lang::Ja, now + 600'000, "", false, {}, "今撮れます（あと 10 分）" },
        { CapturePhase::AwaitingCamera, Lang::En, {}, "", true, {}, "Open the camera and it records 3 s right away" },
        { CapturePhase::AwaitingCamera, Lang::Ko, {}, "", false, {}, "VRChat 카메라를 열어 주세요" },
        { phase3, Lang::En, {}, "", false, {}, "Please open the VRChat camera" },
        { phase3, Lang::ZhHant, {}, "", true, {}, "打開相機就會立即錄影 3 秒" },
        { CapturePhase::Idle, Lang::En, {}, "posted", false, at_1030, "Next slot from 10:30" },
        { CapturePhase::Idle, Lang::Ja, {}, "posted", false, at_1030, "次の枠 10:30〜" },
        { CapturePhase::Idle, Lang::En, {}, "posted", false, {}, "Today's information hasn't been loaded yet" },
        { CapturePhase::Idle, Lang::En, {}, "unpaired", false, {}, "Please log in first, then press again" },
        { CapturePhase::Idle, Lang::ZhHant, {}, "vrchat_off", false, {}, "請先啟動 VRChat" },
        { CapturePhase::Idle, Lang::En, {}, "staged", false, at_1030, "You can capture now" },
        { CapturePhase::Idle, Lang::Ko, {}, "ready", false, {}, "지금 촬영할 수 있어요" },
        { CapturePhase::Recording, Lang::Ja, now + 60'000, "", false, {}, "● 録画中" },
        { CapturePhase::Ready, Lang::En, {}, "staged", false, {}, "Post this clip?" },
        { CapturePhase::Ready, Lang::Ko, {}, "staged", false, {}, "게시할까요?" },
    };
    for (Case const& c : cases) {
        VrStatusView status = status_of(c.phase, c.lang);
        status.window_until = c.window_until;
        status.slot_state = c.slot;
        status.camera_autostart = c.autostart;
        status.next_start = c.next_start;
        // The nullopt means that no note overrides the card's own. Only the title is compared, so
        // this table does not notice changes in buttons, body or note.
        EXPECT_EQ(panel_status_text(status, std::nullopt).title, c.title) << c.title;
    }
}

TEST(CaptureRefusalText, BySlotWord)
{
    struct Case {
        char const* slot;
        Lang lang;
        std::optional<std::uint64_t> next_start;
        std::optional<std::string_view> text;
    };
    // The slot word picks the sentence. "posted" also needs next_start: at_1030 gives "Next from
    // 10:30", and no start gives the not-loaded text. "recording" and the empty word share one
    // general sentence.
    Case const cases[] = {
        { "posted", Lang::En, at_1030, "Already captured. Next from 10:30" },
        { "posted", Lang::Ko, at_1030, "이미 촬영했어요. 다음은 10:30부터예요" },
        { "posted", Lang::En, {}, "Today's information hasn't been loaded yet" },
        { "staged", Lang::En, {}, "A clip is waiting for your OK. Post or delete it, then you can shoot again" },
        { "staged", Lang::Ja, {}, "確認待ちの動画があります。送るか消してから撮れます" },
        { "vrchat_off", Lang::En, {}, "Please start VRChat" },
        { "unpaired", Lang::ZhHant, {}, "請先登入，再按一次" },
        { "recording", Lang::En, {}, "Can't capture right now. A recording is in progress or a clip is waiting to be posted" },
        { "", Lang::Ja, {}, "いまは撮れません。録画中か、投稿の確認待ちです" },
    };
    for (Case const& c : cases) {
        VrStatusView status = status_of(CapturePhase::Idle, c.lang);
        status.slot_state = c.slot;
        status.next_start = c.next_start;
        EXPECT_EQ(capture_refusal_text(status), c.text) << c.slot;
        // can_capture outranks the slot word: the status that has just produced a refusal must now
        // produce none, with nothing else changed.
        status.can_capture = true;
        EXPECT_EQ(capture_refusal_text(status), std::nullopt) << "no refusal when a capture can start";
    }
}

/// "row label action enabled highlighted" of each button, in card order.
std::vector<std::string> buttons_of(PopupCard const& card)
{
    std::vector<std::string> out;
    for (PanelButton const& b : card.buttons) {
        // Only the unusual state is spelled out, so an enabled, unlit button ends after its
        // action. A disabled, highlighted Capture in row 0 becomes "0 Capture CaptureNow disabled
        // lit".
        out.push_back(fmt::format("{} {} {}{}{}", b.row, b.label, action_debug_text(b.action), b.enabled ? "" : " disabled",
            b.highlighted ? " lit" : ""));
    }
    return out;
}

TEST(PanelStatusText, ButtonRows)
{
    struct Case {
        char const* name;
        // Changes a fresh Armed status in place, so a row states only what differs from the
        // defaults.
        std::function<void(VrStatusView&)> set;
        std::vector<std::string> buttons;
    };
    // Row 1 as the default status gives it. Auto-send shows the opposite of confirm_post: false
    // there means that clips go out without asking, so the label says On.
    std::vector<std::string> const settings { "1 Sound: Off ToggleSound", "1 Auto-send: On ToggleAutoPost",
        "1 Vibration: Off ToggleHaptics" };
    // Takes row0 by value so that it can append to its own copy and return it. Order matters,
    // because the vectors are compared element by element and the settings follow row 0 on the
    // card.
    auto with_settings = [&](std::vector<std::string> row0) {
        row0.insert(row0.end(), settings.begin(), settings.end());
        return row0;
    };
    // Capture stays lit in these Armed rows even while it is disabled, since highlighting and
    // enabling are separate flags.
    Case const cases[] = {
        { "nothing to toggle", [](VrStatusView&) {}, with_settings({ "0 Capture CaptureNow disabled lit" }) },
        { "panel hidden, dashboard open, window closed",
            [](VrStatusView& s) {
                s.can_capture = true;
                s.panel_toggle = PanelToggleState::Hidden;
                // An open dashboard turns the hidden panel's label from "Show panel" into "Shows
                // on close". The closed window adds no button here, though it does in the row
                // without a panel toggle.
                s.dashboard_open = true;
                s.window_panel = WindowPanelState::Closed;
            },
            with_settings({ "0 Capture CaptureNow lit", "0 Shows on close TogglePanel" }) },
        { "panel hidden, window open",
            [](VrStatusView& s) {
                s.panel_toggle = PanelToggleState::Hidden;
                // Next to a panel button the window's label is the short "Close window"; without
                // one it is "Close Velmarin window".
                s.window_panel = WindowPanelState::Open;
            },
            with_settings({ "0 Capture CaptureNow disabled lit", "0 Show panel TogglePanel", "0 Close window ToggleWindowPanel" }) },
        { "panel shown",
            [](VrStatusView& s) {
                s.panel_toggle = PanelToggleState::Shown;
                s.dashboard_open = true;
                s.window_panel = WindowPanelState::Unavailable;
            },
            with_settings({ "0 Capture CaptureNow disabled lit", "0 Hide panel TogglePanel" }) },
        { "no panel toggle, window closed", [](VrStatusView& s) { s.window_panel = WindowPanelState::Closed; },
            with_settings({ "0 Capture CaptureNow disabled lit", "0 Open Velmarin window ToggleWindowPanel" }) },
        { "no panel toggle, window open", [](VrStatusView& s) { s.window_panel = WindowPanelState::Open; },
            with_settings({ "0 Capture CaptureNow disabled lit", "0 Close Velmarin window ToggleWindowPanel" }) },
        { "settings values",
            [](VrStatusView& s) {
                s.sound = true;
                // Turns Auto-send to Off, the reverse of the two toggles beside it, where true
                // reads On.
                s.confirm_post = true;
                s.vr_haptics = true;
                s.prompts_to_wrist = true;
                // popup_mode alone adds no button: row 3 with the reset appears only when
                // popup_moved is set too. The row about a moved popup without popup mode checks
                // the other half.
                s.popup_mode = true;
            },
            { "0 Capture CaptureNow disabled lit", "1 Sound: On ToggleSound", "1 Auto-send: Off ToggleAutoPost",
                "1 Vibration: On ToggleHaptics", "2 Menu hand: Left ToggleWristHand" } },
        { "wrist hand and popup place",
            [](VrStatusView& s) {
                // prompts_to_wrist brings in row 2, and wrist_hand_right only picks its word. The
                // hand setting therefore has no visible effect while the prompts are elsewhere.
                s.prompts_to_wrist = true;
                s.wrist_hand_right = true;
                s.popup_mode = true;
                s.popup_moved = true;
            },
            { "0 Capture CaptureNow disabled lit", "1 Sound: Off ToggleSound", "1 Auto-send: On ToggleAutoPost",
                "1 Vibration: Off ToggleHaptics", "2 Menu hand: Right ToggleWristHand",
                "3 Reset popup position ResetPopupPlace" } },
        { "moved popup without popup mode", [](VrStatusView& s) { s.popup_moved = true; },
            with_settings({ "0 Capture CaptureNow disabled lit" }) },
        { "staged clip",
            [](VrStatusView& s) {
                // A clip waiting for a decision takes over the card: Post, Retake and Cancel
                // replace the settings in row 1, and the wrist and popup rows go although their
                // flags are set. The highlight moves from Capture to Post, and the panel toggle
                // stays.
                s.phase = CapturePhase::Ready;
                s.panel_toggle = PanelToggleState::Shown;
                s.prompts_to_wrist = true;
                s.popup_mode = true;
                s.popup_moved = true;
            },
            { "0 Capture CaptureNow disabled lit", "0 Hide panel TogglePanel", "1 Post PostStaged lit", "1 Retake Retake",
                "1 Cancel DiscardStaged" } },
        { "staged clip while posting",
            [](VrStatusView& s) {
                s.phase = CapturePhase::Ready;
                // While busy, all three clip buttons are disabled, but Post keeps its highlight.
                s.busy = true;
            },
            { "0 Capture CaptureNow disabled lit", "1 Post PostStaged disabled lit", "1 Retake Retake disabled",
                "1 Cancel DiscardStaged disabled" } },
    };
    for (Case const& c : cases) {
        VrStatusView status = status_of(CapturePhase::Armed);
        // The status is built anew in each round, so no flag from one case leaks into the next.
        c.set(status);
        EXPECT_EQ(buttons_of(panel_status_text(status, std::nullopt)), c.buttons) << c.name;
    }

    // The labels follow the language.
    VrStatusView ja = status_of(CapturePhase::Ready, Lang::Ja);
    // With dashboard_open left false, the hidden panel gets the plain "show" label and not the one
    // about closing the dashboard.
    ja.panel_toggle = PanelToggleState::Hidden;
    EXPECT_EQ(buttons_of(panel_status_text(ja, std::nullopt)),
        (std::vector<std::string> { "0 撮る CaptureNow disabled lit", "0 パネルを出す TogglePanel", "1 投稿する PostStaged lit",
            "1 撮り直す Retake", "1 やめる DiscardStaged" }));
    // Idle shows the settings just as Armed does; sound and the right hand are set so that both
    // words of an on/off label and the hand's name are checked.
    VrStatusView ko = status_of(CapturePhase::Idle, Lang::Ko);
    ko.sound = true;
    ko.prompts_to_wrist = true;
    ko.wrist_hand_right = true;
    EXPECT_EQ(buttons_of(panel_status_text(ko, std::nullopt)),
        (std::vector<std::string> { "0 촬영 CaptureNow disabled lit", "1 소리: 켜짐 ToggleSound", "1 자동 전송: 켜짐 ToggleAutoPost",
            "1 진동: 꺼짐 ToggleHaptics", "2 메뉴 손: 오른쪽 ToggleWristHand" }));
}

TEST(PanelStatusText, BodyNoteBottomLineAndPoster)
{
    VrStatusView status = status_of(CapturePhase::Armed);
    // With can_capture false and nothing more urgent to say, the refusal for this slot word
    // becomes the note. The bottom line falls back to the settings hint because there is no
    // deadline.
    status.slot_state = "staged";
    PopupCard plain = panel_status_text(status, std::nullopt);
    EXPECT_EQ(plain.body, "");
    EXPECT_EQ(plain.note, "A clip is waiting for your OK. Post or delete it, then you can shoot again");
    EXPECT_EQ(plain.time_text, "Other settings are in Velmarin on your PC");
    EXPECT_EQ(plain.poster, std::nullopt);

    status.captured_at = at_0713;
    EXPECT_EQ(panel_status_text(status, std::nullopt).body, "Captured 07:13");
    status.panel_toggle = PanelToggleState::Shown;
    status.dashboard_open = true;
    EXPECT_EQ(panel_status_text(status, std::nullopt).body, "Captured 07:13") << "the panel is shown already";
    // captured_at is still set here, so this also shows that the hint about closing the dashboard
    // wins over the capture time. It needs both a hidden panel and an open dashboard.
    status.panel_toggle = PanelToggleState::Hidden;
    EXPECT_EQ(panel_status_text(status, std::nullopt).body, "Appears in front of you when you close the dashboard");

    // The note: the first that applies.
    struct Case {
        CapturePhase phase;
        std::optional<std::string_view> override_note;
        bool triggers_unreadable;
        std::optional<std::string> extra_line;
        bool can_capture;
        std::optional<std::string_view> note;
    };
    std::string_view const bindings = "Reset Velmarin's controller bindings to default in SteamVR";
    std::string_view const refusal = "Please start VRChat";
    // The order is override, bindings hint, extra line, refusal. Each row takes away the source
    // that won before, so the next one shows. A Ready card skips the refusal, as its buttons
    // already ask for the decision, and can_capture leaves no refusal to give.
    Case const cases[] = {
        { CapturePhase::Armed, "Refused", true, "Extra", false, "Refused" },
        { CapturePhase::Ready, "Refused", true, "Extra", false, "Refused" },
        { CapturePhase::Armed, {}, true, "Extra", false, bindings },
        { CapturePhase::Armed, {}, false, "Extra", false, "Extra" },
        { CapturePhase::Ready, {}, false, "Extra", false, "Extra" },
        { CapturePhase::Armed, {}, false, {}, false, refusal },
        { CapturePhase::Ready, {}, false, {}, false, std::nullopt },
        { CapturePhase::Armed, {}, false, {}, true, std::nullopt },
    };
    for (Case const& c : cases) {
        VrStatusView s = status_of(c.phase);
        // Fixes the slot word, so that a refusal, where one is due, is the same text in each row.
        s.slot_state = "vrchat_off";
        s.triggers_unreadable = c.triggers_unreadable;
        s.extra_line = c.extra_line;
        s.can_capture = c.can_capture;
        EXPECT_EQ(panel_status_text(s, c.override_note).note, c.note)
            << static_cast<int>(c.phase) << " " << c.override_note.value_or("-");
    }

    // A staged clip: the deadline and the poster.
    VrStatusView ready = status_of(CapturePhase::Ready, Lang::ZhHant);
    ready.post_deadline = at_1030;
    ready.staged_poster = std::filesystem::path("/clips/poster.jpg");
    PopupCard const card = panel_status_text(ready, std::nullopt);
    EXPECT_EQ(card.time_text, "截止 10:30");
    EXPECT_EQ(card.poster, std::filesystem::path("/clips/poster.jpg"));
    // Without a deadline even a staged clip falls back to the settings hint.
    ready.post_deadline.reset();
    EXPECT_EQ(panel_status_text(ready, std::nullopt).time_text, "其他設定請在電腦上的 Velmarin 進行");
    // The copy still carries the poster and gets its deadline back, so the phase alone makes the
    // card leave both out.
    VrStatusView armed = ready;
    armed.phase = CapturePhase::Armed;
    armed.post_deadline = at_1030;
    EXPECT_EQ(panel_status_text(armed, std::nullopt).time_text, "其他設定請在電腦上的 Velmarin 進行");
    EXPECT_EQ(panel_status_text(armed, std::nullopt).poster, std::nullopt) << "only a staged clip shows its poster";
}

TEST(PanelTexts, BindingsResetHint)
{
    // Without a problem there is no hint at all, as opposed to an empty text.
    EXPECT_EQ(bindings_reset_hint(false, Lang::En), std::nullopt);
    EXPECT_EQ(bindings_reset_hint(true, Lang::Ja), "SteamVR でヴェルマの割り当てを既定に戻してください");
    EXPECT_EQ(bindings_reset_hint(true, Lang::Ko), "SteamVR에서 Velmarin 할당을 기본값으로 되돌려 주세요");
}

TEST(PanelTexts, StripEmoji)
{
    struct Case {
        std::string_view text;
        std::string_view stripped;
    };
    // Trimming comes after removal: the first text loses both emoji, and then the spaces they
    // leave at the ends. Inner spaces stay as they are, so dropping two signs before "Up" leaves
    // three in a row. The literals around "b" are split because b is a hex digit and would
    // otherwise be read as part of the \x escape.
    Case const cases[] = {
        { "😀 ● Recording ✨", "● Recording" },
        { "😀 ✨ 👍🏽  ", "" },
        { "❤️", "" },                          // U+2764 and the variation selector
        { "👨‍👩‍👧 family", "family" }, // joined by U+200D
        { "撮れました📸", "撮れました" },
        { "→ ★ ⬆ Up", "→   Up" },           // U+2605 and U+2B06 go; the arrow U+2192 stays
        { "\u3000テスト\u3000", "テスト" }, // ideographic spaces are white space
        { "🀄 tile", "tile" },               // U+1F004, the start of the range
        { "a\xFF"
          "b",
            "a\xEF\xBF\xBD"
            "b" }, // a malformed byte becomes U+FFFD
        { "", "" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(strip_emoji(c.text), c.stripped) << c.text;
    }
}

}
}
