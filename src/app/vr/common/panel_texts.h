// SPDX-License-Identifier: MIT
// The words of the headset pictures: the dashboard card built from the VR status (title by
// phase, body, button rows, note, bottom line, poster), why a capture cannot start now, the
// ask to reset the controller bindings, and texts cleaned of emoji for the panel fonts.
// Every text follows the status's language.
#pragma once

#include "app/vr/common/popup_card.h"
#include "app/vr/common/vr_status_view.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// `text` without the emoji and pictographs the panel fonts do not draw (U+2600 to U+27BF,
/// U+2B00 to U+2BFF, U+1F000 to U+1FAFF, the zero-width joiner and variation selector 16),
/// trimmed of white space at both ends. Malformed bytes become U+FFFD.
std::string strip_emoji(std::string_view text);

/// The ask to reset the controller bindings in SteamVR, when `needed`.
std::optional<std::string> bindings_reset_hint(bool needed, Lang lang);

/// Why a capture cannot start now, by the slot word; none when it can.
std::optional<std::string> capture_refusal_text(VrStatusView const& status);

/// The dashboard card of the status. `override_note` wins over every other note.
PopupCard panel_status_text(VrStatusView const& status, std::optional<std::string_view> override_note);

PanelButton panel_button(PanelAction action, std::string_view label, bool enabled, bool highlighted, std::uint8_t row);

}
