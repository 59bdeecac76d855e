// SPDX-License-Identifier: MIT
// The spatial panel's control tick with the panel placed before a head that keeps turning
// (the follow moving it every tick), and a long stretch of ticks to see whether the
// panel's own records grow.
#include "app/vr/spatial/panel_control.h"
#include "counted_new.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <numbers>

namespace {

using namespace velmarin;
using namespace velmarin::vr;

/// Every runtime call is skipped (an empty table): the tick's own work is timed.
class QuietHost final : public PanelHost {
public:
    openvr::FnTable const& overlays() override { return m_table; }
    openvr::FnTable const& system() override { return m_table; }
    ForeignOverlays& foreign() override { return m_foreign; }
    std::span<openvr::Handle const> other_overlays() override { return {}; }
    void forget_overlay_handle(openvr::Handle) override { }
    void pulse_haptic(std::uint8_t, float, float) override { }
    bool has_texture_cache() override { return true; }
    void mark_textures_stale(openvr::Handle) override { }
    std::optional<PanelDrawerHandle> spawn_drawer() override { return std::nullopt; }
    void update_grab_bar(SpatialPanel&, std::uint8_t) override { }
    void set_panel_slot(PanelFollow, PanelSlot) override { }
    void store_follow(PanelFollow) override { }
    void drop_status_view() override { }
    void count_panel_toggle() override { }
    std::string shortcut_label_ja(CaptureShortcut) override { return {}; }
    void log_shortcut_binding(CaptureShortcut, std::uint8_t) override { }
    void dispatch(SpatialPanel&, PanelRequests) override { }
    void run_panel_action(PanelAction) override { }
    void apply_panel_action(PanelAction) override { }
    std::uint64_t connection_ms() override { return 1; }

private:
    openvr::FnTable m_table {};
    ForeignOverlays m_foreign {};
};

Pose34 head_at(float yaw_deg)
{
    float const a = yaw_deg * std::numbers::pi_v<float> / 180.0F;
    return { { { std::cos(a), 0, std::sin(a), 0 }, { 0, 1, 0, 1.6F }, { -std::sin(a), 0, std::cos(a), 0 } } };
}

struct PlacedPanel {
    QuietHost host;
    SpatialPanel panel;
    PanelSlots slots {};
    PanelTick tick {};
    std::uint64_t now { 1'000 };

    PlacedPanel()
    {
        panel.shown = true;
        panel.placed = true;
        panel.overlays_shown = true;
        panel.drawer_started = true;
        panel.frame_handed_over = true;
        panel.follow = PanelFollow::Head;
        tick.follow_setting = PanelFollow::Head;
        tick.slots = &slots;
        tick.head = head_at(0);
        tick.now_ms = now;
        spatial_panel_update(host, panel, tick);
    }

    /// One tick at 90 a second with the head turned a little further.
    void step(std::uint64_t i)
    {
        now += 11;
        tick.now_ms = now;
        // The head swings 40 degrees each way: the follow starts, moves and settles again.
        tick.head = head_at(40.0F * std::sin(static_cast<float>(i) * 0.01F));
        spatial_panel_update(host, panel, tick);
    }
};

void BM_HeadFollowTick(benchmark::State& state)
{
    PlacedPanel placed;
    std::uint64_t i = 0;
    for (auto _ : state) {
        placed.step(i++);
        benchmark::DoNotOptimize(placed.panel.world_pose);
    }
}
BENCHMARK(BM_HeadFollowTick);

/// Ten simulated minutes at 90 ticks a second (54,000 ticks) per iteration, after a first
/// minute to settle: "heap_grown_bytes" is how much the heap in use grew over the ten
/// minutes, "news_per_tick" the C++ allocations a tick made on average.
void BM_TenMinutesOfTicks(benchmark::State& state)
{
    PlacedPanel placed;
    std::uint64_t i = 0;
    for (int n = 0; n < 5'400; ++n)
        placed.step(i++);
    auto const heap_before = mallinfo2().uordblks;
    auto const news_before = velmarin::bench::new_calls.load();
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        for (int n = 0; n < 54'000; ++n)
            placed.step(i++);
        ticks += 54'000;
    }
    auto const heap_after = mallinfo2().uordblks;
    state.counters["heap_grown_bytes"] = static_cast<double>(heap_after) - static_cast<double>(heap_before);
    state.counters["news_per_tick"] = static_cast<double>(velmarin::bench::new_calls.load() - news_before) / static_cast<double>(ticks);
}
BENCHMARK(BM_TenMinutesOfTicks)->Unit(benchmark::kMillisecond)->Iterations(2);

}
