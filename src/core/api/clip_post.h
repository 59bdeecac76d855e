// SPDX-License-Identifier: MIT
// The clip post: one multipart upload of a recorded clip with its pictures and facts,
// and the outcomes the service answers with.
#pragma once

#include "base/result.h"
#include "core/api/client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// A file sent in the form, held in memory.
struct MediaItem {
    std::string bytes;
    std::string content_type;
    std::string file_name;
};

struct PostClipRequest {
    std::optional<std::uint64_t> recorded_at;
    MediaItem main;
    std::optional<std::string> poster_tint;
    std::optional<std::string> slot;
    std::optional<std::string> day;
    std::optional<MediaItem> sub;
    /// The file name of the selfie items is fixed ("selfie.mp4", "selfie.jpg").
    std::optional<MediaItem> selfie;
    std::optional<MediaItem> selfie_poster;
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
    bool first { false };
    bool carry { false };
};

enum class CarryRejection : std::uint8_t {
    NotAllowed = 1,
    Expired,
};

/// How the service took a post.
struct PostRejection {
    enum class Kind : std::uint8_t {
        Posted = 1,
        TrialLimit,
        AlreadyPosted,
        NotStarted,
        Closed,
        CarryRejected,
    };
    Kind kind { Kind::Posted };
    /// Meaningful for CarryRejected only.
    CarryRejection carry { CarryRejection::NotAllowed };

    bool operator==(PostRejection const&) const = default;
};

/// "Posted", "TrialLimit", ..., "CarryRejected(Expired)".
std::string post_rejection_debug_text(PostRejection const& outcome);

struct PostClipOutcome {
    PostRejection outcome;
    /// The new clip's id, with Posted only, and only when it is a safe id.
    std::optional<std::string> clip_id;
};

/// One part of a multipart form.
struct FormPart {
    std::string name;
    std::string value;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

/// A multipart/form-data body and its boundary.
struct MultipartForm {
    std::string boundary;
    std::string body;
    /// "multipart/form-data; boundary=<boundary>".
    std::string content_type() const;
};

/// A random boundary: 64 hexadecimal digits in four groups of 16 joined by "-".
Result<std::string> random_form_boundary();

/// Whether `text` is a media type "type/subtype" with optional parameters.
bool is_valid_media_type(std::string_view text);

/// Encodes `parts` in order. Fails when a content type is not a valid media type.
Result<MultipartForm> encode_multipart(std::vector<FormPart> const& parts, std::string boundary);

/// The parts of the clip post form, in the service's order, absent values left out.
std::vector<FormPart> clip_post_parts(PostClipRequest request);

/// POST "/api/clips" (signed) with the 120 s limit. Logs "[up] POST /api/clips -> <outcome>
/// （<ms> ms）" after the send. A transport failure carries catalog message 349 as its
/// context; 403 "trial_limit" and 409 with a known code give an outcome; other refusals
/// fail with `HttpError`; a 409 body without a string "error" fails to decode. A 2xx is
/// Posted even when its body is unreadable.
Result<PostClipOutcome> post_clip(ApiClient const& client, PostClipRequest request);

}
