// SPDX-License-Identifier: MIT
// The tick's status view: the one record the small window's popup model, the dashboard
// page, the spatial panel's model and the wrist card read, built once a tick from the
// engine view and its live fields.
#pragma once

#include "app/vr/common/vr_status_view.h"
#include "app/vr/engine_link/vr_engine_view.h"

namespace velmarin::vr {

/// Writes every field of `status` from the tick's engine view `view` (its live fields
/// already set) and whether SteamVR's dashboard is open. Texts are assigned into the
/// record's own storage: a tick that changes nothing allocates nothing.
void fill_status_view(VrStatusView& status, VrEngineView const& view, bool dashboard_open);

}
