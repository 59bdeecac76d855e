// SPDX-License-Identifier: MIT
#include "app/engine/engine_api.h"

#include "core/api/moment.h"
#include "core/diag.h"

namespace velmarin {

// Builds service clients from the stored server URL and token, and withdraws a reported presence.
// The state lock is held only to read or update the state, not while the request runs.
ApiClient api_client(Engine& engine)
{
    auto state = lock_state(engine);
    return new_api_client(state->settings.server_url, state->settings.token);
}

}

namespace velmarin {

void withdraw_nearby_presence(Engine& engine)
{
    ApiClient client;
    {
        auto state = lock_state(engine);
        if (!signed_in(*state) || !state->nearby.last_presence)
            return;
        client = new_api_client(state->settings.server_url, state->settings.token);
    }
    auto reply = put_nearby_presence(client, std::nullopt);
    if (!reply) {
        diag_log("[nearby] 送れませんでした: " + reply.error().full_text());
        return;
    }
    // Reached only after a successful reply, so a failed withdrawal leaves the presence recorded.
    lock_state(engine)->nearby.forget_presence();
    diag_log("[nearby] 送りました: 出た・招待 " + std::to_string(reply->invites.size()) + " 件");
}

}
