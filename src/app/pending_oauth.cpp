// SPDX-License-Identifier: MIT
#include "app/pending_oauth.h"

#include "core/json_writer.h"

#include <fmt/format.h>

namespace velmarin {

std::string_view login_provider_word(LoginProvider provider) { return json_word(provider); }
std::string_view return_mode_word(ReturnMode mode) { return json_word(mode); }
std::string_view login_entry_word(LoginEntry entry) { return json_word(entry); }

Result<void> read_json(JsonValue const& value, PendingOAuth& out)
{
    if (value.kind() != JsonKind::Object)
        return unexpected(json_invalid_type(value, "struct PendingOAuth"));
    PendingOAuth login;
<<<<<<< HEAD
    bool has_id = false, has_verifier = false, has_provider = false, has_return_mode = false, has_until = false,
         has_entry = false;
    for (auto const& [key, member] : value.items()) {
        auto const read = [&]() -> Result<void> {
            if (key == "id") {
                login.id = TRY(read_string(member));
                has_id = true;
            } else if (key == "verifier") {
                login.verifier = TRY(read_string(member));
                has_verifier = true;
            } else if (key == "provider") {
                login.provider = static_cast<LoginProvider>(TRY(read_enum_word(member, { provider_words[0], provider_words[1] })));
                has_provider = true;
            } else if (key == "return_mode") {
                login.return_mode = static_cast<ReturnMode>(TRY(read_enum_word(member, { return_mode_words[0], return_mode_words[1] })));
                has_return_mode = true;
            } else if (key == "until") {
                login.until = TRY(read_int<std::uint64_t>(member));
                has_until = true;
            } else if (key == "invite") {
                login.invite = TRY(read_optional(member, read_string));
            } else if (key == "entry") {
                login.entry = static_cast<LoginEntry>(TRY(read_enum_word(member, { entry_words[0], entry_words[1], entry_words[2] })));
                has_entry = true;
            } else if (key == "switch") {
                login.switch_account = TRY(read_bool(member));
            } else if (key == "auth_url") {
                login.auth_url = TRY(read_string(member));
            } else if (key == "port") {
                login.port = TRY(read_optional(member, read_int<std::uint16_t>));
            }
            return {};
        }();
        if (!read)
            return fail(member_error(key, read.error()));
    }
    std::pair<bool, std::string_view> const required[] = {
        { has_id, "id" },
        { has_verifier, "verifier" },
        { has_provider, "provider" },
        { has_return_mode, "return_mode" },
        { has_until, "until" },
        { has_entry, "entry" },
=======
    json::Field const fields[] = {
        json::required("id", login.id),
        json::required("verifier", login.verifier),
        json::required("provider", login.provider),
        json::required("return_mode", login.return_mode),
        json::required("until", login.until),
        json::defaulted("invite", login.invite),
        json::required("entry", login.entry),
        json::defaulted("switch", login.switch_account),
        json::defaulted("auth_url", login.auth_url),
        json::defaulted("port", login.port),
>>>>>>> main
    };
    bool seen[std::size(fields)] = {};
    TRY(json::read_members(value, fields, seen));
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (fields[i].presence == json::Presence::Required && !seen[i])
            return unexpected(Error::json(fmt::format("pending_oauth lacks the member \"{}\"", fields[i].name)));
    }
    out = std::move(login);
    return {};
}

void write_pending_oauth(JsonWriter& out, PendingOAuth const& login)
{
    out.begin_object();
    out.key("auth_url").text(login.auth_url);
    out.key("entry").text(login_entry_word(login.entry));
    out.key("id").text(login.id);
    out.key("invite").optional_text(login.invite);
    out.key("port").optional_number(login.port);
    out.key("provider").text(login_provider_word(login.provider));
    out.key("return_mode").text(return_mode_word(login.return_mode));
    out.key("switch").boolean(login.switch_account);
    out.key("until").number(login.until);
    out.key("verifier").text(login.verifier);
    out.end_object();
}

}
