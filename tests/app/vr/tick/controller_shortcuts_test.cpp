// SPDX-License-Identifier: MIT
// The controller shortcuts in the VR loop against the fake runtime under the engine's
// manual clock: the capture button's long press, the palm card and the hand-notification
// toggle with its setting, HUD banner and vibrations.
#include "app/vr/tick/controller_shortcuts.h"

#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/vr_cards_fixture.h"
#include "core/message_ids.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

constexpr char const* long_press_line = "[vr] コントローラーのショートカット（長押し）: 録画します";
constexpr char const* capture_task = "vr-shortcut-capture";

class ControllerShortcutsTest : public VrCardsTest {
protected:
    std::size_t captures_started()
    {
        auto const names = engine_fixture.tasks->pending_names();
        return static_cast<std::size_t>(std::ranges::count(names, std::string(capture_task)));
    }
    std::size_t vibrations() { return fake.calls_of("TriggerHapticVibrationAction").size(); }
    /// Presses and releases the custom action `name` in two ticks 50 ms apart.
    void click(std::string const& name)
    {
        digital(name, true);
        tick_after(50);
        digital(name, false);
        tick_after(50);
    }
    std::string settings_file()
    {
        std::ifstream in(engine_fixture.settings_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

}

// 599 ms of holding starts nothing, 600 ms exactly one capture however long the hold
// lasts; a new hold starts another.
TEST_F(ControllerShortcutsTest, LongPressStartsOneCapturePerHold)
{
    tick();
    digital("capture", true);
    tick_after(10);
    EXPECT_EQ(log.count("[vr] ショートカットのボタン: 押した（設定 オン）"), 1U);
    tick_after(599);
    EXPECT_EQ(log.count(long_press_line), 0U);
    EXPECT_EQ(captures_started(), 0U);
    tick_after(1);
    EXPECT_EQ(log.count(long_press_line), 1U);
    EXPECT_EQ(captures_started(), 1U);
    for (int i = 0; i < 20; ++i)
        tick_after(100);
    EXPECT_EQ(captures_started(), 1U);

    digital("capture", false);
    tick_after(10);
    EXPECT_EQ(log.count("[vr] ショートカットのボタン: 離した（設定 オン）"), 1U);
    digital("capture", true);
    tick_after(10);
    tick_after(600);
    EXPECT_EQ(log.count(long_press_line), 2U);
    EXPECT_EQ(captures_started(), 2U);

    // The started task reports a refusal through the capture replies.
    EXPECT_EQ(engine_fixture.tasks->run_named(capture_task), 2U);
    EXPECT_EQ(take_vr_tick_intake(shared()).capture_replies.size(), 2U);
}

// With the shortcut off the button only logs; turned on while held it waits for a release
// and a new hold. An unreadable button counts as released.
TEST_F(ControllerShortcutsTest, ShortcutOffOnlyLogsAndTurningItOnMidHoldWaitsForARelease)
{
    settings([](Settings& s) { s.vr_capture_shortcut = false; });
    digital("capture", true);
    tick();
    tick_after(1'000);
    EXPECT_EQ(log.count("[vr] ショートカットのボタン: 押した（設定 オフ）"), 1U);
    settings([](Settings& s) { s.vr_capture_shortcut = true; });
    for (int i = 0; i < 10; ++i)
        tick_after(200);
    EXPECT_EQ(log.count(long_press_line), 0U);
    EXPECT_EQ(captures_started(), 0U);

    digital("capture", true, false);
    tick_after(10);
    EXPECT_EQ(log.count("[vr] ショートカットのボタン: 離した（設定 オン）"), 1U) << "unreadable counts as released";
    tick_after(10);
    EXPECT_EQ(log.count("離した"), 1U) << "reported once";
    digital("capture", true);
    tick_after(10);
    tick_after(600);
    EXPECT_EQ(captures_started(), 1U);
}

// The palm card opens with one pulse on the wrist hand, closes by itself after 30 s, and a
// press while it is open closes it. Nothing happens with the headset off.
TEST_F(ControllerShortcutsTest, PalmCardOpensClosesAndTimesOut)
{
    tick();
    EXPECT_EQ(log.count("[vr] 手のひらのカードを呼び出すのボタンは"), 0U) << "no button: not logged at first";
    settings([](Settings& s) { s.vr_palm_button = "right.steamvr.single"; });
    tick_after(10);
    EXPECT_EQ(log.count("[vr] 手のひらのカードを呼び出すのボタンは"), 1U);

    auto const pulses = vibrations();
    click("palm_custom");
    auto const label = capture_shortcut_label_ja(parse_capture_shortcut("right.steamvr.single", 0));
    EXPECT_EQ(log.count(fmt::format("[vr] 手のひらのカード: 呼び出しました（{}）", label)), 1U);
    EXPECT_TRUE(c().shortcut_state.palm_card_open);
    EXPECT_EQ(vibrations(), pulses + 1);
    auto const opened = c().shortcut_state.palm_card_opened_at;

    clock().advance(opened + 29'999 - now());
    tick();
    EXPECT_TRUE(c().shortcut_state.palm_card_open);
    tick_after(1);
    EXPECT_FALSE(c().shortcut_state.palm_card_open);
    EXPECT_EQ(log.count("[vr] 手のひらのカード: 呼び出したまま 30 秒たったので閉じます"), 1U);

    click("palm_custom");
    click("palm_custom");
    EXPECT_EQ(log.count(fmt::format("[vr] 手のひらのカード: もう一度押したので閉じます（{}）", label)), 1U);
    EXPECT_FALSE(c().shortcut_state.palm_card_open);

    settings([](Settings& s) { s.vr_hand_notify = false; });
    tick_after(10);
    click("palm_custom");
    EXPECT_EQ(log.count("。手元の通知はオフですが、呼び出したので出します"), 1U);
    click("palm_custom");

    fake.set_device(0, true, nullptr, 0, 0);
    for (int i = 0; i < 30 && loop().wear.worn; ++i)
        tick_after(100);
    ASSERT_FALSE(loop().wear.worn);
    click("palm_custom");
    EXPECT_FALSE(c().shortcut_state.palm_card_open) << "the headset is off";
}

// Switching hand notifications off stores the setting, closes the palm card, puts the way
// back on the HUD and gives one pulse; switching them on gives two pulses 150 ms apart.
TEST_F(ControllerShortcutsTest, HandNotificationToggleStoresTheSettingWithBannerAndPulses)
{
    set_current_lang(Lang::En);
    settings([](Settings& s) {
        s.vr_palm_button = "left.steamvr.single";
        s.vr_hand_notify_button = "right.steamvr.single";
    });
    tick();
    click("palm_custom");
    ASSERT_TRUE(c().shortcut_state.palm_card_open);
    auto const pulses = vibrations();

    click("hand_notify_custom");
    auto const label = capture_shortcut_label_ja(parse_capture_shortcut("right.steamvr.single", 0));
    EXPECT_EQ(log.count(fmt::format("[vr] 手元の通知: オフにしました（{}）", label)), 1U);
    EXPECT_FALSE(lock_state(engine())->settings.vr_hand_notify);
    EXPECT_NE(settings_file().find("\"vr_hand_notify\": false"), std::string::npos) << settings_file();
    EXPECT_FALSE(c().shortcut_state.palm_card_open);
    ASSERT_TRUE(c().hud_state.temporary);
    auto const& banner = *c().hud_state.temporary;
    EXPECT_TRUE(banner.starts_with("Palm menu hidden\nBring it back: ")) << banner;
    EXPECT_TRUE(banner.ends_with(" (or Settings → Palm menu)")) << banner;
    EXPECT_GT(banner.size(), std::string_view("Palm menu hidden\nBring it back:  (or Settings → Palm menu)").size());
    EXPECT_TRUE(openvr::call(c().overlay_table, openvr::overlay::is_overlay_visible, false, c().hud)) << "the banner shows";
    EXPECT_EQ(vibrations(), pulses + 1);

    digital("hand_notify_custom", true);
    tick_after(50);
    EXPECT_EQ(*c().hud_state.temporary, "Palm menu: on");
    EXPECT_TRUE(lock_state(engine())->settings.vr_hand_notify);
    EXPECT_EQ(vibrations(), pulses + 2) << "the first pulse at once";
    tick_after(149);
    EXPECT_EQ(vibrations(), pulses + 2);
    tick_after(1);
    EXPECT_EQ(vibrations(), pulses + 3) << "the second 150 ms later";
}

// The banner in each language: on, off with the binding's label, off without one.
TEST(HandNotifyBanner, WordsPerLanguage)
{
    auto const stick = parse_capture_shortcut("right.tilt.down", 0);
    auto const none = parse_capture_shortcut("right.none.single", 0);
    struct Case {
        Lang lang;
        char const* on;
        char const* off_unlabelled;
        char const* off_labelled_start;
    };
    Case const cases[] = {
        { Lang::Ja, "手のひらメニュー: オン", "手のひらメニューを隠しました（もう一度押すと戻ります）", "手のひらメニューを隠しました\n戻す: " },
        { Lang::En, "Palm menu: on", "Palm menu hidden (press again to bring it back)", "Palm menu hidden\nBring it back: " },
        { Lang::Ko, "손바닥 메뉴: 켜짐", "손바닥 메뉴를 숨겼어요 (다시 누르면 돌아와요)", "손바닥 메뉴를 숨겼어요\n되돌리기: " },
        { Lang::ZhHant, "手掌選單：開", "已隱藏手掌選單（再按一次即可恢復）", "已隱藏手掌選單\n恢復：" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(lang_tag(each.lang));
        EXPECT_EQ(vr::hand_notify_banner(stick, true, each.lang), each.on);
        EXPECT_EQ(vr::hand_notify_banner(none, false, each.lang), each.off_unlabelled);
        auto const labelled = vr::hand_notify_banner(stick, false, each.lang);
        EXPECT_TRUE(labelled.starts_with(each.off_labelled_start)) << labelled;
        EXPECT_NE(labelled.find(*capture_shortcut_label(stick, each.lang)), std::string::npos) << labelled;
    }
}

// A settings file that cannot be written: the toggle still switches, tells it on the HUD
// and vibrates; the failed save is logged by the settings' writer.
TEST_F(ControllerShortcutsTest, ToggleGoesOnWhenTheSettingsCannotBeSaved)
{
    settings([](Settings& s) { s.vr_hand_notify_button = "right.steamvr.single"; });
    tick();
    std::filesystem::remove_all(engine_fixture.settings_path());
    std::filesystem::create_directories(engine_fixture.settings_path() / "blocked");
    auto const pulses = vibrations();
    click("hand_notify_custom");
    EXPECT_EQ(log.count("[settings] 設定を保存できませんでした"), 1U);
    EXPECT_EQ(log.count("[vr] 手元の通知: オフにしました"), 1U);
    EXPECT_FALSE(lock_state(engine())->settings.vr_hand_notify);
    EXPECT_TRUE(c().hud_state.temporary);
    EXPECT_EQ(vibrations(), pulses + 1);
}

// The default binding of the toggle: the right stick held down for 600 ms, once per hold.
TEST_F(ControllerShortcutsTest, DefaultTiltDownHeldTogglesOncePerHold)
{
    tick();
    fake.set_action("/actions/velmarin/in/panel_scroll", true, false, 0, -0.9F, nullptr);
    tick_after(10);
    tick_after(590);
    EXPECT_EQ(log.count("[vr] 手元の通知: オフにしました"), 0U);
    tick_after(10);
    EXPECT_EQ(log.count("[vr] 手元の通知: オフにしました"), 1U);
    for (int i = 0; i < 10; ++i)
        tick_after(200);
    EXPECT_EQ(log.count("[vr] 手元の通知: "), 1U);
}
