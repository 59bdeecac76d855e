// SPDX-License-Identifier: MIT
// Requests under "/api/me": the signed-in account, the VRChat identity, the language, the
// capture interval, the analytics consent, and sending and withdrawing a diagnostic
// report, with the checks of the short codes that name a report.
#pragma once

#include "base/result.h"
#include "core/api/client.h"
#include "core/api/records.h"
#include "core/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// GET "/api/me".
Result<Me> fetch_me(ApiClient const& client);

/// PUT "/api/me/vrc" with {"vrc_display_name":...,"vrc_user_id":...}; the answer is not read.
Result<void> put_me_vrc(ApiClient const& client, std::string_view vrc_user_id, std::string_view vrc_display_name);

/// PUT "/api/me/prefs" with {"locale":"ja"|"en"|"ko"|"zh-Hant"}; the answer is not read.
Result<void> put_me_prefs(ApiClient const& client, Lang language);

/// PUT "/api/me/capture" with {"notify_interval":N}; N must be 0, 15, 30 or 60, else
/// "invalid interval" and nothing is sent.
Result<void> put_capture_interval(ApiClient const& client, std::uint32_t minutes);

/// PUT "/api/me/analytics" with {"consent":true|false}; the answer is not read.
Result<void> put_analytics_consent(ApiClient const& client, bool consent);

/// POST "/api/me/diag-reports" with the report as "text/plain; charset=utf-8". 404 gives the
/// "not supported yet" refusal, 429 the service's short message or "too many attempts".
/// The id of the answer must be a short code (it is passed on as the service wrote it);
/// one that is not gives the "server error (201)" failure.
Result<DiagReportCreated> post_diag_report(ApiClient const& client, std::string_view text);

/// DELETE "/api/me/diag-reports/{normalised code}"; the answer is not read. A text that is no
/// short code gives the "server error (400)" failure and nothing is sent.
Result<void> withdraw_diag_report(ApiClient const& client, std::string_view short_code);

/// Drops white space and "-", upper-cases ASCII letters; the result when it is 8 characters
/// of "23456789ABCDEFGHJKMNPQRSTUVWXYZ".
std::optional<std::string> normalize_short_code(std::string_view text);

bool is_short_code(std::string_view text);

}
