// SPDX-License-Identifier: MIT
#include "app/engine/engine_api.h"

#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "core/api/moment.h"
#include "core/diag.h"

namespace velmarin {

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
    lock_state(engine)->nearby.forget_presence();
    diag_log("[nearby] 送りました: 出た・招待 " + std::to_string(reply->invites.size()) + " 件");
}

void show_error(Engine& engine, Error const& error, ClearsOnPoll clears_on_poll)
{
    // Only a token the service refused signs the device out. Without a stored token the
    // device is signed out already, and signing out again would delete the clip kept
    // from before login.
    if (error.holds<UnauthorizedInfo>()) {
        bool refused = false;
        {
            auto state = lock_state(engine);
            refused = signed_in(*state);
            // The service no longer takes this token, so a withdrawal could not be sent.
            state->nearby.forget_presence();
        }
        if (refused)
            sign_out_locally(engine);
    }
    {
        auto state = lock_state(engine);
        diag_log("[error] " + fold_log_text(error.full_text()));
        put_status_error(*state, with_retry_hint(current_lang(), error_user_message(error)), clears_on_poll);
    }
    emit_status(engine);
}

}
