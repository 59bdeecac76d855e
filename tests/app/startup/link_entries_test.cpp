// SPDX-License-Identifier: MIT
// The entries of links into the running program on a real shell: a later start's command
// line, the deep-link event's payload and the links given at start.
#include "app/engine/status.h"
#include "app/startup/link_entries.h"
#include "fakes/fake_service.h"
#include "startup_fixture.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// How many log lines name an unread link of `host`.
std::size_t unread(StartupEnvironment const& env, std::string const& host)
{
    std::size_t n = 0;
    for (auto const& line : env.log_messages())
        n += line == "[link] 読まないリンクを無視しました（" + host + "）";
    return n;
}

// Waits for the jobs of the links already handed over to have written their lines.
void settle(StartupFixture& f, std::function<bool()> const& done)
{
    EXPECT_TRUE(pump_until(done, std::chrono::seconds(10)));
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    (void)f;
}

// A signed-in player whose window "main" shows the fake service's desktop page.
struct SignedInPlayer {
    FakeService service;
    StartupFixture f;
    platform::shell::WebWindow* main { nullptr };

    SignedInPlayer()
    {
        auto page = FakeAnswer::text(200, "<!doctype html><title>service</title>");
        page.content_type = "text/html";
        for (auto const* path : { "/desktop/", "/" })
            service.on("GET", path, page);
        std::filesystem::create_directories(f.data());
        write_text(f.data() / "settings.json", R"({"server_url": ")" + service.base_url() + R"(", "token": "device-token"})");
        main = f.start_hidden();
    }
    std::string url() const { return main->current_url().value_or(""); }
};

}

TEST(LinkEntries, AnOpenLinkTheShellCannotShowWaitsForTheDesktopPage)
{
    SignedInPlayer player;
    auto& f = player.f;
    ASSERT_TRUE(player.main) << f.web.why_not();
    ASSERT_TRUE(pump_until([&] { return player.url().starts_with(player.service.base_url() + "/desktop/"); }, std::chrono::seconds(30)))
        << player.url();
    LinkContext const links { f.app, {} };

    // On the main thread, as set-up opens a start link: the navigation is asked for and
    // answered by the main loop, which the call does not wait for.
    open_start_links(links, { "velmarin", "velmarin://open?path=/log/abc" });
    EXPECT_TRUE(pump_until([&] { return player.url() == player.service.base_url() + "/desktop/?v=0.1.67&start=1&next=%2Flog%2Fabc"; },
        std::chrono::seconds(30)))
        << player.url();
    EXPECT_FALSE(lock_state(*f.engine())->onboarding.pending_open_target);

    // The window goes before the main loop gets to the navigation: the shell cannot take it,
    // and the link waits instead of being lost.
    open_start_links(links, { "velmarin", "velmarin://open?path=/log/def" });
    f.web.shell().close_window("main");
    EXPECT_TRUE(pump_until([&] { return lock_state(*f.engine())->onboarding.pending_open_target == std::optional<std::string>("/log/def"); }));
}

TEST(LinkEntries, ALaterStartWithAJoinLinkShowsMainWithTheInvitation)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    auto* main = f.start_hidden();
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->is_visible());
    LinkContext const links { f.app, {} };

    on_second_instance(links, { "/usr/bin/velmarin", "velmarin://open?path=/join/abcd" }, "/tmp");
    EXPECT_TRUE(pump_until([&] { return main->is_visible(); }));
    EXPECT_TRUE(pump_until([&] { return lock_state(*f.engine())->onboarding.invite_code == std::optional<std::string>("ABCD"); }));
    auto const status = status_json(build_status(*f.engine()));
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(R"("invite":{"code":"ABCD"})"), std::string::npos) << *status;
}

TEST(LinkEntries, OnlyOneLinkArgumentOfTheOwnSchemeIsALink)
{
    struct Case {
        std::vector<std::string> args;
        bool link;
    };
    std::vector<Case> const cases {
        { { "velmarin", "velmarin://settings" }, true },
        { { "velmarin", "VELMARIN://settings" }, true },
        { { "velmarin" }, false },
        { { "velmarin", "--minimized" }, false },
        { { "velmarin", "velmarin://settings", "--minimized" }, false },
        { { "velmarin", "https://svc.example/open" }, false },
        { { "velmarin", "not a link" }, false },
        { {}, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(link_of_args(c.args).has_value(), c.link) << ::testing::PrintToString(c.args);
}

TEST(LinkEntries, ALaterStartWithoutALinkOnlyShowsMain)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    auto* main = f.start_hidden();
    ASSERT_TRUE(main);
    LinkContext const links { f.app, {} };
    on_second_instance(links, { "velmarin", "velmarin://first", "--minimized" }, "/");
    on_second_instance(links, { "velmarin", "--minimized" }, "/");
    EXPECT_TRUE(pump_until([&] { return main->is_visible(); }));
    on_second_instance(links, { "velmarin", "velmarin://second" }, "/");
    settle(f, [&] { return unread(f, "second") == 1; });
    EXPECT_EQ(unread(f, "first"), 0u);
}

TEST(LinkEntries, APayloadIsWhollyTakenOrWhollyDropped)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    ASSERT_TRUE(f.start_hidden());
    LinkContext const links { f.app, {} };
    for (std::string_view dropped : { R"(["velmarin://a1","velmarin://a2","not a url"])", R"(["velmarin://a3",1])", R"({"u":"velmarin://a4"})",
             R"(["velmarin://a5"] x)", "not json", "[]" })
        on_deep_link_urls(links, dropped);
    on_deep_link_urls(links, R"(["velmarin://b1", "velmarin://b2" ,"velmarin://b3"] )");
    settle(f, [&] { return unread(f, "b1") + unread(f, "b2") + unread(f, "b3") == 3; });
    for (std::string host : { "a1", "a2", "a3", "a4", "a5" })
        EXPECT_EQ(unread(f, host), 0u) << host;
}

TEST(LinkEntries, AnOpenLinkGivenAtStartIsOpenedDuringSetUp)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    f.options.hooks.open_start_links = [&](Application&, std::vector<std::string> const& args) { open_start_links(LinkContext { f.app, {} }, args); };
    f.options.args = { "velmarin", "velmarin://open?path=/join/wxyz9" };
    ASSERT_TRUE(f.setup());
    // Opened on the set-up thread: the invitation is there when set-up returns.
    EXPECT_EQ(lock_state(*f.engine())->onboarding.invite_code, "WXYZ9");
}

TEST(LinkEntries, ALogLinkWhileMainCannotShowItWaitsForTheDesktopPage)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    // Signed in, with a service nobody answers: "main" shows the offline page.
    std::filesystem::create_directories(f.data());
    write_text(f.data() / "settings.json", R"({"token": "device-token", "server_url": "http://127.0.0.1:9"})");
    f.options.hooks.open_start_links = [&](Application&, std::vector<std::string> const& args) { open_start_links(LinkContext { f.app, {} }, args); };
    f.options.args = { "velmarin", "velmarin://open?path=/log/abc12" };
    ASSERT_TRUE(f.setup());
    // The page the window's first visit to the desktop page opens.
    EXPECT_EQ(lock_state(*f.engine())->onboarding.pending_open_target, "/log/abc12");
}

// A wait for hand-overs that keeps failing is tried again only after a pause, and a stop
// ends that pause at once.
TEST(HandOvers, AFailingWaitIsTriedAgainOnlyAfterAPause)
{
    using Clock = std::chrono::steady_clock;
    std::stop_source stop;
    std::vector<Clock::time_point> tries;
    std::vector<std::vector<std::string>> delivered;
    auto receive = [&]() -> std::optional<platform::InstanceMessage> {
        tries.push_back(Clock::now());
        if (tries.size() == 3)
            return platform::InstanceMessage { { "velmarin", "velmarin://open?path=/log/1" }, "/" };
        if (tries.size() == 5)
            stop.request_stop();
        return std::nullopt;
    };
    serve_hand_overs(
        receive, [&](platform::InstanceMessage message) { delivered.push_back(message.args); }, stop.get_token(), 50);
    ASSERT_EQ(tries.size(), 5u) << "the loop ends once stopped";
    EXPECT_EQ(delivered.size(), 1u);
    for (std::size_t failed : { 0u, 1u, 3u })
        EXPECT_GE(tries[failed + 1] - tries[failed], std::chrono::milliseconds(50)) << "after failed wait " << failed;

    std::stop_source later;
    std::promise<void> waited;
    auto serving = std::async(std::launch::async, [&] {
        bool first = true;
        auto fails = [&] {
            if (std::exchange(first, false))
                waited.set_value();
            return std::optional<platform::InstanceMessage> {};
        };
        serve_hand_overs(
            fails, [](platform::InstanceMessage) {}, later.get_token(), 60'000);
    });
    ASSERT_EQ(waited.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    later.request_stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a stop ends the pause";
}
