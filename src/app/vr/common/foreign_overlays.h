// SPDX-License-Identifier: MIT
// The overlays CanTalkVox (another VR program) puts into SteamVR, found by their keys: the
// list the pointing, the wrist card and the spatial panel keep clear of, the band on the
// player's wrist with its hand, and two walks that turn overlay handles into rectangles in
// the room. The runtime is asked at most every 2,000 ms for the keys and at most every
// 250 ms for the overlays' visibility.
#pragma once

#include "app/vr/common/pointer_geometry.h"
#include "app/vr/openvr/records.h"
#include "app/vr/openvr/tables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// CanTalkVox's own reverse-domain prefix in front of every one of its overlay keys.
inline constexpr std::string_view cantalkvox_key_prefix = "com.cantalkvox.";

/// The keys looked up after the prefix, in order.
inline constexpr std::array<std::string_view, 20> cantalkvox_overlay_keys {
    "cantalkvox.keyboard",
    "cantalkvox.desktop-overlay",
    "cantalkvox.wrist",
    "cantalkvox.quick",
    "cantalkvox.tutorial",
    "cantalkvox.grabbar.keyboard",
    "cantalkvox.grabbar.mirror",
    "cantalkvox.grabbar.wrist",
    "cantalkvox.grabbar.quick",
    "cantalkvox.grabbar.tutorial",
    "cantalkvox.keyboard.dev",
    "cantalkvox.desktop-overlay.dev",
    "cantalkvox.wrist.dev",
    "cantalkvox.quick.dev",
    "cantalkvox.tutorial.dev",
    "cantalkvox.grabbar.dev.keyboard",
    "cantalkvox.grabbar.dev.mirror",
    "cantalkvox.grabbar.dev.wrist",
    "cantalkvox.grabbar.dev.quick",
    "cantalkvox.grabbar.dev.tutorial",
};
/// The wrist band's keys, tried in order.
inline constexpr std::array<std::string_view, 2> cantalkvox_band_keys { "cantalkvox.wrist", "cantalkvox.wrist.dev" };

/// The shortest time between two scans of the keys, and how long the visible list holds.
inline constexpr std::uint64_t foreign_scan_interval_ms = 2000;
inline constexpr std::uint64_t foreign_visible_hold_ms = 249;

/// A foreign overlay that follows a tracked device.
struct ForeignDeviceOverlay {
    openvr::Handle overlay { 0 };
    std::uint32_t device { 0 };
    bool operator==(ForeignDeviceOverlay const&) const = default;
};

/// CanTalkVox's wrist band.
struct ForeignBand {
    bool found { false };
    Mat34 transform {}; // relative to its device
    openvr::Handle overlay { 0 };
    std::uint32_t device { 0 };
    float height { 0 }; // metres
    float width { 0 };  // metres
};

/// The band's hand as logged: 0 left, 1 right, 2 not found.
inline constexpr std::uint8_t band_side_left = 0;
inline constexpr std::uint8_t band_side_right = 1;
inline constexpr std::uint8_t band_side_none = 2;

/// What the connection keeps of the foreign overlays; empty when it opens.
struct ForeignOverlays {
    /// The key prefix the scan uses (tests put their own).
    std::string key_prefix { cantalkvox_key_prefix };
    /// Where the scan writes each whole key.
    std::string key_buffer {};
    /// The connection clock's time of the last scan; 0: never.
    std::uint64_t last_scan_ms { 0 };
    /// The handles of the keys that exist, in key order.
    std::vector<openvr::Handle> handles {};
    /// The handles that follow a device, the band excepted.
    std::vector<ForeignDeviceOverlay> device_attached {};
    ForeignBand band {};
    std::uint8_t band_side_logged { band_side_none };
    bool visible_valid { false };
    std::uint64_t visible_at_ms { 0 };
    std::vector<openvr::Handle> visible {};
};

/// Scans the keys again unless the last scan was less than 2,000 ms before `now_ms`: the
/// foreign handles, the band (with its hand, logged when it changed) and the overlays
/// that follow a device. A scan drops the visible list.
void find_cantalkvox_band(
    ForeignOverlays& state, openvr::FnTable const& overlay_table, openvr::FnTable const& system_table, std::uint64_t now_ms);

/// The visible foreign overlays: runs the scan, then asks each overlay's visibility unless
/// the list was made at most 249 ms ago. Gives a copy of the list.
std::vector<openvr::Handle> refresh_foreign_overlays(
    ForeignOverlays& state, openvr::FnTable const& overlay_table, openvr::FnTable const& system_table, std::uint64_t now_ms);
/// The same list without the copy, for the tick's steady state: it stays valid until the
/// next scan or refresh of `state`.
std::span<openvr::Handle const> visible_foreign_overlays(
    ForeignOverlays& state, openvr::FnTable const& overlay_table, openvr::FnTable const& system_table, std::uint64_t now_ms);

/// An overlay's place in the room: its world transform (standing universe) and its size.
struct WorldRect {
    Mat34 transform {};
    float width { 0 };  // metres
    float height { 0 }; // metres
};

/// Walks the visible overlays of a list, placed in the room or on a tracked device.
struct VisibleOverlayWalk {
    std::span<openvr::Handle const> handles;
    std::optional<openvr::Handle> skip;
    openvr::FnTable overlay_table;
    /// This tick's device poses, by device index (up to 64).
    std::span<openvr::TrackedDevicePose const> device_poses;
    std::size_t next { 0 };
};

/// The next visible overlay with a usable world transform and a width; nothing at the end.
/// An overlay on a device counts only while that device's pose is valid this tick. Its
/// height follows its texture's shape, or is half its width when that is unknown.
std::optional<WorldRect> next_visible_overlay_pose(VisibleOverlayWalk& walk);

/// Walks the visible overlays of a list that are placed in the room.
struct AbsoluteOverlayWalk {
    std::span<openvr::Handle const> handles;
    openvr::FnTable overlay_table;
    std::size_t next { 0 };
};

/// The next visible overlay placed in the room (never one on a device) with a usable
/// transform and a width; nothing at the end.
std::optional<WorldRect> overlay_world_rect(AbsoluteOverlayWalk& walk);

}
