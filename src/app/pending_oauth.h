// SPDX-License-Identifier: MIT
// The browser login in progress, kept in the settings so that a restart can finish it.
#pragma once

#include "base/result.h"
#include "core/json_strict.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class JsonWriter;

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

template<>
struct JsonWords<LoginProvider> {
    static constexpr std::string_view name = "LoginProvider";
    static constexpr std::pair<std::string_view, LoginProvider> words[] = {
        { "discord", LoginProvider::Discord },
        { "google", LoginProvider::Google },
    };
};
template<>
struct JsonWords<ReturnMode> {
    static constexpr std::string_view name = "ReturnMode";
    static constexpr std::pair<std::string_view, ReturnMode> words[] = {
        { "loopback", ReturnMode::Loopback },
        { "deeplink", ReturnMode::Deeplink },
    };
};
template<>
struct JsonWords<LoginEntry> {
    static constexpr std::string_view name = "LoginEntry";
    static constexpr std::pair<std::string_view, LoginEntry> words[] = {
        { "login", LoginEntry::Login },
        { "first_clip", LoginEntry::FirstClip },
        { "invite", LoginEntry::Invite },
    };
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
Result<void> read_json(JsonValue const& value, PendingOAuth& out);

/// Writes the object with all ten members in byte order of their names ("invite" and
/// "port" null when absent).
void write_pending_oauth(JsonWriter& out, PendingOAuth const& login);

}
