// SPDX-License-Identifier: MIT
// What the VR loop keeps of the small window's drawing and of the dashboard page between
// ticks, and the calls into the parts of the loop that the small window's buttons reach
// (the tool-window board, its move, the spatial panel's requests).
#pragma once

#include "app/settings.h"
#include "app/vr/common/hit_zones.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/common/popup_card.h"
#include "app/vr/openvr/records.h"
#include "core/messages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin {

class Engine;
struct VrConnection;

namespace vr {

/// What the small window's last drawing showed; a tick whose values are equal draws nothing.
struct SmallWindowContent {
    PopupCard card;
    Lang lang { Lang::Ja };
    /// The button under a laser, drawn pressed-style.
    PanelAction pressed_style {};
    /// The button a hand holds pressed.
    PanelAction held {};
};

/// What the tick's popup state was built from; an equal tick keeps the state it has.
template<typename Model, typename Status>
struct PopupStateInputs {
    Model model;
    Status status;
    bool dashboard_open { false };
};

/// A mouse press on the dashboard page in progress.
struct DashboardPress {
    std::uint32_t device { 0 };
    std::size_t zone { 0 };
};

/// The page in SteamVR's dashboard tab.
struct DashboardPage {
    /// The status lines and language of the last drawing; none before the first.
    std::optional<PopupCard> drawn_lines {};
    Lang drawn_lang { Lang::Ja };
    std::vector<HitZone> zones {};
    std::vector<DashboardPress> presses {};
    /// [札を試す] was pressed: the sample card shows once the dashboard closes.
    bool try_card_pending { false };
};

/// What a dashboard button asks of the spatial panel.
enum class PanelAsk : std::uint8_t {
    /// The dashboard tab opened: show the panel.
    Show = 0,
    Toggle = 1,
    ToggleWebPanel = 2,
};

/// The loop's calls into the tool-window board, the grab and the spatial panel, which
/// their own steps provide; a call that is not set does nothing.
struct PopupCalls {
    std::function<void(VrConnection&, Engine&, std::optional<Mat34> head, std::optional<BoardPlace> place, std::int64_t now,
        std::string_view reason)>
        show_window_board {};
    std::function<void(VrConnection&, std::string_view reason)> hide_window_board {};
    /// Starts moving the board with the hand's laser.
    std::function<void(VrConnection&, std::uint8_t hand, std::int64_t now)> start_board_move {};
    std::function<void(VrConnection&, PanelAsk)> raise_panel_request {};
};

/// The calls of the running loop: the tool-window board's show and hide, the grab's move
/// of the board, the spatial panel's requests from the dashboard.
PopupCalls loop_popup_calls();

/// Whether two cards show the same: texts, buttons (actions with their payload), note,
/// time text and poster.
bool same_popup_card(PopupCard const& a, PopupCard const& b);

}

}
