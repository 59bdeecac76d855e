// SPDX-License-Identifier: MIT
// The signed-in account as the service last described it, and what this run told the
// service about the player. Changed only through its operations; flows read it. Callers
// hold the engine's state lock around every call.
#pragma once

#include "core/api/records.h"

#include <optional>
#include <string>

namespace velmarin {

struct AccountState {
    /// The signed-in account as the service reports it.
    std::optional<MeUser> account;
    /// The account's own language preference is absent or "unset".
    bool account_lang_unset { false };
    /// The guest trial allowance of the last account answer.
    std::optional<Trial> guest_trial;
    /// The VRChat user id last delivered to the service.
    std::optional<std::string> last_sent_vrc_user_id;

    /// Takes an account answer: the account, whether its language is unset and, for a
    /// guest, the trial allowance.
    void take_answer(MeUser user, bool lang_unset, std::optional<Trial> trial);
    /// The device token went away: the account is no longer known.
    void forget_account();
    /// Sign-out: the account, its trial and its language mark go.
    void sign_out();
    /// A new login stored its token: the account is asked for again and the VRChat name is
    /// sent again.
    void login_redeemed();
    /// The service took the VRChat name of `user_id`.
    void vrc_name_sent(std::optional<std::string> user_id);
};

}
