// SPDX-License-Identifier: MIT
#include "app/engine/small_queue.h"

#include "app/engine/hints.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/json_strict.h"
#include "core/json_writer.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {

namespace {

// Keeps the list of clips waiting for a small version, in memory and in a JSON file, together with
// their work files. Start-up reads the list with `load_small_pending`, and `sweep_small_queue`
// then drops stale items and leftover files once. After that `add_small_item` and
// `forget_small_item` change the list and save it under the state's lock. The worker sleeps in
// `wait_for_small_wake`; a wake sets `woken` under the same lock and then notifies.
struct StoredPending {
    std::vector<PendingItem> items;
};

}

Result<void> read_json(JsonValue const& value, PendingItem& item)
{
    return json::read_record(value, "PendingItem",
        {
            json::required("id", item.id),
            json::required("added", item.added),
            json::defaulted("tries", item.tries),
        });
}

namespace {

Result<void> read_json(JsonValue const& value, StoredPending& record)
{
    return json::read_record(value, "Pending", { json::defaulted("items", record.items) });
}

}

bool is_small_item_id(std::string_view id)
{
    // The id becomes part of a file name, and without "." or "/" it cannot lead out of the work
    // folder. The ranges are spelled out so that the locale has no say. An id of 64 characters
    // passes, one of 65 does not.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

Result<std::vector<PendingItem>> read_small_pending(std::string_view text)
{
    auto record = TRY(read_json_text<StoredPending>(text));
    std::erase_if(record.items, [](PendingItem const& item) { return !is_small_item_id(item.id); });
    // A member of a local is not moved implicitly on return, so the move is written out.
    return std::move(record.items);
}

std::vector<PendingItem> load_small_pending(std::filesystem::path const& pending_file)
{
    auto text = platform::read_file(pending_file);
    if (!text)
        return {};
    auto items = read_small_pending(*text);
    // Unreadable text counts as an empty queue. It stays on disk until the next save, which
    // replaces the file or, with no items, removes it.
    return items ? std::move(*items) : std::vector<PendingItem> {};
}

namespace {

// Days an item may wait, and how far ahead of the clock its time may lie.
constexpr std::uint64_t small_item_max_age_s = 259'200;
// Tolerance for a clock that was set back after the item was added. Names ending in `_s` are
// wall-clock seconds, those in `_ms` are added to monotonic time.
constexpr std::uint64_t small_item_max_ahead_s = 3'600;
constexpr std::uint64_t small_first_run_delay_ms = 3'000;
constexpr std::uint64_t small_resume_delay_ms = 30'000;

std::optional<std::filesystem::path> small_file(SmallQueue const& queue, std::string_view id, std::string_view suffix)
{
    if (!is_small_item_id(id))
        return std::nullopt;
    return queue.small_dir / (std::string(id) + std::string(suffix));
}

// The id a work file belongs to: "{id}-small.mp4", "{id}.mp4" or "{id}.jpg".
std::string work_file_id(std::string_view name)
{
    // Tested before ".mp4", which also matches such a name: "abc-small.mp4" must give "abc", not
    // "abc-small".
    constexpr std::string_view small_suffix = "-small.mp4";
    if (name.size() >= small_suffix.size() && name.ends_with(small_suffix))
        return std::string(name.substr(0, name.size() - small_suffix.size()));
    if (name.size() >= 4 && (name.ends_with(".mp4") || name.ends_with(".jpg")))
        return std::string(name.substr(0, name.size() - 4));
    // An empty id belongs to no item, so the sweep treats the file as a leftover.
    return {};
}

}

std::optional<std::filesystem::path> small_source_path(SmallQueue const& queue, std::string_view id)
{
    return small_file(queue, id, ".mp4");
}

std::optional<std::filesystem::path> small_poster_copy_path(SmallQueue const& queue, std::string_view id)
{
    return small_file(queue, id, ".jpg");
}

std::optional<std::filesystem::path> small_video_path(SmallQueue const& queue, std::string_view id)
{
    return small_file(queue, id, "-small.mp4");
}

std::string small_pending_json(std::vector<PendingItem> const& items)
{
    JsonWriter out;
    out.begin_object();
    out.key("items").begin_array();
    for (auto const& item : items) {
        out.begin_object();
        out.key("id").text(item.id);
        out.key("added").number(item.added);
        out.key("tries").number(item.tries);
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return out.take();
}

void save_small_pending(std::filesystem::path const& pending_file, std::vector<PendingItem> const& items)
{
    // The lambda gathers the failures of both ways, removing and writing, into one result that is
    // logged in one place.
    auto saved = [&]() -> Result<void> {
        if (items.empty()) {
            std::error_code error;
            // A file that does not exist is no error for `remove`, so saving an empty queue twice
            // stays quiet.
            std::filesystem::remove(pending_file, error);
            if (error)
                return unexpected(Error::from_errno(error.value(), "remove " + pending_file.string()));
            return {};
        }
        TRY(platform::create_folders(pending_file.parent_path()));
        // Mode 0600 lets only the file's owner read and write it.
        return platform::write_file_atomic(pending_file, small_pending_json(items), 0600, ".json.tmp");
    }();
    if (!saved)
        diag_log("[small] 覚える ID のファイルを書けませんでした: " + saved.error().full_text());
}

void remove_small_files(SmallQueue const& queue, std::string_view id)
{
    // For an id that is not accepted all three paths are empty and nothing is deleted.
    for (auto const& file : { small_source_path(queue, id), small_poster_copy_path(queue, id), small_video_path(queue, id) }) {
        if (file)
            (void)platform::remove_file_quiet(*file);
    }
}

void forget_small_item(SmallQueue& queue, std::string_view id)
{
    {
        // The item leaves the saved list before its files go. If the program stops in between, the
        // files belong to no item and the next sweep deletes them; the other order could leave an
        // item without its video.
        auto state = queue.state.lock();
        std::erase_if(state->items, [&](PendingItem const& item) { return item.id == id; });
        state->next_try.erase(std::string(id));
        save_small_pending(queue.pending_file, state->items);
    }
    remove_small_files(queue, id);
}

void add_small_item(SmallQueue& queue, std::string_view id, std::uint64_t now_secs, std::uint64_t now_mono)
{
    {
        auto state = queue.state.lock();
        // Asked before `remember_small_id` runs, because afterwards a newly added id would be
        // found as well.
        bool const queued = std::ranges::any_of(state->items, [&](PendingItem const& item) { return item.id == id; });
        auto const dropped = remember_small_id(state->items, id, now_secs);
        // An id already queued, or one that is no clip id, is not admitted: nothing changes,
        // its next try included.
        if (queued || state->items.empty() || state->items.back().id != id)
            return;
        for (auto const& gone : dropped) {
            diag_log(fmt::format("[small] 諦めました {}: 覚えている数の上限（{}）", ellipsize(gone), small_queue_limit));
            state->next_try.erase(gone);
            remove_small_files(queue, gone);
        }
        // With `now_mono` at 10,000 the item is due at 13,000.
        state->next_try[std::string(id)] = now_mono + small_first_run_delay_ms;
        save_small_pending(queue.pending_file, state->items);
        // Set under the lock, so a worker just about to wait still sees it and does not sleep
        // through the notification.
        state->woken = true;
    }
    queue.wake.notify_all();
}

bool sweep_small_queue(SmallQueue& queue, std::uint64_t now_secs, std::uint64_t now_mono)
{
    // Held to the end, so the list that the files are checked against cannot change midway.
    auto state = queue.state.lock();
    if (std::exchange(state->swept, true))
        return false;

    std::vector<PendingItem> kept;
    for (auto& item : state->items) {
        // Both differences are taken only after the comparison, since unsigned subtraction would
        // wrap. The limits themselves are kept: 3,600 s ahead or 259,200 s old stays, one second
        // more goes.
        bool const ahead = item.added > now_secs && item.added - now_secs > small_item_max_ahead_s;
        bool const old = now_secs > item.added && now_secs - item.added > small_item_max_age_s;
        if (!ahead && !old) {
            kept.push_back(std::move(item));
            continue;
        }
        diag_log(fmt::format("[small] 諦めました {}: 古すぎます（{} 日より前）", ellipsize(item.id), small_item_max_age_s / 86'400));
        // Not `forget_small_item`, which would take the lock that is already held here.
        remove_small_files(queue, item.id);
    }
    state->items = std::move(kept);
    save_small_pending(queue.pending_file, state->items);

    std::error_code error;
    std::filesystem::directory_iterator entries(queue.small_dir, error);
    if (!error) {
        std::size_t removed = 0;
        for (auto const& entry : entries) {
            // A name that is not valid text still decodes to something, so the file can be judged
            // like the rest.
            auto const id = work_file_id(utf8::decode_lossy(entry.path().filename().native()));
            bool const queued = !id.empty()
                && std::any_of(state->items.begin(), state->items.end(), [&](PendingItem const& item) { return item.id == id; });
            std::error_code kind_error;
            if (queued || !entry.is_regular_file(kind_error))
                continue;
            removed += platform::remove_file_quiet(entry.path()) ? 1 : 0;
        }
        if (removed > 0)
            diag_log(fmt::format("[small] 残っていたファイルを {} 個消しました", removed));
    }

    if (!state->items.empty()) {
        diag_log(fmt::format("[small] 前回の続き: {} 本", state->items.size()));
        // `next_try` is not saved, and the worker takes an item without an entry as due at once.
        // The entries hold the resumed work back for 30 s after the sweep.
        for (auto const& item : state->items)
            state->next_try[item.id] = now_mono + small_resume_delay_ms;
    }
    return true;
}

void wake_small_worker(SmallQueue& queue)
{
    queue.state.lock()->woken = true;
    queue.wake.notify_all();
}

bool wait_for_small_wake(SmallQueue& queue, std::stop_token const& stop)
{
    auto state = queue.state.lock();
    SmallQueueState* held = &*state;
    // Gives the predicate's value when it ends, so a stop that arrives with `woken` already set
    // still gives true; the worker's loop checks the stop itself.
    bool const woken = queue.wake.wait(state.native(), stop, [held] { return held->woken; });
    // Cleared only after a wait, so a wake that comes while the worker is busy ends its next wait
    // at once.
    held->woken = false;
    return woken;
}

}
