// SPDX-License-Identifier: MIT
// The engine's road to the clip post: what a post asks for, how the service took it, and
// the interface of the uploader that reads the clip's files and posts them.
#pragma once

#include "app/engine/clip_files.h"
#include "base/result.h"
#include "core/api/clip_post.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmarin {

/// How the service took a clip post, in the one-byte form the engine keeps. Refusals
/// outside these are errors instead.
enum class PostOutcome : std::uint8_t {
    /// 409 "carry_not_allowed".
    CarryRejectedNotAllowed = 0,
    /// 409 "carry_expired".
    CarryRejectedExpired = 1,
    /// 2xx: the clip is stored.
    Posted = 2,
    /// 403 "trial_limit".
    TrialLimit = 3,
    /// 409 "already_posted".
    AlreadyPosted = 4,
    /// 409 "not_started".
    NotStarted = 5,
    /// 409 "slot_closed" or "first_not_allowed".
    Closed = 6,
};

/// Whether the outcome is a refused carry (either reason).
bool is_carry_rejected(PostOutcome outcome);

/// The outcome of the service client's answer.
PostOutcome post_outcome_of(PostRejection const& rejection);

/// "Posted", "TrialLimit", ..., "CarryRejected(Expired)".
std::string post_outcome_text(PostOutcome outcome);

/// What to post. A staged clip comes with day, slot and first and without recorded_at; a
/// kept guest clip with its recorded_at; the clip from before login with carry set.
struct UploadOrder {
    std::optional<std::uint64_t> recorded_at;
    std::optional<std::string> slot;
    std::optional<std::string> day;
    std::optional<std::string> world_id;
    std::optional<std::string> world_name;
    bool first { false };
    bool carry { false };
    ClipFiles files;
};

/// A post the service answered in a known way.
struct UploadAnswer {
    PostOutcome outcome { PostOutcome::Posted };
    /// A selfie video was part of the post.
    bool has_selfie { false };
    /// The posted clip's service id: with `Posted` only, and only when the service gave a
    /// usable one.
    std::optional<std::string> clip_id;
    bool operator==(UploadAnswer const&) const = default;
};

/// An error (transport, refusal outside the known outcomes, unreadable files, a video
/// above 12 MiB) or the answer.
using UploadResult = Result<UploadAnswer>;

/// Reads a clip's files and posts them. Never retries, never shows anything to the player.
/// May be called from several threads at once.
class Uploader {
public:
    virtual ~Uploader() = default;
    /// Posts with `client`, which carries the service's address and the device token.
    virtual UploadResult upload(ApiClient const& client, UploadOrder order) = 0;
};

}
