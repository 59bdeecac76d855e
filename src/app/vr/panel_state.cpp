// SPDX-License-Identifier: MIT
#include "app/vr/panel_state.h"

namespace velmarin::vr {

// Gives an empty feed record and compares view parts, cheapest fields first, text last.
FeedData new_panel_feed_state() { return FeedData {}; }

bool view_part_eq(ViewPart const& a, ViewPart const& b)
{
    return a.flags == b.flags && a.numbers == b.numbers && a.text == b.text;
}

}
