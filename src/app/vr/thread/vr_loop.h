// SPDX-License-Identifier: MIT
// One tick of the connected VR thread: SteamVR's events and poses, the worn detection, the
// server's liveness, the compositor's dropped frames, the mailbox and the engine view, then
// the steps of the tick in their fixed order (vr_loop_steps.h), ending with the haptic
// queue.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/connection/vr_connection.h"
#include "app/vr/thread/vr_pacing.h"
#include "app/vr/thread/vr_thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace velmarin::vr {

/// The reason of the one error a tick ends with.
inline constexpr std::string_view server_gone_text = "vrserver が居なくなりました";

/// One tick. Ends at once with `SteamVrQuit` when SteamVR announces that it quits, with
/// `Stop` when its server process is gone; otherwise runs every step and continues.
VrTickResult vr_loop(VrConnection& connection, Engine& engine, VrShared& shared);

/// What the connection's state says about the pace of the next tick.
VrPaceInputs vr_loop_pace_inputs(VrConnection const& connection);

/// The compositor strain check at `now` (connection clock). `spatial_panel` says whether the
/// check runs at all.
void check_compositor_strain(StrainWatch& strain, openvr::FnTable const& compositor_table, std::int64_t now);

/// The worn decision at `now` for a headset `in_use` this tick; logs a change after the
/// first decision of the connection.
void update_worn(WornWatch& wear, bool in_use, std::int64_t now);

/// Whether the process `pid` is SteamVR's server ("vrserver.exe" or "vrserver", ASCII letter
/// case ignored), by the name `process_name` reads; nothing is allocated.
bool server_present(std::function<std::size_t(std::uint32_t, std::span<char>)> const& process_name, std::uint32_t pid);

}
