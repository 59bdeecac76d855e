// SPDX-License-Identifier: MIT
// The status and quick-setting commands through the dispatcher.
#include "app/commands/command_fixture.h"
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velmarin {
namespace {

using testing::Caller;
using testing::CommandFixture;
using testing::kept_clip;
using testing::ready_clip;

Settings signed_in_settings(std::string server = "https://service.test")
{
    Settings s = default_settings();
    s.server_url = std::move(server);
    s.token = "device-token";
    return s;
}

TEST(SetServerUrl, SameServerKeepsTheTokenAnotherClearsIt)
{
    CommandFixture f(signed_in_settings());
    lock_state(*f)->account_state.account = MeUser { "u1", "Player", std::nullopt, false };

    auto same = f.call("set_server_url", R"({"url":" https://service.test/ "})");
    ASSERT_TRUE(same.ok) << same.text;
    EXPECT_EQ(lock_state(*f)->settings.token, "device-token");
    EXPECT_EQ(lock_state(*f)->settings.server_url, "https://service.test");

    auto other = f.call("set_server_url", R"({"url":"https://other.test/"})");
    ASSERT_TRUE(other.ok) << other.text;
    auto file = read_settings_file(f.engine.settings_path()).settings;
    EXPECT_EQ(file.server_url, "https://other.test");
    EXPECT_FALSE(file.token) << "a new server never receives the old server's token";
    EXPECT_FALSE(lock_state(*f)->account_state.account);
}

TEST(SetServerUrl, Refusals)
{
    set_current_lang(Lang::En);
    CommandFixture f(signed_in_settings());
    struct Case {
        char const* what;
        char const* url;
        Caller caller;
        char const* refusal;
    };
    Caller const remote { "https://service.test/settings", "main", false };
    Case const cases[] = {
        { "not http", "ftp://x.test", {}, "Please use a server URL that starts with http:// or https://" },
        { "not a URL", "nothing", {}, "The server URL is not valid" },
        { "plain http to another machine", "http://service.test", {}, "Your login key is not sent over an unencrypted connection (please set an https server)" },
        // The host is 0.0.0.0, as a browser reads it; what follows "@" is in the path.
        { "a loopback address behind a backslash", "http://0.0.0.0:8080\\\\@127.0.0.1/", {},
            "Your login key is not sent over an unencrypted connection (please set an https server)" },
        { "a service page", "https://evil.test", remote, "Command set_server_url not allowed by ACL" },
    };
    for (auto const& c : cases) {
        auto answer = f.call("set_server_url", fmt::format(R"({{"url":"{}"}})", c.url), c.caller);
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_EQ(answer.text, c.refusal) << c.what;
    }
    EXPECT_EQ(lock_state(*f)->settings.server_url, "https://service.test");
    EXPECT_EQ(lock_state(*f)->settings.token, "device-token");
    EXPECT_FALSE(std::filesystem::exists(f.engine.settings_path()));

    // A loopback test server may use plain http; the IPv6 loopback address however it is
    // written, kept as the web view writes it.
    auto ipv6 = f.call("set_server_url", R"({"url":"http://[0:0::1]:18421"})");
    ASSERT_TRUE(ipv6.ok) << ipv6.text;
    EXPECT_EQ(lock_state(*f)->settings.server_url, "http://[::1]:18421");
    ASSERT_TRUE(f.call("set_server_url", R"({"url":"http://127.0.0.1:8080"})").ok);
    EXPECT_EQ(lock_state(*f)->settings.server_url, "http://127.0.0.1:8080");

    // A failed grant changes nothing.
    CommandHost host;
    host.grant_server = [](std::string_view) -> Result<void> { return fail(std::string("refused")); };
    f.dispatcher.manage_host(host);
    auto refused = f.call("set_server_url", R"({"url":"https://third.test"})");
    EXPECT_EQ(refused.text, "refused");
    EXPECT_EQ(lock_state(*f)->settings.server_url, "http://127.0.0.1:8080");
}

TEST(QuickSettings, PanelFollowHideAndPlaces)
{
    CommandFixture f;
    ASSERT_TRUE(f.call("set_vr_panel_follow", R"({"follow":"head"})").ok);
    EXPECT_EQ(lock_state(*f)->settings.vr_panel_follow, "head");
    ASSERT_TRUE(f.call("set_vr_panel_follow", R"({"follow":"Head"})").ok);
    EXPECT_EQ(lock_state(*f)->settings.vr_panel_follow, "fixed") << "an unknown word is fixed";

    ASSERT_TRUE(f.call("hide_vr_panel", R"({"onlyAuto":false})").ok);
    ASSERT_TRUE(f.call("hide_vr_panel", R"({"onlyAuto":true})").ok);
    EXPECT_EQ(f.engine.engine->vr->main.lock()->hide_request, HideRequest::ClosePanel) << "a hide-always request is never weakened";

    lock_state(*f)->settings.vr_panel_slots.left = PanelSlot { 1, 1, 1, 1, 1, 1, 1 };
    ASSERT_TRUE(f.call("reset_vr_panel_place").ok);
    EXPECT_EQ(read_settings_file(f.engine.settings_path()).settings.vr_panel_slots, PanelSlots {});
    EXPECT_TRUE(f.engine.engine->vr->main.lock()->panel_place_reset_requested);

    ASSERT_TRUE(f.call("set_vr_input_priority", R"({"enabled":true})").ok);
    EXPECT_TRUE(lock_vr_input(*f.engine.engine->vr)->requested);
    EXPECT_TRUE(f.engine.engine->vr->main.lock()->input_priority_changed);
}

TEST(QuickSettings, PalmState)
{
    set_current_lang(Lang::En);
    Settings s = default_settings();
    s.vr_hand_notify = false;
    CommandFixture f(s);
    auto answer = f.call("vr_palm_state");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"hidden":true,"line":"The palm menu is hidden. hold the right stick toward you to show or hide it","button":"Bring back","seq":0})");

    lock_state(*f)->settings.vr_hand_notify_button = "right.none.double";
    auto none = f.call("vr_palm_state").json();
    EXPECT_EQ(none.find("line")->text(), "The palm menu is hidden. Bring it back: Settings → Palm menu");

    ASSERT_TRUE(f.call("show_palm_menu").ok);
    EXPECT_FALSE(f.call("vr_palm_state").json().find("hidden")->boolean());
}

TEST(QuickSettings, OscHintAndFirstClip)
{
    CommandFixture f;
    ASSERT_TRUE(f.call("dismiss_osc_hint").ok);
    std::filesystem::remove(f.engine.settings_path());
    ASSERT_TRUE(f.call("dismiss_osc_hint").ok);
    EXPECT_TRUE(read_settings_file(f.engine.settings_path()).settings.osc_hint_dismissed) << "saved every time";
    EXPECT_EQ(lock_state(*f)->analytics.analytics_pending.size(), 2u) << "one event per call";

    auto kept = f.engine.dir / "first_run";
    std::filesystem::create_directories(kept);
    {
        auto state = lock_state(*f);
        state->kept_clip = kept_clip(kept / "a.mp4", kept / "a.jpg");
        state->first_clip_carry_active = true;
    }
    ASSERT_TRUE(f.call("discard_first_clip").ok);
    EXPECT_TRUE(lock_state(*f)->kept_clip) << "a clip being posted is left alone";
    EXPECT_TRUE(std::filesystem::exists(kept));

    lock_state(*f)->first_clip_carry_active = false;
    ASSERT_TRUE(f.call("discard_first_clip").ok);
    EXPECT_FALSE(lock_state(*f)->kept_clip);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(read_settings_file(f.engine.settings_path()).settings.first_run, FirstRun::Done);
}

}
}
