// SPDX-License-Identifier: MIT
#include "app/commands/login_commands.h"

#include "app/login/browser_login.h"
#include "app/login/typed_code.h"

namespace velmarin {

// Translates the page's login words into typed values and passes them to the login code, answering
// the JSON text "null" on success. A failure of the login code goes back unchanged through TRY.
Result<std::string> begin_oauth_command(CommandArgs const& args)
{
    auto const& word = args.text("provider");
    LoginProvider provider {};
    if (word == "discord")
        provider = LoginProvider::Discord;
    else if (word == "google")
        provider = LoginProvider::Google;
    else
        return fail(std::string("provider"));
    // Unlike the provider, an unknown or absent entry is not refused; it stays Login.
    auto const& entry_word = args.optional_text("entry");
    auto entry = LoginEntry::Login;
    if (entry_word == "first_clip")
        entry = LoginEntry::FirstClip;
    else if (entry_word == "invite")
        entry = LoginEntry::Invite;
    // Either key is enough: `switchAccount` false with `switch` true still switches.
    bool const switch_account = args.optional_boolean("switchAccount").value_or(false) || args.optional_boolean("switch").value_or(false);
    TRY(begin_login(*args.engine(), provider, entry, switch_account));
    return std::string("null");
}

Result<std::string> submit_oauth_code_command(CommandArgs const& args)
{
    TRY(submit_oauth_code(*args.engine(), args.text("code")));
    return std::string("null");
}

}
