// SPDX-License-Identifier: MIT
// A connection's set-up and its release: from an initialised runtime to a filled
// `VrConnection` (the tables, the registration with SteamVR, the input handles, every
// overlay of the program with its settings, the dashboard's tab icon, the GPU record), and
// back again (every overlay destroyed).
#pragma once

#include "app/vr/connection/vr_connection.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmarin::vr {

/// The program's overlay keys and names.
inline constexpr std::string_view popup_key = "jp.halvorsett.velmarin.popup";
inline constexpr std::string_view hud_key = "jp.halvorsett.velmarin.hud";
inline constexpr std::string_view dashboard_key = "jp.halvorsett.velmarin.dashboard";
inline constexpr std::string_view wrist_key = "jp.halvorsett.velmarin.wrist";
inline constexpr std::string_view cue_key = "jp.halvorsett.velmarin.cue";
inline constexpr std::string_view guide_key = "jp.halvorsett.velmarin.guide";
inline constexpr std::string_view panel_key = "jp.halvorsett.velmarin.panel";
inline constexpr std::string_view panel_bar_key = "jp.halvorsett.velmarin.panel-bar";
inline constexpr std::string_view board_key = "jp.halvorsett.velmarin.window";
inline constexpr std::string_view board_bar_key = "jp.halvorsett.velmarin.window-bar";
inline constexpr std::string_view laser_left_key = "jp.halvorsett.velmarin.laser-left";
inline constexpr std::string_view laser_right_key = "jp.halvorsett.velmarin.laser-right";

/// The runtime's error for a key that is already in use.
inline constexpr openvr::ErrorCode overlay_key_in_use = 17;

/// The HUD's place relative to the headset: 0.9 m from the eyes on a line 22° below
/// straight ahead, tilted back by 22° to face them.
inline constexpr openvr::Matrix34 hud_placement { {
    { 1.0F, 0.0F, 0.0F, 0.0F },
    { 0.0F, 0.927184F, 0.374607F, -0.337146F },
    { 0.0F, -0.374607F, 0.927184F, -0.834465F },
} };

/// A GPU record, or why there is none.
using VrGpuResult = std::variant<openvr::VrGpu, std::string>;

/// What the set-up asks of the system; tests replace parts.
struct VrSessionSystem {
    /// Whether the spatial panel is on.
    bool spatial { true };
    /// The running program, written into SteamVR's manifest.
    Result<std::filesystem::path> executable;
    /// Whether tool windows can be mirrored onto a board.
    std::function<bool()> capture_supported;
    /// The GPU device on the adapter SteamVR names (nothing: no preference).
    std::function<VrGpuResult(std::optional<std::int32_t> adapter)> create_gpu;
};

/// This program's: the spatial switch of the environment, this executable, the display's
/// Composite, the GPU device.
VrSessionSystem real_vr_session_system();

/// Turns an initialised runtime into a connection, or hands it back with the error text
/// ("no_system_{}", "no_overlay_{}", "create_popup_{}", "create_hud_{}",
/// "create_dashboard_{}") after destroying every overlay it had made. Optional parts that
/// fail are logged and left out.
std::variant<VrConnection, VrOpenFailure> open_vr_session(openvr::OpenVrRuntime runtime, std::span<std::filesystem::path const> resource_dirs,
    std::filesystem::path const& target_dir, std::uint32_t server_pid, VrSessionSystem const& system = real_vr_session_system());

/// Creates an overlay, taking over a key that an earlier run left in use: the leftover is
/// found and destroyed and the creation tried again; a key still in use after that gives
/// way to the key followed by "." and this process's id.
openvr::HandleResult create_or_replace_overlay(openvr::FnTable const& overlay_table, std::string_view key, std::string_view name);

/// Puts the picture file `path` on the dashboard's tab: by its path when the path is ASCII
/// and the runtime takes it, else as decoded RGBA pixels.
void set_dashboard_icon(openvr::FnTable const& overlay_table, openvr::Handle thumbnail, std::filesystem::path const& path);

/// Destroys every overlay the connection made (the dashboard's tab icon goes with the
/// dashboard overlay).
void release_vr_overlays(VrConnection& connection);

}
