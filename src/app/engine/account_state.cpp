// SPDX-License-Identifier: MIT
#include "app/engine/account_state.h"

#include <utility>

namespace velmarin {

// Updates the remembered account on answers, sign-out and login; forgetting the account alone
// keeps the trial and language flag.
void AccountState::take_answer(MeUser user, bool lang_unset, std::optional<Trial> trial)
{
    account_lang_unset = lang_unset;
    // Reads user, so it must precede the move below; a non-guest answer clears any earlier trial.
    guest_trial = user.is_guest ? trial : std::nullopt;
    account = std::move(user);
}

void AccountState::forget_account() { account.reset(); }

void AccountState::sign_out()
{
    account.reset();
    guest_trial.reset();
    account_lang_unset = false;
}

void AccountState::login_redeemed()
{
    account.reset();
    last_sent_vrc_user_id.reset();
}

void AccountState::vrc_name_sent(std::optional<std::string> user_id) { last_sent_vrc_user_id = std::move(user_id); }

}
