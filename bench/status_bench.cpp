// SPDX-License-Identifier: MIT
// The cost of the status snapshot, built and serialised on every change (and often while
// the player is in VR): the copy under the state lock, the JSON text, and a whole push.
#include "app/engine/status.h"
#include "app/update/self_update.h"

#include <benchmark/benchmark.h>

using namespace velmarin;

namespace {

// A busy, signed-in picture: account, session, armed capture, last clip, login, queue.
std::shared_ptr<Engine> busy_engine()
{
    // The settings must be complete before they are moved into the EngineState below; later
    // changes go through state.
    Settings settings = default_settings();
    settings.token = "device-token";
    settings.log_dir = "/home/player/.steam/steam/steamapps/compatdata/438100/pfx/drive_c/users/steamuser/AppData/LocalLow/VRChat/VRChat";
    settings.vr_panel_slots.head = PanelSlot { 0, -100, -1100, 0, -60, 0, 1200 };
    settings.vr_popup_place = BoardPlace { 10, 20, 30 };
    EngineState state(std::move(settings));
    state.account_state.account = MeUser { "acc_0123456789", "Player", std::string("VRChat Player"), false };
    state.session.vrc.user_id = "usr_01234567-89ab-cdef-0123-456789abcdef";
    state.session.vrc.display_name = "VRChat Player";
    state.session.vrc.world_id = "wrld_01234567-89ab-cdef-0123-456789abcdef";
    state.session.vrc.world_name = "The Great Pug";
    state.session.vrc.instance_key = std::string(64, 'a');
    state.session.vrchat_running = true;
    // The slot's deadline lies 1,000,000 after its window_end.
    CaptureSlot slot;
    slot.day = "2026-12-16";
    slot.slot = "h21";
    slot.deadline = 1'765'900'000'000;
    slot.window_end = 1'765'899'000'000;
    // The machine is constructed directly in its armed state, so no events have to be played
    // through it first.
    state.capture = CaptureMachine(CaptureArmed { slot, true, false });
    state.capture_flow.note_last_clip_kept(3, true, false, false, true);
    state.account_state.guest_trial = Trial { 3, 1, 2 };
    state.analytics.analytics_id = "aid";
    state.analytics.analytics_consent = AnalyticsConsent::Yes;
    state.message = "投稿しました";
    // Pushes five rising samples, 1200 to 1204.
    for (int i = 0; i < 5; ++i)
        state.clock.push(1'200 + i);
    // Only the paths and the updater are filled in; the other parts keep their defaults. The state
    // is moved into the engine last, so nothing may touch it after the return expression.
    Engine::Parts parts;
    parts.paths = EnginePaths::in("/nonexistent/velmarin-bench");
    parts.self_update = std::make_shared<SelfUpdate>();
    return std::make_shared<Engine>(std::move(parts), std::move(state));
}

}

static void BM_BuildStatus(benchmark::State& state)
{
    // One engine serves all iterations and nothing changes it between them, so each pass builds a
    // snapshot from the same state.
    auto engine = busy_engine();
    for (auto _ : state)
        benchmark::DoNotOptimize(build_status(*engine));
}
BENCHMARK(BM_BuildStatus);

static void BM_StatusJson(benchmark::State& state)
{
    auto engine = busy_engine();
    // Taken once before the loop, which keeps the cost of build_status out of the serialising
    // time.
    auto const snapshot = build_status(*engine);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = status_json(snapshot);
        // Overwritten on each pass; as the snapshot stays the same, the last value stands for the
        // length of one JSON text.
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusJson);

// Times the whole push on an unchanged engine, to be read beside the two benchmarks above, which
// time building and serialising separately.
static void BM_EmitStatus(benchmark::State& state)
{
    auto engine = busy_engine();
    for (auto _ : state)
        emit_status(*engine);
}
BENCHMARK(BM_EmitStatus);
