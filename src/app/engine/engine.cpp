// SPDX-License-Identifier: MIT
#include "app/engine/engine.h"

#include "app/engine/toast_link.h"
#include "app/settings_file.h"
#include "base/panic.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace velmarin {

namespace {

// How often shut-down looks at the VR thread's finished flag.
constexpr std::int64_t vr_finish_step_ms = 10;

}

EnginePaths EnginePaths::in(std::filesystem::path const& data_dir)
{
    return {
        .settings_path = data_dir / "settings.json",
        .clips_dir = data_dir / "clips",
        .trial_queue_path = data_dir / "trial_queue.json",
        .trial_queue_dir = data_dir / "trial_queue",
        .first_run_dir = data_dir / "first_run",
    };
}

// Members initialise in declaration order, so `vr` reads the overlay and input settings from
// `initial` before `state` moves it away, and `timer` uses the finished `time` and `tasks` members
// because those in `parts` may already be moved from. `small_queue`, `capture_hooks` and
// `uploader` stay null when not given.
Engine::Engine(Parts parts, EngineState initial)
    : app(parts.app ? std::move(parts.app) : std::make_shared<NullEngineShell>())
    , settings_path(std::move(parts.paths.settings_path))
    , clips_dir(std::move(parts.paths.clips_dir))
    , trial_queue_path(std::move(parts.paths.trial_queue_path))
    , trial_queue_dir(std::move(parts.paths.trial_queue_dir))
    , first_run_dir(std::move(parts.paths.first_run_dir))
    , vr(parts.vr ? std::move(parts.vr) : std::make_shared<VrShared>(initial.settings.vr_overlay, VrInputPriority { initial.settings.vr_input_priority, initial.settings.vr_input_priority_ours }))
    , small_queue(std::move(parts.small_queue))
    , time(parts.time ? std::move(parts.time) : system_time_source())
    , tasks(parts.tasks ? std::move(parts.tasks) : std::make_shared<TaskPool>())
    , show_main_then_onboard(std::move(parts.show_main_then_onboard))
    , capture_hooks(std::move(parts.capture_hooks))
    , uploader(std::move(parts.uploader))
    , run_retake_task(std::move(parts.run_retake_task))
    , toasts(parts.toasts ? std::move(parts.toasts) : std::make_shared<Toasts>())
    , xsoverlay_port(parts.xsoverlay_port)
    , self_update(std::move(parts.self_update))
    , state(LockPlace { LockRank::State, "state" }, std::move(initial))
    , timer(time, tasks)
{
    VERIFY(self_update && "the engine's builder gives it the self-update");
}

void persist_settings(Engine& engine)
{
    std::optional<Settings> copy;
    std::uint64_t ticket = 0;
    {
        auto state = lock_state(engine);
        bool const off = !state->settings.vr_hand_notify;
        // Counts only a change from on to off: starting from on, saves that find off, off, on, off
        // add 2, because the second one finds the flag already set.
        if (off && !state->hand_notify_was_off)
            ++state->hand_notify_off_saves;
        state->hand_notify_was_off = off;
        copy = state->settings;
        // Taken under the same lock as the copy, so that ticket order matches the order of the
        // copies. Drawn after the unlock, an older copy could get the newer ticket and overwrite
        // later settings.
        ticket = engine.settings_writes.ticket();
    }
    write_settings_copy(engine, *copy, ticket);
}

void write_settings_copy(Engine& engine, Settings const& settings, std::uint64_t ticket)
{
    // The outer result is empty when a newer copy was written already, which is no failure; the
    // inner one holds the error of a write that ran.
    auto written = engine.settings_writes.write(ticket, [&] { return write_settings_file(settings, engine.settings_path); });
    if (written && !*written)
        diag_log("[settings] 設定を保存できませんでした: " + written->error().full_text());
}

ShutdownLeft shutdown_engine(Engine& engine, std::int64_t budget_ms)
{
    TimeSource& time = *engine.time;
    // One deadline serves all three waits below: with a budget of 800 ms, loops that take 500 ms
    // leave 300 ms for the jobs and the VR thread together.
    std::int64_t const deadline = time.monotonic_ms() + budget_ms;

    // Everything is asked to end first, so that all of it winds down at once.
    engine.vr->quit_requested.exchange(true);
    wake_vr_thread(*engine.vr);
    engine.timer.stop();
    engine.loops.request_stop();
    auto const jobs_idle = engine.tasks->close();
    engine.toasts->stop();

    ShutdownLeft left;
    left.loops = engine.loops.wait_ended(time, deadline);
    left.jobs = !sleep_until_stopped(time, jobs_idle, deadline);
    // The last sleep is cut to the time left: with 4 ms to go it asks for 4, not 10.
    while (!engine.vr->vr_finished.load() && time.monotonic_ms() < deadline)
        time.sleep_ms(std::min<std::int64_t>(vr_finish_step_ms, deadline - time.monotonic_ms()));
    // Read once more, so that a thread that finished during the last sleep is not reported as
    // left.
    left.vr_thread = !engine.vr->vr_finished.load();

    if (left != ShutdownLeft {})
        diag_log(fmt::format("[boot] 終了の待ち時間が切れました（ループ {} 本・ジョブ {}・VR のスレッド {}）", left.loops,
            left.jobs ? "実行中" : "なし", left.vr_thread ? "実行中" : "終了"));
    return left;
}

std::string server_url(Engine& engine)
{
    return lock_state(engine)->settings.server_url;
}

std::uint64_t local_now_ms(Engine const& engine)
{
    // A negative reading becomes 0 before the cast; cast directly, -1 would turn into
    // 18446744073709551615.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(engine.time->wall_ms(), 0));
}

std::uint64_t monotonic_now_ms(Engine const& engine)
{
    return static_cast<std::uint64_t>(std::max<std::int64_t>(engine.time->monotonic_ms(), 0));
}

std::uint64_t server_now_ms(Engine& engine)
{
    auto const local = local_now_ms(engine);
    auto const skew = clock_skew_ms(lock_state(engine)->clock);
    return server_time_ms(local, skew);
}

std::string today_key(Engine& engine)
{
    // This call takes and releases the state lock itself, so it has to finish before the lock for
    // the offset is taken.
    auto const now = server_now_ms(engine);
    auto const offset = region_offset_or_default(lock_state(engine)->settings.region_offset_min);
    auto const clamped = static_cast<std::int64_t>(std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max()));
    return day_key(clamped, offset);
}

std::string_view product_name(Lang lang)
{
    return lang == Lang::Ja ? "ヴェルマ" : "Velmarin";
}

void desk_cue_send(Engine& engine, DeskCueRequest request)
{
    auto sender = engine.desk_cue_tx.lock();
    // The slot stays locked during the send, so the sender cannot be replaced meanwhile; a failed
    // send is ignored.
    if (*sender)
        (void)(*sender)->send(std::move(request));
}

void desk_cue_wake(Engine& engine)
{
    auto sender = engine.desk_cue_tx.lock();
    if (*sender)
        (*sender)->wake();
}

void show_cue(Engine& engine, CueKind kind, std::uint8_t value)
{
    VrCue const cue { std::to_underlying(kind), value };
    if (!engine.vr->headset_worn.load()) {
        desk_cue_send(engine, cue);
        return;
    }
    push_vr_cue(*engine.vr, cue);
}

void remove_clip_files(Engine& engine, CaptureReady const& clip)
{
    remove_clip_files(engine.clips_dir, clip);
}

Result<void> discard_last_clip_files(Engine& engine)
{
    // The guard is a temporary that ends with this statement, so the files are removed with the
    // state unlocked. The entry stays forgotten even if the removal fails.
    lock_state(engine)->capture_flow.forget_last_clip();
    std::error_code error;
    // A folder that does not exist is no error here, so a repeated call succeeds too.
    std::filesystem::remove_all(engine.clips_dir / "last", error);
    if (error)
        return unexpected(Error::from_errno(error.value(), "remove_all"));
    return {};
}

}
