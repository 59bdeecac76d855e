// SPDX-License-Identifier: MIT
#include "core/capture/recorded_clip.h"

#include "core/capture/spout_senders.h"

#include <fmt/format.h>

#include <array>

namespace velmarin {

namespace {

// Puts lens failures into fixed texts and recognises them again, and sorts selfie failures into
// small numbers. One table ties each LensFailKind to a name for debug text and a word for display
// text. LensUnavailable::display_text sets word and detail between a fixed prefix and suffix, and
// lens_unavailable_of takes that same form apart, so a failure can travel as a plain Error without
// losing its kind.
struct KindNames {
    LensFailKind kind;
    std::string_view name;
    std::string_view word;
};

constexpr std::array<KindNames, 9> kind_names = { {
    { LensFailKind::NoPort, "NoPort", "no_port" },
    { LensFailKind::OscStartFailed, "OscStartFailed", "osc_start_failed" },
    { LensFailKind::OscQueryError, "OscQueryError", "oscquery_error" },
    { LensFailKind::CameraClosed, "CameraClosed", "camera_closed" },
    { LensFailKind::NoSender, "NoSender", "no_sender" },
    { LensFailKind::GpuMismatch, "GpuMismatch", "gpu_mismatch" },
    { LensFailKind::CameraNotOpen, "CameraNotOpen", "camera_not_open" },
    { LensFailKind::EncoderStuck, "EncoderStuck", "encoder_stuck" },
    { LensFailKind::Other, "Other", "other" },
} };

constexpr std::string_view display_prefix = "カメラの映像を録れませんでした（";
constexpr std::string_view display_suffix = "）";

KindNames const& names_of(LensFailKind kind)
{
    for (auto const& names : kind_names) {
        if (names.kind == kind)
            return names;
    }
    // A kind without a row gets the last one, so Other has to stay at the end of the table.
    return kind_names.back();
}

}

std::string_view selfie_mode_word(SelfieMode mode)
{
    switch (mode) {
    case SelfieMode::None:
        return "none";
    case SelfieMode::Simultaneous:
        return "simultaneous";
    case SelfieMode::Sequential:
        return "sequential";
    }
    return "none";
}

std::uint8_t selfie_failure_kind_of(std::optional<std::string> const& failure)
{
    if (!failure)
        return no_selfie_failure;
    // Both parts must occur to give 1; a text with only one of them, or neither, gives 2.
    bool const never_appeared = failure->find("sender") != std::string::npos
        && failure->find("見つかりませんでした") != std::string::npos;
    return never_appeared ? 1 : 2;
}

std::string_view lens_fail_kind_name(LensFailKind kind) { return names_of(kind).name; }
std::string_view lens_fail_kind_word(LensFailKind kind) { return names_of(kind).word; }

std::string LensUnavailable::display_text() const
{
    return fmt::format("{}{}: {}{}", display_prefix, lens_fail_kind_word(kind), detail, display_suffix);
}

std::string LensUnavailable::debug_text() const
{
    return fmt::format("LensUnavailable {{ kind: {}, detail: {} }}", lens_fail_kind_name(kind), quoted_text(detail));
}

Error LensUnavailable::to_error(std::optional<Error> causes) const
{
    // The display text stays outermost and the causes go beneath it.
    Error error = Error::message(display_text());
    if (causes)
        return std::move(error).caused_by(std::move(*causes));
    return error;
}

std::optional<LensUnavailable> lens_unavailable_of(Error const& failure)
{
    // Searches the whole chain, so the failure is still found when other messages were wrapped
    // around it.
    for (auto const& cause : failure.chain()) {
        std::string_view text = cause.text;
        if (!text.starts_with(display_prefix) || !text.ends_with(display_suffix))
            continue;
        text.remove_prefix(display_prefix.size());
        text.remove_suffix(display_suffix.size());
        for (auto const& names : kind_names) {
            // Requiring ": " right after the word rules out a longer word with the same beginning.
            // "no_sender: abc" gives NoSender with detail "abc"; later colons stay in the detail.
            if (text.starts_with(names.word) && text.substr(names.word.size()).starts_with(": "))
                return LensUnavailable { names.kind, std::string(text.substr(names.word.size() + 2)) };
        }
    }
    return std::nullopt;
}

}
