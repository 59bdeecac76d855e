// SPDX-License-Identifier: MIT
// Nearby presence: telling the service which VRChat instance the player is in, and the
// invitations it answers with.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <string_view>

namespace velmarin {

/// A report of the same instance is repeated only when the last one is older than this.
inline constexpr std::uint64_t presence_repeat_ms = 60'000;

/// Reports, repeats or withdraws the player's presence and shows new invitations. The
/// presence is wanted while the account's nearby visibility is on, a device token is
/// stored, VRChat runs and its session has an instance key. Failures are logged only.
void nearby_presence(Engine& engine);

/// Starts `nearby_presence` as a job of its own.
void spawn_nearby_presence(Engine& engine);

/// Accepts the invitation `invite_id` of the group `group_name` and tells the player how
/// it went. An id that cannot be a service id is refused without a request.
void nearby_invite_reply(Engine& engine, std::string_view invite_id, std::string_view group_name);

}
