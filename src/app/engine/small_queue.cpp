// SPDX-License-Identifier: MIT
#include "app/engine/small_queue.h"

#include "core/json_strict.h"
#include "platform/fs.h"

#include <algorithm>

namespace velmarin {

namespace {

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
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

Result<std::vector<PendingItem>> read_small_pending(std::string_view text)
{
    auto record = TRY(read_json_text<StoredPending>(text));
    std::erase_if(record.items, [](PendingItem const& item) { return !is_small_item_id(item.id); });
    return std::move(record.items);
}

std::vector<PendingItem> load_small_pending(std::filesystem::path const& pending_file)
{
    auto text = platform::read_file(pending_file);
    if (!text)
        return {};
    auto items = read_small_pending(*text);
    return items ? std::move(*items) : std::vector<PendingItem> {};
}

}
