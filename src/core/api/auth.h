// SPDX-License-Identifier: MIT
// The two requests of the browser login (start and redeem), the kinds of their refusals,
// and the checks applied to the login id and the login page that arrive from outside.
#pragma once

#include "base/result.h"
#include "core/api/client.h"
#include "core/api/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// The body of `start_app_auth`.
struct AppAuthStart {
    /// "discord" or "google".
    std::string provider;
    /// The PKCE challenge of the caller's verifier.
    std::string code_challenge;
    /// The loopback listener's port, when the browser returns there.
    std::optional<std::uint16_t> port;
    /// "loopback" or "deeplink".
    std::string return_mode;
    /// The invitation code the login was started with.
    std::optional<std::string> invite;
    /// The user asked to sign in with another account.
    bool switch_account { false };
};

/// The refusal of a login request.
enum class AppAuthError : std::uint8_t {
    ProviderDisabled,
    CodeWrong,
    Expired,
    Invalid,
    Suspended,
};

/// "provider_disabled", "code_wrong", "expired", "invalid_request" or "account_suspended".
std::string_view app_auth_error_text(AppAuthError kind);
/// The failure carrying `kind`.
Error app_auth_error(AppAuthError kind);
/// The login refusal in a failure's chain, if it holds one.
std::optional<AppAuthError> app_auth_error_of(Error const& failure);

/// The start body, compact: "provider", "code_challenge", "port" (when given), "return",
/// "invite" (when given), "switch": true (when asked).
std::string app_auth_start_body(AppAuthStart const& request);

/// POST "/api/app-auth/start" without a token. 404 gives ProviderDisabled when the body says
/// so, else the "not supported yet" refusal; 429 the "too many attempts" refusal, a plain
/// error (not transient). An answer
/// whose id or page fails the checks below gives the "server error (200)" failure.
Result<AppAuthStarted> start_app_auth(ApiClient const& client, AppAuthStart const& request);

/// POST "/api/app-auth/redeem" with {"code","id","verifier"} without a token. 400, 403, 404
/// and 410 give Invalid, Suspended, CodeWrong and Expired; 429 the "too many attempts" refusal,
/// a plain error (not transient).
Result<AppAuthRedeemed> redeem_app_auth(ApiClient const& client, std::string_view id, std::string_view code,
    std::string_view verifier);

/// 8 to 128 bytes, each an ASCII letter or digit, "-" or "_".
bool is_auth_id(std::string_view text);

/// An absolute http or https URL with a host, no user name, and a path beginning with "/auth/app/".
bool is_app_auth_url(std::string_view text);

}
