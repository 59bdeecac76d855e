// SPDX-License-Identifier: MIT
// The drawn panel's step of one VR tick: the home turned into a view, handed to the
// drawing thread only when it changed, the finished frames taken without waiting, their
// rectangles copied into the whole picture and onto the panel overlay (tiles into the
// texture, or the whole picture through SetOverlayRaw when there is no texture path), the
// video frames between drawn frames at most every 15 ms, the hand-over results, and the
// test-aid picture dump at most once a second.
#pragma once

#include "app/vr/common/dump_dir.h"
#include "app/vr/common/vr_status_view.h"
#include "app/vr/openvr/vr_gpu.h"
#include "app/vr/spatial/spatial_panel.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace velmarin::vr {

/// The least time between two uploads of video frames alone, and between two dumps.
inline constexpr std::uint64_t video_upload_spacing_ms = 15;
inline constexpr std::uint64_t dump_spacing_ms = 1000;

/// What a hand's pointer is on: an overlay and the action under it (none: nothing).
struct HandOnPanel {
    std::uint64_t overlay { 0 };
    std::optional<PanelAction> action;
};

/// The VR connection's parts the step uses.
struct PanelFrameSession {
    /// The graphics device, null without one.
    openvr::VrGpu* gpu { nullptr };
    openvr::FnTable const& overlays;
    openvr::OnceKeys& once_keys;
    /// The two hands' pointers.
    std::array<HandOnPanel, 2> hovers {};
    /// The dump folder (the process's switch unless a test says else).
    std::function<std::optional<std::filesystem::path>()> dump_dir = vr_dump_dir;
};

/// One tick of the drawn panel (see the file's comment).
void drawn_frame_step(PanelFrameSession& session, SpatialPanel& panel, VrStatusView const& status, std::uint64_t now_ms);

}
