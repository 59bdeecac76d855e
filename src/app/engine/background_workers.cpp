// SPDX-License-Identifier: MIT
#include "app/engine/background_workers.h"

#include "app/engine/kept_clips.h"
#include "app/engine/log_watch.h"
#include "app/engine/moment_loop.h"
#include "app/engine/share_target.h"
#include "app/engine/small_queue.h"
#include "app/engine/small_worker.h"
#include "core/diag.h"

namespace velmarin {

namespace {

void start_desk_cue(std::shared_ptr<Engine> const& engine, BackgroundWorkers const& workers)
{
    if (!workers.desk_cue)
        return;
    Result<void> started;
    {
        auto slot = engine->desk_cue_tx.lock();
        if (*slot)
            return;
        auto [sender, receiver] = make_channel<DeskCueRequest>();
        *slot = std::move(sender);
        std::weak_ptr<Engine> weak = engine;
        // A loop body is copyable; the receiving end is not, so the body holds it shared.
        auto held = std::make_shared<ChannelReceiver<DeskCueRequest>>(std::move(receiver));
        started = engine->loops.try_start(
            "desk-cue", [body = workers.desk_cue, held, weak](std::stop_token stop) { body(std::move(*held), weak, stop); });
    }
    // The sender stays in the slot: later cues go nowhere, as the desk cue's owner expects.
    if (!started)
        diag_log("[desk-cue] スレッドを起こせませんでした: " + started.error().full_text());
}

void start_vr_thread(std::shared_ptr<Engine> const& engine, BackgroundWorkers const& workers)
{
    if (!workers.vr_thread)
        return;
    auto vr = engine->vr;
    vr->vr_finished.store(false);
    bool const started = engine->loops.start("vr", [body = workers.vr_thread, engine, vr](std::stop_token stop) {
        body(engine, stop);
        vr->vr_finished.store(true);
    });
    if (!started)
        vr->vr_finished.store(true);
}

void start_small_version_work(std::shared_ptr<Engine> const& engine, BackgroundWorkers const& workers)
{
    if (!engine->small_queue)
        return;
    auto const now_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(engine->time->wall_ms(), 0)) / 1000;
    if (!sweep_small_queue(*engine->small_queue, now_secs, monotonic_now_ms(*engine)))
        return;
    if (workers.small_worker)
        (void)workers.small_worker(engine);
}

void start(BackgroundWorkers::Start const& body, std::shared_ptr<Engine> const& engine)
{
    if (body)
        body(engine);
}

}

BackgroundWorkers built_background_workers()
{
    BackgroundWorkers workers;
    workers.clean_temp = [](std::shared_ptr<Engine> const& engine) {
        spawn_task(*engine, "clean-temp", [clips = engine->clips_dir] { clean_temp_files(clips); });
    };
    workers.log_watch = [](std::shared_ptr<Engine> const& engine) { start_vrchat_watch(engine); };
    workers.day_loop = [](std::shared_ptr<Engine> const& engine) { day_loop(engine); };
    workers.account_refresh = [](std::shared_ptr<Engine> const& engine) {
        spawn_task(*engine, "account-refresh", [engine] { post_kept_clips(*engine); });
    };
    workers.small_worker = [](std::shared_ptr<Engine> const& engine) { return start_small_worker(engine); };
    return workers;
}

void start_background_workers(std::shared_ptr<Engine> const& engine, BackgroundWorkers const& workers)
{
    start_desk_cue(engine, workers);
    start(workers.clean_temp, engine);
    start(workers.log_watch, engine);
    start(workers.day_loop, engine);
    start(workers.camera_watch, engine);
    start(workers.update_loop, engine);
    start(workers.guide_world_wait, engine);
    start_vr_thread(engine, workers);
    start(workers.account_refresh, engine);
    start(workers.desktop_meta, engine);
    start(workers.guest_clip_expiry, engine);
    start_small_version_work(engine, workers);
}

}
