// SPDX-License-Identifier: MIT
// The small-version worker: the thread "velmarin-small" that takes queued clips one at a
// time, makes their small poster and video, uploads them and retries politely.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/small_queue.h"
#include "core/api/clips.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmarin {

/// The name of the worker's thread.
inline constexpr std::string_view small_worker_thread = "velmarin-small";
/// The thread, at the lowest priority, on which the worker makes each small version.
inline constexpr std::string_view small_maker_thread = "velmarin-make";

/// The outcome of one small upload.
struct SmallStep {
    enum class Kind : std::uint8_t {
        /// Over for good with `text`.
        Done,
        /// Given up for good with `text`.
        GiveUp,
        /// Try again after the next sign-in (60 s from now).
        WaitLogin,
        /// Try again after `retry_s` seconds.
        Retry,
    };
    Kind kind { Kind::Done };
    std::string text;
    std::uint64_t retry_s { 0 };
    bool operator==(SmallStep const&) const = default;
};

/// Judges one upload of `id` (`label` "静止画" or "動画") at monotonic `now_mono`: taken or
/// refused with 404/405 is done; a refused device token waits for the login (retry in
/// 60 s, nothing counted); a transient failure counts a try and retries after 30, 120
/// and 600 s, giving up at the fourth; any other failure gives up.
SmallStep small_upload_step(SmallQueue& queue, std::uint64_t now_mono, std::string_view id, std::string_view label,
    Result<SmallUploadResult> const& result);

/// One run of one queued clip: the small poster, then the small video, each made and
/// uploaded; stops at a wait, forgets the item when it is done or given up.
void run_small_job(SmallQueue& queue, Engine& engine, std::string const& id);

/// One pass of the worker: runs the first due item unless the device is signed out or
/// the engine is busy (recording, a camera wait, a post, a VR frame drop in the last
/// 30 s). Gives how long to wait before the next pass in milliseconds (0: at once).
std::uint64_t small_worker_pass(SmallQueue& queue, Engine& engine);

/// Starts the worker among the engine's loops at background priority, holding the
/// engine only during a pass. Between passes it waits for an added item or for the
/// engine's timer, which wakes it when the pass's wait is over. Gives false when the
/// thread could not start (logged).
bool start_small_worker(std::shared_ptr<Engine> const& engine);

}
