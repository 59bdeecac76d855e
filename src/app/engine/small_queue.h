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
};

struct SmallQueue {
    SmallQueue(std::filesystem::path pending_file, std::filesystem::path small_dir, std::vector<PendingItem> items)
        : pending_file(std::move(pending_file))
        , small_dir(std::move(small_dir))
        , state(SmallQueueState { false, std::move(items), {} })
    {
    }

    std::filesystem::path const pending_file;
    std::filesystem::path const small_dir;
    Guarded<SmallQueueState> state;
    /// Waited on by the worker with the state's lock; notified when an item is added.
    std::condition_variable wake;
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

}
