// SPDX-License-Identifier: MIT
// The tool-window board mirroring a real WebKit "main" window: the laser of the fake
// runtime's right controller presses the board's picture and the page of the fake service
// records the click at the CSS point under the laser; a drag turns the wheel, not a click.
#include "app/vr/window_board/tool_window_board.h"

#include "app/vr/vr_loop_fixture.h"
#include "core/json_strict.h"
#include "fakes/fake_service_pages.h"
#include "support/log_capture.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmarin {
namespace tool_window_board_web_tests {

using testing::html_page;
using testing::pump_until;

// A page that lays out a button at (100, 50) to (300, 150) and records the pointer's events.
constexpr char const* recording_page
    = "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:3000px}"
      "#b{position:absolute;left:100px;top:50px;width:200px;height:100px}</style></head><body><button id='b'>b</button><script>"
      "window.__events = [];"
      "['mousemove', 'mousedown', 'mouseup', 'click', 'wheel'].forEach(function (type) { addEventListener(type, function (e) {"
      " window.__events.push(type + ' ' + e.clientX + ',' + e.clientY + ' ' + (e.target.id || '-') + (type === 'wheel' ? ' ' + "
      "Math.sign(e.deltaY) : '')); }, { passive: true }); });"
      "</script></body></html>";

class BoardWebTest : public ::testing::Test, public testing::VrLoopFixture {
protected:
    void SetUp() override
    {
        if (!web.ready())
            GTEST_SKIP() << web.why_not();
        service.on("GET", "/", html_page(recording_page));
        platform::shell::WindowSpec description;
        description.label = "main";
        description.title = "Velmarin";
        description.url = service.base_url() + "/";
        description.geometry = { 0, 0, 640, 400 };
        description.centered = false;
        ASSERT_TRUE(web.shell().create_window(std::move(description)));
        ASSERT_TRUE(events().has_value()) << "the page did not load";

        adjust_system = [](vr::VrSessionSystem& system) {
            system.spatial = false;
            system.capture_supported = [] { return true; };
            system.create_gpu = [](std::optional<std::int32_t> adapter) -> vr::VrGpuResult { return openvr::create_vr_gpu(adapter); };
        };
        open();
        ASSERT_TRUE(c().gpu && c().board);
        // The engine's shell names the real one; only the right controller has a laser.
        engine_fixture.shell->set_web_shell(&web.shell());
        fake.set_device(1, false, nullptr, 1, 1);
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        vr::show_window_board(c(), engine(), vr::mat34_from(loop().head), std::nullopt, now(), "ダッシュボード");
        ASSERT_TRUE(c().board->shown);
        ASSERT_TRUE(pump_until([&] {
            tick_after(vr::board_poll_ms);
            return c().board->visible;
        }));
        ASSERT_EQ(c().board->width_px, 640U);
        ASSERT_EQ(c().board->height_px, 400U);
    }

    void TearDown() override
    {
        if (connection)
            vr::hide_window_board(c(), "［閉じる］");
    }

    // The page's recorded events, once it has its recorder.
    std::optional<std::vector<std::string>> events()
    {
        std::optional<std::string> answer;
        bool waiting = false;
        pump_until([&] {
            if (answer)
                return true;
            auto* window = web.shell().window("main");
            if (window && !waiting) {
                waiting = true;
                window->evaluate_script("window.__events ? JSON.stringify(window.__events) : null", [&](Result<std::string> value) {
                    waiting = false;
                    if (value && *value != "null")
                        answer = *value;
                });
            }
            return false;
        });
        if (!answer)
            return std::nullopt;
        std::vector<std::string> out;
        auto const list = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
        for (auto const& item : list.items())
            out.push_back(item.text());
        return out;
    }

    std::size_t count(std::vector<std::string> const& list, std::string const& event)
    {
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), event));
    }

    // The runtime reports the board's picture pixel (x, y) under the right controller's ray.
    void aim(float x, float y)
    {
        fake.set_overlay_hit(key_of(c().board->overlay), true, x / 640.0F, 0.5F + (200.0F - y) / 640.0F, 1.0F);
    }
    void trigger(float value) { analog("trigger_right_value", value); }

    testing::WebShell web;
    testing::FakeService service;
    testing::LogCapture log;
};

TEST_F(BoardWebTest, ALaserPressOnTheBoardClicksTheButtonUnderItAndADragTurnsTheWheel)
{
    // Pointing, the trigger let go: the page's pointer moves there.
    trigger(0.0F);
    aim(150, 80);
    tick_after(11);
    EXPECT_EQ(c().board->hover_point, std::optional(PagePoint { 150, 80 }));
    trigger(1.0F);
    tick_after(11);
    trigger(0.0F);
    tick_after(11);
    std::vector<std::string> seen;
    ASSERT_TRUE(pump_until([&] {
        seen = events().value_or(std::vector<std::string> {});
        return count(seen, "click 150,80 b") == 1;
    })) << ::testing::PrintToString(seen);
    EXPECT_EQ(count(seen, "mousedown 150,80 b"), 1U);
    EXPECT_EQ(count(seen, "mouseup 150,80 b"), 1U);
    EXPECT_GE(count(seen, "mousemove 150,80 b"), 1U);

    // A press dragged 50 picture pixels up turns the wheel down and clicks nothing. The web
    // engine takes wheel turns once the page's scrolling is set up: drags are repeated until
    // one arrives.
    ASSERT_TRUE(pump_until(
        [&] {
            aim(400, 300);
            tick_after(11);
            trigger(1.0F);
            tick_after(11);
            aim(400, 250);
            tick_after(11);
            trigger(0.0F);
            tick_after(11);
            seen = events().value_or(std::vector<std::string> {});
            return count(seen, "wheel 400,250 - 1") >= 1;
        },
        std::chrono::seconds(20)))
        << ::testing::PrintToString(seen);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](std::string const& e) { return e.starts_with("click"); }), 1);
    EXPECT_EQ(c().board->last_page_point, (PagePoint { 400, 250 }));
}

}
}
