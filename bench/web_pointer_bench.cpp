// SPDX-License-Identifier: MIT
// One laser click into the hidden web view's page in a real WebKit window: from the call
// that hands the click over (moved, pressed, released) to the page's own "click" event.
// The page stamps its event with its wall clock (performance.timeOrigin + now), the
// benchmark stamps the call with the same clock; each iteration is one click.
#include "app/context/app_context.h"
#include "app/vr/web_panel/web_panel.h"
#include "app/vr/web_panel/web_pointer.h"
#include "core/json_strict.h"
#include "platform/shell/shell.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <optional>

using namespace velmarin;

namespace {

constexpr char const* page_script = R"JS(
window.__clicks = [];
addEventListener('click', function () { window.__clicks.push(performance.timeOrigin + performance.now()); });
)JS";

// Pumps the main context until `probe` gives a value other than null, or 20 s pass.
std::optional<std::string> pump_until(platform::shell::WebWindow& window, std::string const& probe)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto answer = std::make_shared<std::optional<std::string>>();
    auto waiting = std::make_shared<bool>(false);
    while (!*answer && std::chrono::steady_clock::now() < deadline) {
        if (!*waiting) {
            *waiting = true;
            window.evaluate_script(probe, [answer, waiting](Result<std::string> value) {
                *waiting = false;
                if (value && *value != "null")
                    *answer = *value;
            });
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    return *answer;
}

struct Bench {
    std::unique_ptr<platform::shell::Shell> shell;
    platform::shell::WebWindow* window { nullptr };
    std::string why;

    Bench()
    {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        auto context = generated_context();
        if (!context) {
            why = context.error().full_text();
            return;
        }
        platform::shell::ShellConfig config;
        config.acl = context->acl;
        config.access = context->local_access;
        auto csp = context->content_security_policy;
        config.local_files = [csp](std::string_view path) -> std::optional<platform::shell::LocalFile> {
            if (path == "/panel.html")
                return platform::shell::LocalFile { "text/html", "<!doctype html><script src=\"panel.js\"></script><body>panel</body>", csp };
            if (path == "/panel.js")
                return platform::shell::LocalFile { "text/javascript", page_script, csp };
            return std::nullopt;
        };
        config.web_sandbox = false;
        auto made = platform::shell::make_shell(std::move(config));
        if (!made) {
            why = made.error().full_text();
            return;
        }
        shell = std::move(*made);
        platform::shell::WindowSpec description;
        description.label = std::string(vrpanel_label);
        description.title = "bench";
        description.url = shell->local_url("/panel.html");
        description.geometry = { 0, 0, vrpanel_width_px, vrpanel_height_px };
        description.background = true;
        window = MUST(shell->create_window(std::move(description)));
        window->set_zoom(webpanel_zoom(96.0).zoom);
        if (!pump_until(*window, "document.readyState === 'complete' && window.__clicks ? true : null"))
            why = "the panel page did not load";
    }
};

}

static void BM_LaserClickToPageEvent(benchmark::State& state)
{
    Bench bench;
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    auto app = shell_web_panel_app(*bench.shell, system_time_source(), {});
    double seen_sum_ms = 0;
    int clicks = 0;
    for (auto _ : state) {
        double const called_ms = static_cast<double>(g_get_real_time()) / 1000.0;
        auto const started = std::chrono::steady_clock::now();
        click_webview(app, vrpanel_label, 245.3, 100.0);
        auto stamp = pump_until(*bench.window, "window.__clicks.length > " + std::to_string(clicks) + " ? window.__clicks[" + std::to_string(clicks) + "] : null");
        if (!stamp) {
            state.SkipWithError("the click never reached the page");
            return;
        }
        seen_sum_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        ++clicks;
        double const page_ms = std::stod(*stamp);
        state.SetIterationTime(std::max(0.0, page_ms - called_ms) / 1000.0);
    }
    // Until the program has read the page's stamp back: the page event plus one script call.
    state.counters["read_back_ms"] = seen_sum_ms / clicks;
}
BENCHMARK(BM_LaserClickToPageEvent)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
