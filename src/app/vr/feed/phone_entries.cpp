// SPDX-License-Identifier: MIT
#include "app/vr/feed/phone_entries.h"

namespace velmarin::vr {

namespace {

// Looks a clip up by comparing ids row by row; the pointer returned leads into the model's own
// rows, so it is good only until those rows change.
ClipRow const* find_in(std::vector<ClipRow> const& rows, std::string_view id)
{
    for (auto const& row : rows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

}

ClipRow const* find_phone_entry(PhoneFeed const& model, std::string_view id)
{
    for (auto const& [group, rows] : model.today_logs) {
        if (ClipRow const* row = find_in(rows, id))
            return row;
    }
    return model.unsent_rows ? find_in(*model.unsent_rows, id) : nullptr;
}

}
