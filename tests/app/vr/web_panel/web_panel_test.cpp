// SPDX-License-Identifier: MIT
// The hidden web view "vrpanel" in a real WebKit window on a private display: made off
// screen with its scripts and zoom, destroyed when its session ends, its navigation kept on
// the service, its page moved to the send sheet, and pointer input reaching the page of the
// fake service, which records it.
#include "app/vr/web_panel/web_panel.h"
#include "app/vr/web_panel/web_pointer.h"

#include "core/json_strict.h"
#include "core/json_writer.h"
#include "fakes/fake_service_pages.h"
#include "support/close_request.h"
#include "support/fast_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/web_panel_state.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace velmarin {
namespace {

using testing::FakeService;
using testing::html_page;
using testing::pump_until;

TEST(WebPanelRules, ZoomFillsTheWindowWithTheLayout)
{
    struct Case {
        std::optional<double> dpi;
        double scale;
        double zoom;
    } const cases[] = {
        { 96.0, 1.0, 1440.0 / 920.0 },
        { 144.0, 1.5, 1440.0 / (920.0 * 1.5) },
        { 192.0, 2.0, 1440.0 / 1840.0 },
        { std::nullopt, 1.0, 1440.0 / 920.0 },
        { 0.0, 1.0, 1440.0 / 920.0 },
        { std::numeric_limits<double>::quiet_NaN(), 1.0, 1440.0 / 920.0 },
    };
    for (auto const& c : cases) {
        auto zoom = webpanel_zoom(c.dpi);
        EXPECT_DOUBLE_EQ(zoom.scale, c.scale) << c.dpi.value_or(-1);
        EXPECT_DOUBLE_EQ(zoom.zoom, c.zoom) << c.dpi.value_or(-1);
    }
    EXPECT_EQ(webpanel_created_line(webpanel_zoom(144.0)), "[vr] webpanel: 見えない WebView を作りました（1440x900 物理画素・DPI の倍率 1.50・ズーム 1.043・画面の外）");
}

TEST(WebPanelRules, PlacedRightOfEveryScreenUnlessAskedOnScreen)
{
    platform::shell::WindowGeometry const primary { 0, 0, 1920, 1080 };
    platform::shell::WindowGeometry const both { -1280, -200, 3200, 1280 };
    auto off = webpanel_place(false, primary, both);
    EXPECT_EQ(off.x, -1280 + 3200 + 64);
    EXPECT_EQ(off.y, -200);
    auto on = webpanel_place(true, { 1280, 0, 1920, 1080 }, both);
    EXPECT_EQ(on.x, 1280);
    EXPECT_EQ(on.y, 0);
}

// The page's answer to `script` in "vrpanel", once it is not null, pumping the loop for at
// most `limit`.
std::optional<std::string> ask_page(platform::shell::Shell& shell, std::string script, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    struct Probe {
        std::optional<std::string> answer;
        bool waiting { false };
    };
    auto probe = std::make_shared<Probe>();
    pump_until(
        [&] {
            if (probe->answer)
                return true;
            auto* window = shell.window(vrpanel_label);
            if (window && !probe->waiting) {
                probe->waiting = true;
                window->evaluate_script(script, [probe](Result<std::string> value) {
                    probe->waiting = false;
                    if (value && *value != "null")
                        probe->answer = *value;
                });
            }
            return false;
        },
        limit);
    return probe->answer;
}

JsonValue page_json(std::optional<std::string> const& answer)
{
    if (!answer)
        return JsonValue::make_array({});
    return MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
}

class WebPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!web.ready())
            GTEST_SKIP() << web.why_not();
        testing::forget_web_panel();
        // The hidden view keeps its browser data in the local data folder.
        testing::set_env("XDG_STATE_HOME", (state / "state").c_str());
        service.on("GET", "/desktop/", html_page(testing::pointer_page(other.base_url())));
        service.on("GET", "/home", html_page(testing::pointer_page(other.base_url())));
        service.on("GET", "/", html_page(testing::pointer_page(other.base_url())));
        service.on("GET", "/seen", html_page("seen"));
        other.on("GET", "/taken", html_page("taken"));
        other.on("GET", "/popup", html_page("popup"));
    }

    void TearDown() override
    {
        // The window goes with its session; the threads' jobs run before the shell goes.
        session = WebPanelSession();
        pump_until([&] { return web.shell().window(vrpanel_label) == nullptr; });
        pump_until([&] { return !webpanel_creating().load(); });
        settle();
        testing::set_env("VELMARIN_VR_WEBPANEL_ONSCREEN", nullptr);
    }

    // The shell's handle, counting the jobs posted to the main thread and those run. While
    // `hold_jobs` is set, posted jobs wait in `held` until the test releases them.
    WebPanelApp app()
    {
        auto app = shell_web_panel_app(web.shell(), time, {});
        app.on_main = [post = app.on_main, jobs = jobs](std::function<void(platform::shell::Shell&)> job) {
            auto counted = [jobs, job = std::move(job)](platform::shell::Shell& shell) {
                job(shell);
                jobs->ran++;
            };
            {
                std::lock_guard guard(jobs->lock);
                if (jobs->hold) {
                    jobs->held.push_back(HeldJob { post, std::move(counted) });
                    return;
                }
            }
            jobs->posted++;
            post(std::move(counted));
        };
        return app;
    }

    // Posts the held job `index` (counted from the oldest still held); `after` runs on the
    // main thread right after it.
    void release(std::size_t index, std::function<void()> after = {})
    {
        HeldJob job;
        {
            std::lock_guard guard(jobs->lock);
            ASSERT_LT(index, jobs->held.size());
            job = std::move(jobs->held[index]);
            jobs->held.erase(jobs->held.begin() + static_cast<std::ptrdiff_t>(index));
        }
        jobs->posted++;
        job.post([body = std::move(job.body), after = std::move(after)](platform::shell::Shell& shell) {
            body(shell);
            if (after)
                after();
        });
    }
    // Stops holding and posts every held job, oldest first.
    void release_all()
    {
        std::vector<HeldJob> all;
        {
            std::lock_guard guard(jobs->lock);
            jobs->hold = false;
            all = std::move(jobs->held);
            jobs->held.clear();
        }
        for (auto& job : all) {
            jobs->posted++;
            job.post(std::move(job.body));
        }
    }
    std::size_t held_count()
    {
        std::lock_guard guard(jobs->lock);
        return jobs->held.size();
    }

    // Turns the loop a little, then until every job posted so far has run.
    void settle()
    {
        pump_until([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_TRUE(pump_until([&] { return jobs->posted.load() == jobs->ran.load(); }));
    }

    struct HeldJob {
        std::function<void(std::function<void(platform::shell::Shell&)>)> post;
        std::function<void(platform::shell::Shell&)> body;
    };
    struct Jobs {
        std::atomic<int> posted { 0 };
        std::atomic<int> ran { 0 };
        std::mutex lock;
        bool hold { false };
        std::vector<HeldJob> held;
    };
    std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();

    // Starts a session on `path` of the service and waits until its page is ready.
    bool open(std::string const& path)
    {
        session = WebPanelSession(app());
        auto started = spawn_webpanel_open(app(), service.base_url() + path, service.base_url());
        EXPECT_TRUE(started) << started.error().full_text();
        // A sanitized web process on a loaded machine can take far longer than a page load
        // should; the waits end as soon as the page is there.
        if (!pump_until([&] { return !webpanel_creating().load(); }, std::chrono::seconds(60)))
            return false;
        return ask_page(web.shell(), "document.readyState === 'complete' && window.__events ? true : null", std::chrono::seconds(60))
            .has_value();
    }

    // Runs `thread_body` on a thread of its own while the main loop turns, until it ends.
    void run_beside_loop(std::function<void()> thread_body)
    {
        std::atomic<bool> done { false };
        std::thread runner([&] {
            thread_body();
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }, std::chrono::seconds(30)));
        runner.join();
    }

    std::vector<std::string> requested(FakeService const& peer) const
    {
        std::vector<std::string> out;
        for (auto const& request : peer.requests())
            out.push_back(request.target);
        return out;
    }

    testing::TempDir state;
    testing::WebShell web;
    FakeService service;
    FakeService other;
    testing::LogCapture log;
    std::shared_ptr<TimeSource> time = std::make_shared<testing::FastTimeSource>(50);
    WebPanelSession session;
};

TEST_F(WebPanelTest, MadeOffScreenWithItsScriptsAndZoomThenClosedWithItsSession)
{
    ASSERT_TRUE(open("/desktop/"));
    auto const monitors = web.shell().monitors();
    ASSERT_FALSE(monitors.empty());
    auto const screen = monitors.front().geometry;
    auto* window = web.shell().window(vrpanel_label);
    ASSERT_TRUE(window);
    auto const frame = window->frame_geometry();
    EXPECT_EQ(frame.x, screen.x + screen.width + 64);
    EXPECT_EQ(frame.y, screen.y);
    EXPECT_EQ(window->geometry().width, 1440);
    EXPECT_EQ(window->geometry().height, 900);
    EXPECT_EQ(window->content_visible(), std::optional<bool>(true));
    EXPECT_EQ(ask_page(web.shell(), "window.innerWidth"), "920") << "the zoom lays the page out 920 CSS pixels wide";
    auto seen = requested(service);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/seen?vr=1&tool=object"), seen.end()) << ::testing::PrintToString(seen);
    EXPECT_EQ(log.count("[vr] webpanel: 見えない WebView を作りました（1440x900 物理画素・DPI の倍率 1.00・ズーム 1.565・画面の外）"), 1u);

    session = WebPanelSession();
    EXPECT_FALSE(webpanel_wanted().load());
    ASSERT_TRUE(pump_until([&] { return web.shell().window(vrpanel_label) == nullptr; }));
    EXPECT_TRUE(pump_until([&] { return log.count("[vr] webpanel: 見えない WebView を閉じました") == 1; }));
}

TEST_F(WebPanelTest, ClosingTheWindowHidesItAndItStaysUntilItsSessionEnds)
{
    ASSERT_TRUE(open("/desktop/"));
    auto& shell = web.shell();
    ASSERT_TRUE(pump_until([&] { return shell.window(vrpanel_label) && shell.window(vrpanel_label)->is_visible(); }));
    ASSERT_TRUE(testing::ask_window_to_close(shell.window(vrpanel_label)->native_window()));
    ASSERT_TRUE(pump_until([&] {
        auto* window = shell.window(vrpanel_label);
        return !window || !window->is_visible();
    }));
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(shell.window(vrpanel_label)) << "hidden, not destroyed";

    session = WebPanelSession();
    EXPECT_TRUE(pump_until([&] { return shell.window(vrpanel_label) == nullptr; }));
}

TEST_F(WebPanelTest, OnTheScreenOnlyWhenAskedForExactlyOne)
{
    testing::set_env("VELMARIN_VR_WEBPANEL_ONSCREEN", "1");
    ASSERT_TRUE(open("/desktop/"));
    auto const frame = web.shell().window(vrpanel_label)->frame_geometry();
    EXPECT_EQ(frame.x, 0);
    EXPECT_EQ(frame.y, 0);
}

TEST_F(WebPanelTest, ASessionEndedWhileTheWindowIsMadeLeavesNoWindow)
{
    session = WebPanelSession(app());
    ASSERT_TRUE(spawn_webpanel_open(app(), service.base_url() + "/desktop/", service.base_url()));
    // A second start while the first creator runs starts no other.
    ASSERT_TRUE(spawn_webpanel_open(app(), service.base_url() + "/desktop/", service.base_url()));
    // The session ends before the main loop could make the window.
    session = WebPanelSession();
    ASSERT_TRUE(pump_until([&] { return !webpanel_creating().load() && jobs->posted.load() >= 2; }));
    settle();
    EXPECT_EQ(web.shell().window(vrpanel_label), nullptr);
    EXPECT_EQ(log.count("見えない WebView を作りました"), 0u);
    EXPECT_EQ(log.count("見えない WebView を作れません"), 0u) << "one creator only: the second found the label free";
}

TEST_F(WebPanelTest, OnOffOnWhileTheWindowIsMadeLeavesItsOneWindow)
{
    // The first session's creator and close, and the second session's creator, reach the
    // main thread in every order the threads can give.
    struct Case {
        char const* name;
        // The first session's window is made before that session ends.
        bool made_first;
        // The order in which the jobs held after on, off, on are released.
        std::vector<std::size_t> order;
        // The second session starts on the main thread right after the first released job
        // (the creator that has just given its window up has not cleared its flag yet).
        bool second_right_after;
    } const cases[] = {
        { "being made; its creator, then the close", false, { 0, 1 }, false },
        { "being made; the close, then its creator", false, { 1, 0 }, false },
        { "made; the close, then the next creator", true, { 0, 1 }, false },
        { "made; the next creator, then the close", true, { 1, 0 }, false },
        { "given up as the next session starts", false, { 0 }, true },
    };
    std::string const page = service.base_url() + "/desktop/";
    auto start = [&] {
        session = WebPanelSession(app());
        auto started = spawn_webpanel_open(app(), page, service.base_url());
        EXPECT_TRUE(started) << started.error().full_text();
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(jobs->lock);
            jobs->hold = true;
        }
        start();
        ASSERT_TRUE(pump_until([&] { return held_count() == 1; }));
        if (c.made_first) {
            release(0);
            ASSERT_TRUE(pump_until([&] { return web.shell().window(vrpanel_label) && !webpanel_creating().load(); }));
        }
        session = WebPanelSession();
        ASSERT_TRUE(pump_until([&] { return held_count() == (c.made_first ? 1U : 2U); }));
        if (c.second_right_after) {
            release(c.order[0], start);
        } else {
            start();
            if (c.made_first) {
                ASSERT_TRUE(pump_until([&] { return held_count() == 2; }));
            }
            release(c.order[0]);
            settle();
            // The other one is then the only job held.
            release(0);
        }
        settle();
        release_all();
        ASSERT_TRUE(pump_until([&] { return web.shell().window(vrpanel_label) && !webpanel_creating().load(); }, std::chrono::seconds(30)))
            << "the second session is left without its window";
        settle();
        EXPECT_TRUE(web.shell().window(vrpanel_label));
        EXPECT_FALSE(webpanel_creating().load());
        EXPECT_TRUE(webpanel_wanted().load());
        EXPECT_EQ(log.count("見えない WebView を作れません"), 0U);

        session = WebPanelSession();
        ASSERT_TRUE(pump_until([&] { return web.shell().window(vrpanel_label) == nullptr; }));
        settle();
        log.take();
    }
}

TEST_F(WebPanelTest, ItsThreadsOutliveTheShellHarmlessly)
{
    // A shell of its own, gone while a creator waits for the main thread and the send
    // sheet's thread waits for the page.
    std::optional<testing::WebShell> own;
    own.emplace();
    auto held = shell_web_panel_app(own->shell(), time, {});
    ASSERT_TRUE(spawn_webpanel_open(held, service.base_url() + "/desktop/", service.base_url()));
    std::thread sheet([held] { webpanel_goto_send_sheet(held, "http://127.0.0.1:9"); });
    own.reset();
    // The jobs posted before the shell went are dropped as the loop turns.
    EXPECT_TRUE(pump_until([&] { return !webpanel_creating().load(); }, std::chrono::seconds(20)));
    sheet.join();
    webpanel_wanted().store(false);
    EXPECT_EQ(log.count("[vr] 送り先: パネルの Web の画面で送り先のシートを開けませんでした（20 秒待った）"), 1U);
}

TEST_F(WebPanelTest, ForeignOriginsAndNewWindowsAreRefused)
{
    ASSERT_TRUE(open("/desktop/"));
    auto where = ask_page(web.shell(),
        "window.__tried ? ((window.__looks = (window.__looks || 0) + 1) > 50 ? JSON.stringify([location.pathname, String(window.__opened)]) : null)"
        " : (window.__tried = true, document.getElementById('away').click(), document.getElementById('far').click(), null)");
    auto out = page_json(where);
    ASSERT_EQ(out.items().size(), 2u) << where.value_or("<none>");
    EXPECT_EQ(out.items()[0].text(), "/desktop/");
    EXPECT_EQ(out.items()[1].text(), "null") << "no window was opened";
    EXPECT_TRUE(requested(other).empty()) << ::testing::PrintToString(requested(other));
}

TEST_F(WebPanelTest, AClickReachesThePageAtItsCssPoint)
{
    ASSERT_TRUE(open("/desktop/"));
    click_webview(app(), vrpanel_label, 245.3, 100.0);
    auto events = page_json(ask_page(web.shell(), "window.__events.length >= 3 ? JSON.stringify(window.__events) : null"));
    ASSERT_EQ(events.items().size(), 3u);
    std::vector<std::string> types;
    for (auto const& event : events.items()) {
        types.push_back(event.find("type")->text());
        // The page's client coordinates are whole CSS pixels.
        EXPECT_EQ(event.find("x")->text(), "245");
        EXPECT_EQ(event.find("y")->text(), "100");
    }
    EXPECT_EQ(types, (std::vector<std::string> { "mousedown", "mouseup", "click" }));
    EXPECT_EQ(events.items()[0].find("buttons")->text(), "1") << "the left button is down";

    // The web engine drops wheel turns until the page's scrolling is set up after its
    // load; a turn is given again each half second until one arrives.
    auto wheel = devtools_mouse_event(3, 400, 300, false, 120);
    std::optional<std::string> turned;
    for (int turn = 0; turn < 20 && !turned; ++turn) {
        forward_pointer_to_webview(app(), vrpanel_label, wheel);
        turned = ask_page(web.shell(), "window.__events.length >= 4 ? JSON.stringify(window.__events[3]) : null", std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(turned) << "no wheel turn reached the page";
    auto const event = page_json(turned);
    EXPECT_EQ(event.find("type")->text(), "wheel");
    EXPECT_GT(std::stod(event.find("dy")->text()), 0) << "down the page";
}

TEST_F(WebPanelTest, ThePageHookGetsTheLaserAndNotANanPointer)
{
    ASSERT_TRUE(open("/desktop/"));
    double const nan = std::numeric_limits<double>::quiet_NaN();
    send_pointer_to_vrpanel(app(), VrPointerKind::Move, 245.26, 100.04, 1);
    send_pointer_to_vrpanel(app(), VrPointerKind::Down, nan, 10, 0);
    forward_pointer_to_webview(app(), vrpanel_label, devtools_mouse_event(1, nan, 10, false));
    // Calls run on the main thread in the order made: this one comes after the refused ones.
    send_pointer_to_vrpanel(app(), VrPointerKind::Up, 1, 2, 0);
    auto hook = ask_page(web.shell(), "window.__hook.length >= 2 ? JSON.stringify([window.__hook, window.__events.length]) : null");
    ASSERT_TRUE(hook);
    EXPECT_EQ(page_json(hook).items()[0].items().size(), 2u);
    JsonWriter out;
    out.value(page_json(hook));
    EXPECT_EQ(out.take(), R"([[["move",245.3,100,1],["up",1,2,0]],0])");
}

TEST_F(WebPanelTest, WithoutTheWindowPointerCallsDoNothing)
{
    send_pointer_to_vrpanel(app(), VrPointerKind::Move, 1, 2, 1);
    vrpanel_webview_message(app(), 1);
    click_webview(app(), vrpanel_label, 1, 2);
    settle();
    EXPECT_EQ(web.shell().window(vrpanel_label), nullptr);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(WebPanelTest, TheSendSheetFromWhereThePageStands)
{
    struct Case {
        std::string page;
        std::vector<std::string> lines;
        std::optional<std::string> moved_to;
    } const cases[] = {
        { "/desktop/",
            { "[vr] 送り先: パネルはツールの画面なので、画面が送り先のシートへ移るのを待ちます",
                "[vr] 送り先: ツールの画面が移らないので、パネルを送り先のシート（/?send=latest）へ移しました" },
            "/?send=latest" },
        { "/?send=latest", { "[vr] 送り先: パネルのページが送り先のシートを開きます（/）" }, std::nullopt },
        { "/home?a=1", { "[vr] 送り先: パネルのページ（/home）で送り先のシートを開きます" }, "/home?a=1&send=raise" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(open(c.page));
        auto const before = requested(service).size();
        log.take();
        run_beside_loop([&] { webpanel_goto_send_sheet(app(), service.base_url()); });
        if (c.moved_to) {
            ASSERT_TRUE(ask_page(web.shell(), "location.pathname + location.search === '" + *c.moved_to + "' && document.readyState === 'complete' ? true : null"));
        }
        auto lines = log.take();
        std::erase_if(lines, [](std::string const& line) { return !line.starts_with("[vr] 送り先"); });
        EXPECT_EQ(lines, c.lines);
        auto seen = requested(service);
        std::vector<std::string> pages(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
        std::erase_if(pages, [](std::string const& target) { return target.starts_with("/seen"); });
        EXPECT_EQ(pages, c.moved_to ? std::vector<std::string> { *c.moved_to } : std::vector<std::string> {});
        session = WebPanelSession();
        ASSERT_TRUE(pump_until([&] { return web.shell().window(vrpanel_label) == nullptr; }));
    }
}

TEST_F(WebPanelTest, TheSendSheetGivesUpWithoutAWindowAndWithoutAServer)
{
    run_beside_loop([&] { webpanel_goto_send_sheet(app(), service.base_url()); });
    run_beside_loop([&] { webpanel_goto_send_sheet(app(), "not a url"); });
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> { "[vr] 送り先: パネルの Web の画面を待っています（作っている・読み込み中）",
            "[vr] 送り先: パネルの Web の画面で送り先のシートを開けませんでした（20 秒待った）",
            "[vr] 送り先: 接続先のサーバーの URL が読めないので、パネルで送り先のシートを開けません" }));
    EXPECT_TRUE(requested(service).empty());
}

}
}
