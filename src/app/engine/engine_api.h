// SPDX-License-Identifier: MIT
// The engine's service client.
#pragma once

#include "app/engine/engine.h"
#include "core/api/client.h"

namespace velmarin {

/// A new service client for the server URL with a copy of the device token, built under
/// the state lock; no request is sent. Without a token every signed-in request refuses.
ApiClient api_client(Engine& engine);

/// Before a sign-out: withdraws the nearby presence reported with the still-stored token
/// (DELETE "/api/nearby/presence", the state lock released while it runs) and logs the
/// outcome under "[nearby]". Does nothing when no presence was reported or no token is
/// stored. A caller that must not cross a report on its way (the sign-out command) holds
/// `engine.presence_sends`.
void withdraw_nearby_presence(Engine& engine);

}
