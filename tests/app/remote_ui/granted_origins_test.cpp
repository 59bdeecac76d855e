// SPDX-License-Identifier: MIT
// Granting the server origin its four capability sets, checked by what real pages of the
// fake service may call in the windows "main" and "vrpanel": numbering, one origin at a
// time, the sets of a refused grant taken back.
#include "app/remote_ui/granted_origins.h"
#include "core/messages.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::access_of;
using testing::calling_page;
using testing::FakeService;
using testing::html_page;
using testing::read_results;
using testing::results_probe;
using testing::WebShell;

// Builds the four identifiers one grant gives its sets: ids(2) is "remote-ui-2",
// "remote-settings-2", "remote-web-2", "remote-vrpanel-2". The tests compare whole vectors, so
// capability_ids() has to list them in this order too.
std::vector<std::string> ids(std::uint32_t n)
{
    auto text = std::to_string(n);
    return { "remote-ui-" + text, "remote-settings-" + text, "remote-web-" + text, "remote-vrpanel-" + text };
}

class GrantedOriginsTest : public ::testing::Test {
public:
    // A skip raised in SetUp keeps the test body from running, so on a machine where the shell
    // cannot start these tests count as skipped, not failed.
    void SetUp() override
    {
        if (!web.ready())
            GTEST_SKIP() << web.why_not();
    }

    // What a page at `url` in window `label` may call, one run of the shell.
    JsonValue calls_from(WebShell& shell, std::string label, std::string url)
    {
        auto answer = shell.run_until(
            [&] {
                platform::shell::WindowSpec description;
                description.label = std::move(label);
                description.url = std::move(url);
                MUST(shell.shell().create_window(std::move(description)));
            },
            label, results_probe);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to
        // return one. read_results is therefore reached even when the deadline passed and there is
        // no answer.
        EXPECT_TRUE(answer) << "the page did not finish within the deadline";
        return read_results(answer);
    }

    // googletest builds a new fixture for each test, so every test starts with a shell and a
    // GrantedOrigins of its own and its first grant is number 1. Both are public because the free
    // function expect_granted uses them.
    WebShell web;
    GrantedOrigins granted;
};

TEST_F(GrantedOriginsTest, OneOriginAtATimeNumberedByGrant)
{
    FakeService a;
    FakeService b;
    // Only the origin of the URL counts. The path "/a" is dropped, which is why the next call,
    // with "/b", finds its origin granted already and stays at number 1.
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, a.base_url() + "/a"));
    EXPECT_EQ(granted.capability_ids(), ids(1));
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, a.base_url() + "/b")) << "another path, same origin";
    EXPECT_EQ(granted.capability_ids(), ids(1)) << "nothing added for an origin granted already";
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, b.base_url()));
    // origin() is compared with base_url() as it stands, so the origin is kept without a path or a
    // closing slash.
    EXPECT_EQ(granted.origin(), b.base_url());
    EXPECT_EQ(granted.capability_ids(), ids(2));
    // remove_capability serves as the question here: a false result means that the shell holds
    // nothing under that identifier. Had an old set survived, this call would succeed and fail the
    // test.
    for (auto const& id : ids(1))
        EXPECT_FALSE(web.shell().remove_capability(id)) << id << " went with the server change";
    // The number counts grants, not servers. Going A, B, A gives 1, 2, 3, and the sets A had under
    // number 1 are not revived.
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, a.base_url()));
    EXPECT_EQ(granted.capability_ids(), ids(3)) << "back on A: its sets again, under a number not used before";
    for (auto const& id : ids(2))
        EXPECT_FALSE(web.shell().remove_capability(id));
}

TEST_F(GrantedOriginsTest, SchemeMakesAnotherOriginAndBadUrlsTouchNothing)
{
    // Plain http is taken for localhost, while the table below has it refused for another host.
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, "http://localhost"));
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, "https://localhost:443/"));
    EXPECT_EQ(granted.origin(), "https://localhost");
    EXPECT_EQ(granted.capability_ids(), ids(2));

    // Error texts follow the current language, so it is fixed before the grants whose exact
    // Japanese texts are compared.
    set_current_lang(Lang::Ja);
    struct Refusal {
        char const* url;
        char const* text;
    };
    Refusal const refusals[] = {
        { "ftp://svc.example", "接続先は http:// か https:// で始まる URL にしてください" },
        // Plain http to another machine: the address the offline page would not take.
        { "http://svc.example", "暗号化されていない接続にはログインの鍵を送りません（https のサーバーを設定してください）" },
    };
    for (auto const& r : refusals) {
        auto refused = grant_remote_ui(web.shell(), granted, r.url);
        // ASSERT, because error() is read on the next line and exists only for a refused grant.
        ASSERT_FALSE(refused) << r.url;
        EXPECT_EQ(refused.error().text(), r.text);
        // Checked after each refusal: the URL is judged before anything is changed, so the grant
        // made above stays in force with its origin and its number 2.
        EXPECT_EQ(granted.origin(), "https://localhost");
        EXPECT_EQ(granted.capability_ids(), ids(2));
    }
}

TEST_F(GrantedOriginsTest, ARefusedSetTakesBackTheWholeGrant)
{
    // A capability already holding the identifier of the third set makes the shell refuse it.
    platform::shell::Capability blocker;
    // The fixture is new, so the coming grant is number 1 and its third identifier is
    // "remote-web-1". The ui and settings sets go in before the clash is met, which gives the
    // grant something to take back.
    blocker.identifier = "remote-web-1";
    blocker.local = true;
    blocker.windows = { "main" };
    blocker.permissions = { "allow-app-version" };
    ASSERT_TRUE(web.shell().add_capability(blocker));

    auto first = grant_remote_ui(web.shell(), granted, "https://svc.example");
    // ASSERT, since the next line reads the error of the refused grant.
    ASSERT_FALSE(first);
    EXPECT_FALSE(first.error().text().empty());
    EXPECT_FALSE(granted.origin()) << "not granted while a set is missing";
    EXPECT_TRUE(granted.capability_ids().empty());
    EXPECT_FALSE(web.shell().remove_capability("remote-ui-1")) << "the sets before the refused one were taken back";
    EXPECT_FALSE(web.shell().remove_capability("remote-settings-1"));

    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, "https://svc.example")) << "a later call tries again";
    // The failed attempt used up number 1, so this one is number 2. That is also why it succeeds:
    // the blocker still holds "remote-web-1", but "remote-web-2" is free.
    EXPECT_EQ(granted.capability_ids(), ids(2));
}

// A small sample that tells the sets apart: get_status and save_settings come with the desktop and
// settings sets, the copy and guide commands with the one for "main", hide_vr_panel with the one
// for "vrpanel", and retry_remote and set_server_url with none.
constexpr char const* probed[] = { "get_status", "copy_video_to_clipboard", "guide_state", "retry_remote", "set_server_url", "hide_vr_panel", "save_settings" };

TEST_F(GrantedOriginsTest, DesktopPageInMain)
{
    FakeService service;
    service.on("GET", "/desktop/", html_page(calling_page({ std::begin(probed), std::end(probed) })));
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, service.base_url()));
    // The service knows the page as "/desktop/" and the window asks for it with a query, so this
    // also shows that the desktop set still applies when a query follows the path.
    auto results = calls_from(web, "main", service.base_url() + "/desktop/?v=0.1.67&start=1");
    EXPECT_EQ(access_of(results, "get_status"), "allowed");
    EXPECT_EQ(access_of(results, "copy_video_to_clipboard"), "allowed");
    EXPECT_EQ(access_of(results, "guide_state"), "allowed");
    EXPECT_EQ(access_of(results, "save_settings"), "allowed");
    // No set for server pages holds this command or set_server_url, so being a desktop page does
    // not help.
    EXPECT_EQ(access_of(results, "retry_remote"), "refused");
    EXPECT_EQ(access_of(results, "set_server_url"), "refused");
    // This one depends on the window, not on the page: the same page may call it in "vrpanel", as
    // the next test shows.
    EXPECT_EQ(access_of(results, "hide_vr_panel"), "refused");
}

TEST_F(GrantedOriginsTest, DesktopPageInVrPanel)
{
    FakeService service;
    service.on("GET", "/desktop/", html_page(calling_page({ std::begin(probed), std::end(probed) })));
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, service.base_url()));
    auto results = calls_from(web, "vrpanel", service.base_url() + "/desktop/");
    // Allowed through the desktop set, which follows the page's path and so applies in both
    // windows.
    EXPECT_EQ(access_of(results, "get_status"), "allowed");
    EXPECT_EQ(access_of(results, "hide_vr_panel"), "allowed");
    // Granted only by the set bound to "main", so the same desktop page loses it when it is shown
    // in the panel.
    EXPECT_EQ(access_of(results, "copy_video_to_clipboard"), "refused");
    EXPECT_EQ(access_of(results, "retry_remote"), "refused");
}

TEST_F(GrantedOriginsTest, SettingsPatternMatchesAnyContinuation)
{
    FakeService service;
    // "/settings-x" is not the settings page itself. It shows that the pattern is a plain prefix
    // and does not stop at the end of a path segment.
    service.on("GET", "/settings-x", html_page(calling_page({ "get_status", "save_settings", "guide_state", "sign_out" })));
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, service.base_url()));
    auto results = calls_from(web, "main", service.base_url() + "/settings-x");
    // This call and save_settings prove that the settings set applies: the set for every page in
    // "main" holds neither of them.
    EXPECT_EQ(access_of(results, "get_status"), "allowed");
    EXPECT_EQ(access_of(results, "save_settings"), "allowed");
    EXPECT_EQ(access_of(results, "guide_state"), "allowed") << "the site-wide set applies too";
    EXPECT_EQ(access_of(results, "sign_out"), "refused") << "only desktop pages may sign out";
}

TEST_F(GrantedOriginsTest, OriginOfTheServerBeforeMayCallNothing)
{
    FakeService old_server;
    FakeService new_server;
    old_server.on("GET", "/desktop/", html_page(calling_page({ "get_status", "guide_state" })));
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, old_server.base_url()));
    ASSERT_TRUE(grant_remote_ui(web.shell(), granted, new_server.base_url()));
    // The old server still answers and its page still runs its calls. What it lost is the grant:
    // get_status stands for the path sets, guide_state for the window's set.
    auto results = calls_from(web, "main", old_server.base_url() + "/desktop/");
    EXPECT_EQ(access_of(results, "get_status"), "refused");
    EXPECT_EQ(access_of(results, "guide_state"), "refused");
}

// Every command pages may call, and the four operations of the shell's event plug-in, with
// the sets that grant them: U the desktop pages' set, S the settings pages', W the one of
// every page in "main", V the one of every page in "vrpanel".
struct Granted {
    char const* command;
    // Letters of the sets that hold the command, in no fixed order. An empty string means that no
    // server page may call it, wherever it is shown.
    char const* sets;
};
// expect_granted probes exactly the commands listed here, so a new command is covered only once it
// has a row. Rows name each set that holds the command: "UWV" for update_now means that one
// matching letter is enough.
constexpr Granted granted_by[] = {
    { "ack_landing", "U" },
    { "app_version", "U" },
    { "arm_late_now", "U" },
    { "begin_oauth", "U" },
    { "cancel_capture", "U" },
    { "cancel_oauth", "U" },
    { "capture_now", "U" },
    { "chatbox_passphrase", "U" },
    { "check_update_now", "U" },
    { "copy_video_to_clipboard", "W" },
    { "copy_videos_to_clipboard", "W" },
    { "discard_first_clip", "U" },
    { "dismiss_last_clip", "U" },
    { "dismiss_osc_hint", "U" },
    { "get_autostart", "US" },
    { "get_last_clip", "U" },
    { "get_status", "US" },
    { "guide_state", "W" },
    { "hide_vr_panel", "V" },
    { "install_update", "U" },
    { "launch_vrchat", "UW" },
    { "open_web", "U" },
    { "pause_capture_hotkey", "US" },
    { "phone_link_create", "UW" },
    { "post_staged", "U" },
    { "reset_vr_panel_place", "US" },
    { "retake_capture", "U" },
    { "retake_clip", "UWV" },
    { "retry_remote", "" },
    { "reveal_download", "UW" },
    { "save_settings", "US" },
    { "send_debug_report", "U" },
    { "set_analytics_consent", "US" },
    { "set_autostart", "US" },
    { "set_server_url", "" },
    { "set_vr_input_priority", "US" },
    { "set_vr_panel_follow", "US" },
    { "show_palm_menu", "V" },
    { "sign_out", "U" },
    { "skip_first_run", "U" },
    { "submit_oauth_code", "U" },
    { "take_telemetry", "U" },
    { "track_event", "U" },
    { "update_now", "UWV" },
    { "vr_palm_state", "V" },
    { "web_session_code", "U" },
    { "withdraw_debug_report", "U" },
    { "plugin:event|listen", "US" },
    { "plugin:event|unlisten", "US" },
    { "plugin:event|emit", "U" },
    { "plugin:event|emit_to", "U" },
};

// Calls every command from a page of the service at `path` in `window`, to which the
// sets `sets` apply, and expects exactly the commands they grant to be allowed.
void expect_granted(GrantedOriginsTest& t, std::string window, std::string path, std::string_view sets);

// Two sets meet on such a page, one chosen by its path and one by its window: "/desktop/" brings U
// and "main" brings W. The tests below vary the two separately.
TEST_F(GrantedOriginsTest, WhatADesktopPageInMainMayCall) { expect_granted(*this, "main", "/desktop/", "UW"); }
TEST_F(GrantedOriginsTest, WhatADesktopPageInTheVrPanelMayCall) { expect_granted(*this, "vrpanel", "/desktop/", "UV"); }
TEST_F(GrantedOriginsTest, WhatASettingsPageInMainMayCall) { expect_granted(*this, "main", "/settings", "SW"); }
// "/elsewhere" matches neither the desktop nor the settings pattern, so only the window's own set
// is left.
TEST_F(GrantedOriginsTest, WhatAnyOtherPageInMainMayCall) { expect_granted(*this, "main", "/elsewhere", "W"); }
TEST_F(GrantedOriginsTest, WhatAnyOtherPageInTheVrPanelMayCall) { expect_granted(*this, "vrpanel", "/elsewhere", "V"); }

void expect_granted(GrantedOriginsTest& t, std::string window, std::string path, std::string_view sets)
{
    std::vector<std::string> commands;
    for (auto const& g : granted_by)
        commands.emplace_back(g.command);
    // Local on purpose: it has to live until calls_from returns, because the page is fetched from
    // it during that call.
    FakeService service;
    service.on("GET", path, html_page(calling_page(commands)));
    // A failing ASSERT leaves only this function, which has to return void for it. Nothing follows
    // the call in the tests, so that ends them as well.
    ASSERT_TRUE(grant_remote_ui(t.web.shell(), t.granted, service.base_url()));
    auto results = t.calls_from(t.web, window, service.base_url() + path);
    for (auto const& g : granted_by) {
        // Allowed when the two strings share a letter. With sets "SW", launch_vrchat ("UW")
        // matches on W and is allowed, sign_out ("U") matches nothing and is refused, and an empty
        // row can never match.
        bool const allowed = std::string_view(g.sets).find_first_of(sets) != std::string_view::npos;
        EXPECT_EQ(access_of(results, g.command), allowed ? "allowed" : "refused") << g.command;
    }
}

}
}
