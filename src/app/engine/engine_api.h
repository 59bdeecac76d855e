// SPDX-License-Identifier: MIT
// The engine's service client.
#pragma once

#include "app/engine/engine.h"
#include "core/api/client.h"

namespace velmarin {

/// A new service client for the server URL with a copy of the device token, built under
/// the state lock; no request is sent. Without a token every signed-in request refuses.
ApiClient api_client(Engine& engine);

}
