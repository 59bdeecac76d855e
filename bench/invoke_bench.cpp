// SPDX-License-Identifier: MIT
// One page call through the shell in a real WebKit web view: the page's invoke, the
// native message, the access check, the dispatcher and the reply back to the page's
// promise. The page times batches of sequential calls; each iteration is one batch.
#include "app/commands/dispatcher.h"
#include "app/context/app_context.h"
#include "app/engine/engine.h"
#include "platform/shell/shell.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <optional>

using namespace velmarin;

namespace {

constexpr int calls_per_batch = 200;

constexpr char const* bench_script = R"JS(
window.__bench = async function (command, count) {
  window.__result = null;
  var invoke = window.__VELMARIN__.invoke, times = [];
  var start = performance.now();
  for (var i = 0; i < count; i++) {
    var t = performance.now();
    await invoke(command);
    times.push(performance.now() - t);
  }
  var total = performance.now() - start;
  times.sort(function (a, b) { return a - b; });
  window.__result = { total_ms: total, median_ms: times[count >> 1] };
};
)JS";

// Pumps the main context until `probe` gives a value other than null, or 20 s pass.
std::optional<std::string> pump_until(platform::shell::WebWindow& window, std::string const& probe)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<std::string> answer;
    bool waiting = false;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        if (!waiting) {
            waiting = true;
            window.evaluate_script(probe, [&](Result<std::string> value) {
                waiting = false;
                if (value && *value != "null")
                    answer = *value;
            });
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    return answer;
}

struct Bench {
    TaskPool tasks { TaskPoolLimits { .min_workers = 2, .max_workers = 8 } };
    CommandDispatcher dispatcher { tasks };
    std::unique_ptr<platform::shell::Shell> shell;
    platform::shell::WebWindow* window { nullptr };
    std::string why;

    Bench()
    {
        auto context = generated_context();
        if (!context) {
            why = context.error().full_text();
            return;
        }
        Engine::Parts parts;
        parts.paths = EnginePaths::in("/nonexistent/velmarin-bench");
        dispatcher.manage_engine(std::make_shared<Engine>(std::move(parts), EngineState(default_settings())));
        platform::shell::ShellConfig config;
        config.acl = context->acl;
        config.access = context->local_access;
        auto csp = context->content_security_policy;
        config.local_files = [csp](std::string_view path) -> std::optional<platform::shell::LocalFile> {
            if (path == "/bench.html")
                return platform::shell::LocalFile { "text/html", "<!doctype html><script src=\"bench.js\"></script>", csp };
            if (path == "/bench.js")
                return platform::shell::LocalFile { "text/javascript", bench_script, csp };
            return std::nullopt;
        };
        config.on_command = [this](platform::shell::PageCall call) { return dispatcher.dispatch(std::move(call)); };
        auto made = platform::shell::make_shell(std::move(config));
        if (!made) {
            why = made.error().full_text();
            return;
        }
        shell = std::move(*made);
        platform::shell::WindowSpec description;
        description.label = "main";
        description.title = "bench";
        description.url = shell->local_url("/bench.html");
        window = MUST(shell->create_window(std::move(description)));
        if (!pump_until(*window, "typeof window.__bench === 'function' ? true : null"))
            why = "the bench page did not load";
    }
};

void run_invoke(benchmark::State& state, char const* command)
{
    ::setenv("NO_AT_BRIDGE", "1", 1);
    Bench bench;
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    double median_sum = 0;
    for (auto _ : state) {
        bench.window->evaluate_script(std::string("window.__bench('") + command + "', " + std::to_string(calls_per_batch) + ")");
        auto result = pump_until(*bench.window, "window.__result ? JSON.stringify(window.__result) : null");
        if (!result) {
            state.SkipWithError("the page did not answer");
            return;
        }
        // {"total_ms":…,"median_ms":…} as a JSON string.
        auto inner = MUST(parse_json_strict(*result));
        auto numbers = MUST(parse_json_strict(inner.text()));
        double total_ms = std::stod(numbers.find("total_ms")->text());
        median_sum += std::stod(numbers.find("median_ms")->text());
        state.SetIterationTime(total_ms / 1000.0 / calls_per_batch);
        bench.window->evaluate_script("window.__result = null");
    }
    state.counters["page_median_us"] = 1000.0 * median_sum / static_cast<double>(state.iterations());
}

}

static void BM_InvokeAppVersion(benchmark::State& state) { run_invoke(state, "app_version"); }
BENCHMARK(BM_InvokeAppVersion)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

static void BM_InvokeGetStatus(benchmark::State& state) { run_invoke(state, "get_status"); }
BENCHMARK(BM_InvokeGetStatus)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
