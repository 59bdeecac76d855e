// SPDX-License-Identifier: MIT
#include "app/engine/engine_api.h"

#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "core/diag.h"

namespace velmarin {

ApiClient api_client(Engine& engine)
{
    auto state = lock_state(engine);
    return new_api_client(state->settings.server_url, state->settings.token);
}

}

namespace velmarin {

void show_error(Engine& engine, Error const& error, ClearsOnPoll clears_on_poll)
{
    // Only a token the service refused signs the device out. Without a stored token the
    // device is signed out already, and signing out again would delete the clip kept
    // from before login.
    if (error.holds<UnauthorizedInfo>() && signed_in(*lock_state(engine)))
        sign_out_locally(engine);
    {
        auto state = lock_state(engine);
        diag_log("[error] " + fold_log_text(error.full_text()));
        state->error = with_retry_hint(current_lang(), error_user_message(error));
        state->error_clears_on_poll = clears_on_poll == ClearsOnPoll::Yes;
    }
    emit_status(engine);
}

}
