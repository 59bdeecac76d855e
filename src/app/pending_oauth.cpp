// SPDX-License-Identifier: MIT
#include "app/pending_oauth.h"

#include "core/json_writer.h"

#include <fmt/format.h>

namespace velmarin {

// Converts a stored login between its JSON object and PendingOAuth, in both directions. The reader
// ties member names to the fields of a local record through one table, and hands that record over
// only once the required members have been seen. The writer puts out the same ten names and turns
// the enum values into words through the three small functions at the top.
std::string_view login_provider_word(LoginProvider provider) { return json_word(provider); }
std::string_view return_mode_word(ReturnMode mode) { return json_word(mode); }
std::string_view login_entry_word(LoginEntry entry) { return json_word(entry); }

Result<void> read_json(JsonValue const& value, PendingOAuth& out)
{
    if (value.kind() != JsonKind::Object)
        return unexpected(json_invalid_type(value, "struct PendingOAuth"));
    // Filled in place of `out`, so a record refused halfway leaves the caller's value as it was.
    PendingOAuth login;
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
    };
    // The flags run parallel to the table: seen[i] belongs to fields[i], which the check below
    // relies on.
    bool seen[std::size(fields)] = {};
    TRY(json::read_members(value, fields, seen));
    // A defaulted member may be absent and then keeps its initial value: without "port" the field
    // stays empty, while without "verifier" the record is refused.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (fields[i].presence == json::Presence::Required && !seen[i])
            return unexpected(Error::json(fmt::format("pending_oauth lacks the member \"{}\"", fields[i].name)));
    }
    out = std::move(login);
    return {};
}

void write_pending_oauth(JsonWriter& out, PendingOAuth const& login)
{
    // The calls are in sorted order by hand, so a new member goes in at its sorted place here and
    // also needs a row in the reader's table.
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
