// SPDX-License-Identifier: MIT
// The moment request (with its clock sample) and the nearby-presence requests.
#pragma once

#include "base/result.h"
#include "core/api/client.h"
#include "core/api/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmarin {

class TimeSource;

/// Where a moment request takes its times and hands its clock sample.
struct MomentClock {
    /// The wall clock read before sending and after decoding; the machine's when null.
    TimeSource const* time { nullptr };
    /// Called after a successful request with the local start and end (Unix ms) and the
    /// answer's `server_now`; the caller takes its lock and records the sample.
    std::function<void(std::uint64_t start_ms, std::uint64_t end_ms, std::optional<std::uint64_t> server_now_ms)> on_sample;
};

/// GET "/api/moment" (signed). A failed request yields no sample.
Result<Moment> fetch_moment(ApiClient const& client, MomentClock const& clock = {});

/// PUT "/api/nearby/presence" with {"instance_key":"<key>"} when a key is given, DELETE
/// without a body when none is; both answer a `NearbyReply` (signed).
Result<NearbyReply> put_nearby_presence(ApiClient const& client, std::optional<std::string_view> instance_key);

/// Whether an invitation is accepted or declined.
enum class InviteAnswer : std::uint8_t {
    Accept = 1,
    Decline,
};

/// POST "/api/nearby/invites/<id>/accept" or ".../decline" (signed); any 2xx is success
/// and the body is not read. An id that is not `is_safe_id` fails before anything is sent.
Result<void> reply_nearby_invite(ApiClient const& client, std::string_view invite_id, InviteAnswer answer);

}
