// SPDX-License-Identifier: MIT
// What a recorder gives the capture flow: the clip's files and how it was made, and the
// error the capture flow builds when VRChat's camera lens could not be used.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// What selfie to take with the lens: none, the face mirror recorded together with the
/// lens, or the lens again turned towards the player.
enum class SelfieMode : std::uint8_t {
    None = 0,
    Simultaneous = 1,
    Sequential = 2,
};

/// "none", "simultaneous" or "sequential".
std::string_view selfie_mode_word(SelfieMode mode);

/// `selfie_failure_kind` when a selfie did not fail.
inline constexpr std::uint8_t no_selfie_failure = 255;

/// A successful recording.
struct RecordedClip {
    std::filesystem::path video; // may be the encoder's "-cpu.mp4" side copy
    std::filesystem::path poster;
    std::optional<std::filesystem::path> selfie_video;
    std::optional<std::filesystem::path> selfie_poster;
    std::optional<std::string> selfie_failure; // why a requested selfie is missing
    bool from_lens { false };
    bool view_may_have_changed { false }; // the camera may still face the player
    std::uint8_t selfie_source { 0 };     // the `SelfieMode` that made the selfie, 0 without one
    std::uint8_t selfie_failure_kind { no_selfie_failure };
};

/// 255 without a failure text; 1 when the text holds both "sender" and
/// "見つかりませんでした" (the selfie's sender never appeared); 2 for any other.
std::uint8_t selfie_failure_kind_of(std::optional<std::string> const& failure);

/// Why the capture flow could not use VRChat's camera lens.
enum class LensFailKind : std::uint8_t {
    NoPort = 0,
    OscStartFailed = 1,
    OscQueryError = 2,
    CameraClosed = 3,
    NoSender = 4,
    GpuMismatch = 5,
    CameraNotOpen = 6,
    EncoderStuck = 7,
    Other = 8,
};

/// The debug name ("NoPort", …) and the word ("no_port", …) of a kind.
std::string_view lens_fail_kind_name(LensFailKind kind);
std::string_view lens_fail_kind_word(LensFailKind kind);

struct LensUnavailable {
    LensFailKind kind { LensFailKind::Other };
    std::string detail;

    /// "カメラの映像を録れませんでした（{word}: {detail}）".
    std::string display_text() const;
    /// "LensUnavailable { kind: NoSender, detail: \"…\" }".
    std::string debug_text() const;
    /// An error value whose outermost element is the display text, with `causes` below it.
    Error to_error(std::optional<Error> causes = std::nullopt) const;
};

/// The `LensUnavailable` that an error value carries anywhere in its chain.
std::optional<LensUnavailable> lens_unavailable_of(Error const& failure);

}
