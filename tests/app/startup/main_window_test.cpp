// SPDX-License-Identifier: MIT
#include "app/startup/main_window.h"

#include "app/commands/command_fixture.h"
#include "app/startup/tray_menu.h"
#include "app/startup/webview_vis.h"
#include "app/vr/web_panel/web_panel.h"
#include "fakes/fake_service.h"
#include "startup_fixture.h"
#include "support/child_process.h"
#include "support/web_panel_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Runs the program's main window on a real X display against a fake HTTP service in the same
// process. A test writes settings.json, starts the program hidden or in the open, then acts
// through the tray, a page command, a page script or the window manager. The settings and the
// service's answers must be in place before the start, because the start already reads and
// requests them. Results appear later, so pump_until waits for a window state, an address or a
// recorded request. A wait on a condition that stays false gives an unwanted effect time to show
// up.
constexpr char const* guide_page = R"(<!doctype html><title>service</title>
<script>window.__velmarinGuideOpen = function () { document.title = "guide opened"; };</script>)";

// The service's pages for the window: each path answers a small HTML page.
void serve_pages(FakeService& service)
{
    // The three paths share one page, so the tests tell them apart by address. Its title changes
    // to "guide opened" when the guide function is called.
    auto page = FakeAnswer::text(200, guide_page);
    page.content_type = "text/html";
    for (auto const* path : { "/settings", "/desktop/", "/" })
        service.on("GET", path, page);
}

// A player of the fake service, started hidden in the tray.
struct ServicePlayer {
    // Declared before the fixture because the constructor needs its address for the settings, and
    // because members are destroyed in reverse order: the program goes first, while its service
    // still answers.
    FakeService service;
    StartupFixture f;
    platform::shell::WebWindow* main { nullptr };

    // Signed in means here that the settings file holds a device token. `main` can still be null
    // afterwards, which is why the tests assert it first.
    explicit ServicePlayer(bool signed_in)
    {
        serve_pages(service);
        std::filesystem::create_directories(f.data());
        // The JSON object stays open so that the token can be added; the closing brace comes with
        // the write below.
        std::string settings = R"({"server_url": ")" + service.base_url() + "\"";
        if (signed_in)
            settings += R"(, "token": "device-token")";
        write_text(f.data() / "settings.json", settings + "}");
        main = f.start_hidden();
    }
    std::string page(std::string_view path) const { return service.base_url() + std::string(path); }
};

// The first-launch reports the service received ("game" says whether a VRChat process,
// anyone's on this machine, was running).
std::size_t first_launch_reports(FakeService const& service)
{
    std::size_t n = 0;
    for (auto const& request : service.requests())
        n += request.target.starts_with("/api/desktop/meta?launch=first&game=");
    return n;
}

// A window without an address gives an empty string, which matches none of the expected pages.
std::string url_of(platform::shell::WebWindow& window) { return window.current_url().value_or(""); }

// The names of this process's child processes (the web engine's among them).
std::string child_process_names()
{
    // Linux lists children under the thread that created them, so the files of all threads are
    // read and not just the main thread's.
    std::string names;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        int pid = 0;
        while (children >> pid) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            names += (names.empty() ? "" : ", ") + name;
        }
    }
    return names.empty() ? "none" : names;
}

::testing::AssertionResult go_to(platform::shell::WebWindow& window, std::string const& url)
{
    if (!window.navigate(url))
        return ::testing::AssertionFailure() << "the navigation to " << url << " was refused";
    // The address must match in full, query included. It can match before the document has
    // finished loading, so callers that need the document wait for its readyState themselves.
    if (!pump_until([&] { return url_of(window) == url; }, std::chrono::seconds(30)))
        return ::testing::AssertionFailure() << "still at " << url_of(window) << " 30 s after the navigation to " << url
                                             << " (child processes: " << child_process_names() << ")";
    return ::testing::AssertionSuccess();
}

// The value of `script` in the window's page as JSON, or "error".
std::string script_value(platform::shell::WebWindow& window, std::string const& script)
{
    std::optional<std::string> value;
    // The answer arrives through a callback, so the function waits until `value` is set. Strings
    // come back as JSON with their quotes, as in "\"guide opened\"". A failed script gives "error"
    // and one that does not finish in 10 s gives "no answer".
    window.evaluate_script(script, [&](Result<std::string> done) { value = done ? *done : "error"; });
    pump_until([&] { return value.has_value(); }, std::chrono::seconds(10));
    return value.value_or("no answer");
}

// The map state xwininfo reports for the window titled `title`.
std::string map_state(std::string const& title)
{
    // A window that xwininfo cannot find has no such line and gives "?", so a caller can keep
    // asking until the window is there.
    auto info = run_command({ "xwininfo", "-name", title });
    auto at = info.out.find("Map State: ");
    if (at == std::string::npos)
        return "?";
    // "Map State: " is 11 characters long. With it at 100 and the line break at 121, the length is
    // 121 - 100 - 11 = 10, which is "IsViewable".
    return info.out.substr(at + 11, info.out.find('\n', at) - at - 11);
}

}

TEST(MainWindow, ClosingAnyWindowHidesItAndMainKeepsItsPlace)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    // wmctrl closes windows by asking the window manager, so one has to be running before the
    // window is made.
    WindowManager wm;
    ASSERT_TRUE(wm.ready()) << "openbox did not start";
    ASSERT_TRUE(f.setup());
    auto* main = f.main_window();
    ASSERT_TRUE(main);
    // is_visible is the program's own view and the map state is the X server's; the two can change
    // at different moments, so both are awaited.
    ASSERT_TRUE(pump_until([&] { return main->is_visible() && map_state("Velmarin") == "IsViewable"; }));

    platform::shell::WindowSpec other;
    other.label = "other";
    other.title = "Another window";
    // The handler is given the label of the window it should hide. Without it this second window
    // would not go through the program's hiding on close.
    other.hooks.close_requested = hide_on_close(*f.app, "other");
    auto* second = f.web.shell().create_window(std::move(other)).value();
    ASSERT_TRUE(pump_until([&] { return map_state("Another window") == "IsViewable"; }));
    // Status 0 says that wmctrl sent its request, not that the window has closed, hence the waits
    // after it.
    EXPECT_EQ(run_command({ "wmctrl", "-c", "Another window" }).status, 0);
    ASSERT_TRUE(pump_until([&] { return !second->is_visible(); }));
    EXPECT_TRUE(pump_until([&] { return map_state("Another window") == "IsUnMapped"; }));
    // Checked before main is closed, because closing main writes this very file.
    EXPECT_FALSE(std::filesystem::exists(f.data() / "window-state.json")) << "only main saves its place";

    EXPECT_EQ(run_command({ "wmctrl", "-c", "Velmarin" }).status, 0);
    ASSERT_TRUE(pump_until([&] { return !main->is_visible(); }));
    EXPECT_TRUE(pump_until([&] { return map_state("Velmarin") == "IsUnMapped"; }));
    EXPECT_TRUE(std::filesystem::exists(f.data() / "window-state.json"));
    EXPECT_TRUE(f.web.shell().window("main")) << "the window lives on";
    EXPECT_TRUE(f.web.shell().tray("main"));
    EXPECT_GE(f.engine()->loops.running(), 1u) << "the background work goes on";
}

TEST(MainWindow, VisibilityIsToldOnlyWhenItChanged)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    WindowManager wm;
    ASSERT_TRUE(wm.ready()) << "openbox did not start";
    // The window alone, without set-up's own watcher.
    open_main_window(*f.app, true);
    // Set by hand because this test skips setup(), and the lines counted below are read from this
    // log.
    set_diag_log_path(f.log());
    auto* main = f.main_window();
    ASSERT_TRUE(main);
    auto const hidden = std::string("[window] 窓の見え方が変わりました: 見えない");
    auto const shown = std::string("[window] 窓の見え方が変わりました: 見える");

    WebviewVisibility watcher;
    watcher.look(f.web.shell());
    EXPECT_EQ(watcher.last_told(), false) << "the first look tells a hidden window";
    EXPECT_EQ(main->content_visible(), false);
    // Nothing has changed since the first look, so the count of hidden lines must stay at one.
    watcher.look(f.web.shell());
    auto lines = f.log_messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hidden), 1);

    main->show();
    ASSERT_TRUE(pump_until([&] { return main->is_visible(); }));
    watcher.look(f.web.shell());
    EXPECT_EQ(main->content_visible(), true);
    lines = f.log_messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), 1);

    main->hide();
    ASSERT_TRUE(pump_until([&] { return !main->is_visible(); }));
    main->show();
    ASSERT_TRUE(pump_until([&] { return main->is_visible(); }));
    // The watcher compares what it sees now with what it told last. It told "shown" before the
    // hide, and the window is shown again, so this look adds no line.
    watcher.look(f.web.shell());
    lines = f.log_messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hidden), 1) << "hidden and shown again between two looks";

    // A window manager busy with the window's showing can drop the request; it is made
    // again until the window manager takes it, within the deadline.
    auto next_ask = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] {
        // Asked before a new request is made, so a window already minimised gets no further one.
        if (main->is_minimised())
            return true;
        if (std::chrono::steady_clock::now() >= next_ask) {
            main->minimise();
            next_ask += std::chrono::seconds(2);
        }
        return false;
    },
        std::chrono::seconds(20)))
        << "the window manager minimises";
    watcher.look(f.web.shell());
    EXPECT_EQ(main->content_visible(), false) << "a minimised window counts as not visible";
    main->focus();
    ASSERT_TRUE(pump_until([&] { return !main->is_minimised(); }));
    watcher.look(f.web.shell());
    lines = f.log_messages();
    // Hidden was told at the first look and after minimising, shown after the first showing and
    // after the restore. The quick hide and show between two looks adds to neither, which gives
    // two of each.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hidden), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), 2);
}

TEST(MainWindow, StartedInTheTrayTheFirstShowingReportsTheFirstLaunchOnce)
{
    ServicePlayer player(false);
    ASSERT_TRUE(player.main) << player.f.web.why_not();
    // Half a second for a wrong report to arrive; without it the zero below could just mean that
    // the check came too early.
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(first_launch_reports(player.service), 0u);
    EXPECT_FALSE(lock_state(*player.f.engine())->settings.first_launch_at);

    show_main_window(*player.f.app);
    EXPECT_TRUE(pump_until([&] { return first_launch_reports(player.service) == 1; }, std::chrono::seconds(15)));
    // The time is kept in the settings, which marks the first launch as reported.
    EXPECT_TRUE(lock_state(*player.f.engine())->settings.first_launch_at);
    // A second showing must not report again; the wait after it gives a repeated report time to
    // reach the service.
    show_main_window(*player.f.app);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(first_launch_reports(player.service), 1u);
}

TEST(MainWindow, OpenedFromTheTrayWhileTheServerIsProbedItIsMadeShown)
{
    // The desktop page answers late: started in the tray, the window is still being made
    // (after the server's probe) when the player opens it from the tray's menu.
    FakeService service;
    auto late = FakeAnswer::text(200, guide_page);
    late.content_type = "text/html";
    // 1.5 s leaves room to use the tray's menu before the probe is answered.
    late.delay_ms = 1'500;
    service.on("GET", "/desktop/", late);
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    std::filesystem::create_directories(f.data());
    write_text(f.data() / "settings.json", R"({"server_url": ")" + service.base_url() + "\"}");
    f.options.args = { "velmarin", "--minimized" };
    ASSERT_TRUE(f.setup());
    // This is the precondition of the test: if the window existed already, the tray's Open would
    // just show it and the case would go untested.
    ASSERT_EQ(f.web.shell().window("main"), nullptr) << "made before the probe was answered";
    // There is no window to show yet, so the request has to be remembered until the window is
    // made.
    on_tray_menu_event(*f.app, "open");

    auto* main = f.main_window();
    ASSERT_TRUE(main);
    EXPECT_TRUE(pump_until([&] { return main->is_visible(); }, std::chrono::seconds(10))) << "the tray's Open was lost";
    EXPECT_TRUE(pump_until([&] { return first_launch_reports(service) == 1; }, std::chrono::seconds(15)));
}

TEST(MainWindow, ShowingTheWindowRefreshesTheAccount)
{
    ServicePlayer player(true);
    ASSERT_TRUE(player.main) << player.f.web.why_not();
    // Counts reads of the account so far; the path is compared without its query.
    auto const reads = [&] {
        std::size_t n = 0;
        for (auto const& request : player.service.requests())
            n += request.method == "GET" && request.path == "/api/me";
        return n;
    };
    // The start's own refresh first.
    ASSERT_TRUE(pump_until([&] { return reads() >= 1; }, std::chrono::seconds(15)));
    // Taken after the start's own read, so that a higher count can be put down to the showing.
    auto const before = reads();
    show_main_window(*player.f.app);
    EXPECT_TRUE(pump_until([&] { return reads() > before; }, std::chrono::seconds(15)));
}

TEST(MainWindow, StartedInTheOpenTheWindowReportsTheFirstLaunch)
{
    FakeService service;
    serve_pages(service);
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    std::filesystem::create_directories(f.data());
    write_text(f.data() / "settings.json", R"({"server_url": ")" + service.base_url() + "\"}");
    // No "--minimized" is given and show_main_window is not called: opening the window during
    // set-up has to report by itself.
    ASSERT_TRUE(f.setup());
    ASSERT_TRUE(f.main_window());
    EXPECT_TRUE(pump_until([&] { return first_launch_reports(service) == 1; }, std::chrono::seconds(15)));
    EXPECT_TRUE(lock_state(*f.engine())->settings.first_launch_at);
}

TEST(MainWindow, TheTraysLogItemAndOpenWebBringTheServicesPageBack)
{
    ServicePlayer player(true);
    auto& f = player.f;
    auto* main = player.main;
    ASSERT_TRUE(main) << f.web.why_not();
    // The dispatcher needs a host that points at the running app before open_web can act on its
    // window.
    CommandHost host;
    host.app = f.app;
    f.web.dispatcher().manage_host(std::move(host));
    auto const open_web = [&] {
        // Shared with the recorder, because the answer may come after dispatch has returned.
        auto answer = std::make_shared<std::optional<CommandAnswer>>();
        // The call is handed straight to the dispatcher and names /settings as its page wherever
        // the window really is, so it also works while the window shows the local page.
        platform::shell::PageCall call { "open_web", "{}", { player.page("/settings"), "main", false }, std::make_shared<AnswerRecorder>("open_web", answer) };
        // An ASSERT inside a lambda leaves the lambda alone; the checks in the loop still run
        // after a failure here.
        ASSERT_TRUE(f.web.dispatcher().dispatch(std::move(call)));
        ASSERT_TRUE(pump_until([&] { return answer->has_value(); }));
        EXPECT_EQ((*answer)->text, "null");
    };
    struct Case {
        char const* from;
        std::string at;
        std::string goes_to;
    };
    // The local page comes first: after the window's earlier visits to the server's pages it
    // was seen (under load) to walk through them once more after reaching the local page.
    Case const cases[] = {
        { "open_web", f.web.shell().local_url("/offline.html"), f.web.shell().local_url("/offline.html") },
        { "tray", player.page("/settings"), player.page("/") },
        { "open_web", player.page("/settings"), player.page("/") },
        { "tray", player.page("/desktop/?v=0.1.67"), player.page("/desktop/?v=0.1.67&start=1") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " at " + c.at);
        ASSERT_TRUE(go_to(*main, c.at));
        // Hidden first, so that being visible afterwards proves that the action showed it.
        main->hide();
        ASSERT_TRUE(pump_until([&] { return !main->is_visible(); }));
        if (std::string_view(c.from) == "tray")
            on_tray_menu_event(*f.app, "logs");
        else
            open_web();
        EXPECT_TRUE(pump_until([&] { return main->is_visible(); }));
        EXPECT_TRUE(pump_until([&] { return url_of(*main) == c.goes_to; }, std::chrono::seconds(15))) << url_of(*main);
    }
}

TEST(MainWindow, SignedOutTheWindowGoesBackToTheDesktopPageFirst)
{
    ServicePlayer player(false);
    auto* main = player.main;
    ASSERT_TRUE(main) << player.f.web.why_not();
    ASSERT_TRUE(go_to(*main, player.page("/settings")));

    show_main_window(*player.f.app);
    // Signed out, the window leaves /settings for the plain desktop page, without the start=1 that
    // the signed-in cases get.
    EXPECT_TRUE(pump_until([&] { return url_of(*main) == player.page("/desktop/?v=0.1.67"); }, std::chrono::seconds(15))) << url_of(*main);
    EXPECT_TRUE(pump_until([&] { return main->is_visible(); }));

    // open_guide_page while signed out only shows the desktop page.
    open_guide_page(*player.f.app);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    // The address has gained neither start=1 nor a next page, so the guide was not asked for.
    EXPECT_EQ(url_of(*main), player.page("/desktop/?v=0.1.67"));
}

TEST(MainWindow, SignedInTheGuideOpensWhereTheWindowIs)
{
    ServicePlayer player(true);
    auto& f = player.f;
    auto* main = player.main;
    ASSERT_TRUE(main) << f.web.why_not();

    // Another page of the service: the page's own guide function runs.
    ASSERT_TRUE(go_to(*main, player.page("/settings")));
    show_main_window(*f.app);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(url_of(*main), player.page("/settings")) << "signed in with nothing staged the page stays";
    open_guide_page(*f.app);
    // The service's page sets this title inside its guide function, so the title proves that the
    // function ran.
    EXPECT_TRUE(pump_until([&] { return script_value(*main, "document.title") == "\"guide opened\""; }, std::chrono::seconds(10)));

    // The desktop page: it goes there again with the guide as its next page.
    ASSERT_TRUE(go_to(*main, player.page("/desktop/?v=0.1.67")));
    open_guide_page(*f.app);
    // The next page is percent-encoded: %2F%3Fguide%3D1 stands for /?guide=1. Unencoded, its own
    // question mark and equals sign would mix with the outer query.
    EXPECT_TRUE(pump_until([&] { return url_of(*main) == player.page("/desktop/?v=0.1.67&start=1&next=%2F%3Fguide%3D1"); },
        std::chrono::seconds(15)))
        << url_of(*main);

    // The program's own page: only shown.
    ASSERT_TRUE(go_to(*main, f.web.shell().local_url("/offline.html")));
    open_guide_page(*f.app);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    // The guide belongs to the service, so the local page must keep its address even though the
    // player is signed in.
    EXPECT_EQ(url_of(*main), f.web.shell().local_url("/offline.html"));
}

TEST(MainWindow, SigningOutFromThePageClearsItsCookiesAndStorageBeforeTheDesktopPageLoadsAgain)
{
    ServicePlayer player(true);
    auto& f = player.f;
    auto* main = player.main;
    ASSERT_TRUE(main) << f.web.why_not();
    ASSERT_TRUE(go_to(*main, player.page("/desktop/?v=0.1.67")));
    // Joins the cookies and one stored item. A missing item turns into the text "null", so an
    // emptied store reads "|null".
    auto const web_data = [&] { return script_value(*main, "document.cookie + '|' + localStorage.getItem('session-note')"); };
    // The max-age makes this a lasting cookie and not one that ends with the browser session. The
    // final 1 gives the script a plain value to compare.
    EXPECT_EQ(script_value(*main, "document.cookie = 'session=abc; max-age=3600; path=/'; localStorage.setItem('session-note', 'kept'); 1"), "1");
    ASSERT_EQ(web_data(), "\"session=abc|kept\"");

    // The page's own log-out button.
    auto const before = player.service.request_count();
    // A refused call puts its reason into the page's title, which the failed wait below prints.
    main->evaluate_script("window.__VELMARIN__.invoke('sign_out').catch(e => { document.title = 'refused: ' + e; })");
    // Gives back the request itself and not just a yes, because its headers are checked
    // afterwards.
    auto const reloaded = [&]() -> std::optional<FakeRequest> {
        auto const requests = player.service.requests();
        for (auto at = requests.begin() + static_cast<std::ptrdiff_t>(before); at != requests.end(); ++at) {
            if (at->method == "GET" && at->target == "/desktop/?v=0.1.67&start=1")
                return *at;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(pump_until([&] { return reloaded().has_value(); }, std::chrono::seconds(30)))
        << url_of(*main) << " " << script_value(*main, "document.title");
    EXPECT_FALSE(lock_state(*f.engine())->settings.token);
    // The header shows the order of the steps: had the page loaded before the cookies were
    // cleared, the request would still carry session=abc.
    EXPECT_FALSE(reloaded()->has_header("Cookie")) << "the page loads again without the old session: " << reloaded()->header("Cookie").value_or("");
    // Waits for the reloaded document, as the storage would otherwise be read from the page that
    // is going away. The expected text is the query followed directly by "complete".
    ASSERT_TRUE(pump_until([&] { return script_value(*main, "location.search + document.readyState") == "\"?v=0.1.67&start=1complete\""; }));
    EXPECT_EQ(web_data(), "\"|null\"") << "no cookie and no stored item is left";
}

// A settings file whose address breaks the rules of the offline page's setting (here one
// that names 0.0.0.0 through a backslash, while its part after "@" is a loopback address)
// while a device token is held: the address stays as written and is not traded for the
// built-in one (which would carry the token to another service), the window opens on the
// offline page, no request carries the token, and the log says so.
TEST(MainWindow, AFileAddressTheTokenMayNotTravelToOpensTheOfflinePage)
{
    FakeService service;
    serve_pages(service);
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    // 0.0.0.0 is this machine too, but not one of the hosts the program never proxies: the
    // fixture's closed proxy would keep the window's probe from reaching the service.
    set_env("http_proxy", nullptr);
    std::filesystem::create_directories(f.data());
    std::string const address = "http://0.0.0.0:" + std::to_string(service.port()) + "\\@127.0.0.1/";
    // The backslash written as JSON writes it.
    std::string const json_address = "http://0.0.0.0:" + std::to_string(service.port()) + "\\\\@127.0.0.1/";
    write_text(f.data() / "settings.json", R"({"server_url": ")" + json_address + R"(", "token": "device-token"})");
    auto* main = f.start_hidden();
    ASSERT_TRUE(main);
    EXPECT_TRUE(pump_until([&] { return url_of(*main) == f.web.shell().local_url("/offline.html"); }, std::chrono::seconds(20))) << url_of(*main);
    EXPECT_TRUE(f.logged("[settings] 設定ファイルの接続先（server_url）は使えません: "));
    EXPECT_TRUE(f.logged("[ui] サーバーの画面を開けないので、同梱の画面（offline.html）にします: "));
    {
        // The block gives the state back before the wait below, during which the program may need
        // it.
        auto state = lock_state(*f.engine());
        // The address must keep its backslash, as neither a cleaned-up form nor the built-in
        // address is wanted.
        EXPECT_EQ(state->settings.server_url, address);
        EXPECT_EQ(state->settings.token, "device-token");
    }
    // The window's probe reached the host the address names: it carries no token, and
    // neither does anything else that went there.
    EXPECT_TRUE(pump_until([&] { return std::ranges::any_of(service.requests(), [](auto const& r) { return r.path == "/desktop/"; }); }));
    // The wait above made sure that at least one request arrived, so this loop does not pass on an
    // empty list.
    for (auto const& request : service.requests())
        EXPECT_FALSE(request.has_header("Authorization")) << request.target;
}

TEST(MainWindow, TheVrPanelKeepsItsOwnCookiesAndStorageAndSigningOutClearsThemToo)
{
    ServicePlayer player(true);
    auto& f = player.f;
    auto* main = player.main;
    ASSERT_TRUE(main) << f.web.why_not();
    forget_web_panel();
    ASSERT_TRUE(go_to(*main, player.page("/desktop/?v=0.1.67")));
    // Takes the window as a parameter so that the same question can be put to both stores.
    auto const web_data = [](platform::shell::WebWindow& window) {
        return script_value(window, "document.cookie + '|' + localStorage.getItem('note')");
    };
    // Both windows later use the same cookie and item names on the same service, so a shared store
    // would show up as one value replacing the other.
    EXPECT_EQ(script_value(*main, "document.cookie = 'session=main; max-age=3600; path=/'; localStorage.setItem('note', 'main'); 1"), "1");

    // The panel's hidden view, made by its own creator on the same service's page.
    auto const app = shell_web_panel_app(f.web.shell(), std::make_shared<SystemTimeSource>(), f.engine());
    // Holds the panel open for the test; replacing it at the end closes the panel's window.
    WebPanelSession session(app);
    ASSERT_TRUE(spawn_webpanel_open(app, player.page("/"), player.service.base_url()));
    // The window can exist while its creator is still at work, so the creating flag has to be
    // clear as well.
    ASSERT_TRUE(pump_until([&] { return f.web.shell().window(vrpanel_label) && !webpanel_creating().load(); }, std::chrono::seconds(30)));
    auto* panel = f.web.shell().window(vrpanel_label);
    // The address is part of the check because a blank page before the real one can also report
    // "complete".
    auto const panel_ready = [&] { return script_value(*panel, "location.href + ' ' + document.readyState") == "\"" + player.page("/") + " complete\""; };
    ASSERT_TRUE(pump_until(panel_ready, std::chrono::seconds(30))) << script_value(*panel, "location.href + ' ' + document.readyState");
    EXPECT_EQ(web_data(*panel), "\"|null\"") << "the panel sees nothing of the main window's store";
    EXPECT_EQ(script_value(*panel, "document.cookie = 'session=panel; max-age=3600; path=/'; localStorage.setItem('note', 'panel'); 1"), "1");
    // Read after the panel has written its own values, so this covers the direction that the check
    // before could not.
    EXPECT_EQ(web_data(*main), "\"session=main|main\"") << "nor the main window of the panel's";
    // The panel's separate store has its own directory under the local data.
    EXPECT_TRUE(std::filesystem::is_directory(f.local() / "vr-webview"));

    // Signing out from the main window's page empties both stores; the panel loads its page
    // again without the old session.
    auto const before = player.service.request_count();
    main->evaluate_script("window.__VELMARIN__.invoke('sign_out')");
    // The main window reloads /desktop/, so a GET for exactly "/" after the mark is taken as the
    // panel's reload.
    auto const panel_reloaded = [&] {
        auto const requests = player.service.requests();
        return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
            [](auto const& request) { return request.method == "GET" && request.target == "/"; });
    };
    ASSERT_TRUE(pump_until([&] { return script_value(*main, "location.search + document.readyState") == "\"?v=0.1.67&start=1complete\""; },
        std::chrono::seconds(30)));
    EXPECT_EQ(web_data(*main), "\"|null\"");
    // Readiness is asked first, so that the store is read from a loaded page. The wait allows for
    // the moment when the panel still shows its old document.
    EXPECT_TRUE(pump_until([&] { return panel_ready() && web_data(*panel) == "\"|null\""; }, std::chrono::seconds(30)))
        << web_data(*panel);
    EXPECT_TRUE(pump_until(panel_reloaded, std::chrono::seconds(30)));
    auto const requests = player.service.requests();
    // Goes through all requests after the mark and not just the first match, so a second load of
    // the panel's page with the old cookie would fail too.
    for (auto at = requests.begin() + static_cast<std::ptrdiff_t>(before); at != requests.end(); ++at) {
        if (at->target == "/") {
            EXPECT_FALSE(at->has_header("Cookie")) << "the panel's page loads again without the old session: " << at->header("Cookie").value_or("");
        }
    }

    // Assigning an empty session ends the old one. The wait then sees the panel's window gone
    // before the fixture is taken down.
    session = WebPanelSession();
    EXPECT_TRUE(pump_until([&] { return f.web.shell().window(vrpanel_label) == nullptr; }));
}
