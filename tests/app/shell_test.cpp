// SPDX-License-Identifier: MIT
// The shell against real WebKit web views: a page's calls through the bridge, judged by
// the web view's own address and window label; events to listening pages; new windows
// refused; jobs from other threads; the exit code.
#include "app/engine/engine_fixture.h"
#include "core/json_writer.h"
#include "fakes/fake_service.h"
#include "platform/shell/main_thread.h"
#include "platform/tcp.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <thread>

namespace velmarin {
namespace {

using testing::FakeAnswer;
using testing::FakeService;
using testing::invoke_test_script;
using testing::WebShell;

// Calls that every page makes; the results are read back from the page.
constexpr char const* probe_steps = R"JS(
window.__velmarinTest([
  { name: "version", cmd: "app_version" },
  { name: "status", cmd: "get_status" },
  { name: "save", cmd: "save_settings", args: { settings: {} } },
  { name: "unknown", cmd: "no_such_command" },
  { name: "opener", cmd: "plugin:opener|open_url", args: { url: "https://example.test/" } },
  { name: "listen", listen: "status" },
  { name: "not_object", cmd: "get_status", args: "just text" },
  { name: "big", cmd: "app_version", args: { x: "a".repeat(10 * 1024 * 1024) } },
]);
)JS";

platform::shell::WindowSpec window_spec(std::string label, std::string url)
{
    platform::shell::WindowSpec description;
    description.label = std::move(label);
    description.title = "test";
    description.url = std::move(url);
    return description;
}

constexpr char const* results_probe = "window.__done === true ? JSON.stringify(window.__results) : null";

std::string local_test_page()
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"test.js\"></script></head><body>test</body></html>";
}

std::string remote_test_page()
{
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><script>") + invoke_test_script + probe_steps + "</script></head><body>remote</body></html>";
}

FakeAnswer html_answer(std::string body)
{
    FakeAnswer answer = FakeAnswer::text(200, std::move(body));
    answer.content_type = "text/html";
    return answer;
}

std::map<std::string, std::string> local_pages()
{
    return { { "/test.html", local_test_page() }, { "/test.js", std::string(invoke_test_script) + probe_steps } };
}

// The outcome of one step: "ok:<value as JSON>" or "error:<text>".
std::string outcome(JsonValue const& results, std::string_view step)
{
    auto const* result = results.find(step);
    if (!result)
        return "missing";
    if (result->find("ok")->boolean()) {
        JsonWriter json;
        json.value(*result->find("value"));
        return "ok:" + json.take();
    }
    return "error:" + result->find("error")->text();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!web.ready())
            GTEST_SKIP() << web.why_not();
        web.dispatcher().manage_engine(engine.engine);
    }

    JsonValue run_page(std::string label, std::string url)
    {
        auto answer = web.run_until(
            [&] { MUST(web.shell().create_window(window_spec(label, url))); },
            label, results_probe);
        EXPECT_TRUE(answer) << "the page did not finish within the deadline";
        if (!answer)
            return JsonValue::make_object({});
        // The probe answers a JSON string holding the results' JSON.
        auto text = MUST(parse_json_strict(*answer));
        return MUST(parse_json_strict(text.text()));
    }

    testing::EngineFixture engine;
    WebShell web { local_pages() };
};

TEST_F(ShellTest, LocalPageInMainGetsItsFourCommandsOnly)
{
    auto results = run_page("main", web.shell().local_url("/test.html"));
    EXPECT_EQ(outcome(results, "version"), "ok:\"0.1.67\"");
    EXPECT_TRUE(outcome(results, "status").starts_with("ok:{")) << outcome(results, "status");
    EXPECT_EQ(outcome(results, "save"), "error:Command save_settings not allowed by ACL");
    EXPECT_EQ(outcome(results, "unknown"), "error:Command no_such_command not allowed by ACL");
    EXPECT_EQ(outcome(results, "opener"), "error:Command plugin:opener|open_url not allowed by ACL");
    EXPECT_EQ(outcome(results, "listen"), "error:Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(outcome(results, "not_object"), "error:invalid args for command `get_status`: invalid type: string \"just text\", expected a map at line 1 column 1");
    EXPECT_TRUE(outcome(results, "big").starts_with("error:invalid args for command `app_version`: the arguments are 10485768 bytes")) << outcome(results, "big").substr(0, 200);
}

TEST_F(ShellTest, SameLocalPageInAnotherWindowIsRefused)
{
    auto results = run_page("vrpanel", web.shell().local_url("/test.html"));
    EXPECT_EQ(outcome(results, "version"), "error:Command app_version not allowed by ACL");
    EXPECT_EQ(outcome(results, "status"), "error:Command get_status not allowed by ACL");
}

TEST_F(ShellTest, UngrantedRemoteOriginIsRefusedEverything)
{
    FakeService service;
    service.on("GET", "/desktop/", html_answer(remote_test_page()));
    auto results = run_page("main", service.base_url() + "/desktop/");
    for (auto step : { "version", "status", "save", "unknown", "opener", "listen" })
        EXPECT_TRUE(outcome(results, step).ends_with("not allowed by ACL")) << step << ": " << outcome(results, step);
}

TEST_F(ShellTest, GrantedRemotePageCallsAndHearsEvents)
{
    FakeService service;
    service.on("GET", "/desktop/", html_answer(remote_test_page()));
    platform::shell::Capability ui { "remote-ui-1", "", { service.base_url() + "/desktop/*" }, false, { "main" }, {}, { "allow-app-version", "core:event:default" } };
    ASSERT_TRUE(web.shell().add_capability(ui));

    // Once the page listens, the program's event reaches it.
    constexpr char const* heard_probe = "window.__results && window.__results['status:heard'] ? JSON.stringify(window.__results) : null";
    std::thread emitter;
    std::atomic<bool> stop { false };
    auto answer = web.run_until(
        [&] {
            MUST(web.shell().create_window(window_spec("main", service.base_url() + "/desktop/")));
            emitter = std::thread([&] {
                while (!stop) {
                    auto snapshot = web.shell().window_snapshot("main");
                    if (snapshot && snapshot->url)
                        web.shell().emit("status", R"({"n":1})");
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        },
        "main", heard_probe);
    stop = true;
    emitter.join();
    ASSERT_TRUE(answer);
    auto results = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    EXPECT_EQ(outcome(results, "version"), "ok:\"0.1.67\"");
    EXPECT_EQ(outcome(results, "status"), "error:Command get_status not allowed by ACL");
    EXPECT_EQ(outcome(results, "listen"), "ok:\"unlisten\"");
    JsonWriter heard;
    heard.value(*results.find("status:heard"));
    EXPECT_EQ(heard.take(), R"({"n":1})");
}

// A page that writes `claim` as its address through history, then calls get_status.
FakeAnswer claiming_page(std::string const& claim)
{
    return html_answer("<!doctype html><html><head><meta charset=\"utf-8\"><script>history.pushState({}, '', '" + claim + "');" + invoke_test_script
        + "window.__velmarinTest([{ name: 'status', cmd: 'get_status' }]);</script></head><body>claim</body></html>");
}

platform::shell::Capability desktop_status(FakeService const& service)
{
    return { "remote-ui-1", "", { service.base_url() + "/desktop/*" }, false, { "main" }, {}, { "allow-get-status" } };
}

TEST_F(ShellTest, CallsAreJudgedByTheLoadedAddressNotTheOneThePageWrote)
{
    FakeService service;
    service.on("GET", "/elsewhere/", claiming_page("/desktop/x"));
    service.on("GET", "/desktop/", claiming_page("/elsewhere/y"));
    ASSERT_TRUE(web.shell().add_capability(desktop_status(service)));
    auto elsewhere = run_page("main", service.base_url() + "/elsewhere/");
    EXPECT_EQ(outcome(elsewhere, "status"), "error:Command get_status not allowed by ACL");
    EXPECT_EQ(web.shell().window_snapshot("main")->url, service.base_url() + "/desktop/x") << "the window shows the address the page wrote";

    // A page loaded under /desktop/ keeps its rights wherever it says it is.
    WebShell second { local_pages() };
    ASSERT_TRUE(second.ready());
    second.dispatcher().manage_engine(engine.engine);
    ASSERT_TRUE(second.shell().add_capability(desktop_status(service)));
    auto answer = second.run_until([&] { MUST(second.shell().create_window(window_spec("main", service.base_url() + "/desktop/"))); }, "main", results_probe);
    ASSERT_TRUE(answer);
    auto desktop = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    EXPECT_TRUE(outcome(desktop, "status").starts_with("ok:{")) << outcome(desktop, "status");
}

// A page that moves on to "/away/" once loaded, which goes back to it at once. When it is
// shown again as it was left (restored, not loaded anew), or loaded again with `again`,
// it calls get_status.
FakeAnswer leaving_page(std::string const& claim, std::string const& again)
{
    std::string script = std::string(invoke_test_script) + "var callStatus = function () { window.__velmarinTest([{ name: 'status', cmd: 'get_status' }]); };";
    if (!claim.empty())
        script += "history.pushState({}, '', '" + claim + "');";
    script += "window.addEventListener('pageshow', function (e) { if (e.persisted) callStatus(); });";
    script += "if (" + again + ") { callStatus(); } else { sessionStorage.setItem('left', '1');"
                               " window.addEventListener('load', function () { setTimeout(function () { location.href = '/away/'; }, 0); }); }";
    return html_answer("<!doctype html><html><head><meta charset=\"utf-8\"><script>" + script + "</script></head><body>leaving</body></html>");
}

constexpr char const* back_probe
    = "window.__done === true ? JSON.stringify(window.__results) : (window.__loaded_anew === true ? JSON.stringify('loaded anew') : null)";

TEST_F(ShellTest, APageShownAgainByGoingBackHasTheRightsOfTheDocumentThatWasLoaded)
{
    FakeService service;
    // Elsewhere, the page claims "/desktop/x" through history before it leaves.
    service.on("GET", "/elsewhere/", leaving_page("/desktop/x", "false"));
    service.on("GET", "/desktop/", leaving_page("", "sessionStorage.getItem('left')"));
    service.on("GET", "/away/", html_answer("<!doctype html><html><head><script>window.addEventListener('load', function () { setTimeout(function () { history.back(); }, 0); });</script></head><body>away</body></html>"));
    service.on("GET", "/desktop/x", html_answer("<!doctype html><html><head><script>window.__loaded_anew = true;</script></head><body>desktop x</body></html>"));
    ASSERT_TRUE(web.shell().add_capability(desktop_status(service)));

    // Going back to the page that claimed "/desktop/x": either the address is loaded from
    // the network (a document of its own, which this one is not), or the page that was
    // loaded from "/elsewhere/" is refused.
    auto answer = web.run_until([&] { MUST(web.shell().create_window(window_spec("main", service.base_url() + "/elsewhere/"))); }, "main", back_probe);
    ASSERT_TRUE(answer) << "the page did not come back within the deadline";
    auto const back = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    if (back.kind() == JsonKind::String) {
        EXPECT_EQ(back.text(), "loaded anew");
        EXPECT_EQ(std::ranges::count_if(service.requests(), [](auto const& r) { return r.target == "/desktop/x"; }), 1);
    } else {
        EXPECT_EQ(outcome(back, "status"), "error:Command get_status not allowed by ACL");
    }

    // Going back to a page that was loaded from "/desktop/": its rights stay.
    WebShell second { local_pages() };
    ASSERT_TRUE(second.ready());
    second.dispatcher().manage_engine(engine.engine);
    ASSERT_TRUE(second.shell().add_capability(desktop_status(service)));
    answer = second.run_until([&] { MUST(second.shell().create_window(window_spec("main", service.base_url() + "/desktop/"))); }, "main", results_probe);
    ASSERT_TRUE(answer) << "the desktop page did not come back within the deadline";
    auto const desktop = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    EXPECT_TRUE(outcome(desktop, "status").starts_with("ok:{")) << outcome(desktop, "status");
    EXPECT_GE(std::ranges::count_if(service.requests(), [](auto const& r) { return r.target == "/away/"; }), 2) << "both pages went away first";
}

// The width and height of the first picture of each shown window's icon property, as the
// window manager reads it.
std::vector<std::pair<long, long>> window_icon_sizes()
{
    std::vector<std::pair<long, long>> sizes;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(item->data));
        if (!native || !gtk_widget_get_visible(GTK_WIDGET(item->data)))
            continue;
        GdkAtom type {};
        gint format = 0;
        gint length = 0;
        guchar* data = nullptr;
        bool const found = gdk_property_get(native, gdk_atom_intern_static_string("_NET_WM_ICON"), gdk_atom_intern_static_string("CARDINAL"), 0, 8, FALSE, &type, &format, &length, &data);
        if (found && format == 32 && length >= 8) {
            // Format 32 arrives as one long per item.
            auto const* items = reinterpret_cast<long const*>(data);
            sizes.emplace_back(items[0], items[1]);
        } else {
            sizes.emplace_back(0, 0);
        }
        g_free(data);
    }
    g_list_free(windows);
    return sizes;
}

TEST_F(ShellTest, WindowsCarryTheProgramsIcon)
{
    std::vector<std::pair<long, long>> sizes;
    auto answer = web.run_until(
        [&] {
            MUST(web.shell().create_window(window_spec("main", web.shell().local_url("/test.html"))));
            sizes = window_icon_sizes();
        },
        "main", results_probe);
    ASSERT_TRUE(answer);
    // The program's icon is 128 pixels square.
    EXPECT_EQ(sizes, (std::vector<std::pair<long, long>> { { 128, 128 } }));
}

TEST_F(ShellTest, ScriptsOpenNoWindow)
{
    std::optional<std::string> asked;
    std::map<std::string, std::string> pages {
        { "/open.html", "<!doctype html><script src=\"open.js\"></script>" },
        { "/open.js", "window.__opened = String(window.open('https://example.test/popup'));" },
    };
    WebShell opener(pages);
    ASSERT_TRUE(opener.ready());
    auto answer = opener.run_until(
        [&] {
            auto description = window_spec("main", opener.shell().local_url("/open.html"));
            description.hooks.new_window_requested = [&](std::string const& url) { asked = url; };
            MUST(opener.shell().create_window(std::move(description)));
        },
        "main", "window.__opened === undefined ? null : window.__opened");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "\"null\"") << "window.open gives no window";
    EXPECT_FALSE(asked) << "a script without the user's click is stopped before the program is asked";
}

TEST_F(ShellTest, TheShownAddressStaysTheCommittedDocumentsWhileANavigationIsPending)
{
    FakeService service;
    service.on("GET", "/first", html_answer("<!doctype html><title>first</title>"));
    service.on("GET", "/hangs", FakeAnswer::hang());
    std::string const first = service.base_url() + "/first";
    MUST(web.shell().create_window(window_spec("main", first)));
    auto* window = web.shell().window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(testing::pump_until([&] { return window->current_url() == first; }, std::chrono::seconds(60)));

    // The web view's own address is the requested one from the call on; the window's is
    // the document's until a new one arrives.
    MUST(window->navigate(service.base_url() + "/hangs"));
    EXPECT_EQ(window->current_url(), first);
    bool const asked = testing::pump_until([&] {
        for (auto const& request : service.requests())
            if (request.target == "/hangs")
                return true;
        return false;
    },
        std::chrono::seconds(60));
    EXPECT_TRUE(asked);
    EXPECT_EQ(window->current_url(), first);
    service.release_hanging();
}

TEST_F(ShellTest, APageThatFailsOrNeverArrivesIsReported)
{
    FakeService service;
    service.on("GET", "/hangs", FakeAnswer::hang());
    // A port where nothing listens any more.
    auto const closed_port = [] {
        auto listener = platform::LoopbackTcpListener::bind(1);
        return listener ? listener->port() : std::uint16_t { 0 };
    }();
    ASSERT_NE(closed_port, 0);
    struct Case {
        char const* label;
        std::string url;
        std::chrono::seconds report_after;
        char const* reason;
    };
    // A server that never answers: reported once the time is up. A server that is not
    // there: the web view's own failure, long before.
    for (auto const& c : { Case { "main", service.base_url() + "/hangs", std::chrono::seconds(1), "nothing of it arrived within 1 s" },
             Case { "other", "http://127.0.0.1:" + std::to_string(closed_port) + "/gone", std::chrono::seconds(120), nullptr } }) {
        std::vector<std::string> failed;
        auto description = window_spec(c.label, c.url);
        description.load_report_after = c.report_after;
        description.hooks.load_failed = [&](std::string const& url, std::string const& reason) { failed.push_back(url + " " + reason); };
        MUST(web.shell().create_window(std::move(description)));
        ASSERT_TRUE(testing::pump_until([&] { return !failed.empty(); }, std::chrono::seconds(60))) << c.url;
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_TRUE(failed.front().starts_with(c.url + " ")) << failed.front();
        if (c.reason)
            EXPECT_EQ(failed.front(), c.url + " " + c.reason);
        else
            EXPECT_EQ(failed.front().find("nothing of it arrived"), std::string::npos) << failed.front();
    }
    service.release_hanging();
}

TEST_F(ShellTest, ASilentLoadIsAskedForOnceMoreBeforeItIsReported)
{
    // The first request of the page never gets an answer, the second one does: the window
    // asks again after a third of the report time (10 s, long enough for a web process to
    // start and send the first request on a busy machine) and shows the page, reporting
    // nothing.
    FakeService service;
    std::atomic<int> asked { 0 };
    service.on("GET", "/late", [&](auto const&) -> FakeAnswer {
        return ++asked == 1 ? FakeAnswer::hang() : FakeAnswer::text(200, "<html><body>late</body></html>");
    });
    std::vector<std::string> failed;
    auto description = window_spec("main", service.base_url() + "/late");
    description.load_report_after = std::chrono::seconds(30);
    description.hooks.load_failed = [&](std::string const& url, std::string const& reason) { failed.push_back(url + " " + reason); };
    auto* window = MUST(web.shell().create_window(std::move(description)));
    EXPECT_TRUE(testing::pump_until([&] { return window->current_url() == service.base_url() + "/late"; }, std::chrono::seconds(60)))
        << window->current_url().value_or("");
    EXPECT_EQ(asked.load(), 2);
    EXPECT_TRUE(failed.empty()) << failed.front();
    service.release_hanging();
}

TEST_F(ShellTest, JobsFromOtherThreadsRunOnTheMainThreadAndSetTheExitCode)
{
    std::atomic<bool> on_main { false };
    std::thread poster;
    auto exit = web.shell().run([&]() -> Result<void> {
        auto const main_id = std::this_thread::get_id();
        poster = std::thread([&, main_id] {
            web.shell().run_on_main([&, main_id] {
                on_main = std::this_thread::get_id() == main_id;
                web.shell().exit(7);
            });
        });
        return {};
    });
    poster.join();
    EXPECT_EQ(exit.code, 7);
    EXPECT_TRUE(on_main);
}

// The shell notes the thread that runs the toolkit as the main thread, where window calls
// are checked (the check itself is tested on its own, without a toolkit to fork).
TEST_F(ShellTest, TheShellNotesTheThreadThatRunsTheToolkit)
{
    EXPECT_EQ(web.shell().window("main"), nullptr) << "on the main thread the call is fine";
    EXPECT_TRUE(platform::shell::on_main_thread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = platform::shell::on_main_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST_F(ShellTest, FailedSetUpEndsTheLoopWith101)
{
    auto exit = web.shell().run([]() -> Result<void> { return fail(std::string("set-up failed")); });
    EXPECT_EQ(exit.code, 101);
    ASSERT_TRUE(exit.error);
    EXPECT_EQ(exit.error->text(), "set-up failed");
}

}
}
