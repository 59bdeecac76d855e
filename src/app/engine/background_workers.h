// SPDX-License-Identifier: MIT
// Brings a new Engine to life: the desk-cue thread, the clean-up of old temporary files,
// the long-lived loops, the VR thread, the start-up tasks and the small-version worker.
#pragma once

#include "app/engine/engine.h"
#include "core/bounded_channel.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace velmarin {

/// What `start_background_workers` starts. An empty body is skipped: a worker whose owner
/// has not come yet starts nothing.
struct BackgroundWorkers {
    using Start = std::function<void(std::shared_ptr<Engine> const&)>;
    /// The desktop cue loop, run on the thread "desk-cue" with the receiving end of the
    /// desk-cue channel and a weak engine handle.
    std::function<void(ChannelReceiver<DeskCueRequest>, std::weak_ptr<Engine>, std::stop_token)> desk_cue;
    /// Each starts its own job or loop with the engine handle it is given.
    Start clean_temp;
    Start log_watch;
    Start day_loop;
    Start camera_watch;
    Start update_loop;
    Start guide_world_wait;
    /// The VR loop, run on the thread "vr".
    std::function<void(std::shared_ptr<Engine>, std::stop_token)> vr_thread;
    Start account_refresh;
    Start desktop_meta;
    Start guest_clip_expiry;
    /// The small-version worker, started after the queue's sweep (a weak engine handle is
    /// the worker's to take).
    std::function<bool(std::shared_ptr<Engine> const&)> small_worker;
};

/// The engine's own workers: the clean-up of the clip work folder, the VRChat watch, the
/// day loop, the account refresh and the small-version worker. The flows add theirs (the
/// capture flow's, the update loop) at start-up.
BackgroundWorkers built_background_workers();

/// Starts, in order: the desk-cue thread (only while the engine's desk-cue slot is empty),
/// the clean-up, the VRChat watch, the day loop, the camera watch, the update loop, the
/// guide's world wait, the VR thread (its finished flag cleared first, set again when it
/// ends or cannot start), the account refresh, the desktop facts, the expiry of guest
/// clips, then, on the first call only, the small-version queue's sweep (on the calling
/// thread) and its worker. Never fails: a thread that cannot start is logged.
void start_background_workers(std::shared_ptr<Engine> const& engine, BackgroundWorkers const& workers = built_background_workers());

}
