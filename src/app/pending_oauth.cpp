// SPDX-License-Identifier: MIT
#include "app/pending_oauth.h"

#include "app/json_values.h"

#include <array>
#include <fmt/format.h>

namespace velmarin {

using namespace json_values;

namespace {

constexpr std::array provider_words { std::string_view("discord"), std::string_view("google") };
constexpr std::array return_mode_words { std::string_view("loopback"), std::string_view("deeplink") };
constexpr std::array entry_words { std::string_view("login"), std::string_view("first_clip"), std::string_view("invite") };

Error member_error(std::string_view member, Error cause)
{
    return Error::json(fmt::format("pending_oauth member \"{}\" cannot be read", member)).caused_by(std::move(cause));
}

}

std::string_view login_provider_word(LoginProvider provider) { return provider_words[static_cast<std::size_t>(provider)]; }
std::string_view return_mode_word(ReturnMode mode) { return return_mode_words[static_cast<std::size_t>(mode)]; }
std::string_view login_entry_word(LoginEntry entry) { return entry_words[static_cast<std::size_t>(entry)]; }

Result<std::size_t> read_enum_word(Json const& value, std::initializer_list<std::string_view> words)
{
    std::string word;
    if (value.is_string()) {
        word = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        word = value.begin().key();
    } else {
        return fail(Error::json(fmt::format("expected a word, found {}", kind_text(value))));
    }
    std::size_t index = 0;
    for (auto candidate : words) {
        if (candidate == word)
            return index;
        ++index;
    }
    std::string listed;
    for (auto candidate : words)
        listed += fmt::format("{}\"{}\"", listed.empty() ? "" : ", ", candidate);
    return fail(Error::json(fmt::format("unknown word \"{}\", expected one of {}", word, listed)));
}

Result<PendingOAuth> read_pending_oauth(Json const& value)
{
    if (!value.is_object())
        return fail(Error::json(fmt::format("pending_oauth must be an object, found {}", kind_text(value))));
    PendingOAuth login;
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
    };
    for (auto const& [present, name] : required) {
        if (!present)
            return fail(Error::json(fmt::format("pending_oauth lacks the member \"{}\"", name)));
    }
    return login;
}

Json pending_oauth_json(PendingOAuth const& login)
{
    Json out = Json::object();
    out["id"] = login.id;
    out["verifier"] = login.verifier;
    out["provider"] = login_provider_word(login.provider);
    out["return_mode"] = return_mode_word(login.return_mode);
    out["until"] = login.until;
    out["invite"] = login.invite ? Json(*login.invite) : Json(nullptr);
    out["entry"] = login_entry_word(login.entry);
    out["switch"] = login.switch_account;
    out["auth_url"] = login.auth_url;
    out["port"] = login.port ? Json(*login.port) : Json(nullptr);
    return out;
}

}
