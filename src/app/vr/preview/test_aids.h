// SPDX-License-Identifier: MIT
// Developer switches for looking at VR pictures without staging real situations:
// VELMARIN_VR_TEST_SEQ makes the wrist card cycle through a list of its states (only while
// the headset counts as worn by switch), VELMARIN_VR_WEBPANEL=0 keeps the web panel off.
#pragma once

#include "app/vr/spatial/spatial_panel.h"
#include "app/vr/wrist/wrist_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// How long each test step is shown.
inline constexpr std::uint64_t test_step_ms = 8000;

/// Reads test steps from `rest`, a comma-separated list of "word" or "word:argument"
/// pieces, and removes what it read: the next step, or nothing once the list is used up.
/// Pieces are trimmed of white space; empty pieces and unknown words are skipped.
std::optional<TestStep> next_test_step(std::string_view& rest);

/// The step's name in the log: the card state's name, "更新の 1 行" or "何も無い".
std::string_view test_step_name(TestStep const& step);

/// The wrist card's state for a new connection around its overlay. With `assume_worn`
/// (the headset counts as worn by switch) the steps of VELMARIN_VR_TEST_SEQ are kept, the
/// clock waits for the first tick and the sequence is logged; otherwise the variable is not
/// read.
WristState vr_test_sequence(std::uint64_t wrist_overlay, bool assume_worn);

/// The test step of the VR tick at `now_ms` (the VR loop's clock) while a sequence runs,
/// nullptr without one. The first tick starts the clock; each step is shown for
/// `test_step_ms` and the sequence repeats. A change of step is logged once.
TestStep const* current_test_step(WristState& wrist, std::uint64_t now_ms);

/// The spatial panel's state for a new connection around its overlays, with an empty feed
/// copy; the web panel is off only while VELMARIN_VR_WEBPANEL is exactly "0".
SpatialPanel webpanel_env(std::uint64_t panel_overlay, std::optional<std::uint64_t> bar_overlay);

/// The panel overlay followed by the bar's, when there is a bar.
std::vector<std::uint64_t> spatial_panel_overlays(SpatialPanel const& panel);

}
