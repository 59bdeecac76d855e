// SPDX-License-Identifier: MIT
// Nearby presence: telling the service which VRChat instance the player is in, and the
// invitations it answers with.
#pragma once

#include "app/engine/engine.h"

#include <string_view>

namespace velmarin {

/// Reports, repeats or withdraws the player's presence and shows new invitations.
void nearby_presence(Engine& engine);

/// Accepts the invitation `invite_id` of the group `group_name`.
void nearby_invite_reply(Engine& engine, std::string_view invite_id, std::string_view group_name);

}
