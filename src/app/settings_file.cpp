// SPDX-License-Identifier: MIT
#include "app/settings_file.h"

#include "base/utf8.h"
#include "core/api/client.h"
#include "core/base64.h"
#include "core/diag.h"
#include "core/json_writer.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace velmarin {

namespace {

// The UTF-8 form of U+FEFF, three bytes long.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Views the text's own memory without copying it, so the text must outlive the span.
std::span<std::uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

std::string_view skip_byte_order_marks(std::string_view text)
{
    // Repeats because a text may start with more than one mark: two in a row, six bytes, are both
    // dropped. The result still points into the caller's buffer.
    while (text.starts_with(byte_order_mark))
        text.remove_prefix(byte_order_mark.size());
    return text;
}

// Every text built with a JsonWriter in this file leaves through here, so a writer that has failed
// yields an error and its partial output is never taken.
Result<std::string> take_file_text(JsonWriter& out)
{
    if (out.failed())
        return fail(Error::json("設定を JSON にできません: UTF-8 ではない文字があります"));
    return out.take();
}

// Whether a part of a damaged text names a secret (a token, the login in progress or its
// verifier), with its escapes of ASCII characters read and letters lowered.
bool names_secret(std::string_view part)
{
    std::string lowered;
    for (std::size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        // The bound asks for all six characters of an escape, so one cut off at the end of the
        // part is read as plain characters.
        if (c == '\\' && i + 5 < part.size() && part[i + 1] == 'u') {
            unsigned value = 0;
            auto const digits = part.substr(i + 2, 4);
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
            if (ec == std::errc {} && end == digits.data() + digits.size() && value < 0x80) {
                c = static_cast<char>(value);
                i += 5;
            }
        }
        // The cast matters: std::tolower has undefined behaviour for a negative char, which bytes
        // of multi-byte characters can be.
        lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::ranges::any_of(std::array<std::string_view, 3> { "token", "oauth", "verifier" },
        [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

// A damaged text that is not a JSON object, for its copy: every part between separators
// (",", brackets and braces, line breaks, outside quotes) that names a secret is left out.
// A quote missing in the damaged text only makes the parts larger, so a secret never gets
// through.
std::string without_secret_parts(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t part_start = 0;
    // Copies the part from `part_start` up to `end`, or drops it whole. The separator is added by
    // the loop in either case, so `{"a":1,"token":"x","b":2}` comes out as `{"a":1,,"b":2}`; the
    // copy need not be valid JSON.
    auto end_part = [&](std::size_t end) {
        auto const part = text.substr(part_start, end - part_start);
        if (!names_secret(part))
            out.append(part);
    };
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (quoted) {
            // Skips the escaped character too, so that `\"` does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == ',' || c == '{' || c == '}' || c == '[' || c == ']' || c == '\n') {
            end_part(i);
            out += c;
            part_start = i + 1;
        }
    }
    // The text after the last separator has no separator of its own to end it.
    end_part(text.size());
    return out;
}

// Gives the number that `hresult_from_code` turns into an HRESULT. A cause without system
// information counts as 0x0D and is therefore shown as 0x8007000D.
std::uint32_t error_code_of(Error const& error)
{
    if (auto const* system = error.find<SystemInfo>())
        return static_cast<std::uint32_t>(system->errno_value);
    return 0x0D; // invalid data
}

}

std::string_view token_load_label(TokenLoad outcome)
{
    switch (outcome) {
    case TokenLoad::NoToken:
        return "なし";
    case TokenLoad::Unwrapped:
        return "DPAPI で開けました";
    case TokenLoad::Rewrapped:
        return "平文だったので DPAPI で包んで書き直しました";
    case TokenLoad::KeptPlain:
        return "平文だったが DPAPI で包めないので、この実行のあいだだけ覚えておき、ファイルには残しません";
    case TokenLoad::Unreadable:
        return "DPAPI で開けません（ほかの利用者・PC から写した設定ファイル？）。ログアウトの扱いにしました";
    case TokenLoad::NotRewritten:
        return "平文のまま（設定ファイルを書き直せませんでした）";
    }
    // Reached only by a value outside the enumerators, which gets the text of NoToken.
    return "なし";
}

// Replaces the last extension: settings.json gives settings.json.tmp. The ending has to stay equal
// to the "json.tmp" that `write_settings_file` hands to `write_file_atomic`.
std::filesystem::path settings_temp_path(std::filesystem::path const& path)
{
    auto out = path;
    out.replace_extension("json.tmp");
    return out;
}

std::filesystem::path settings_unreadable_path(std::filesystem::path const& path)
{
    auto out = path;
    out.replace_extension("json.unreadable");
    return out;
}

std::uint32_t hresult_from_code(std::uint32_t code)
{
    // Zero and values with the top bit set, which already are failure HRESULTs, pass unchanged.
    // Anything else is put in the Win32 facility with its low 16 bits: 5 becomes 0x80070005.
    if (code == 0 || (code & 0x8000'0000u) != 0)
        return code;
    return 0x8007'0000u | (code & 0xFFFFu);
}

// With code 5 and the message "denied" this gives "denied (0x80070005)"; without a message only
// the number is left.
std::string system_error_text(std::uint32_t code, std::string_view message)
{
    auto const hresult = hresult_from_code(code);
    if (message.empty())
        return fmt::format("0x{:08X}", hresult);
    return fmt::format("{} (0x{:08X})", message, hresult);
}

Error dpapi_protect_error(Error const& cause)
{
    return Error::message("CryptProtectData に失敗しました: " + system_error_text(error_code_of(cause), cause.full_text()));
}

Error dpapi_unprotect_error(Error const& cause)
{
    return Error::message("CryptUnprotectData に失敗しました: " + system_error_text(error_code_of(cause), cause.full_text()));
}

Error token_not_text_error() { return Error::message("開いた中身が文字列ではありません"); }

// The protected bytes are binary, so they are put in base64 to fit in a JSON string.
// `unwrap_device_token` has to pass the same entropy, or DPAPI will not open them.
Result<std::string> wrap_device_token(std::string_view token, platform::DataProtector& protector)
{
    auto wrapped = protector.protect(bytes_of(token), bytes_of(device_token_entropy));
    if (!wrapped)
        return fail(dpapi_protect_error(wrapped.error()));
    return base64::encode(*wrapped);
}

Result<std::string> unwrap_device_token(std::string_view stored, platform::DataProtector& protector)
{
    // White space around the stored text is tolerated; a text that decodes to nothing is refused
    // below before the protector is asked.
    auto decoded = base64::decode(utf8::trim(stored));
    if (!decoded)
        return fail("base64 として読めません: " + decoded.error().full_text());
    if (decoded->empty())
        return fail("空です");
    auto opened = protector.unprotect(*decoded, bytes_of(device_token_entropy));
    if (!opened)
        return fail(dpapi_unprotect_error(opened.error()));
    std::string token(opened->begin(), opened->end());
    // Opened bytes are arbitrary data until checked; the token has to be valid UTF-8 to be handled
    // as text and written as JSON.
    if (!utf8::is_valid(token))
        return fail(token_not_text_error());
    return token;
}

Result<std::string> wrap_login_verifier(std::string_view verifier, platform::DataProtector& protector)
{
    auto wrapped = protector.protect(bytes_of(verifier), bytes_of(login_verifier_entropy));
    if (!wrapped)
        return fail(dpapi_protect_error(wrapped.error()));
    // The prefix is what tells a wrapped verifier from a plain one, since both are stored in the
    // same member. `read_settings_file` branches on it.
    return std::string(wrapped_verifier_prefix) + base64::encode(*wrapped);
}

Result<std::string> unwrap_login_verifier(std::string_view stored, platform::DataProtector& protector)
{
    // Callers must have checked the prefix already; a plain verifier must not be passed in.
    VERIFY(stored.starts_with(wrapped_verifier_prefix));
    auto decoded = base64::decode(stored.substr(wrapped_verifier_prefix.size()));
    if (!decoded)
        return fail("base64 として読めません: " + decoded.error().full_text());
    auto opened = protector.unprotect(*decoded, bytes_of(login_verifier_entropy));
    if (!opened)
        return fail(dpapi_unprotect_error(opened.error()));
    std::string verifier(opened->begin(), opened->end());
    if (!utf8::is_valid(verifier))
        return fail(token_not_text_error());
    return verifier;
}

namespace {

// The record as it goes to disk: the login's verifier wrapped, or the login left out
// (kept in memory for this run) when wrapping fails.
Settings with_wrapped_verifier(Settings const& settings, platform::DataProtector& protector)
{
    // Works on a copy, so the caller's record keeps the plain verifier, and keeps the login even
    // when it is left out of the file.
    Settings stored = settings;
    if (!stored.pending_oauth)
        return stored;
    auto wrapped = wrap_login_verifier(stored.pending_oauth->verifier, protector);
    if (wrapped) {
        stored.pending_oauth->verifier = std::move(*wrapped);
    } else {
        diag_log("[settings] ログイン途中の検証用の値を DPAPI で包めませんでした。ファイルには書かず、この実行のあいだだけ覚えておきます: "
            + wrapped.error().full_text());
        stored.pending_oauth.reset();
    }
    return stored;
}

}

// Wraps nothing itself: a pending login is written as it stands in `settings`, so its verifier
// must be wrapped beforehand. The token appears only through `token_dpapi`; `settings.token` is
// not written.
Result<std::string> settings_file_text(Settings const& settings, std::optional<std::string> const& token_dpapi)
{
    JsonWriter out(JsonLayout::Indented);
    write_settings_file_object(out, settings, token_dpapi);
    return take_file_text(out);
}

// Expects the token and the verifier in plain form and wraps both on the way to disk. A failed
// wrap only leaves that secret out, while a failure to create the folder, build the text or write
// the file is returned as an error.
Result<bool> write_settings_file(Settings const& settings, std::filesystem::path const& path,
    platform::DataProtector& protector)
{
    // A bare file name has no parent, and then there is no folder to create.
    if (path.has_parent_path())
        TRY(platform::create_folders(path.parent_path()));
    std::optional<std::string> token_dpapi;
    if (settings.token) {
        auto wrapped = wrap_device_token(*settings.token, protector);
        if (wrapped) {
            token_dpapi = std::move(*wrapped);
        } else {
            // The token never goes to disk in clear: it stays in memory for this run only.
            diag_log("[settings] 端末のトークンを DPAPI で包めませんでした。ファイルには書かず、この実行のあいだだけ覚えておきます: "
                + wrapped.error().full_text());
        }
    }
    auto const text = TRY(settings_file_text(with_wrapped_verifier(settings, protector), token_dpapi));
    TRY(platform::write_file_atomic(path, text, 0600, "json.tmp"));
    // True only when a wrapped token went into the file. False means either that there was no
    // token or that it could not be wrapped, so a caller that needs the difference must look at
    // `settings.token`.
    return token_dpapi.has_value();
}

Result<bool> write_settings_file(Settings const& settings, std::filesystem::path const& path)
{
    auto protector = platform::user_data_protector();
    return write_settings_file(settings, path, *protector);
}

// `parsed` may be null, for a text that did not parse. Such a text, or one whose root is not an
// object, is copied from its raw characters, and an object is written anew from its members. A
// failure here is never returned, so loading goes on without the copy.
void keep_unreadable_copy(std::string_view text, JsonValue const* parsed, std::filesystem::path const& path)
{
    std::string copy;
    if (parsed && parsed->kind() == JsonKind::Object) {
        // The file's members in its layout, the secrets left out.
        JsonWriter out(JsonLayout::Indented);
        // The copy is about as long as the file: room for it at once.
        out.reserve(text.size() + text.size() / 8);
        out.object_without(*parsed, { "token", "token_dpapi", "pending_oauth" });
        auto text_out = take_file_text(out);
        if (!text_out)
            return;
        copy = std::move(*text_out);
    } else {
        copy = without_secret_parts(text);
    }
    if (auto kept = platform::write_file_atomic(settings_unreadable_path(path), copy, 0600); !kept)
        diag_log("[settings] 読めなかった設定の控えを残せませんでした: " + kept.error().full_text());
}

// Only reads: it keeps no copy aside and runs none of the steps of `apply_after_load_steps`.
// Nothing comes back when the text does not parse or its root is not an object.
std::optional<Settings> salvage_settings(std::string_view text)
{
    auto const parsed = parse_json_keeping_deep(text);
    if (!parsed)
        return std::nullopt;
    return salvage_settings_value(parsed->root);
}

// One-time changes, each guarded by its own flag. A flag missing from the file reads as false, so
// an older file gets the change once; the flag is then true and later choices of the player stay.
// Fresh defaults have all five flags true and pass through unchanged.
void migrate_settings(Settings& settings)
{
    if (!settings.vr_phone_off_done) {
        settings.vr_phone = false;
        settings.vr_phone_off_done = true;
    }
    if (!settings.vr_popup_front_default_both) {
        settings.vr_popup_front = true;
        settings.vr_popup_front_default_both = true;
    }
    if (!settings.after_first_default_same) {
        // Only "soften" is replaced; a stored "stop" stays.
        if (settings.after_first_clip == "soften")
            settings.after_first_clip = "same";
        settings.after_first_default_same = true;
    }
    if (!settings.vr_buttons_tilt_done) {
        // Only these exact bindings, apart from white space around them, are moved to the tilt
        // gestures. Any other binding is taken as the player's choice and kept.
        if (utf8::trim(settings.vr_panel_toggle) == "right.stick.double")
            settings.vr_panel_toggle = "right.tilt.up";
        if (utf8::trim(settings.vr_hand_notify_button) == "right.none.double")
            settings.vr_hand_notify_button = "right.tilt.down";
        settings.vr_buttons_tilt_done = true;
    }
    if (!settings.record_start_default_shutter) {
        settings.record_start = "shutter";
        settings.record_start_default_shutter = true;
    }
}

void apply_after_load_steps(Settings& settings)
{
    // The order matters. Migration may overwrite `record_start`, so it has to come before the step
    // that makes it agree with `record_on_open`. Normalizing comes before the place check below,
    // which therefore compares a repaired word.
    migrate_settings(settings);
    sync_record_start(settings);
    normalize_settings(settings);
    // Without a recorded choice, "wrist" counts as chosen and sets the flag, while any other
    // place, such as "arm", goes back to "palm". In that second case the flag stays false, so the
    // reset happens again at the next load.
    if (!settings.vr_notify_place_chosen) {
        if (settings.vr_wrist_place == "wrist")
            settings.vr_notify_place_chosen = true;
        else
            settings.vr_wrist_place = "palm";
    }
}

namespace {

// The record of a file's text: the strict read; else, after keeping a copy aside, the
// salvage. One parse serves all three. A text with a surrogate escape without its other
// half is not valid text, so the strict read refuses it; the salvage reads such an escape
// as U+FFFD, so that one in a member the record does not have (skipped whatever it holds)
// costs no other setting, and a member of the record that holds one keeps only what its
// own rules accept.
std::optional<Settings> read_or_salvage(std::string_view text, std::filesystem::path const& path)
{
    auto const parsed = parse_json_keeping_deep(text);
    // Too deep nesting or a lone surrogate rules out the strict read even though a parse result
    // exists; the text then goes on to the copy and the salvage.
    if (parsed && !parsed->first_too_deep && !parsed->first_lone_surrogate) {
        if (auto strict = read_settings_value(parsed->root))
            return std::move(*strict);
    }
    // Points into `parsed`, which lives until the function returns. Null sends
    // `keep_unreadable_copy` to its raw text branch.
    JsonValue const* root = parsed ? &parsed->root : nullptr;
    // An empty or blank file has nothing worth keeping, and so it does not replace an earlier copy
    // either.
    if (!utf8::trim(text).empty())
        keep_unreadable_copy(text, root, path);
    if (!root)
        return std::nullopt;
    return salvage_settings_value(*root);
}

}

// Loads in a fixed order: read the text, build the record, run the after-load steps, open the
// verifier, then the token, and rewrite the file if a secret was found in plain form. It always
// returns a usable record; the outcome tells only what happened to the token.
LoadedSettings read_settings_file(std::filesystem::path const& path, platform::DataProtector& protector)
{
    auto const bytes = platform::read_file(path);
    // A file that cannot be read and one that is not UTF-8 end the same way, with defaults and no
    // copy set aside.
    if (!bytes || !utf8::is_valid(*bytes))
        return { default_settings(), TokenLoad::NoToken };
    auto const text = skip_byte_order_marks(*bytes);

    auto record = read_or_salvage(text, path);
    if (!record)
        return { default_settings(), TokenLoad::NoToken };
    Settings settings = std::move(*record);
    apply_after_load_steps(settings);

    // A wrapped verifier that no longer opens makes the stored login unusable: it is
    // dropped, as an expired one would be. A plain one (older files) is wrapped below.
    bool plain_verifier = false;
    // Has to come before any write below: `write_settings_file` wraps whatever verifier it finds,
    // so one still wrapped would be wrapped twice.
    if (settings.pending_oauth) {
        auto& verifier = settings.pending_oauth->verifier;
        if (verifier.starts_with(wrapped_verifier_prefix)) {
            if (auto opened = unwrap_login_verifier(verifier, protector))
                verifier = std::move(*opened);
            else
                settings.pending_oauth.reset();
        } else {
            plain_verifier = true;
        }
    }

    TokenLoad outcome = TokenLoad::NoToken;
    // The wrapped form wins over a plain token in the same file: it replaces that token when it
    // opens, and clears it when it does not. The stored form is removed from the record in both
    // cases.
    if (settings.token_dpapi) {
        auto const stored = std::move(*settings.token_dpapi);
        settings.token_dpapi.reset();
        if (auto token = unwrap_device_token(stored, protector)) {
            settings.token = std::move(*token);
            outcome = TokenLoad::Unwrapped;
        } else {
            settings.token.reset();
            outcome = TokenLoad::Unreadable;
        }
    } else if (settings.token) {
        auto const written = write_settings_file(settings, path, protector);
        // A token is set here, so a false result can only mean that wrapping failed; the file was
        // then written without the token.
        outcome = !written ? TokenLoad::NotRewritten : *written ? TokenLoad::Rewrapped :
                                                                  TokenLoad::KeptPlain;
        // The write above already dealt with the verifier. The flag is cleared even if that write
        // failed, so it is not tried a second time.
        plain_verifier = false;
    }
    if (plain_verifier) {
        // A failed write is only logged, and the loaded record is still returned with the verifier
        // in plain form.
        if (auto written = write_settings_file(settings, path, protector); !written)
            diag_log("[settings] 設定を保存できませんでした: " + written.error().full_text());
    }
    return { std::move(settings), outcome };
}

// On success the address is replaced by its checked form and the returned hold is empty. On
// refusal the hold carries the reason; the address then becomes the default only if no token is
// held, and otherwise stays as it was. Call it after the token has been opened, since the choice
// depends on `settings.token`.
ServerUrlHold hold_server_url(Settings& settings)
{
    auto checked = checked_server_url(settings.server_url);
    if (checked) {
        settings.server_url = std::move(*checked);
        return {};
    }
    ServerUrlHold hold { checked.error().text(), false };
    // The built-in address in its place would carry a held token to another service.
    if (!settings.token) {
        settings.server_url = std::string(default_server_url);
        hold.defaulted = true;
    }
    return hold;
}

std::optional<std::string> server_url_hold_line(ServerUrlHold const& hold)
{
    if (!hold.refused)
        return std::nullopt;
    if (hold.defaulted)
        return fmt::format("[settings] 設定ファイルの接続先（server_url）は使えないので、既定の接続先にしました: {}", *hold.refused);
    return fmt::format("[settings] 設定ファイルの接続先（server_url）は使えません: {}。端末のトークンはどこにも送らず、窓は同梱の画面（offline.html）にします",
        *hold.refused);
}

LoadedSettings read_settings_file(std::filesystem::path const& path)
{
    auto protector = platform::user_data_protector();
    return read_settings_file(path, *protector);
}

}
