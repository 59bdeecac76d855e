// SPDX-License-Identifier: MIT
#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/common/shortcut_press.h"
#include "app/vr/connection/shortcut_input.h"

#include "fakes/openvr/fake_openvr.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmarin {
namespace {

using fakes::FakeOpenVr;
using testing::LogCapture;

// Checks how a controller shortcut is worded, logged and read. Binding texts such as "left.a.long"
// pass through one parse helper; the word tests compare the resulting labels, and the binding
// lines are read back from a captured log. The reading tests share a fixture that loads the fake
// OpenVR library, sets action states and looks up their handles in SetUp, then asks for the state
// of one binding at a time. The last test hands such readings to the press detector, where a code
// that means "no reading" must not pass for a press.
CaptureShortcut parse(char const* text) { return parse_capture_shortcut(text, 0xFFFFFF); }

// A tilt is worded as a hold in its direction. A SteamVR binding keeps neither hand nor press:
// "left.steamvr.long" and "right.steamvr.double" both name just the button set in SteamVR.
TEST(CaptureShortcutWords, LabelsInFourLanguages)
{
    struct Case {
        char const* binding;
        Lang lang;
        // No value is expected for a binding without a button, such as "right.none.double".
        // Comparing the whole optional keeps that apart from an empty label.
        std::optional<std::string> label;
    };
    Case const cases[] = {
        { "left.a.long", Lang::En, "long-press the left A/X button" },
        { "left.a.long", Lang::Ko, "왼손 A/X 버튼 길게 누르기" },
        { "left.a.long", Lang::ZhHant, "長按左手A/X 鍵" },
        { "left.a.long", Lang::Ja, "左手のA／X ボタンを長押し" },
        { "right.tilt.up", Lang::En, "hold the right stick away from you" },
        { "right.tilt.up", Lang::Ja, "右手のスティックを奥に倒して長押し" },
        { "right.tilt.down", Lang::En, "hold the right stick toward you" },
        { "right.tilt.left", Lang::Ko, "오른손 스틱을 왼쪽으로 길게 기울이기" },
        { "right.tilt.right", Lang::ZhHant, "右手搖桿往右扳住" },
        { "right.stick.double", Lang::En, "double-press the right stick" },
        { "right.b.single", Lang::En, "press the right B/Y button" },
        { "right.grip.double", Lang::Ja, "右手のグリップを2 回押す" },
        { "left.steamvr.long", Lang::En, "the button set in SteamVR" },
        { "right.steamvr.double", Lang::Ja, "SteamVR で割り当てたボタン" },
        { "right.steamvr.single", Lang::Ko, "SteamVR에서 지정한 버튼" },
        { "left.steamvr.double", Lang::ZhHant, "在 SteamVR 指定的按鈕" },
        { "right.none.double", Lang::En, std::nullopt },
        { "left.none.single", Lang::Ja, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(capture_shortcut_label(parse(c.binding), c.lang), c.label) << c.binding << " " << lang_tag(c.lang);
}

// The log wording keeps the press where the labels above drop it: "left.steamvr.single" ends in
// the words for a single press, though its hand is still left out. A binding of none gets a text
// here instead of no value.
TEST(CaptureShortcutWords, JapaneseLogLabelsAndBindingLines)
{
    struct Case {
        char const* binding;
        char const* label;
    };
    Case const cases[] = {
        { "right.tilt.down", "右手のスティックを手前に倒して長押し" },
        { "right.tilt.up", "右手のスティックを奥に倒して長押し" },
        { "right.tilt.left", "右手のスティックを左に倒して長押し" },
        { "right.tilt.right", "右手のスティックを右に倒して長押し" },
        { "right.stick.double", "右手のスティックの2 回押し" },
        { "left.a.single", "左手の A／X の1 回押し" },
        { "right.b.long", "右手の B／Y の長押し" },
        { "left.grip.double", "左手のグリップの2 回押し" },
        { "left.steamvr.single", "SteamVR で割り当てたボタンの1 回押し" },
        { "right.none.double", "なし（ダッシュボードからだけ）" },
        { "left.none.long", "なし（ダッシュボードからだけ）" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(capture_shortcut_label_ja(parse(c.binding)), c.label) << c.binding;

    LogCapture log;
    // The state picks the ending of the line. Released and pressed share the ending for a readable
    // button, so a button at rest is not reported as a problem. Unavailable has two endings:
    // nothing assigned for a binding of none, an action that could not be obtained for a real
    // button.
    shortcut_binding_text("手のひらのカードを呼び出す", parse("right.none.double"), vr::button_state::unavailable);
    shortcut_binding_text("手のひらの通知のオン・オフ", parse("right.tilt.down"), vr::button_state::released);
    shortcut_binding_text("パネル", parse("right.a.double"), vr::button_state::pressed);
    shortcut_binding_text("パネル", parse("right.b.long"), vr::button_state::unreadable);
    shortcut_binding_text("パネル", parse("right.steamvr.long"), vr::button_state::unavailable);
    // The whole list is compared, so an extra, missing or reordered line fails too.
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> {
            "[vr] 手のひらのカードを呼び出すのボタンはなし（ダッシュボードからだけ）（割り当てなし）",
            "[vr] 手のひらの通知のオン・オフのボタンは右手のスティックを手前に倒して長押し（読めます）",
            "[vr] パネルのボタンは右手の A／X の2 回押し（読めます）",
            "[vr] パネルのボタンは右手の B／Y の長押し（いまは割り当てが無いか、読めません（このコントローラーに無いボタン・SteamVR で未割り当てなら、押しても効きません））",
            "[vr] パネルのボタンはSteamVR で割り当てたボタンの長押し（操作を取れません（押しても効きません））",
        }));
}

/// A connection to the fake runtime with its input table and the binding actions: the
/// right stick's click pressed, left A released, right A inactive, left B pressed, no
/// right B; the custom actions pressed, released and inactive.
struct ShortcutButtonTest : ::testing::Test {
    // Declared before the connection because members are built in this order and destroyed in
    // reverse: the fake is there before open() loads the library, and it outlives the connection.
    FakeOpenVr fake;
    VrConnection connection = open();
    // Index 0 is the left hand and 1 the right. Grips reach the reading as finished states, not as
    // actions, so "left.grip.double" reads 0 and "right.grip.double" reads 2.
    std::array<std::uint8_t, 2> grips { vr::button_state::released, vr::button_state::unreadable };

    // Runs as a member's initializer, before the fixture is complete, so being static keeps it off
    // the other members. It returns a value, which rules out the ASSERT macros: a failed init is
    // recorded and the function carries on.
    static VrConnection open()
    {
        auto loaded = openvr::OpenVrRuntime::load(FakeOpenVr::library_dir() / "libopenvr_api.so");
        auto runtime = std::move(std::get<openvr::OpenVrRuntime>(loaded));
        EXPECT_EQ(runtime.init(), 0);
        VrConnection opened { .runtime = std::move(runtime) };
        // The table has to come from the runtime inside the connection, since the local one was
        // moved from on the line before.
        opened.input_table = openvr::load_fn_table(opened.runtime.get_generic_interface(), openvr::input_interface).table;
        return opened;
    }

    // Needs a loaded input table, because the handles are looked up through it. One test calls
    // this again by hand to get its handles back.
    void SetUp() override
    {
        // Sets the state first, then looks up the handle for the same path. A later change under
        // that path shows through the handle already taken, which stick() relies on.
        auto const action = [this](char const* name, bool active, bool state) {
            std::string const path = std::string("/actions/velmarin/in/") + name;
            fake.set_action(path, active, state, 0, 0, nullptr);
            return openvr::get_action_handle(connection.input_table, path).handle;
        };
        VrActionHandles handles;
        handles.panel_right = action("panel_right", true, true);
        handles.panel_a_left = action("panel_a_left", true, false);
        // Inactive with its state bit set: "right.a.single" must read 2 and not 1, so the active
        // flag takes precedence over the state.
        handles.panel_a_right = action("panel_a_right", false, true);
        handles.panel_b_left = action("panel_b_left", true, true);
        handles.panel_custom = action("panel_custom", true, true);
        handles.palm_custom = action("palm_custom", true, false);
        handles.hand_notify_custom = action("hand_notify_custom", false, false);
        handles.panel_scroll = action("panel_scroll", true, false);
        connection.actions = handles;
    }

    void stick(bool active, float x, float y) { fake.set_action("/actions/velmarin/in/panel_scroll", active, false, x, y, nullptr); }
    std::uint8_t read(char const* binding, std::uint8_t custom = shortcut_custom_panel)
    {
        return shortcut_button_state(connection, parse(binding), custom, grips);
    }
};

TEST_F(ShortcutButtonTest, ButtonsReadTheirActions)
{
    struct Case {
        char const* binding;
        std::uint8_t custom;
        std::uint8_t state;
    };
    // The custom number matters to the steamvr rows, where it selects one of three custom actions;
    // 3 selects none and gives 255. The codes are 0 for released, 1 for pressed, 2 for an action
    // that exists but is inactive, and 255 when there is no action to ask.
    Case const cases[] = {
        { "right.stick.double", 0, 1 },
        { "left.a.single", 0, 0 },
        { "right.a.single", 0, 2 },
        { "left.b.long", 0, 1 },
        { "right.b.long", 0, 255 },
        { "left.grip.double", 0, 0 },
        { "right.grip.double", 0, 2 },
        { "right.steamvr.double", shortcut_custom_panel, 1 },
        { "right.steamvr.double", shortcut_custom_palm, 0 },
        { "left.steamvr.long", shortcut_custom_hand_notify, 2 },
        { "right.steamvr.double", 3, 255 },
        { "right.none.double", 0, 255 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(read(c.binding, c.custom), c.state) << c.binding << " " << int(c.custom);

    connection.actions.reset();
    EXPECT_EQ(read("right.stick.double"), 255) << "no input actions";
    // The handles are restored while the table still works. Clearing the table first would leave
    // SetUp unable to look them up, and the next check would no longer show the effect of the
    // table alone.
    SetUp();
    connection.input_table = {};
    EXPECT_EQ(read("right.stick.double"), 255) << "no input table";
}

TEST_F(ShortcutButtonTest, TiltsReadTheRightStick)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* binding;
        bool active;
        float x, y;
        std::uint8_t state;
    };
    // The limit of 0.75 counts as tilted, while 0.7499 does not. Each direction looks at its own
    // axis and sign: for "right.tilt.left", x = -0.7 falls short and y = 0.9 does not help. A
    // value that is not a number reads 2, like an inactive stick, and not as released.
    Case const cases[] = {
        { "right.tilt.up", true, 0, 0.75F, 1 },
        { "right.tilt.up", true, 0, 0.7499F, 0 },
        { "right.tilt.up", true, 0, -0.9F, 0 },
        { "right.tilt.down", true, 0.2F, -0.75F, 1 },
        { "right.tilt.down", true, 0, 0.75F, 0 },
        { "right.tilt.left", true, -0.75F, 0, 1 },
        { "right.tilt.left", true, -0.7F, 0.9F, 0 },
        { "right.tilt.right", true, 0.75F, 0, 1 },
        { "right.tilt.right", true, 0.74F, 0, 0 },
        { "right.tilt.up", false, 0, 1, 2 },
        { "right.tilt.up", true, 0, nan, 2 },
        { "right.tilt.right", true, nan, 0, 2 },
    };
    for (auto const& c : cases) {
        stick(c.active, c.x, c.y);
        EXPECT_EQ(read(c.binding), c.state) << c.binding << " " << c.x << ", " << c.y;
    }

    // The stick is pushed fully up, so a reading that ignored the hand would give 1 for the left
    // tilt.
    stick(true, 0, 1);
    // Bindings the settings never keep, read anyway: the left hand's tilt, a tilt with a
    // press that is no direction.
    EXPECT_EQ(shortcut_button_state(connection, shortcut::pack(shortcut::left, shortcut::tilt, shortcut::press_up), 0, grips), 255);
    // This gives 0 and not 255: the right stick can be read, but no direction matches the press.
    EXPECT_EQ(shortcut_button_state(connection, shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_long), 0, grips), 0);
    connection.actions->panel_scroll.reset();
    EXPECT_EQ(read("right.tilt.up"), 255) << "no scroll action";
}

TEST_F(ShortcutButtonTest, AnUnavailableTiltNeverFires)
{
    // The VR loop's use: the reading feeds the detector, 1 counting as pressed.
    vr::ShortcutPressState state;
    auto const left_tilt = shortcut::pack(shortcut::left, shortcut::tilt, shortcut::press_up);
    stick(true, 0, 1);
    // One detector state lives through 21 readings over 2,000 ms, so a wrongly counted press would
    // have time to build up into a hold.
    for (std::uint64_t at = 0; at <= 2000; at += 100) {
        auto const reading = shortcut_button_state(connection, left_tilt, 0, grips);
        // The reading is compared with pressed and not tested for being nonzero: 255 is nonzero
        // and would look like a button held the whole time.
        EXPECT_FALSE(vr::detect_shortcut_press(state, left_tilt, reading == vr::button_state::pressed, false, at)) << at;
    }
}

}
}
