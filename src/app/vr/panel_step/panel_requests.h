// SPDX-License-Identifier: MIT
// vr/panel_step: the spatial panel's step of the tick (panel_requests) with the web panel's
// mirror it runs while a web session lasts (web_panel_mirror).
//
// The spatial panel's step of the VR tick: the requests the rest of the program left for it
// (the send sheet, a hide, a position reset, a switch between its drawn picture and the
// web panel), its control and placement, its model, its frame (drawn, or mirrored from the
// hidden web view while a web session lasts), and whether it is shown, published for the
// status.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/connection/vr_connection.h"
#include "app/vr/engine_link/vr_engine_view.h"

#include <cstdint>

namespace velmarin::vr {

/// One tick of the panel; `now` is the connection's clock (ms).
void handle_panel_requests(VrConnection& connection, Engine& engine, VrShared& shared, VrEngineView const& view, std::int64_t now);

}
