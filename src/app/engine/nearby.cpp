// SPDX-License-Identifier: MIT
#include "app/engine/nearby.h"

namespace velmarin {

void nearby_presence(Engine&) { }
void nearby_invite_reply(Engine&, std::string_view, std::string_view) { }

}
