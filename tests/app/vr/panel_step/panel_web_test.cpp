// SPDX-License-Identifier: MIT
// The spatial panel as the web panel, in the VR loop against the fake runtime with a real
// graphics device and a real WebKit window "vrpanel" on the fake service's page: shown, the
// panel mirrors the page's picture; a laser press on the panel reaches the page at its CSS
// point; the send sheet moves the page; the dashboard's button ends the session and its
// window.
#include "app/vr/panel_step/panel_requests.h"

#include "app/engine/engine_state.h"
#include "app/vr/vr_loop_fixture.h"
#include "app/vr/web_panel/web_panel.h"
#include "core/json_strict.h"
#include "fakes/fake_service_pages.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/web_panel_state.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace velmarin {
namespace panel_web_tests {

using testing::html_page;
using testing::pump_until;

// A page in one colour with a button at (100, 50) to (300, 150) CSS pixels; it records the
// mouse's events and the calls of its pointer hook.
constexpr char const* recording_page
    = "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;background:rgb(20,120,220)}"
      "#b{position:absolute;left:100px;top:50px;width:200px;height:100px}</style></head><body><button id='b'>b</button><script>"
      "window.__events = [];"
      "window.__velmarinVrPointer = function (kind, x, y, hand) { window.__events.push('hook ' + kind + ' ' + x + ',' + y + ' ' + hand); };"
      "['mousedown', 'mouseup', 'click'].forEach(function (type) { addEventListener(type, function (e) {"
      " window.__events.push(type + ' ' + e.clientX + ',' + e.clientY + ' ' + (e.target.id || '-')); }); });"
      "</script></body></html>";

class PanelWebTest : public ::testing::Test, public testing::VrLoopFixture {
protected:
    void SetUp() override
    {
        if (!web.ready())
            GTEST_SKIP() << web.why_not();
        testing::forget_web_panel();
        // The hidden view keeps its browser data in the local data folder.
        testing::set_env("XDG_STATE_HOME", (state / "state").c_str());
        service.on("GET", "/desktop/", html_page(recording_page));
        service.on("GET", "/", html_page(recording_page));

        adjust_system = [](vr::VrSessionSystem& system) {
            system.capture_supported = [] { return true; };
            system.create_gpu = [](std::optional<std::int32_t> adapter) -> vr::VrGpuResult { return openvr::create_vr_gpu(adapter); };
        };
        open();
        ASSERT_TRUE(c().gpu) << "no OpenGL device";
        ASSERT_TRUE(c().panel);
        ASSERT_TRUE(c().panel->web_panel_enabled) << "the web panel is the default";
        // The panel's own drawing is not looked at here.
        c().panel_drawing.make = [] { return std::optional<vr::SpatialDrawer> {}; };
        engine_fixture.shell->set_web_shell(&web.shell());
        lock_state(engine())->settings.server_url = service.base_url();
        // Only the right controller has a laser.
        fake.set_device(1, false, nullptr, 1, 1);
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
    }

    void TearDown() override
    {
        // The session ends with the connection, and its window with it.
        connection.reset();
        if (web.ready()) {
            EXPECT_TRUE(pump_until([&] { return web.shell().window(vrpanel_label) == nullptr && !webpanel_creating().load(); }));
        }
    }

    vr::SpatialPanel& panel() { return *c().panel; }

    /// Shows the panel by the dashboard's button and ticks until the web panel's picture
    /// has placed it.
    ::testing::AssertionResult show_web_panel()
    {
        panel().dashboard_toggle_request = true;
        // A web process started under the sanitizers on a loaded machine takes its time.
        if (!pump_until(
                [&] {
                    (void)tick_after(11);
                    return panel().placed;
                },
                std::chrono::seconds(60)))
            return ::testing::AssertionFailure() << "not placed: " << ::testing::PrintToString(log.lines());
        return ::testing::AssertionSuccess();
    }

    /// Ticks until the page has loaded and its picture is what the headset gets on the
    /// panel, whole.
    ::testing::AssertionResult page_on_panel() { return picture_on_panel(20, 120, 220, 8); }
    /// Ticks until the headset gets the panel's picture, whole, with the colour (r, g, b)
    /// (within `within`) far from the page's top left, where its background shows.
    ::testing::AssertionResult picture_on_panel(int r, int g, int b, int within)
    {
        std::string seen = "nothing";
        bool const loaded = pump_until(
            [&] {
                (void)tick_after(11);
                auto const snapshot = web.shell().window_snapshot(vrpanel_label);
                auto const shown = fake.shown(std::string(vr::panel_key));
                if (!snapshot || !snapshot->url || shown.kind != fakes::FakeOpenVr::Shown::Kind::Texture || shown.width != 1440
                    || shown.height != 900 || shown.pixels.size() != std::size_t { 1440 } * 900 * 4)
                    return false;
                // A pixel of the page's background, far from the button.
                auto const* pixel = &shown.pixels[(std::size_t { 700 } * 1440 + 1200) * 4];
                seen = fmt::format("({}, {}, {}) at {}", pixel[0], pixel[1], pixel[2], *snapshot->url);
                return std::abs(pixel[0] - r) <= within && std::abs(pixel[1] - g) <= within && std::abs(pixel[2] - b) <= within;
            },
            std::chrono::seconds(60));
        if (!loaded)
            return ::testing::AssertionFailure() << "the page's colour did not reach the panel: " << seen;
        return ::testing::AssertionSuccess();
    }

    /// The page's recorded events once `wanted` is among them, ticking the loop meanwhile.
    std::vector<std::string> events_until(std::string const& wanted)
    {
        // An answer may come after the wait ended: it finds its own record.
        struct Probe {
            std::vector<std::string> seen;
            bool asking { false };
        };
        auto probe = std::make_shared<Probe>();
        pump_until(
            [&] {
                (void)tick_after(11);
                auto* window = web.shell().window(vrpanel_label);
                if (window && !probe->asking) {
                    probe->asking = true;
                    window->evaluate_script("JSON.stringify(window.__events || [])", [probe](Result<std::string> value) {
                        probe->asking = false;
                        if (!value)
                            return;
                        auto parsed = parse_json_strict(*value);
                        if (!parsed || parsed->kind() != JsonKind::String)
                            return;
                        auto list = parse_json_strict(parsed->text());
                        if (!list)
                            return;
                        probe->seen.clear();
                        for (auto const& item : list->items())
                            probe->seen.push_back(item.text());
                    });
                }
                return std::ranges::find(probe->seen, wanted) != probe->seen.end();
            },
            std::chrono::seconds(20));
        return probe->seen;
    }

    /// The runtime reports the panel picture's pixel (x, y) under the right controller's ray.
    void aim(float x, float y)
    {
        fake.set_overlay_hit(std::string(vr::panel_key), true, x / 1440.0F, 0.5F + (450.0F - y) / 1440.0F, 1.0F);
    }
    void trigger(float value) { analog("trigger_right_value", value); }

    testing::TempDir state;
    testing::WebShell web;
    testing::FakeService service;
    testing::LogCapture log;
};

TEST_F(PanelWebTest, TheShownPanelMirrorsThePageAndALaserPressClicksItAtTheCssPoint)
{
    ASSERT_TRUE(show_web_panel());
    EXPECT_EQ(log.count("[vr] webpanel: 中身を試作（見えない WebView の Web の画面）にします"), 1U);
    EXPECT_EQ(log.count("[vr] webpanel: 見えない WebView を作りました（1440x900 物理画素"), 1U);
    EXPECT_EQ(log.count("[vr] webpanel: 写し始めました"), 1U);
    EXPECT_EQ(log.count("[vr] webpanel: 最初のコマ（1440x900・"), 1U);
    EXPECT_EQ(log.count("[vr] パネルを出しました（追従 fixed"), 1U);
    ASSERT_TRUE(page_on_panel());
    // The service's desktop page, started for VR.
    auto const snapshot = web.shell().window_snapshot(vrpanel_label);
    ASSERT_TRUE(snapshot && snapshot->url);
    EXPECT_TRUE(snapshot->url->starts_with(service.base_url() + "/desktop/?v=")) << *snapshot->url;
    EXPECT_TRUE(snapshot->url->ends_with("&start=1&vr=1")) << *snapshot->url;

    // A laser press on the picture's (320, 160): the page's (204.44, 102.22), on its button.
    trigger(0.0F);
    aim(320, 160);
    (void)tick_after(400);
    trigger(1.0F);
    (void)tick_after(11);
    trigger(0.0F);
    (void)tick_after(11);
    auto const seen = events_until("click 204,102 b");
    EXPECT_EQ(std::ranges::count(seen, "click 204,102 b"), 1) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::ranges::count(seen, "mousedown 204,102 b"), 1) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::ranges::count(seen, "hook down 204.4,102.2 1"), 1) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::ranges::count(seen, "hook up 204.4,102.2 1"), 1) << ::testing::PrintToString(seen);
}

TEST_F(PanelWebTest, TheSendSheetMovesThePageAndTheDashboardButtonEndsTheSession)
{
    ASSERT_TRUE(show_web_panel());
    ASSERT_TRUE(page_on_panel());

    // The page stays on the desktop page: after 20 s on the clock the sheet's thread moves it.
    shared().main.lock()->spatial_send_requested = true;
    (void)tick_after(11);
    EXPECT_EQ(log.count("[vr] 送り先: パネルの Web の画面で送り先のシートを開きます（出している・Web の画面あり）"), 1U);
    constexpr char const* moved = "[vr] 送り先: ツールの画面が移らないので、パネルを送り先のシート（/?send=latest）へ移しました";
    ASSERT_TRUE(pump_until(
        [&] {
            (void)tick_after(250);
            return log.count(moved) == 1;
        },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("[vr] 送り先: パネルはツールの画面なので、画面が送り先のシートへ移るのを待ちます"), 1U);
    EXPECT_TRUE(pump_until([&] {
        auto const requested = service.requests();
        return std::ranges::any_of(requested, [](auto const& request) { return request.target == "/?send=latest"; });
    }));

    // Hidden, the session stays and the page hears it is not seen.
    panel().dashboard_toggle_request = true;
    (void)tick_after(11);
    ASSERT_FALSE(panel().shown);
    ASSERT_TRUE(c().web_session);
    EXPECT_TRUE(pump_until([&] {
        auto* window = web.shell().window(vrpanel_label);
        return window && window->content_visible() == std::optional<bool>(false);
    }));

    // The dashboard's button goes back to the drawn panel: the window goes.
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    (void)tick_after(11);
    EXPECT_FALSE(c().web_session);
    EXPECT_EQ(log.count("[vr] webpanel: 中身をいつもの描いた中身に戻しました"), 1U);
    EXPECT_TRUE(pump_until([&] { return web.shell().window(vrpanel_label) == nullptr; }));
    EXPECT_TRUE(pump_until([&] { return log.count("[vr] webpanel: 見えない WebView を閉じました") == 1; }));
}

// A server address the device token may not travel to (one a settings file holds while a
// token is held: it names 0.0.0.0 through a backslash, its part after "@" is a loopback
// address) opens no page in the web panel.
TEST_F(PanelWebTest, AServerAddressTheTokenMayNotTravelToOpensNoPage)
{
    lock_state(engine())->settings.server_url = "http://0.0.0.0:" + std::to_string(service.port()) + "\\@127.0.0.1/";
    panel().dashboard_toggle_request = true;
    EXPECT_TRUE(pump_until([&] {
        (void)tick_after(11);
        return log.count("[vr] webpanel: URL を作れません（") == 1;
    })) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(web.shell().window(vrpanel_label), nullptr);
    EXPECT_TRUE(std::ranges::none_of(service.requests(), [](auto const& request) { return request.path == "/desktop/"; }));
}

TEST_F(PanelWebTest, OffAndOnAgainBeforeTheCloseRunsKeepsAWindowForTheNewSession)
{
    ASSERT_TRUE(show_web_panel());
    ASSERT_TRUE(page_on_panel());
    // The dashboard's button twice, in ticks of the VR thread before the main thread ran
    // the close of the first session.
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    (void)tick_after(11);
    ASSERT_FALSE(c().web_session);
    c().popup_calls.raise_panel_request(c(), vr::PanelAsk::ToggleWebPanel);
    (void)tick_after(11);
    ASSERT_TRUE(c().web_session);
    // The second session's mirror gets its first picture of the window.
    ASSERT_TRUE(pump_until(
        [&] {
            (void)tick_after(11);
            return log.count("[vr] webpanel: 最初のコマ（1440x900・") == 2;
        },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(pump_until([&] { return !webpanel_creating().load(); }));
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(web.shell().window(vrpanel_label)) << "the close of the first session left the window of the second";
    EXPECT_EQ(log.count("[vr] webpanel: 見えない WebView を閉じました"), 0U);
    EXPECT_EQ(log.count("見えない WebView を作れません"), 0U);
}

TEST_F(PanelWebTest, WithoutItsServerThePanelShowsTheOfflinePageUntilTheServerAnswers)
{
    int const port = testing::closed_local_port();
    lock_state(engine())->settings.server_url = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(show_web_panel());
    // The offline page's background, not the web view's white error page.
    ASSERT_TRUE(picture_on_panel(250, 245, 236, 3)) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("[vr] webpanel: サーバーの画面を開けないので、同梱の画面（offline.html）にします: "), 1U) << ::testing::PrintToString(log.lines());
    auto const offline = web.shell().local_url("/offline.html?lang=") + std::string(lang_tag(current_lang()));
    EXPECT_EQ(web.shell().window_snapshot(vrpanel_label)->url, offline);
    // The page has no commands in the panel: it shows no retry and no server field.
    auto* window = web.shell().window(vrpanel_label);
    ASSERT_TRUE(window);
    auto controls = std::make_shared<std::optional<std::string>>();
    window->evaluate_script("[document.getElementById('retry').getClientRects().length, document.getElementById('server').getClientRects().length,"
                            " document.getElementById('error').textContent].join('|')",
        [controls](Result<std::string> value) { *controls = value ? *value : "error"; });
    ASSERT_TRUE(pump_until([&] { return controls->has_value(); }));
    EXPECT_EQ(**controls, "\"0|0|\"");
    // Nor can a script of it change the server: the local pages' commands are the main
    // window's only.
    window->evaluate_script("window.__VELMARIN__.invoke('set_server_url', { url: 'http://127.0.0.1:1' })"
                            ".then(function () { window.__answer = 'taken'; }, function (e) { window.__answer = String(e); }); 1");
    // An answer may come after the wait ended: it finds its own record.
    auto answer = std::make_shared<std::optional<std::string>>();
    auto asking = std::make_shared<bool>(false);
    ASSERT_TRUE(pump_until([&] {
        if (!*asking) {
            *asking = true;
            window->evaluate_script("window.__answer || null", [answer, asking](Result<std::string> value) {
                *asking = false;
                if (value && *value != "null")
                    *answer = *value;
            });
        }
        return answer->has_value();
    }));
    EXPECT_EQ(**answer, "\"Command set_server_url not allowed by ACL\"");
    EXPECT_EQ(lock_state(engine())->settings.server_url, "http://127.0.0.1:" + std::to_string(port));

    // 15 s on, the server is asked and does not answer: the panel stays and asks again.
    (void)tick_after(15'000);
    EXPECT_EQ(engine_fixture.tasks->run_named("vrpanel-server-probe"), 1U);
    EXPECT_EQ(engine().timer.pending_names(), std::vector<std::string> { "vrpanel-server-probe" });
    EXPECT_EQ(web.shell().window_snapshot(vrpanel_label)->url, offline);

    // The service comes back on its address: at the next ask the panel shows its page.
    testing::FakeService back("127.0.0.1", port);
    back.on("GET", "/desktop/", html_page(recording_page));
    (void)tick_after(15'000);
    EXPECT_EQ(engine_fixture.tasks->run_named("vrpanel-server-probe"), 1U);
    ASSERT_TRUE(page_on_panel()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("[vr] webpanel: サーバーが答えたので、サーバーの画面に戻します"), 1U);
    EXPECT_TRUE(web.shell().window_snapshot(vrpanel_label)->url->starts_with(back.base_url() + "/desktop/?v="));
    EXPECT_TRUE(engine().timer.pending_names().empty());
}

}
}
