// SPDX-License-Identifier: MIT
// Opening what an "open" link names: signed in it goes to the desktop page or waits as the
// pending page; signed out an invitation is kept and re-arms the first capture; the window
// always comes forward.
#include "app/engine/open_links.h"
#include "support/link_double.h"
#include "support/telemetry_params.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

Settings on_server(std::optional<std::string> token)
{
    Settings settings = default_settings();
    settings.server_url = "https://svc.example";
    settings.token = std::move(token);
    return settings;
}

// The newest tracked "deeplink_open" event's parameters without the version.
nlohmann::json last_open_event(testing::LinkFixture& link)
{
    auto state = link.state();
    auto const& pending = state->analytics.analytics_pending;
    for (auto event = pending.rbegin(); event != pending.rend(); ++event) {
        if (event->name == "deeplink_open") {
            auto params = params_json(*event);
            params.erase("app_version");
            return params;
        }
    }
    return nullptr;
}

TEST(OpenDeepLinkTarget, SignedInGoesToTheDesktopPageWithTheLandingAsNext)
{
    testing::LinkFixture link(on_server("token"));
    link.f.shell->set_main_url("https://svc.example/settings");
    open_deep_link_target(link.engine, LogLanding { "abc" });
    EXPECT_EQ(link.f.shell->main_navigations(), (std::vector<std::string> { "https://svc.example/desktop/?v=0.1.67&start=1&next=%2Flog%2Fabc" }));
    EXPECT_FALSE(link.state()->onboarding.pending_open_target);
    EXPECT_EQ(link.f.onboards, 1);
}

TEST(OpenDeepLinkTarget, SignedInOnTheOfflinePageTheLandingWaits)
{
    testing::LinkFixture link(on_server("token"));
    link.f.shell->set_main_url("velmarin-app://localhost/offline.html");
    open_deep_link_target(link.engine, LogLanding { "old" });
    open_deep_link_target(link.engine, LogLanding { "abc" });
    EXPECT_TRUE(link.f.shell->main_navigations().empty());
    EXPECT_EQ(link.state()->onboarding.pending_open_target, "/log/abc") << "the newer path replaces the older";
    EXPECT_EQ(link.f.onboards, 2);
}

TEST(OpenDeepLinkTarget, SignedInARefusedNavigationKeepsTheLandingWaiting)
{
    testing::LinkFixture link(on_server("token"));
    link.f.shell->set_main_url("https://svc.example/settings");
    link.f.shell->refuse_navigations();
    open_deep_link_target(link.engine, LogLanding { "abc" });
    EXPECT_TRUE(link.f.shell->main_navigations().empty());
    EXPECT_EQ(link.state()->onboarding.pending_open_target, "/log/abc");
    EXPECT_EQ(link.f.onboards, 1);
}

TEST(OpenDeepLinkTarget, SignedOutInvitationIsKeptAndReArmsTheFirstCapture)
{
    testing::LinkFixture link(on_server(std::nullopt));
    link.f.shell->set_main_url("https://svc.example/desktop/");
    auto const statuses = link.statuses();
    open_deep_link_target(link.engine, JoinLanding { "ABCD" });
    EXPECT_EQ(link.state()->onboarding.invite_code, "ABCD");
    EXPECT_EQ(last_open_event(link), (nlohmann::json { { "kind", "join" }, { "paired", false } }));
    EXPECT_GT(link.statuses(), statuses);
    EXPECT_EQ(link.hooks->count("arm_first_capture"), 1u);
    EXPECT_EQ(link.f.shell->main_navigations(), (std::vector<std::string> { "https://svc.example/desktop/?v=0.1.67&start=1" }));
    EXPECT_EQ(link.f.onboards, 1);
}

TEST(OpenDeepLinkTarget, SignedOutLogLinkOnlyBringsTheWindow)
{
    testing::LinkFixture link(on_server(std::nullopt));
    link.f.shell->set_main_url("https://svc.example/desktop/");
    open_deep_link_target(link.engine, LogLanding { "abc" });
    EXPECT_EQ(last_open_event(link), (nlohmann::json { { "kind", "log" }, { "paired", false } }));
    EXPECT_TRUE(link.f.shell->main_navigations().empty());
    EXPECT_FALSE(link.state()->onboarding.invite_code);
    EXPECT_FALSE(link.state()->onboarding.pending_open_target);
    EXPECT_EQ(link.hooks->count("arm_first_capture"), 0u);
    EXPECT_EQ(link.f.onboards, 1);
}

}
}
