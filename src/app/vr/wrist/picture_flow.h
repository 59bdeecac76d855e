// SPDX-License-Identifier: MIT
// The wrist picture's flow in a tick: the request built from the item on screen and the
// input's looks, whether it is already on screen, in the cache or must be drawn, what is
// kept once it is shown, and whether the hand-relative transform must be given again.
#pragma once

#include "app/vr/card_pictures/wrist_card.h"
#include "app/vr/card_pictures/wrist_pill.h"
#include "app/vr/wrist/wrist_picture.h"
#include "app/vr/wrist/wrist_state.h"

#include <cstdint>
#include <optional>

namespace velmarin::vr {

/// The request of this tick for the item on screen (`wrist.kind`), `card` the card of this
/// tick if any; none when the item has nothing to show (the picture on screen then stays).
/// Ends a click flash whose time passed.
std::optional<WristPicture> wrist_picture_request(WristState& wrist, WristCard const* card,
    std::optional<CaptureTexts> const& texts, std::optional<std::uint8_t> dot, Lang lang, std::uint64_t now);

/// Where the requested picture comes from.
struct PictureSource {
    enum class Kind : std::uint8_t {
        OnScreen, // equal to the picture on screen: nothing to do
        Cached,   // `picture` was taken from the cache
        Draw,     // must be drawn
    };
    Kind kind { Kind::Draw };
    std::optional<PanelPicture> picture;
};

PictureSource wrist_picture_source(WristState& wrist, WristPicture const& request);

/// Keeps a picture that was put on the overlay: its size and touch targets, the cache
/// entry and the request as what is on screen. True when nothing was on screen before
/// (the overlay must be shown).
bool wrist_picture_shown(WristState& wrist, WristPicture request, PanelPicture picture);

/// Whether the hand-relative transform must be given: not while pinned, nor when the same
/// device and the same twelve numbers were given last; records it when due.
bool wrist_transform_due(WristState& wrist, std::uint32_t device, Pose34 const& transform);

/// The recording dial's step: 1 plus the whole seconds since the notice, at most 3.
std::uint8_t recording_mark_step(std::uint64_t notice_time, std::uint64_t now);

}
