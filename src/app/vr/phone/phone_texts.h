// SPDX-License-Identifier: MIT
// The words of the phone screens in the four languages.
#pragma once

#include "core/messages.h"

#include <cstdint>
#include <string>

namespace velmarin::vr {

enum class PhoneText : std::uint8_t {
    ProductName,
    SendTitle,
    JustMe,
    JustMeDetail,
    Members, // {0}: the count
    OneMember,
    Send,
    Later,
    Sending,
    Sent,
    SendFailed,
    ChooseTargets,
    Loading,
    LoadFailed,
    TodayTitle,
    NoGroups,
    Unsent, // {0}: the count
    Back,
    OwnClip,
    NoClip,
    BackToHand,
    Position, // {0} of {1}
    PosterPlaceholder,
    Close,
};

/// The phone's text in `lang`, its placeholders filled from `first` and `second`.
std::string phone_text(PhoneText text, Lang lang, std::string_view first = {}, std::string_view second = {});

/// The glyph of reaction kind `kind` (0 to 5); empty past them.
std::string_view reaction_glyph(std::uint8_t kind);

}
