// SPDX-License-Identifier: MIT
// The window "main" against the fake service in a real web view: the start-up's choice of
// page, the pending page path, staying hidden when started minimised, the page scripts,
// the navigation policy with a fake desktop opener, and the web hand-off.
#include "app/commands/command_fixture.h"
#include "app/engine/engine_fixture.h"
#include "app/remote_ui/granted_origins.h"
#include "app/remote_ui/remote_ui.h"
#include "app/startup/application.h"
#include "core/json_writer.h"
#include "remote_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace velmarin {
namespace {

using testing::FakeAnswer;
using testing::FakeOpener;
using testing::FakeService;
using testing::html_page;
using testing::WebShell;

// Runs a real web view against an HTTP service inside the test process and compares what page,
// service and log recorded. A test usually sets the service's answers, calls make_engine() to
// build the engine and the RemoteUi, then start(), which opens "main" and evaluates a JavaScript
// probe until it gives something other than null. make_engine() has to come first because start()
// uses the RemoteUi it builds. RetryTest adds the program's commands so that a page can call
// `retry_remote`; NavigationTest adds a recording opener and click(), a probe that follows links.
// The size test needs neither window nor service.
TEST(MainWindowSize, NinetyPercentOfTheMonitorWithinBounds)
{
    struct Case {
        // Without a value the monitor is unknown, and the largest size is expected.
        std::optional<MonitorSize> monitor;
        std::int32_t width;
        std::int32_t height;
    };
    // The size is 90% of the monitor in logical pixels, kept within 400 to 1180 wide and 560 to
    // 780 high. 1920x1080 at scale 1.5 is 1280x720, so 1152x648; 800x600 gives 720x540, and the
    // height is raised to 560. A scale of 0.0 must not divide by zero: the expected 720 fits a
    // scale of 0.1, as 80 / 0.1 * 0.9 = 720. A width of 0 counts as no monitor.
    Case const cases[] = {
        { MonitorSize { 1920, 1080, 1.5 }, 1152, 648 },
        { MonitorSize { 800, 600, 1.0 }, 720, 560 },
        { MonitorSize { 3840, 2160, 1.0 }, 1180, 780 },
        { MonitorSize { 300, 300, 1.0 }, 400, 560 },
        { MonitorSize { 80, 50, 0.0 }, 720, 560 },
        { MonitorSize { 0, 1080, 1.0 }, 1180, 780 },
        { std::nullopt, 1180, 780 },
    };
    for (auto const& c : cases) {
        auto size = main_window_size(c.monitor);
        EXPECT_EQ(size.width, c.width) << (c.monitor ? c.monitor->width : -1);
        EXPECT_EQ(size.height, c.height) << (c.monitor ? c.monitor->height : -1);
    }
}

Settings settings_for(std::string server_url, std::optional<std::string> token = std::nullopt)
{
    Settings settings = default_settings();
    settings.server_url = std::move(server_url);
    settings.token = std::move(token);
    return settings;
}

// Holds what a RemoteUi needs, with the window's side effects replaced by counters. Members are
// destroyed in reverse order, so `ui` and `engine` are let go before the service and the web view
// they work with.
class RemoteUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Where no web view can run, the skip in SetUp keeps the test body from running at all.
        if (!web.ready())
            GTEST_SKIP() << web.why_not();
        // Tests compare reasons such as "The server is not responding (503)" word for word, so the
        // language is fixed.
        set_current_lang(Lang::En);
        // The default answer of a healthy service. A later on() for the same method and path
        // replaces it, which is how single tests take the service down or serve another page.
        service.on("GET", "/desktop/", html_page("<!doctype html><title>desktop</title><body>desktop</body>"));
    }

    // Settings are fixed when the engine is built, so a test passes them here and changes other
    // state, such as the pending path, between this call and start().
    void make_engine(Settings settings)
    {
        engine = std::make_unique<testing::EngineFixture>(std::move(settings));
        // Commands called by a page reach the engine through the dispatcher, so it must know the
        // same engine as the RemoteUi.
        web.dispatcher().manage_engine(engine->engine);
        RemoteUiParts parts;
        parts.shell = &web.shell();
        parts.tasks = tasks;
        parts.engine = [e = engine->engine] { return e; };
        // Shared with the fixture, so a test can read which origin was granted.
        parts.granted = granted;
        parts.data_dir = data.path();
        parts.show_main_window = [this] { ++shown; };
        parts.note_first_launch = [this](Engine&) { ++first_launches; };
        ui = RemoteUi::make(std::move(parts));
    }

    // Starts "main" as the start-up does and runs the loop until `probe` (in "main") gives
    // a value.
    std::optional<std::string> start(bool minimized, std::string probe)
    {
        // A null from the probe means "look again", so a probe can also count its looks to let
        // time pass. The answer is JSON text: a string comes back with its quotes, which is why
        // expected addresses are written as "\"...\"".
        return web.run_until([&] { ui->spawn_open_remote_ui(minimized); }, "main", std::move(probe));
    }

    // The blank page a window begins with is 'complete' too, so it has to be excluded by its
    // address.
    static constexpr char const* loaded_url = "document.readyState === 'complete' && location.href !== 'about:blank' ? location.href : null";

    WebShell web;
    FakeService service;
    testing::TempDir data;
    std::shared_ptr<TaskPool> tasks = std::make_shared<TaskPool>(TaskPoolLimits { .min_workers = 1, .max_workers = 4 });
    std::shared_ptr<GrantedOrigins> granted = std::make_shared<GrantedOrigins>();
    std::unique_ptr<testing::EngineFixture> engine;
    std::shared_ptr<RemoteUi> ui;
    // Counted by callbacks of the RemoteUi; atomic so that they may come from another thread than
    // the one that reads them.
    std::atomic<int> shown { 0 };
    std::atomic<int> first_launches { 0 };
    testing::LogCapture log;
};

TEST_F(RemoteUiTest, ServiceDownShowsTheOfflinePageAndSaysWhy)
{
    service.on("GET", "/desktop/", testing::service_unavailable());
    make_engine(settings_for(service.base_url()));
    // The pending path is set before the start because the first visit to the desktop page takes
    // it; here that visit does not happen, so it must still be there afterwards.
    lock_state(**engine)->onboarding.pending_open_target = "/log/abc";
    auto url = start(false, loaded_url);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "\"" + web.shell().local_url("/offline.html") + "\"");
    EXPECT_EQ(log.count("[ui] サーバーの画面を開けないので、同梱の画面（offline.html）にします: The server is not responding (503)"), 1u);
    EXPECT_EQ(lock_state(**engine)->onboarding.pending_open_target, "/log/abc") << "kept for the desktop page";
    // The first request is the program's own probe of the page, made before the window is sent
    // anywhere.
    auto probe = service.requests().at(0);
    EXPECT_EQ(probe.target, "/desktop/");
    EXPECT_FALSE(probe.has_header("Authorization"));
    EXPECT_FALSE(probe.has_header("Accept-Language"));
    EXPECT_EQ(granted->origin(), service.base_url()) << "granted even though the page could not be shown";
    // The first launch is noted for a window that is shown, even when it shows the offline page.
    EXPECT_EQ(first_launches.load(), 1);
}

TEST_F(RemoteUiTest, ServiceUpShowsTheDesktopPageWithThePendingPath)
{
    make_engine(settings_for(service.base_url() + "/app/", "token"));
    lock_state(**engine)->onboarding.pending_open_target = "/log/abc";
    auto url = start(false, loaded_url);
    ASSERT_TRUE(url);
    // The address is built from the server's origin: the "/app/" of the setting is gone. The
    // pending "/log/abc" travels percent-encoded as `next`, and `v` is the same version the tool
    // object reports.
    EXPECT_EQ(*url, "\"" + service.base_url() + "/desktop/?v=0.1.67&start=1&next=%2Flog%2Fabc\"");
    EXPECT_FALSE(lock_state(**engine)->onboarding.pending_open_target) << "taken by the first visit";
    EXPECT_EQ(log.count("[ui] サーバーの画面を開けないので"), 0u);
}

TEST_F(RemoteUiTest, UnreachableServerFallsBack)
{
    // A port where nothing listens fails the connection itself, so the logged reason differs from
    // the one for a 503 answer.
    make_engine(settings_for("http://127.0.0.1:" + std::to_string(testing::closed_local_port())));
    ASSERT_TRUE(start(false, loaded_url));
    EXPECT_EQ(log.count("offline.html）にします: Can't reach the server"), 1u);
}

// The offline page's own call of `retry_remote`, as its Retry button makes it, once; the
// outcome lands in window.__retry.
constexpr char const* retry_from_the_page = "window.__retry === undefined ? (window.__retry = null, window.__VELMARIN__.invoke('retry_remote').then("
                                            "function () { window.__retry = 'resolved'; }, function (e) { window.__retry = 'refused: ' + e; }), null)"
                                            " : window.__retry";

// Adds the commands to the fixture. serve_commands() is called before start(), so that they are in
// place when the offline page invokes one.
class RetryTest : public RemoteUiTest {
protected:
    // The commands as the program gives them: the application and the grant of the server.
    void serve_commands()
    {
        app = std::make_shared<Application>(web.shell(), tasks);
        CommandHost host;
        host.app = app;
        // Grants into the same GrantedOrigins that the RemoteUi uses, so the tests see one state
        // whichever of the two made the grant.
        host.grant_server = [this](std::string_view server_url) { return grant_remote_ui(web.shell(), *granted, server_url); };
        web.dispatcher().manage_host(std::move(host));
    }
    std::shared_ptr<Application> app;
};

TEST_F(RetryTest, WhileTheServiceIsDownTheRetryRefusesAndTheWindowStays)
{
    service.on("GET", "/desktop/", testing::service_unavailable());
    make_engine(settings_for(service.base_url()));
    serve_commands();
    // The guard holds the retry back until the offline page has loaded. The first look then makes
    // the call and sets window.__retry to null; later looks return that null until the promise
    // settles, so the command is called once however often the probe runs.
    auto refused = start(false, std::string("location.protocol === 'velmarin-app:' && document.readyState === 'complete' ? (") + retry_from_the_page + ") : null");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "\"refused: The server is not responding (503)\"");
    EXPECT_EQ(web.shell().window_snapshot("main")->url, web.shell().local_url("/offline.html")) << "the window stays where it is";
}

TEST_F(RetryTest, OnceTheServiceAnswersTheRetryShowsTheDesktopPage)
{
    // Down when "main" opens, up from then on.
    std::atomic<int> asked { 0 };
    // The first request, the start-up's probe, gets 503 and the offline page follows. From the
    // second on, the retry's probe and the web view's own load both get the desktop page.
    service.on("GET", "/desktop/", [&](testing::FakeRequest const&) {
        return asked++ == 0 ? testing::service_unavailable() : html_page("<!doctype html><title>desktop</title><body>desktop</body>");
    });
    make_engine(settings_for(service.base_url()));
    serve_commands();
    // The comma expression throws the retry's outcome away and gives null, so the run goes on
    // until the window has left the offline page for an http address. The local `shown` hides the
    // fixture's counter of that name.
    auto shown = start(false,
        std::string("document.readyState !== 'complete' ? null : location.protocol === 'velmarin-app:' ? (") + retry_from_the_page + ", null) : location.protocol === 'http:' ? location.href : null");
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, "\"" + service.base_url() + "/desktop/?v=0.1.67&start=1\"");
    EXPECT_EQ(granted->origin(), service.base_url());
}

TEST_F(RetryTest, WithoutTheWindowTheRetryRefusesAfterTheServerAnswered)
{
    make_engine(settings_for(service.base_url()));
    serve_commands();
    // Stays empty until the command has answered; shared with the recorder, which fills it in
    // later.
    auto answer = std::make_shared<std::optional<testing::CommandAnswer>>();
    // start() is not called in this test, so there is no window "main" and no page to make the
    // call. It is put together by hand as if the offline page had made it.
    platform::shell::PageCall call { "retry_remote", "{}", { "velmarin-app://localhost/offline.html", "main", true },
        std::make_shared<testing::AnswerRecorder>("retry_remote", answer) };
    ASSERT_TRUE(web.dispatcher().dispatch(std::move(call)));
    // The probe of the server ends later, so the loop has to be pumped for the answer to arrive.
    ASSERT_TRUE(testing::pump_until([&] { return answer->has_value(); }, std::chrono::seconds(20)));
    EXPECT_FALSE((*answer)->ok);
    EXPECT_EQ((*answer)->text, "ウィンドウがありません");
    EXPECT_EQ(service.requests().size(), 1u) << "the server was probed first";
}

TEST_F(RemoteUiTest, StartedMinimisedStaysHiddenWithoutFirstLaunch)
{
    make_engine(settings_for(service.base_url()));
    // The probe still gets an address: a minimised start loads the page as usual and only leaves
    // the window hidden.
    auto hidden = start(true, loaded_url);
    ASSERT_TRUE(hidden);
    auto snapshot = web.shell().window_snapshot("main");
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->visible);
    EXPECT_EQ(first_launches.load(), 0);
}

TEST_F(RemoteUiTest, SavedPlacementBuildsHiddenThenShows)
{
    // The hook below places nothing itself, so an empty object is enough as the saved state.
    testing::write_text(data / "window-state.json", "{}");
    make_engine(settings_for(service.base_url()));
    std::atomic<bool> restored_while_hidden { false };
    // Replace the parts with a placement hook that looks at the window's visibility.
    RemoteUiParts parts = ui->parts();
    // The flag starts as false, so the test also fails when the hook is not called at all.
    parts.restore_main_placement = [&](platform::shell::WebWindow& window) { restored_while_hidden = !window.is_visible(); };
    ui = RemoteUi::make(std::move(parts));
    ASSERT_TRUE(start(false, loaded_url));
    EXPECT_TRUE(restored_while_hidden) << "the saved placement is applied before the window is shown";
    EXPECT_TRUE(web.shell().window_snapshot("main")->visible);
}

TEST_F(RemoteUiTest, PagesStartWithTheToolObjectAndServerPagesGetTheUpdateState)
{
    make_engine(settings_for(service.base_url()));
    // Set before the start, so the state is already there when the page finishes loading.
    lock_state(**engine)->update = UpdateStatus { "error", "0.1.68", false, std::nullopt, std::nullopt, "install" };
    // The inline script turns the tool object into text while the page is still being parsed. That
    // keeps the object as the page first saw it, with "update":null, even though the update is
    // filled in later.
    service.on("GET", "/desktop/",
        html_page("<!doctype html><script>window.__events = []; addEventListener('velmarin-update', function (e) { __events.push(e.detail); });"
                  "window.__initial = JSON.stringify(window.__VELMARIN_TOOL);</script><body>desktop</body>"));
    auto answer = start(false, "document.readyState === 'complete' && window.__events.length ? JSON.stringify([window.__initial, window.__events, window.__VELMARIN_TOOL.update]) : null");
    ASSERT_TRUE(answer);
    // Two parses, because the probe returns JSON.stringify's text and the web view's answer
    // encodes that string as JSON once more.
    auto out = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    ASSERT_EQ(out.items().size(), 3u);
    // Compared as exact text, member order included, so a new feature flag or another version has
    // to be entered here as well.
    EXPECT_EQ(out.items()[0].text(), R"({"version":"0.1.67","update":null,"features":{"send_logs":true,"update_now":true,"settings_page":true,"reveal_download":true,"hide_vr_panel":true,"retake":true,"share_clip":true,"share_clip_multi":true,"guide":true}})");
    JsonWriter detail;
    detail.value(out.items()[1]);
    // Only members with something to say are sent: the false flag and the two empty optionals of
    // the status leave no trace in the event.
    EXPECT_EQ(detail.take(), R"([{"reason":"install","state":"error","version":"0.1.68"}])");
}

TEST_F(RemoteUiTest, NothingGoingOnMeansNoUpdateScript)
{
    make_engine(settings_for(service.base_url()));
    service.on("GET", "/desktop/",
        html_page("<!doctype html><script>window.__events = 0; addEventListener('velmarin-update', function () { __events++; });</script>"));
    // The update script is run as soon as the load finished; ten more looks at the page
    // leave it time to arrive.
    auto answer = start(false, "window.__events === undefined || document.readyState !== 'complete' ? null : ((window.__looks = (window.__looks || 0) + 1) > 10 ? window.__events : null)");
    ASSERT_TRUE(answer);
    // The probe returns a number, so the JSON answer has no quotes.
    EXPECT_EQ(*answer, "0");
}

TEST_F(RemoteUiTest, AnIpv6ServerWrittenTheLongWayShowsItsDesktopPage)
{
    FakeService ipv6("::1");
    testing::serve_desktop_page(ipv6, { "get_status" });
    auto const port = std::to_string(ipv6.port());
    // "0:0::1" and "::1" are the same address, but the web view reports the short form as the
    // page's origin. A grant stored as written in the settings would not match, and the page's
    // call would be refused.
    make_engine(settings_for("http://[0:0::1]:" + port));
    auto results = testing::read_results(start(false, testing::results_probe));
    EXPECT_EQ(testing::access_of(results, "get_status"), "allowed") << "the origin the web view reports was granted";
    EXPECT_EQ(web.shell().window_snapshot("main")->url, "http://[::1]:" + port + "/desktop/?v=0.1.67&start=1");
}

// A desktop page with links for every kind of address; the test clicks them one by one.
// The fake service's host on another port (where nothing listens).
std::string const& other_port()
{
    // Chosen once and kept, since the links in the page and the addresses a test expects must name
    // the same port.
    static std::string const address = "http://127.0.0.1:" + std::to_string(testing::closed_local_port());
    return address;
}

// Adds the recording opener and a way to click links. The opener is built with the fixture, so it
// is first on PATH before an engine exists.
class NavigationTest : public RemoteUiTest {
protected:
    // Clicks the links `ids` in order (a new page ends the run) and answers where "main"
    // stands afterwards.
    std::string click(std::vector<std::string> const& ids)
    {
        // Builds a JavaScript array such as "['terms','ko',]"; the trailing comma adds no element.
        // The ids are put between quotes as they are, so they must not contain an apostrophe.
        std::string clicks = "[";
        for (auto const& id : ids)
            clicks += "'" + id + "',";
        clicks += "]";
        // window.__clicked goes from undefined to 'started' to 'done'. The first look clicks the
        // links, and the looks during the next 500 ms give null, which leaves a navigation time to
        // begin. If the window moves to another path, the run ends at once with that path;
        // otherwise it ends with "/desktop/".
        auto answer = start(false,
            "document.readyState !== 'complete' || location.href === 'about:blank' ? null"
            " : location.pathname !== '/desktop/' || window.__clicked === 'done' ? location.pathname"
            " : window.__clicked ? null : (function () { window.__clicked = 'started'; var ids = "
                + clicks
                + "; ids.forEach(function (id) { document.getElementById(id).click(); });"
                  " setTimeout(function () { window.__clicked = 'done'; }, 500); return null; })()");
        // A run without an answer gives a text that no path equals, so the comparison fails with a
        // readable message.
        return answer.value_or("<none>");
    }

    FakeOpener opener;
};

TEST_F(NavigationTest, OutsidePagesOpenInTheBrowserAndTheWindowStays)
{
    make_engine(settings_for(service.base_url()));
    service.on("GET", "/desktop/", html_page(testing::links_page(other_port())));
    // Nine links are clicked and eight addresses expected. "file" stands before "port" and
    // "blank", so the wait for the eighth address lasts beyond its turn.
    auto where = click({ "terms", "ko", "dl", "done", "other", "mail", "file", "port", "blank" });
    EXPECT_EQ(where, "\"/desktop/\"") << "every link was refused inside";
    ASSERT_TRUE(opener.wait_for(8)) << ::testing::PrintToString(opener.opened());
    auto origin = service.base_url();
    // The origin alone does not decide: /terms/ and /ko/privacy belong to the server and still go
    // to the browser, while InsidePagesStay has /fr/terms open in the window. The same host on
    // another port is outside.
    EXPECT_EQ(opener.opened(),
        (std::vector<std::string> { origin + "/terms/", origin + "/ko/privacy", origin + "/download/windows", origin + "/auth/app/done?id=1",
            "https://other.example/page?q=1", "mailto:help@svc.example", other_port() + "/desktop/",
            "https://other.example/new" }))
        << "the file link opens nothing";
}

TEST_F(NavigationTest, FramesAndScriptsWithoutAClickOpenNothing)
{
    make_engine(settings_for(service.base_url()));
    // One frame and one scripted navigation, both to a foreign origin and neither started by a
    // click. Such attempts must not make the desktop open anything.
    service.on("GET", "/desktop/",
        html_page("<!doctype html><body><iframe src='" + other_port() + "/embed'></iframe>"
            + "<script>setTimeout(function () { location.href = '" + other_port() + "/auto'; }, 10);</script></body>"));
    // The count runs to 21 looks, so the navigation due after 10 ms has been tried before the path
    // is read.
    auto where = start(false, "document.readyState === 'complete' && location.href !== 'about:blank' && (window.__looks = (window.__looks || 0) + 1) > 20 ? location.pathname : null");
    EXPECT_EQ(where, "\"/desktop/\"");
    EXPECT_TRUE(opener.opened().empty()) << ::testing::PrintToString(opener.opened());
}

TEST_F(NavigationTest, FramesOfOtherOriginsLoadWhileTheTopStays)
{
    // The frame tells the page whether it found the program's page interface, and what
    // the web view's message handler answered it without the run's key.
    FakeService other;
    other.on("GET", "/embed",
        html_page("<!doctype html><script>var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmarin;"
                  "function tell(raw) { parent.postMessage(JSON.stringify({ api: typeof window.__VELMARIN__, raw: raw }), '*'); }"
                  "if (!h) tell('no handler'); else h.postMessage({ key: 'guess', origin: location.origin, cmd: 'get_status', args: '{}' })"
                  ".then(function (a) { tell(a && a.ok ? 'answered' : String(a && a.error)); }, function (e) { tell('refused: ' + e); });</script>"));
    // A real page answers here, so a navigation that got through would show as "/top" and not as a
    // load error.
    other.on("GET", "/top", html_page("<!doctype html><body>other</body>"));
    make_engine(settings_for(service.base_url()));
    // Once the frame has spoken, the page's script (no click) tries to take the window there.
    // The test's looks into the page count as the player's gestures for the web view, which
    // hands a gesture on to a message or a timer of up to a second started during one: the
    // page waits longer than that, so its navigation is its own.
    service.on("GET", "/desktop/",
        html_page("<!doctype html><body><script>addEventListener('message', function (e) { window.__frame = e.data; setTimeout(function () { location.href = '"
            + other.base_url() + "/top'; }, 1500); });</script><iframe src='" + other.base_url() + "/embed'></iframe></body>"));
    // About four seconds of looks after the frame spoke leave the refused navigation time to end.
    auto answer = start(false,
        "window.__frame !== undefined && (window.__looks = (window.__looks || 0) + 1) > 200 ? JSON.stringify([location.pathname, JSON.parse(window.__frame)]) : null");
    ASSERT_TRUE(answer) << "the frame never loaded, or the page left";
    auto out = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    ASSERT_EQ(out.items().size(), 2u);
    EXPECT_EQ(out.items()[0].text(), "/desktop/") << "the page's own navigation elsewhere was refused";
    EXPECT_EQ(out.items()[1].find("api")->text(), "undefined");
    auto const raw = out.items()[1].find("raw")->text();
    // Either result keeps the frame out: the web view gives it no handler, or the handler turns
    // the message down for its wrong key.
    EXPECT_TRUE(raw == "no handler" || raw == "Invalid message to the program") << raw;
    auto asked = other.requests();
    // The request does reach the other server; what is refused is showing its answer in the
    // window.
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](auto const& r) { return r.path == "/top"; })) << "the navigation was tried";
    EXPECT_TRUE(opener.opened().empty()) << ::testing::PrintToString(opener.opened());
}

TEST_F(NavigationTest, WindowOpenOfAServerPageOpensItInTheBrowser)
{
    make_engine(settings_for(service.base_url()));
    // The target lies under /desktop/, yet window.open asks for a new window, and that goes to the
    // browser. The relative address arrives there in full.
    service.on("GET", "/desktop/", html_page("<!doctype html><body><button id='open' onclick=\"window.__opened = String(window.open('/desktop/log/1'))\">o</button></body>"));
    EXPECT_EQ(click({ "open" }), "\"/desktop/\"");
    ASSERT_TRUE(opener.wait_for(1));
    EXPECT_EQ(opener.opened(), (std::vector<std::string> { service.base_url() + "/desktop/log/1" }));
}

TEST_F(NavigationTest, InsidePagesStay)
{
    make_engine(settings_for(service.base_url()));
    service.on("GET", "/desktop/", html_page(testing::links_page(other_port())));
    service.on("GET", "/fr/terms", html_page("<!doctype html><body>fr</body>"));
    // The new page ends the run at once, without the 500 ms wait.
    EXPECT_EQ(click({ "fr" }), "\"/fr/terms\"");
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(NavigationTest, SignInEntryHandsTheLoginToTheBrowser)
{
    // The member "extra" shows that unknown members of the answer are ignored.
    service.on("POST", "/api/device/web-handoff", [&](testing::FakeRequest const&) { return FakeAnswer::json(200, R"({"url":")" + service.base_url() + R"(/auth/handoff?t=secret","extra":1})"); });
    make_engine(settings_for(service.base_url(), "device-token"));
    service.on("GET", "/desktop/", html_page(testing::links_page(other_port())));
    EXPECT_EQ(click({ "google" }), "\"/desktop/\"");
    ASSERT_TRUE(opener.wait_for(1));
    // What opens is the address from the service's answer, not that of the clicked link.
    EXPECT_EQ(opener.opened(), (std::vector<std::string> { service.base_url() + "/auth/handoff?t=secret" }));
    auto requests = service.requests();
    // The start-up's probe and the page load are among the requests too, so the hand-off is
    // searched for by path.
    auto handoff = std::find_if(requests.begin(), requests.end(), [](auto const& r) { return r.path == "/api/device/web-handoff"; });
    ASSERT_NE(handoff, requests.end());
    EXPECT_EQ(handoff->method, "POST");
    EXPECT_EQ(handoff->body, R"({"next":"account"})");
    EXPECT_EQ(handoff->header("Authorization"), "Bearer device-token");
}

}
}
