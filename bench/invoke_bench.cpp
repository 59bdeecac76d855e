// SPDX-License-Identifier: MIT
// One page call through the shell in a real WebKit web view: the page's invoke, the
// native message, the access check, the dispatcher and the reply back to the page's
// promise. The page times batches of sequential calls; each iteration is one batch. The
// last clip's largest file (12 MiB) is fetched the same way, as the page gets it.
#include "app/commands/dispatcher.h"
#include "app/context/app_context.h"
#include "app/engine/engine.h"
#include "app/update/self_update.h"
#include "platform/shell/shell.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace velmarin;

namespace {

// `run_batches` divides a batch's total time by this number, so the reported figure is the time of
// one call.
constexpr int calls_per_batch = 200;

// Each call is awaited before the next starts, so the total is a sum of round trips. `__result`
// stays null until the batch is done, which is how the polling side tells a running batch from a
// finished one; a rejected call leaves it null too. `count >> 1` picks the middle of the sorted
// times: index 100 of 200, index 0 of a single call.
constexpr char const* bench_script = R"JS(
window.__bench = async function (command, count, args) {
  window.__result = null;
  var invoke = window.__VELMARIN__.invoke, times = [];
  var start = performance.now();
  for (var i = 0; i < count; i++) {
    var t = performance.now();
    await invoke(command, args);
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
    // True while an evaluation is under way, so the loop keeps at most one probe in flight and
    // asks again only after its callback ran.
    bool waiting = false;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        if (!waiting) {
            waiting = true;
            window.evaluate_script(probe, [&](Result<std::string> value) {
                waiting = false;
                // A failed evaluation counts like null: the probe is simply repeated until the
                // deadline.
                if (value && *value != "null")
                    answer = *value;
            });
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    return answer;
}

// The order of the members matters, as they are destroyed from last to first: the shell, whose
// command handler uses the dispatcher, goes before the dispatcher, and the dispatcher before the
// task pool it refers to.
struct Bench {
    TaskPool tasks { TaskPoolLimits { .min_workers = 2, .max_workers = 8 } };
    CommandDispatcher dispatcher { tasks };
    std::unique_ptr<platform::shell::Shell> shell;
    platform::shell::WebWindow* window { nullptr };
    // Empty means the bench is ready. After a failure `window` can still be null, so this must be
    // looked at before the window is used.
    std::string why;

    std::shared_ptr<Engine> engine;

    explicit Bench(std::filesystem::path const& data_dir = "/nonexistent/velmarin-bench")
    {
        auto context = generated_context();
        if (!context) {
            why = context.error().full_text();
            return;
        }
        Engine::Parts parts;
        parts.paths = EnginePaths::in(data_dir);
        parts.self_update = std::make_shared<SelfUpdate>();
        engine = std::make_shared<Engine>(std::move(parts), EngineState(default_settings()));
        // The dispatcher gets the engine before the page is opened, so the first command already
        // finds it.
        dispatcher.manage_engine(engine);
        platform::shell::ShellConfig config;
        config.acl = context->acl;
        config.access = context->local_access;
        auto csp = context->content_security_policy;
        // The policy is captured by value because the handler is kept by the shell after this
        // constructor's `context` is gone.
        config.local_files = [csp](std::string_view path) -> std::optional<platform::shell::LocalFile> {
            if (path == "/bench.html")
                return platform::shell::LocalFile { "text/html", "<!doctype html><script src=\"bench.js\"></script>", csp };
            if (path == "/bench.js")
                return platform::shell::LocalFile { "text/javascript", bench_script, csp };
            return std::nullopt;
        };
        // The handler holds `this`, so a Bench must stay where it was built.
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
        // Waits for bench.js to define its function; a batch started earlier would call something
        // that does not exist yet.
        if (!pump_until(*window, "typeof window.__bench === 'function' ? true : null"))
            why = "the bench page did not load";
    }
};

// `args` is pasted into the script as JavaScript source, so "undefined" passes no arguments and an
// object literal passes an object. `command` is put between single quotes and must not contain
// one.
void run_batches(benchmark::State& state, Bench& bench, std::string const& command, int calls, std::string const& args = "undefined")
{
    if (!bench.why.empty()) {
        state.SkipWithError(bench.why.c_str());
        return;
    }
    double median_sum = 0;
    for (auto _ : state) {
        bench.window->evaluate_script("window.__bench('" + command + "', " + std::to_string(calls) + ", " + args + ")");
        auto result = pump_until(*bench.window, "window.__result ? JSON.stringify(window.__result) : null");
        if (!result) {
            state.SkipWithError("the page did not answer");
            return;
        }
        // {"total_ms":…,"median_ms":…} as a JSON string.
        auto inner = MUST(parse_json_strict(*result));
        // The first parse only undid the string quoting; this one reads the object inside.
        auto numbers = MUST(parse_json_strict(inner.text()));
        double total_ms = std::stod(numbers.find("total_ms")->text());
        median_sum += std::stod(numbers.find("median_ms")->text());
        // Manual time is in seconds for one call: a batch of 200 calls that took 30 ms gives
        // 0.00015 s, or 150 µs. The page's clock is used, so the wait for the poll after the batch
        // is not counted.
        state.SetIterationTime(total_ms / 1000.0 / calls);
        // Without this, a batch that failed to start would be answered with the numbers of the one
        // before.
        bench.window->evaluate_script("window.__result = null");
    }
    // The mean of the batch medians, from ms to µs: medians of 0.1 and 0.2 ms give 150.
    state.counters["page_median_us"] = 1000.0 * median_sum / static_cast<double>(state.iterations());
}

void run_invoke(benchmark::State& state, char const* command)
{
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Built after the environment is set, because GTK reads NO_AT_BRIDGE when it starts.
    Bench bench;
    run_batches(state, bench, command, calls_per_batch);
}

// A private folder for the clip files, removed at the end.
struct ClipFolder {
    // Stays empty when no folder could be made, and the destructor then removes nothing.
    std::filesystem::path path;
    ClipFolder()
    {
        // mkdtemp writes the final name over the X's, so it needs a string of its own to change.
        std::string name = (std::filesystem::temp_directory_path() / "velmarin-bench-XXXXXX").string();
        if (::mkdtemp(name.data()))
            path = name;
    }
    ~ClipFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

}

static void BM_InvokeAppVersion(benchmark::State& state) { run_invoke(state, "app_version"); }
// Ten batches of 200 calls, with the time taken from `SetIterationTime`.
BENCHMARK(BM_InvokeAppVersion)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

static void BM_InvokeGetStatus(benchmark::State& state) { run_invoke(state, "get_status"); }
BENCHMARK(BM_InvokeGetStatus)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

// The page asks for the last clip's screen video at the size limit, 12 MiB.
static void BM_InvokeGetLastClip12MiB(benchmark::State& state)
{
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Declared before the bench, so the files are removed only after the shell and engine are
    // gone.
    ClipFolder folder;
    auto last = folder.path / "clips" / "last";
    std::filesystem::create_directories(last);
    {
        // The inner scope closes the file, so all its bytes are written out before the bench
        // starts.
        std::ofstream clip(last / "last.mp4", std::ios::binary);
        std::string bytes(12u << 20, '\0');
        // A pattern that repeats after 251 bytes (0, 131, 11, ...), so the content is not one
        // repeated value.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 % 251);
        clip.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Bench bench(folder.path);
    if (bench.why.empty()) {
        // Tells the engine's state that a last clip exists. The lock ends with this statement,
        // before the page asks for the clip.
        lock_state(*bench.engine)->capture_flow.note_last_clip_kept(0, false, false, false, false);
        // Local pages are not granted the command; the bench page is, in its window.
        auto granted = bench.shell->add_capability({ "bench-last-clip", "", {}, true, { "main" }, {}, { "allow-get-last-clip" } });
        if (!granted)
            bench.why = granted.error().text();
    }
    // One call a batch, so total and median are the same fetch. It also runs after a failed setup,
    // to report the reason as a skip.
    run_batches(state, bench, "get_last_clip", 1, "{ part: 'screen' }");
}
BENCHMARK(BM_InvokeGetLastClip12MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
