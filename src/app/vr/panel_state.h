// SPDX-License-Identifier: MIT
// Small operations on the VR panel's records: the empty panel feed, and the equality of one
// part of the spatial panel's view that lets an unchanged panel skip its redraw.
#pragma once

#include "app/vr/feed/feed_state.h"

#include <array>
#include <cstdint>
#include <string>

namespace velmarin::vr {

/// The empty panel feed data: nothing read yet, every map and set empty, counters and
/// flags zero. The caller puts it into a shared, locked `FeedState`.
FeedData new_panel_feed_state();

/// One part of the spatial panel's view: a text, two numbers and three flag bytes.
struct ViewPart {
    std::string text;
    std::array<std::int32_t, 2> numbers {};
    std::array<std::uint8_t, 3> flags {};
};

/// Whether two parts are equal in every byte: flags, numbers and text.
bool view_part_eq(ViewPart const& a, ViewPart const& b);

}
