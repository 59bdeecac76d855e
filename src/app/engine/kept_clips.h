// SPDX-License-Identifier: MIT
// Clips kept from before login (the guest queue and the kept first clip) and the account
// refresh that posts them.
#pragma once

#include "app/engine/engine.h"

#include <string_view>
#include <vector>

namespace velmarin {

/// The account refresh: sends the VRChat name, reads the account, posts today's guest
/// clips when the account is no longer a guest, then carries the kept clip.
void post_kept_clips(Engine& engine);

/// Writes the guest queue to trial_queue.json; failures are logged only.
void save_clip_list(Engine& engine);

/// Deletes each clip's files; errors are ignored.
void remove_kept_clip_files(std::vector<QueuedClip> const& clips);

/// Takes the guest clips whose day is not `today` out of `queue`, in queue order.
std::vector<QueuedClip> split_off_other_days(std::vector<QueuedClip>& queue, std::string_view today);

}
