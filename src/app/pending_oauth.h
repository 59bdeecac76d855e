// SPDX-License-Identifier: MIT
// The browser login in progress, kept in the settings so that a restart can finish it.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

enum class LoginProvider : std::uint8_t {
    Discord,
    Google,
};
enum class ReturnMode : std::uint8_t {
    Loopback,
    Deeplink,
};
enum class LoginEntry : std::uint8_t {
    Login,
    FirstClip,
    Invite,
};

std::string_view login_provider_word(LoginProvider provider);
std::string_view return_mode_word(ReturnMode mode);
std::string_view login_entry_word(LoginEntry entry);

/// The stored login in progress.
struct PendingOAuth {
    std::string id;       // the service's id of this login; a return must carry it
    std::string verifier; // the PKCE code verifier sent when the code is redeemed
    LoginProvider provider { LoginProvider::Discord };
    ReturnMode return_mode { ReturnMode::Loopback };
    std::uint64_t until { 0 }; // deadline, Unix milliseconds
    std::optional<std::string> invite;
    LoginEntry entry { LoginEntry::Login };
    bool switch_account { false }; // stored as "switch"
    std::string auth_url;
    std::optional<std::uint16_t> port;

    bool operator==(PendingOAuth const&) const = default;
};

/// Reads a stored login from an object. Unknown members are skipped; a repeated known
/// member, a value of the wrong form, a word that is not listed or a missing required
/// member refuses the record with an error naming the member or word.
Result<PendingOAuth> read_pending_oauth(nlohmann::json const& value);

/// The object with all ten members ("invite" and "port" null when absent).
nlohmann::json pending_oauth_json(PendingOAuth const& login);

/// Reads an enumerated word: a string holding exactly one of `words`, or an object whose
/// only member is such a word with the value null. Gives the word's index.
Result<std::size_t> read_enum_word(nlohmann::json const& value, std::initializer_list<std::string_view> words);

}
