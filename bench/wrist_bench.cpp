// SPDX-License-Identifier: MIT
// The wrist card's tick against the fake runtime library, with the palm turned to the eye
// and a "now" moment on the card (signed in, VRChat running, the slot armed, so that a
// capture can start from it): a tick whose card did not change (nothing drawn, uploaded or
// placed), and a tick that draws a new card picture and uploads it. Each tick is timed on
// its own; reported are the median and the 99th percentile in microseconds.
#include "app/engine/engine_state.h"
#include "app/vr/thread/vr_loop.h"
#include "app/vr/tick/wrist_update.h"
#include "app/vr/wrist/placement.h"
#include "fake_vr_connection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

struct WristBench {
    fakes::FakeOpenVr fake;
    std::shared_ptr<ManualTimeSource> clock { std::make_shared<ManualTimeSource>() };
    bench::FakeVrConnection opened;
    std::int64_t now { 0 };

    explicit WristBench(std::string const& name)
        : opened(bench::open_fake_vr_connection(fake, std::filesystem::temp_directory_path() / name, clock))
    {
        if (!opened.connection)
            return;
        // The left palm's badge 0.3 m below and in front of the eye, turned to it.
        float const a = std::sqrt(0.5F);
        Pose34 const item { { { 1, 0, 0, 0 }, { 0, a, a, 1.3F }, { 0, -a, a, -0.3F } } };
        auto const badge = wrist_item_transform(0, WristItemKind::Badge, false, std::nullopt, WristPlace::Palm);
        auto const hand = mat34_mul(item, mat34_invert_rigid(badge));
        std::array<float, 12> m {};
        for (std::size_t i = 0; i < 12; ++i)
            m[i] = hand[i / 4][i % 4];
        fake.set_device(1, true, m.data(), 1, 1);
        {
            auto engine_state = lock_state(*opened.engine);
            engine_state->settings.token = "t";
            engine_state->session.vrchat_running = true;
            // The in-front cue would hold the card back for its first second.
            engine_state->settings.vr_front_cue = false;
            CaptureSlot slot;
            slot.day = "2026-12-18";
            slot.slot = "now";
            engine_state->capture = CaptureMachine(CaptureArmed { slot });
        }
        opened.engine->vr->status_counter.fetch_add(1);
        auto& panel = connection().popup_model;
        panel.prompt = CaptureWindowPrompt { "いまだ", "撮ろう", 1, static_cast<std::uint64_t>(clock->monotonic_ms() - connection().opened_ms) };
        panel.prompted_slot = "2026-12-18/now";
        for (int i = 0; i < 60; ++i)
            tick();
    }
    VrConnection& connection() { return *opened.connection; }
    // A loop tick 11 ms after the last.
    void tick()
    {
        clock->advance(11);
        now = clock->monotonic_ms() - connection().opened_ms;
        (void)vr::vr_loop(connection(), *opened.engine, *opened.engine->vr);
    }
    // The wrist's own tick 11 ms later, on the loop's poses of the last tick.
    void wrist_tick()
    {
        now += 11;
        auto& c = connection();
        wrist_update(c, *opened.engine, *opened.engine->vr, c.status, false, now);
    }
};

void report(benchmark::State& state, std::vector<double>& us)
{
    std::ranges::sort(us);
    if (us.empty())
        return;
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

}

static void BM_WristTickUnchangedCard(benchmark::State& state)
{
    WristBench bench("velmarin-bench-wrist-same");
    if (!bench.opened.connection || bench.connection().wrist->kind != WristItemKind::Card) {
        state.SkipWithError("the card does not show");
        return;
    }
    auto const drawn = bench.connection().wrist_links.pictures_drawn;
    std::vector<double> us;
    us.reserve(100'000);
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        bench.wrist_tick();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (bench.connection().wrist_links.pictures_drawn != drawn)
        state.SkipWithError("a picture was drawn");
    report(state, us);
}
BENCHMARK(BM_WristTickUnchangedCard)->Iterations(50'000)->Unit(benchmark::kMicrosecond);

static void BM_WristTickNewCardDrawnAndUploaded(benchmark::State& state)
{
    WristBench bench("velmarin-bench-wrist-new");
    if (!bench.opened.connection || bench.connection().wrist->kind != WristItemKind::Card) {
        state.SkipWithError("the card does not show");
        return;
    }
    auto& wrist = *bench.connection().wrist;
    std::vector<double> us;
    us.reserve(1'000);
    for (auto _ : state) {
        // Nothing on screen and nothing cached: the tick draws the card and uploads it.
        state.PauseTiming();
        wrist.current_picture.reset();
        wrist.picture_cache = {};
        state.ResumeTiming();
        auto const start = std::chrono::steady_clock::now();
        bench.wrist_tick();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, us);
}
BENCHMARK(BM_WristTickNewCardDrawnAndUploaded)->Iterations(500)->Unit(benchmark::kMicrosecond);
