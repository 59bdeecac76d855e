// SPDX-License-Identifier: MIT
// The wrist card's tick on a live connection: the notice chosen from the popup's panel
// state, what a new notice and a press set off, the wrist overlay shown, hidden, sized and
// placed on the hand, its pictures drawn (or taken from the cache) and uploaded, the
// finger's and the lasers' input on it, the card pinned while it is pressed, and the
// developer's dumps and calibration line. The decisions are the vr/wrist functions; this
// layer reads the connection and carries them out.
#pragma once

#include "app/vr/common/vr_status_view.h"
#include "app/vr/connection/wrist_links.h"
#include "app/vr/engine_link/vr_engine_view.h"
#include "app/vr/wrist/placement.h"

#include <span>

namespace velmarin::vr {

/// The guide's cue as the wrist reads it: its four bytes, the step in the top byte, the
/// OSC verdict, the world-loaded flag, the emphasis in the low byte (2: no cue).
std::uint32_t wrist_guide_word(GuideCue const& cue);

/// The notice sources of the popup's panel state and the called-up card.
NoticeSources wrist_notice_sources(PanelState const& panel, CalledUpCard const& called_up);

/// One tick of the wrist card. `pick_send`: the engine asked this tick to let the player
/// pick the send targets on the wrist. Does nothing without a wrist record.
void wrist_update(VrConnection& connection, Engine& engine, VrShared& shared, VrStatusView const& view, bool pick_send, std::int64_t now);

/// Publishes for the share choice whether the wrist card can take it (`wrist_ready`: the
/// connection has the card and hand notifications are on, so the card shows its notices)
/// and whether it cannot take one now (`wrist_busy`: a test sequence replaces the notices,
/// or the wrist hand has no controller to show the card on).
void publish_wrist_share_flags(VrConnection const& connection, VrShared& shared);

/// Hides the wrist overlay when something shows and forgets what is on screen and the
/// input on it.
void wrist_hide(VrConnection& connection);

/// Whether the player types in the other program on the hand's controller: one of its
/// overlays attached to `device` is visible.
bool wrist_typing(VrConnection const& connection, std::uint32_t device);

/// Whether another program's board lies between the eye and the card (the first one
/// found), as seen from `eye`.
bool card_hidden_by_board(Vec3 const& eye, Pose34 const& card, float card_height, std::span<BoardRect const> boards);

}
