// SPDX-License-Identifier: MIT
// Pushing a changed update state: one status push and one script in a server page of
// "main" and one in a server page of "vrpanel" per change, none for a repeat, none into
// other pages.
#include "app/engine/engine_fixture.h"
#include "app/update/update_push.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

// Runs push_update_status against an engine fixture and counts what its shell records: status
// pushes and the scripts given to the main and vrpanel pages. on_server supplies the settings that
// name the server, and each test then sets the page addresses, because a page gets the script only
// when its address lies on that server. The first test takes one fixture through a series of
// states, so its counts build on each other; the second uses a new fixture for each case.
Settings on_server(std::string url)
{
    Settings settings = default_settings();
    settings.server_url = std::move(url);
    return settings;
}

TEST(UpdatePush, OnlyChangesArePushedAndOnlyServerPagesGetTheScript)
{
    testing::EngineFixture f(on_server("https://svc.example"));
    f.shell->set_main_url("https://svc.example/desktop/?v=0.1.67");
    UpdateStatus ready { "ready", "0.1.68", false, std::nullopt, std::nullopt, std::nullopt };

    // Later counts are relative to this one, so status pushes made while the fixture was set up do
    // not matter.
    auto const before = f.shell->count("status");
    push_update_status(*f, ready);
    push_update_status(*f, ready);
    EXPECT_EQ(f.shell->count("status"), before + 1) << "the same state twice is pushed once";
    ASSERT_EQ(f.shell->main_scripts().size(), 1u);
    EXPECT_NE(f.shell->main_scripts().at(0).find(R"(var d={"state":"ready","version":"0.1.68"};)"), std::string::npos);
    EXPECT_EQ(lock_state(*f)->update.state, "ready");

    // State and version stay as they were, so this is pushed only if the check for a repeat also
    // compares the requested flag.
    ready.requested = true;
    push_update_status(*f, ready);
    EXPECT_EQ(f.shell->main_scripts().size(), 2u) << "a request alone is a change";

    // Only the script depends on the page's address: the status push still goes out and brings the
    // count to before + 3.
    f.shell->set_main_url("velmarin-app://localhost/offline.html");
    push_update_status(*f, UpdateStatus { "installing", "0.1.68", true, std::nullopt, std::nullopt, std::nullopt });
    EXPECT_EQ(f.shell->main_scripts().size(), 2u) << "the offline page gets no script";
    EXPECT_EQ(f.shell->count("status"), before + 3);

    f.shell->set_main_url("https://svc.example/settings");
    // The page is on the server again, so the version with a space in place of its second dot is
    // what holds the script back.
    push_update_status(*f, UpdateStatus { "error", "0.1 68", false, std::nullopt, std::nullopt, std::string("install") });
    EXPECT_EQ(f.shell->main_scripts().size(), 2u) << "a bad version gives no script";
    EXPECT_EQ(f.shell->count("status"), before + 4);
}

TEST(UpdatePush, TheVrPanelPageGetsTheScriptBesideMain)
{
    struct Case {
        std::optional<std::string> main;
        std::optional<std::string> vrpanel;
        std::size_t main_scripts;
        std::size_t vrpanel_scripts;
    } const cases[] = {
        { "https://svc.example/desktop/", "https://svc.example/?send=latest", 1, 1 },
        { std::nullopt, "https://svc.example/", 0, 1 },
        { "https://svc.example/desktop/", std::nullopt, 1, 0 },
        { "https://svc.example/desktop/", "https://other.example/", 1, 0 },
    };
    for (auto const& c : cases) {
        // Every case pushes the same state, so a shared engine would treat the second case as a
        // repeat and push nothing.
        testing::EngineFixture f(on_server("https://svc.example"));
        f.shell->set_main_url(c.main);
        f.shell->set_vrpanel_url(c.vrpanel);
        push_update_status(*f, UpdateStatus { "ready", "0.1.68", false, std::nullopt, std::nullopt, std::nullopt });
        EXPECT_EQ(f.shell->main_scripts().size(), c.main_scripts) << c.main.value_or("-");
        EXPECT_EQ(f.shell->vrpanel_scripts().size(), c.vrpanel_scripts) << c.vrpanel.value_or("-");
    }
}

}
}
