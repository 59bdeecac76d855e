// SPDX-License-Identifier: MIT
// Requests that act on clips once they exist: the small-version uploads, delete, the unsent
// clips and sharing them, the user's reaction, reporting, and downloading a clip's media.
#pragma once

#include "base/result.h"
#include "core/api/client.h"
#include "core/api/feed_records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The most bytes a media download takes (32 MiB).
inline constexpr std::size_t media_max_bytes = 33'554'432;

/// The user's clips that are in the service but not yet shared.
struct Unsent {
    std::vector<ApiClip> clips;
    /// Their number as the service counts it.
    std::uint32_t count { 0 };
    /// Share targets given with them.
    std::vector<std::string> targets;
};

/// One row of the blocks list: the blocked user's id.
struct Row {
    std::string id;
    bool operator==(Row const&) const = default;
};

Result<void> read_json(JsonValue const& value, Unsent& out);
Result<void> read_json(JsonValue const& value, Row& out);

/// Absent when the service took a small version; 404 or 405 when it does not take one for
/// this clip (an older server, or the clip was deleted).
using SmallUploadResult = std::optional<std::uint16_t>;

/// PUT "/api/clips/{id}/small" with the small video ("video/mp4"), 120 s limit. Logs
/// "[small] PUT /api/clips/…/small -> outcome（size・N ms）" once sent; a transport failure
/// is put under the "no response" catalog text.
Result<SmallUploadResult> put_small_video(ApiClient const& client, std::string_view clip_id, std::string_view video);
/// PUT "/api/clips/{id}/poster-small" with the small poster ("image/jpeg"), as above.
Result<SmallUploadResult> put_small_poster(ApiClient const& client, std::string_view clip_id, std::string_view picture);

/// DELETE "/api/clips/{id}"; the answer is not read.
Result<void> delete_clip(ApiClient const& client, std::string_view clip_id);

/// GET "/api/clips/unsent".
Result<Unsent> fetch_unsent(ApiClient const& client);

/// PUT "/api/clips/shares" with {"clip_ids":[...],"targets":[...]}; the "sent" number.
Result<std::uint32_t> put_clip_shares(ApiClient const& client, std::span<std::string const> clip_ids,
    std::span<std::string const> targets);

/// PUT "/api/clips/{id}/reaction" with {"kind":kind}, or DELETE it without a kind; the
/// clip's reactions when the service gives them.
Result<std::optional<ApiReactions>> set_clip_reaction(ApiClient const& client, std::string_view clip_id,
    std::optional<std::string_view> kind);

/// Whether `reason` is one of "minor", "other", "privacy", "rights", "sexual", "harassment".
bool is_report_reason(std::string_view reason);

/// POST "/api/clips/{id}/report" with {"reason":reason}; the answer is not read.
Result<void> report_clip(ApiClient const& client, std::string_view clip_id, std::string_view reason);

/// Whether `path` is "/media/{id}/main" or "/media/{id}/sub" with a safe id.
bool is_media_path(std::string_view path);

/// GET a media path (120 s limit); the body bytes, at most `media_max_bytes`. An answer that
/// announces or delivers more fails with "media too large", reading no further.
Result<std::string> fetch_media(ApiClient const& client, std::string_view path);

}
