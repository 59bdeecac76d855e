// SPDX-License-Identifier: MIT
// The buttons of the VR pictures that reach into the engine: capture now, retake, post or
// discard the staged clip, stop waiting for the camera, forget the small window's place,
// and the settings switches of the dashboard page. Called on the thread "vr" after the
// picture's own state took the press; the engine's work runs as tasks of its own.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/common/hit_zones.h"

#include <cstdint>

namespace velmarin::vr {

/// Carries out the engine's part of the panel action `code` (the low byte of a
/// `PanelAction`); codes that have none do nothing. Takes the engine lock only for short
/// read-and-change steps, saves and pushes the status after releasing it, and never waits
/// for the started work. Never fails.
void run_panel_action(Engine& engine, std::uint8_t code);

}
