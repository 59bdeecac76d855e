// SPDX-License-Identifier: MIT
// A press of the capture hotkey: its log line, the capture flow run with the hotkey's
// trigger, and a refusal shown as a notification titled with the product name.
#include "app/hotkey/hotkey_thread.h"

#include "app/capture_flow/capture_entry.h"
#include "app/engine/notice_fixture.h"
#include "app/startup/capture_flow_hooks.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

TEST(HotkeyCapture, RefusalIsANotificationTitledWithTheProductName)
{
    struct Case {
        Lang lang;
        char const* title;
    };
    for (auto const& c : { Case { Lang::En, "Velmarin" }, Case { Lang::Ja, "ヴェルマ" } }) {
        testing::NoticeFixture notices;
        set_current_lang(c.lang);
        int runs = 0;
        hotkey_capture_task(notices.engine(), [&](Engine&) -> std::optional<std::string> {
            ++runs;
            return std::string("Please start VRChat");
        });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(notices.log.count("[hotkey] キーボードのショートカット"), 1u);
        auto shown = notices.daemon->wait_for_notifications(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].summary, c.title);
        EXPECT_EQ(shown[0].body, "Please start VRChat");
    }
    set_current_lang(Lang::En);
}

// The capture flow refuses a press while signed out; the refusal reaches XSOverlay too, so
// a player in the headset sees it.
TEST(HotkeyCapture, TheFlowsRefusalReachesTheDesktopAndXsoverlay)
{
    Settings settings = default_settings();
    settings.xsoverlay = true;
    testing::NoticeFixture notices(settings);
    StartupHooks hooks;
    add_capture_flow_hooks(hooks);
    ASSERT_TRUE(hooks.run_hotkey_capture);
    hotkey_capture_task(notices.engine(), hooks.run_hotkey_capture);
    auto shown = notices.daemon->wait_for_notifications(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Velmarin");
    EXPECT_EQ(shown[0].body, "Please log in first, then press again");
    auto const datagrams = notices.xsoverlay.wait_for(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_NE(datagrams[0].find("Please log in first, then press again"), std::string::npos);
}

TEST(HotkeyCapture, SuccessShowsNothing)
{
    testing::NoticeFixture notices;
    hotkey_capture_task(notices.engine(), [](Engine&) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_TRUE(notices.daemon->notifications().empty());
}

}
}
