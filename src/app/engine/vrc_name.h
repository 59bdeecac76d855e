// SPDX-License-Identifier: MIT
// Telling the service which VRChat user is signed in.
#pragma once

#include "app/engine/engine.h"

namespace velmarin {

/// Tells the service the signed-in VRChat user once per user and run; true only when
/// the request was sent and accepted now.
bool send_vrc_name(Engine& engine);

}
