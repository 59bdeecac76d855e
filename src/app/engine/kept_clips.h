// SPDX-License-Identifier: MIT
// Clips kept from before login (the guest queue and the kept first clip) and the account
// refresh that posts them.
#pragma once

#include "app/engine/engine.h"

#include <string_view>
#include <vector>

namespace velmarin {

/// The account refresh: sends the VRChat name, reads the account, posts today's guest
/// clips when the account is no longer a guest, then carries the kept clip. Does nothing
/// without a device token; a failed account read is shown and ends the refresh.
void post_kept_clips(Engine& engine);

/// Writes the guest queue to trial_queue.json (through "trial_queue.json.tmp", flushed,
/// then renamed) while holding the state lock; failures are logged only.
void save_clip_list(Engine& engine);

/// Deletes each clip's video, poster and selfie files, but only those inside the
/// guest-queue folder; errors are ignored.
void remove_kept_clip_files(Engine& engine, std::vector<QueuedClip> const& clips);

/// Takes the guest clips whose day is not `today` out of `queue`, in queue order; the
/// clips of `today` stay in their order.
std::vector<QueuedClip> split_off_other_days(std::vector<QueuedClip>& queue, std::string_view today);

/// The file form of the guest queue: {"clips": [...]} with all ten keys per clip, in order,
/// pretty-printed with two spaces. Fails when a text or path is not valid UTF-8.
Result<std::string> clip_list_json(std::vector<QueuedClip> const& clips);

}
