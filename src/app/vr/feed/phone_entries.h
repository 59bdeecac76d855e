// SPDX-License-Identifier: MIT
// A clip row of the phone feed found by its id.
#pragma once

#include "app/vr/feed/phone_feed.h"

#include <string_view>

namespace velmarin::vr {

/// The first row with id `id`: every group's today's log first (in group id order), then
/// the unsent rows; nullptr when none has it.
ClipRow const* find_phone_entry(PhoneFeed const& model, std::string_view id);

}
