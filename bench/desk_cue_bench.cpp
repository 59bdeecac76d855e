// SPDX-License-Identifier: MIT
// The desktop cue's costs: one pass while the centre cue fades and the corner badge counts
// a recording (the thread runs such a pass every 33 ms), and the CPU the idle "desk-cue"
// thread takes (with nothing on screen it sleeps until a request or a wake-up). Both on a
// private X display.
#include "app/desk_cue/cue_desk.h"
#include "app/update/self_update.h"

#include "fakes/fake_x11_window.h"
#include "support/private_display.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <pthread.h>
#include <thread>

using namespace velmarin;

namespace {

double thread_cpu_seconds(pthread_t thread)
{
    clockid_t clock {};
    timespec spent {};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &spent) != 0)
        return 0;
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

void BM_DeskCuePassAnimating(benchmark::State& state)
{
    testing::PrivateDisplay display;
    if (display.name().empty()) {
        state.SkipWithError("no X display");
        return;
    }
    fakes::FakeX11Window vrchat(fakes::FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 1280, 720 });
    vrchat.focus();
    auto desktop = platform::open_cue_desktop();
    auto windows = platform::open_window_system();
    if (!desktop || !windows) {
        state.SkipWithError("no cue desktop");
        return;
    }
    auto found = desk_cue_windows(**windows);
    found.bird_card = {};
    DeskCue cue(**desktop, std::move(found));
    DeskCueView view;
    view.vrchat_running = true;
    view.language = Lang::En;
    std::uint64_t now = 0;
    // The centre cue fades in and out while the corner badge shows the count digit.
    std::vector<DeskCueRequest> const start { DeskCueText { "Capture now" }, VrCue { 0, 3 } };
    cue.pass(view, start, now);
    for (auto _ : state) {
        now += 33;
        // Each text draws its picture once; the passes between texts only fade it.
        if (now % 1400 < 33) {
            state.PauseTiming();
            cue.pass(view, start, now);
            state.ResumeTiming();
            continue;
        }
        cue.pass(view, {}, now);
    }
}
BENCHMARK(BM_DeskCuePassAnimating)->Unit(benchmark::kMillisecond);

// The share of a core (in percent) that `body` takes on a thread of its own over ten
// seconds, measured after its first second (past its start).
double idle_core_percent(std::function<void(std::stop_token)> const& body)
{
    std::jthread thread(body);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double const before = thread_cpu_seconds(thread.native_handle());
    auto const start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double const spent = thread_cpu_seconds(thread.native_handle()) - before;
    double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return spent / wall * 100.0;
}

void BM_DeskCueIdleThreadCpu(benchmark::State& state)
{
    testing::PrivateDisplay display;
    if (display.name().empty()) {
        state.SkipWithError("no X display");
        return;
    }
    Engine::Parts parts;
    parts.paths = EnginePaths::in("/nonexistent/velmarin-bench");
    parts.self_update = std::make_shared<SelfUpdate>();
    auto engine = std::make_shared<Engine>(std::move(parts), EngineState(default_settings()));
    for (auto _ : state) {
        auto [sender, receiver] = make_channel<DeskCueRequest>();
        auto held = std::make_shared<ChannelReceiver<DeskCueRequest>>(std::move(receiver));
        state.counters["core_percent"] = idle_core_percent([&](std::stop_token stop) { desk_cue_loop(std::move(*held), engine, stop); });
    }
}
BENCHMARK(BM_DeskCueIdleThreadCpu)->Iterations(1)->Unit(benchmark::kSecond);

// A yardstick for the idle figure: a thread that only waits on a channel with a 250 ms
// limit (what waking four times a second costs this machine).
void BM_BareChannelWaitCpu(benchmark::State& state)
{
    for (auto _ : state) {
        auto [sender, receiver] = make_channel<int>();
        state.counters["core_percent"] = idle_core_percent([&](std::stop_token stop) {
            while (!stop.stop_requested())
                (void)receiver.receive_for(std::chrono::milliseconds(250));
        });
    }
}
BENCHMARK(BM_BareChannelWaitCpu)->Iterations(1)->Unit(benchmark::kSecond);

}
