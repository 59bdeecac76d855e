// SPDX-License-Identifier: MIT
// Stand-ins, linked weakly, for three functions of the pointing that the tool-window board
// calls, until the pointing's own definitions are built beside them (those win the link).
// They read and clear the pointing's records as the board needs them.
#include "app/vr/pointing.h"
#include "app/vr/vr_connection.h"

#include <algorithm>

namespace velmarin::vr {

[[gnu::weak]] std::vector<PendingPointerEvent> take_pending_for_overlay(VrConnection& connection, openvr::Handle overlay)
{
    std::vector<PendingPointerEvent> taken;
    auto& pending = connection.pointing.pending;
    for (auto const& entry : pending) {
        if (entry.event.overlay == overlay)
            taken.push_back(entry);
    }
    std::erase_if(pending, [overlay](PendingPointerEvent const& entry) { return entry.event.overlay == overlay; });
    return taken;
}

[[gnu::weak]] void forget_overlay_handle(VrConnection& connection, openvr::Handle overlay)
{
    auto& pointing = connection.pointing;
    for (auto& press : pointing.presses) {
        if (press.hovered == overlay)
            press.hovering = false;
        if (press.pressed_overlay == overlay)
            press.pressed = false;
    }
    for (auto& held : pointing.held) {
        if (held.surface == overlay)
            held = PressRecord {};
    }
    std::erase_if(pointing.pending, [overlay](PendingPointerEvent const& entry) { return entry.event.overlay == overlay; });
}

[[gnu::weak]] std::array<HandPointer, 2> hand_pointers(VrConnection const& connection)
{
    std::array<HandPointer, 2> out {};
    for (std::size_t hand = 0; hand < 2; ++hand) {
        auto const& press = connection.pointing.presses[hand];
        out[hand] = HandPointer { press.hovering, press.hovered, press.hover_x, press.hover_y };
    }
    return out;
}

}
