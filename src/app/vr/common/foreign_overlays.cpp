// SPDX-License-Identifier: MIT
#include "app/vr/common/foreign_overlays.h"

#include "app/vr/common/elapsed.h"
#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin::vr {

namespace {

/// The runtime's transform type of an overlay placed in the room.
constexpr std::int32_t transform_absolute = 0;

/// Looks the key up with its text written into `buffer`, which keeps its room from one
/// scan to the next, so a scan allocates nothing once the longest key was written.
std::optional<openvr::Handle> find_key(
    openvr::FnTable const& overlay_table, std::string& buffer, std::string_view prefix, std::string_view key)
{
    // The old content is replaced, so the text passed on holds only until the next lookup with the
    // same buffer.
    buffer.assign(prefix).append(key);
    return openvr::find_overlay(overlay_table, buffer.c_str());
}

bool is_visible(openvr::FnTable const& overlay_table, openvr::Handle overlay)
{
    return openvr::call(overlay_table, openvr::overlay::is_overlay_visible, false, overlay);
}

/// Whether the overlay reports that it is placed in the room.
bool placed_in_room(openvr::FnTable const& overlay_table, openvr::Handle overlay)
{
    // Starts at a value that is not the room type, so a type left unwritten does not count as
    // placed in the room.
    std::int32_t type = -1;
    return openvr::call(overlay_table, openvr::overlay::get_overlay_transform_type, openvr::skipped, overlay, &type) == 0
        && type == transform_absolute;
}

/// The overlay's height from its width: the texture's shape, or `fallback` × the width
/// when the texture's size is unknown.
float height_of(openvr::FnTable const& overlay_table, openvr::Handle overlay, float width, float fallback)
{
    // Only the ratio of the texture's sides matters: 1024 × 512 with a width of 0.4 gives a height
    // of 0.2.
    if (auto const size = openvr::get_overlay_texture_size(overlay_table, overlay))
        return width * (static_cast<float>(size->height) / static_cast<float>(size->width));
    return width * fallback;
}

/// The first band key whose overlay exists, follows a device and has a width.
ForeignBand find_band(openvr::FnTable const& overlay_table, std::string& buffer, std::string_view prefix)
{
    // The order of the keys is their priority. A key that fails any of the three lookups passes
    // the turn to the next one, so an overlay that exists but follows no device does not end the
    // search.
    for (auto const key : cantalkvox_band_keys) {
        auto const overlay = find_key(overlay_table, buffer, prefix, key);
        if (!overlay)
            continue;
        auto const relative = openvr::get_overlay_transform_device(overlay_table, *overlay);
        if (!relative)
            continue;
        auto const width = openvr::get_overlay_width(overlay_table, *overlay);
        if (!width)
            continue;
        ForeignBand band;
        band.found = true;
        band.transform = mat34_from(relative->transform);
        band.overlay = *overlay;
        band.device = relative->device;
        band.width = *width;
        band.height = height_of(overlay_table, *overlay, *width, 1.0F / 3.0F);
        return band;
    }
    return {};
}

// Asks the runtime which hand holds the device the band follows; role 1 is the left hand and 2 the
// right. A missing band and a device with any other role both give band_side_none.
std::uint8_t band_side(ForeignBand const& band, openvr::FnTable const& system_table)
{
    if (!band.found)
        return band_side_none;
    switch (openvr::call(system_table, openvr::sys::get_controller_role_for_tracked_device_index, 0, band.device)) {
    case 1:
        return band_side_left;
    case 2:
        return band_side_right;
    default:
        return band_side_none;
    }
}

std::optional<WorldRect> rect_of(openvr::FnTable const& overlay_table, openvr::Handle overlay, Mat34 const& world)
{
    // Without a usable pose or a known width there is no rectangle, while an unknown texture size
    // only makes the height half the width.
    if (!pose_is_usable(world))
        return std::nullopt;
    auto const width = openvr::get_overlay_width(overlay_table, overlay);
    if (!width)
        return std::nullopt;
    return WorldRect { world, *width, height_of(overlay_table, overlay, *width, 0.5F) };
}

}

void find_cantalkvox_band(
    ForeignOverlays& state, openvr::FnTable const& overlay_table, openvr::FnTable const& system_table, std::uint64_t now_ms)
{
    // A last_scan_ms of 0 means that no scan has run yet, so the first call goes ahead whatever
    // the clock says.
    if (state.last_scan_ms != 0 && elapsed(now_ms, state.last_scan_ms) < foreign_scan_interval_ms)
        return;
    // A scan at clock 0 is stored as 1, as 0 would read as never scanned and the next call would
    // scan again.
    state.last_scan_ms = now_ms == 0 ? 1 : now_ms;

    state.handles.clear();
    for (auto const key : cantalkvox_overlay_keys) {
        if (auto const overlay = find_key(overlay_table, state.key_buffer, state.key_prefix, key))
            state.handles.push_back(*overlay);
    }
    // The visible list was picked from the old handles, so it must be built again even if its hold
    // time has not run out.
    state.visible_valid = false;

    auto const band = find_band(overlay_table, state.key_buffer, state.key_prefix);
    auto const side = band_side(band, system_table);
    // Logged only when the side differs from the last one logged, so repeated scans do not fill
    // the log. The words are indexed by the side's value, so their order must match the band_side
    // constants.
    if (side != state.band_side_logged) {
        constexpr std::string_view side_words[] { "左手", "右手", "見つかりません" };
        diag_log(fmt::format("[vr] CanTalkVox の手首の帯: {}", side_words[side]));
        state.band_side_logged = side;
    }
    state.band = band;

    // Keeps each remaining overlay that follows a device, with that device's index. The band is
    // left out because it has its own record in state.band.
    state.device_attached.clear();
    for (auto const overlay : state.handles) {
        if (band.found && overlay == band.overlay)
            continue;
        if (auto const relative = openvr::get_overlay_transform_device(overlay_table, overlay))
            state.device_attached.push_back({ overlay, relative->device });
    }
}

std::span<openvr::Handle const> visible_foreign_overlays(
    ForeignOverlays& state, openvr::FnTable const& overlay_table, openvr::FnTable const& system_table, std::uint64_t now_ms)
{
    // The scan has to come first: it may replace the handles and mark the visible list as out of
    // date, which the next test relies on.
    find_cantalkvox_band(state, overlay_table, system_table, now_ms);
    // Within the hold time the runtime is not asked again about visibility. The returned span
    // points into state.visible, so it holds only until that list is next refilled.
    if (state.visible_valid && elapsed(now_ms, state.visible_at_ms) <= foreign_visible_hold_ms)
        return state.visible;
    state.visible.clear();
    for (auto const overlay : state.handles) {
        if (is_visible(overlay_table, overlay))
            state.visible.push_back(overlay);
    }
    state.visible_valid = true;
    state.visible_at_ms = now_ms;
    return state.visible;
}

// Copies the span into a vector, so the caller's list survives later scans and refills of `state`.
std::vector<openvr::Handle> refresh_foreign_overlays(
    ForeignOverlays& state, openvr::FnTable const& overlay_table, openvr::FnTable const& system_table, std::uint64_t now_ms)
{
    auto const visible = visible_foreign_overlays(state, overlay_table, system_table, now_ms);
    return { visible.begin(), visible.end() };
}

// Each call resumes where the last one stopped and returns the next overlay that has a rectangle;
// nothing means the walk is finished. The index moves on before the tests, so a rejected overlay
// is not looked at again.
std::optional<WorldRect> next_visible_overlay_pose(VisibleOverlayWalk& walk)
{
    while (walk.next < walk.handles.size()) {
        auto const overlay = walk.handles[walk.next++];
        if ((walk.skip && *walk.skip == overlay) || !is_visible(walk.overlay_table, overlay))
            continue;
        std::optional<Mat34> world;
        // An overlay placed in the room whose transform cannot be read is passed over; the device
        // branch is not tried for it.
        if (placed_in_room(walk.overlay_table, overlay)) {
            if (auto const absolute = openvr::get_overlay_transform_absolute(walk.overlay_table, overlay))
                world = mat34_from(*absolute);
        } else if (auto const relative = openvr::get_overlay_transform_device(walk.overlay_table, overlay)) {
            // The index is checked against the poses before it is used, and a device without a
            // valid pose gives no position. The device's pose stands on the left of the product
            // because the overlay's transform is relative to the device.
            if (relative->device < walk.device_poses.size() && walk.device_poses[relative->device].pose_valid)
                world = mat34_mul(mat34_from(walk.device_poses[relative->device].device_to_absolute), mat34_from(relative->transform));
        }
        if (!world)
            continue;
        if (auto rect = rect_of(walk.overlay_table, overlay, *world))
            return rect;
    }
    return std::nullopt;
}

// Walks in the same resuming way, but takes only overlays placed in the room, so it needs no
// device poses, and it has no overlay to skip.
std::optional<WorldRect> overlay_world_rect(AbsoluteOverlayWalk& walk)
{
    while (walk.next < walk.handles.size()) {
        auto const overlay = walk.handles[walk.next++];
        if (!is_visible(walk.overlay_table, overlay) || !placed_in_room(walk.overlay_table, overlay))
            continue;
        auto const absolute = openvr::get_overlay_transform_absolute(walk.overlay_table, overlay);
        if (!absolute)
            continue;
        if (auto rect = rect_of(walk.overlay_table, overlay, mat34_from(*absolute)))
            return rect;
    }
    return std::nullopt;
}

}
