// SPDX-License-Identifier: MIT
// Clips kept from before login (the guest queue and the kept first clip) and the account
// refresh that posts them.
#pragma once

#include "app/engine/engine.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace velmarin {

/// The account refresh: sends the VRChat name, reads the account, posts today's guest
/// clips when the account is no longer a guest, then carries the kept clip. Does nothing
/// without a device token; a failed account read is shown and ends the refresh.
void post_kept_clips(Engine& engine);

/// Writes a copy of the guest queue, taken under the state lock, to trial_queue.json
/// (through "trial_queue.json.tmp", flushed, then renamed) after releasing the lock; a
/// copy older than one already written is skipped. Failures are logged only.
void save_clip_list(Engine& engine);

/// Deletes each clip's video, poster and selfie files, but only those inside the
/// guest-queue folder; errors are ignored.
void remove_kept_clip_files(Engine& engine, std::vector<QueuedClip> const& clips);

/// Takes the guest clips whose day is not `today` out of `queue`, in queue order; the
/// clips of `today` stay in their order.
std::vector<QueuedClip> split_off_other_days(std::vector<QueuedClip>& queue, std::string_view today);

/// The guest queue as start-up read it, with the lines for the diagnostic log: start-up
/// reads the queue before the log has its path.
struct LoadedClipList {
    std::vector<QueuedClip> clips;
    std::vector<std::string> log_lines;
};

/// Reads the guest queue from `file` for start-up. A missing file is an empty queue. A file
/// that cannot be read as the queue is kept beside itself as "trial_queue.json.unreadable",
/// gives one log line and an empty queue. Clips whose files are not all inside `queue_dir`
/// are left out (a log line each); of two clips with the same day and slot the later one
/// stays. Logs nothing itself.
LoadedClipList load_clip_list(std::filesystem::path const& file, std::filesystem::path const& queue_dir);

/// The file form of the guest queue: {"clips": [...]} with all ten keys per clip, in order,
/// pretty-printed with two spaces. Fails when a text or path is not valid UTF-8.
Result<std::string> clip_list_json(std::vector<QueuedClip> const& clips);

}
