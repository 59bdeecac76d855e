// SPDX-License-Identifier: MIT
// The queue of posted clips that wait for their smaller version, as the engine holds it:
// its file "small_pending.json", its work folder "small" and the items behind one lock.
#pragma once

#include "base/result.h"
#include "core/guarded.h"
#include "core/small_video.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

inline constexpr std::string_view small_pending_file_name = "small_pending.json";

/// What the queue's lock guards.
struct SmallQueueState {
    /// The start-up sweep has run (once per process).
    bool swept { false };
    /// Oldest first.
    std::vector<PendingItem> items;
    /// The earliest monotonic instant (ms) each id may run again; kept in memory only.
    std::map<std::string, std::uint64_t> next_try;
    /// The worker was woken since its last wait.
    bool woken { false };
};

struct SmallQueue {
    SmallQueue(std::filesystem::path pending_file, std::filesystem::path small_dir, std::vector<PendingItem> items)
        : pending_file(std::move(pending_file))
        , small_dir(std::move(small_dir))
        , state(SmallQueueState { false, std::move(items), {}, false })
    {
    }

    std::filesystem::path const pending_file;
    std::filesystem::path const small_dir;
    Guarded<SmallQueueState> state;
    /// Waited on by the worker with the state's lock; notified when an item is added and
    /// when the engine's timer says a wait is over.
    std::condition_variable_any wake;
};

/// Whether `id` is a clip id the queue accepts: 1 to 64 ASCII letters, digits, "-" or "_".
bool is_small_item_id(std::string_view id);

class JsonValue;
/// Reads one queue item: "id" and "added" required, "tries" 0 when missing.
Result<void> read_json(JsonValue const& value, PendingItem& item);

/// Reads the text of "small_pending.json": an object (or an array of its members) whose
/// "items" (default none) lists items with "id", "added" and "tries" (default 0), each an
/// object or an array of those in order; unknown members skipped, repeated ones refused,
/// nothing may follow the value. Items with an id the queue does not accept are dropped,
/// the others keep their order. Fails when the text is not such a record.
Result<std::vector<PendingItem>> read_small_pending(std::string_view text);

/// The queue's items as start-up loads them from `pending_file`: nothing when the file is
/// missing or cannot be read as the record; the file is left as it is. Logs nothing.
std::vector<PendingItem> load_small_pending(std::filesystem::path const& pending_file);

/// The work files of an item in `small_dir`: "{id}.mp4" (the kept copy of the clip's
/// video), "{id}.jpg" (the kept copy of its poster) and "{id}-small.mp4" (the small
/// video). Nothing for an id the queue does not accept.
std::optional<std::filesystem::path> small_source_path(SmallQueue const& queue, std::string_view id);
std::optional<std::filesystem::path> small_poster_copy_path(SmallQueue const& queue, std::string_view id);
std::optional<std::filesystem::path> small_video_path(SmallQueue const& queue, std::string_view id);

/// The compact file text: {"items":[{"id":…,"added":…,"tries":…},…]}.
std::string small_pending_json(std::vector<PendingItem> const& items);

/// Writes "small_pending.json" (through "small_pending.json.tmp", flushed, renamed); with
/// no items the file is removed. A failure is logged and otherwise ignored. Callers hold
/// the queue's lock.
void save_small_pending(std::filesystem::path const& pending_file, std::vector<PendingItem> const& items);

/// Deletes the three work files of `id`; failures are ignored.
void remove_small_files(SmallQueue const& queue, std::string_view id);

/// Takes `id` out of the queue for good: out of the items and the retry times, the file
/// saved, then its work files deleted.
void forget_small_item(SmallQueue& queue, std::string_view id);

/// Queues a posted clip (`remember_small_id` at `now_secs`): every id that falls out of
/// the remembered 20 is logged and loses its retry time and its work files; the new id
/// runs at `now_mono` + 3 s. Saves the file and wakes the worker. An id already queued, or
/// one that is not a clip id, changes nothing (an id's next try stays as it was).
void add_small_item(SmallQueue& queue, std::string_view id, std::uint64_t now_secs, std::uint64_t now_mono);

/// The start-up sweep, once per queue: forgets items added more than 3 days ago or more
/// than an hour ahead of `now_secs`, saves the file, deletes the files in `small_dir` that
/// belong to no kept item (folders stay) and makes the kept items due at `now_mono` +
/// 30 s. Gives false, doing nothing, when the queue was swept before.
bool sweep_small_queue(SmallQueue& queue, std::uint64_t now_secs, std::uint64_t now_mono);

/// Wakes the worker waiting in `wait_for_small_wake`.
void wake_small_worker(SmallQueue& queue);

/// Waits until `wake_small_worker` was called since the last wait ended, or until `stop`
/// is requested; gives false for the stop.
bool wait_for_small_wake(SmallQueue& queue, std::stop_token const& stop);

}
