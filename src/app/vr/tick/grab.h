// SPDX-License-Identifier: MIT
// Moving the small window and the tool-window board with a hand. A grip pressed while the
// hand's laser is on one of them makes the picture follow the hand rigidly until the grip
// is let go; the board bar's move button makes the board follow the hand without the grip
// until the trigger is pressed or a minute has passed. Letting go stores where the picture
// stands relative to the head, so that it comes back there next time.
#pragma once

#include "app/settings.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/connection/pointing_state.h"
#include "app/vr/openvr/records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class Engine;
struct VrConnection;

namespace vr {

/// A board moved with the move button is put down by itself after this long.
inline constexpr std::int64_t board_move_limit_ms = 60'000;
/// A place is remembered only this near to and this far from the head (metres).
inline constexpr float place_nearest_m = 0.2F;
inline constexpr float place_farthest_m = 2.5F;

/// A picture a grip can take this tick: its overlay, what it is, its picture size and where
/// it stands. The board is hit-tested on its own plane (`hit_transform`), the small window
/// through the runtime.
struct GrabCandidate {
    openvr::Handle overlay { 0 };
    GrabKind kind { GrabKind::SmallWindow };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    Mat34 transform {};
    bool hit_transform { false };
};

/// This tick's candidates in order: the small window when it is shown and placed, then the
/// board when it exists, is shown and is placed. Gives how many it wrote.
std::size_t grab_candidates(VrConnection const& connection, std::array<GrabCandidate, 2>& out);

/// Where a picture standing at `transform` lies in the yaw frame of `head`, in millimetres
/// (x right, y up, z back); none without a head, a transform or a yaw frame, or when it is
/// nearer than 0.2 m or farther than 2.5 m from the head.
std::optional<BoardPlace> place_from_head(std::optional<Mat34> const& head, std::optional<Mat34> const& transform);

/// A place as the log writes it: "[100, -200, -600] mm", or "覚えない" for none.
std::string place_text(std::optional<BoardPlace> const& place);

/// The move button's start of a move (the button-action step calls it after its buzz):
/// only for a press by a laser while the board is shown and placed, the board follows the
/// pressing hand (another hand whose pose is known when that one's is not) from now on.
void start_board_move(VrConnection& connection, ButtonAction const& action, std::int64_t now);

/// Ends the grab going on: logs it, stores the picture's place relative to `head` (the
/// small window's through `set_vr_popup_place`, the board's into the settings) unless it is
/// too near or too far, and buzzes once. Nothing when no grab is going on.
void release_grabbed_board(VrConnection& connection, Engine& engine, std::optional<Mat34> const& head, std::int64_t now, std::string_view reason);

/// Ends the grab going on without storing a place (its picture was hidden).
void end_grab_without_place(VrConnection& connection);

}

}
