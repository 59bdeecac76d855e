// SPDX-License-Identifier: MIT
// settings.json: the settings record between runs, with the device token stored wrapped
// by the user's data protection. Reading never fails (a damaged file is copied aside and
// every readable member is kept); writing replaces the file atomically.
#pragma once

#include "app/settings.h"
#include "base/result.h"
#include "platform/protect.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// What became of the device token at load.
enum class TokenLoad : std::uint8_t {
    NoToken,      // no token in the file, or no usable file
    Unwrapped,    // the wrapped token was opened
    Rewrapped,    // a plain token was found and the file rewritten with it wrapped
    KeptPlain,    // a plain token was found and could not be wrapped: the file was rewritten
                  // without it, and it stays in memory for this run only
    Unreadable,   // the wrapped token could not be opened; the device counts as signed out
    NotRewritten, // a plain token was found and the file could not be rewritten: it still
                  // holds the token in clear
};

/// The boot log's label of an outcome.
std::string_view token_load_label(TokenLoad outcome);

struct LoadedSettings {
    Settings settings;
    TokenLoad token { TokenLoad::NoToken };
};

/// The entropy that binds a wrapped token to this program.
inline constexpr std::string_view device_token_entropy = "plume-sashkey-binder-q27";

/// The entropy that binds the stored login's PKCE verifier to this program.
inline constexpr std::string_view login_verifier_entropy = "plume-sashkey-binder-q27/pkce";
/// A stored verifier that starts with this is wrapped (a PKCE verifier never holds ':').
inline constexpr std::string_view wrapped_verifier_prefix = "dpapi:";

/// The login's verifier as stored: the prefix, then the wrapped bytes in base64.
Result<std::string> wrap_login_verifier(std::string_view verifier, platform::DataProtector& protector);
/// Opens a stored verifier that starts with the prefix.
Result<std::string> unwrap_login_verifier(std::string_view stored, platform::DataProtector& protector);

/// Reads settings.json at start-up (see the header comment). Logs nothing; may rewrite
/// the file once to wrap a plain token.
LoadedSettings read_settings_file(std::filesystem::path const& path);
LoadedSettings read_settings_file(std::filesystem::path const& path, platform::DataProtector& protector);

/// Writes the record: members sorted by name at every level, two-space indentation, the
/// token only in wrapped form (token_dpapi) and the stored login's verifier wrapped (the
/// login is left out, and kept in memory, when that fails). When wrapping fails the token is left out of
/// the file and a line is logged; the caller keeps it in memory. The file and its
/// temporary sibling are private to the user and flushed before and after the rename.
/// Gives whether the token went out wrapped; fails with the system's error of creating
/// the folder, writing or renaming, leaving the old file in place.
Result<bool> write_settings_file(Settings const& settings, std::filesystem::path const& path);
Result<bool> write_settings_file(Settings const& settings, std::filesystem::path const& path,
    platform::DataProtector& protector);

/// The text written for a record and its wrapped token (nothing for no member).
Result<std::string> settings_file_text(Settings const& settings, std::optional<std::string> const& token_dpapi);

/// The sibling paths: "settings.json.tmp" and "settings.json.unreadable".
std::filesystem::path settings_temp_path(std::filesystem::path const& path);
std::filesystem::path settings_unreadable_path(std::filesystem::path const& path);

/// Keeps a copy of a text the strict read refused, beside `path`: an object (`parsed`, the
/// text's value when it parsed) loses token, token_dpapi and pending_oauth and is written in
/// the file's layout; other text is copied as it is unless it may hold a secret. Failures
/// are ignored.
void keep_unreadable_copy(std::string_view text, JsonValue const* parsed, std::filesystem::path const& path);

/// The member-by-member reading of a text the strict read refused
/// (`salvage_settings_value`); a value nested too deeply drops only the key that holds it.
/// Nothing when the text is not a JSON object.
std::optional<Settings> salvage_settings(std::string_view text);

/// The one-time repairs whose flags are false.
void migrate_settings(Settings& settings);

/// Every step after a record was read: the one-time repairs, `sync_record_start`,
/// `normalize_settings` and the check of the notification place.
void apply_after_load_steps(Settings& settings);

/// How the settings file's `server_url` stands against the rules of the server URL
/// setting (`checked_server_url`, the rules `set_server_url` keeps).
struct ServerUrlHold {
    /// Why the file's address breaks the rules; nothing when it was kept, in its
    /// canonical form.
    std::optional<std::string> refused;
    /// With a refusal: the built-in address took its place, since no device token is held.
    /// Otherwise the file's text stays as written (the next write keeps it): the held
    /// token goes nowhere, the main window opens on the offline page, and the address can
    /// be set again there.
    bool defaulted { false };
};

/// Holds `settings.server_url` to the rules, in the current UI language (call it once the
/// language is set).
ServerUrlHold hold_server_url(Settings& settings);

/// The log line of a refused address; nothing when it was kept.
std::optional<std::string> server_url_hold_line(ServerUrlHold const& hold);

/// The stored token text to the token.
Result<std::string> unwrap_device_token(std::string_view stored, platform::DataProtector& protector);
/// The token to its stored text (base64 of the wrapped bytes).
Result<std::string> wrap_device_token(std::string_view token, platform::DataProtector& protector);

/// A system error code as an HRESULT: zero and values with the top bit set unchanged,
/// others 0x80070000 combined with their low 16 bits.
std::uint32_t hresult_from_code(std::uint32_t code);
/// "<message> (0xXXXXXXXX)", or only "0xXXXXXXXX" without a message.
std::string system_error_text(std::uint32_t code, std::string_view message);

Error dpapi_protect_error(Error const& cause);
Error dpapi_unprotect_error(Error const& cause);
Error token_not_text_error();

}
