// SPDX-License-Identifier: MIT
// The settings the program changes by itself or from the headset (the panel's placements
// and follow target, the wrist hint, hand notifications, the VR input priority, the
// service's language and region) and the UI language they choose: each stores, saves when
// something changed and pushes the status where the web UI shows it.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmarin {

/// Stores the panel placement of one follow target; saves when it changed.
void set_panel_slot(Engine& engine, PanelFollow target, std::optional<PanelSlot> slot);
/// Stores how many more times the wrist card's first hint shows; saves when it changed.
void set_vr_wrist_hint(Engine& engine, std::uint8_t count);
/// Turns hand notifications on or off; saves and pushes the status when it changed.
void set_vr_hand_notify(Engine& engine, bool on);
/// Stores where the VR small window was let go; saves when it changed.
void set_vr_popup_place(Engine& engine, std::optional<BoardPlace> place);
/// Stores what the spatial panel follows; saves and pushes the status when it changed.
void store_vr_panel_follow(Engine& engine, PanelFollow follow);
/// Copies the VR input-priority pair into the settings; saves when it changed and always
/// pushes the status.
void sync_vr_input_priority(Engine& engine);

/// Stores the service's language and region when they are new, saves when anything
/// changed, then applies the UI language.
void adopt_service_locale(Engine& engine, std::optional<std::string_view> locale, std::optional<std::int32_t> region_offset_min);

/// Makes the language chosen by the settings current; when it changed, the tray and the
/// main window take the new language and the status is pushed.
void apply_ui_language(Engine& engine);

}
