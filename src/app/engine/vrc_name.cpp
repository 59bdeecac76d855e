// SPDX-License-Identifier: MIT
#include "app/engine/vrc_name.h"

#include "app/engine/engine_api.h"
#include "core/api/account.h"
#include "core/diag.h"

#include <optional>
#include <string>
#include <utility>

namespace velmarin {

// Copies the signed-in VRChat user out of the state under the lock, sends it to the service with
// the lock released, and records the user as sent only on success, so a failed request leaves it
// due for a later call.
bool send_vrc_name(Engine& engine)
{
    std::optional<std::string> user_id;
    std::optional<std::string> display_name;
    {
        auto state = lock_state(engine);
        if (!signed_in(*state) || state->account_state.last_sent_vrc_user_id == state->session.vrc.user_id)
            return false;
        user_id = state->session.vrc.user_id;
        display_name = state->session.vrc.display_name;
    }
    // An id without a display name is neither sent nor recorded.
    if (!user_id || !display_name)
        return false;

    auto sent = put_me_vrc(api_client(engine), *user_id, *display_name);
    if (!sent) {
        diag_log("[vrc] VRChat の名前を伝えられませんでした（次の機会にやり直します）: " + sent.error().full_text());
        return false;
    }
    lock_state(engine)->account_state.vrc_name_sent(std::move(user_id));
    return true;
}

}
