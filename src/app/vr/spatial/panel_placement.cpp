// SPDX-License-Identifier: MIT
// Where the panel stands: in front of the head or on a hand, its width, keeping clear of
// CanTalkVox's boards, the grab by the bar that moves or resizes it, and the release that
// remembers the place.
#include "app/vr/spatial/panel_control.h"

#include "app/vr/spatial/panel_pose.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmarin::vr {

namespace {

// Widths that differ by this much or less (half a millimetre) count as the same, so the grab, the
// release and the resize button skip the width change for them.
constexpr float panel_width_step = 0.0005F;

// Gives a reference, so the empty set used when the tick carries no slots is static and outlives
// the call.
PanelSlots const& tick_slots(PanelTick const& tick)
{
    static PanelSlots const none {};
    return tick.slots ? *tick.slots : none;
}

std::uint8_t slot_target(PanelFollow follow) { return static_cast<std::uint8_t>(follow); }

// A NaN or infinite width becomes the minimum. The test comes first because std::clamp would hand
// a NaN straight back.
float clamp_panel_width(float width, WidthLimits limits)
{
    if (!std::isfinite(width))
        return limits.min;
    return std::clamp(width, limits.min, limits.max);
}

// Gives a device's pose in the room, or none. The index is tested against the span as well as the
// runtime's limit, since the span can be shorter, and then both the runtime's valid flag and the
// matrix itself have to pass.
std::optional<Pose34> usable_device_pose(std::span<openvr::TrackedDevicePose const> poses, std::uint32_t device)
{
    if (device >= openvr::max_tracked_devices || device >= poses.size() || !poses[device].pose_valid)
        return std::nullopt;
    auto const pose = mat34_from(poses[device].device_to_absolute);
    if (!pose_is_usable(pose))
        return std::nullopt;
    return pose;
}

Vec3 vec_sub(Vec3 const& a, Vec3 const& b) { return { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }
float vec_dot(Vec3 const& a, Vec3 const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float vec_length(Vec3 const& a) { return std::sqrt(vec_dot(a, a)); }

// Sends the current pose again through the setter that matches the placement. The panel's own pose
// does not change; the point is the bar, whose lift depends on width_m and has to be worked out
// anew after a width change. An absolute panel with no stored pose sends nothing.
void apply_panel_transform(openvr::FnTable const& overlays, SpatialPanel& panel)
{
    if (panel.placement == PanelPlacement::Relative)
        set_panel_relative_pose(overlays, panel, panel.device, panel.relative_pose);
    else if (panel.world_pose)
        set_panel_world_pose(overlays, panel, *panel.world_pose);
}

/// The bar's pose: 0.014 m above the panel's top edge, in the panel's own axes.
Pose34 grab_bar_pose(SpatialPanel const& panel, Pose34 const& pose)
{
    Pose34 lift = mat34_identity();
    // Column 3 holds the translation and row 1 its upward part. The lift is the right-hand factor
    // below, so a tilted panel carries its bar along its own tilt.
    lift[1][3] = panel_aspect * panel.width_m * 0.5F + 0.01F + 0.004F;
    return mat34_mul(pose, lift);
}

/// The boards of the other program in the room now, at most as many as it has keys.
struct CanTalkVoxBoards {
    std::array<WorldRect, cantalkvox_overlay_keys.size()> rects {};
    std::size_t count { 0 };
};

// Refreshes the host's record of the foreign overlays, then walks its handles and collects their
// rectangles. The walk ends at the first missing rectangle or when the array is full, so count
// never passes the array's size.
CanTalkVoxBoards cantalkvox_boards(PanelHost& host)
{
    auto& foreign = host.foreign();
    find_cantalkvox_band(foreign, host.overlays(), host.system(), host.connection_ms());
    CanTalkVoxBoards boards;
    AbsoluteOverlayWalk walk { foreign.handles, host.overlays() };
    while (boards.count < boards.rects.size()) {
        auto const rect = overlay_world_rect(walk);
        if (!rect)
            break;
        boards.rects[boards.count++] = *rect;
    }
    return boards;
}

// Stops at the first board that overlaps the panel as judged from the eye. With no boards the
// answer is false, and place_panel keeps the slot's own height.
bool overlaps_any_board(CanTalkVoxBoards const& boards, Vec3 const& eye, PanelRect const& panel)
{
    for (std::size_t i = 0; i < boards.count; ++i) {
        PanelRect const board { boards.rects[i].transform, boards.rects[i].width, boards.rects[i].height };
        if (rects_overlap_from_eye(eye, board, panel))
            return true;
    }
    return false;
}

std::string panel_slot_text(PanelSlot const& slot)
{
    return fmt::format("x {} y {} z {} yaw {} pitch {} roll {} width {}", slot.x, slot.y, slot.z, slot.yaw, slot.pitch, slot.roll, slot.width);
}

// Looks for a hand that presses the grip at the bar, the right hand (1) before the left (0). The
// hand that carries the panel is left out, as it cannot move a panel fixed to itself. The first
// success returns, so one tick starts at most one grab.
void start_grab(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    std::optional<std::uint8_t> skip;
    if (panel_follows_hand(panel.follow))
        skip = panel_followed_hand(panel.follow);
    for (std::uint8_t const hand : { std::uint8_t { 1 }, std::uint8_t { 0 } }) {
        if (skip == hand)
            continue;
        auto const& input = tick.hands[hand];
        // The bar may also have been left up to 150 ms ago, so a laser that slips off as the grip
        // closes still grabs: last seen at 1000, a press at 1150 counts and one at 1151 does not.
        // std::min keeps the unsigned difference at 0 if the stored time is later than now.
        bool const near_bar = panel.hover[hand] == PanelHover::Bar
            || (panel.bar_pointed_at[hand] && tick.now_ms - std::min(tick.now_ms, *panel.bar_pointed_at[hand]) < 151);
        if (!near_bar || !input.grip_pressed)
            continue;
        auto const world = panel_world_pose(panel, tick.device_poses);
        // A hand without a pose, or a panel without a known place, only ends this hand's try; the
        // loop still goes on to the other one.
        if (!input.pose || !world || input.device >= openvr::max_tracked_devices) {
            diag_log(fmt::format("[vr] パネル: 掴めません（{}の向きか、パネルの位置が分からない）", panel_hand_name(hand)));
            continue;
        }
        PanelGrab grab;
        grab.kind = PanelGrabKind::Move;
        grab.hand = hand;
        grab.device = input.device;
        grab.started_at = tick.now_ms;
        // The panel's pose as seen from the hand: inverse(hand) * world. Hand times offset gives
        // the same world pose back, so the panel does not jump when it is attached to the
        // controller.
        grab.offset = mat34_mul(mat34_invert_rigid(*input.pose), *world);
        grab.hand_start = pose_position(*input.pose);
        // The direction is fixed at the start of the grab; run_grab measures the hand's travel
        // along it to push the panel away or pull it closer.
        grab.head_to_panel = direction_to_pose(*world, tick.head ? std::optional(pose_position(*tick.head)) : std::nullopt);
        // From here the runtime moves the panel with the controller. This overwrites placement,
        // device and relative_pose, so the world pose has to be read before it.
        set_panel_relative_pose(host.overlays(), panel, grab.device, grab.offset);
        panel.grab = grab;
        panel.hover[hand] = PanelHover::None;
        diag_log(fmt::format("[vr] パネルを掴みました（{}・{}）", panel_hand_name(hand), "グリップ"));
        host.pulse_haptic(hand, 0.03F, 0.9F);
        return;
    }
}

// One tick of a held panel; panel.grab must be set. With the trigger up the panel moves with the
// hand and turns to the head; with the trigger down it stays still in the room and the hand's
// travel changes its width. The time limit and the grip are checked before the hand's pose, so a
// grab can end even while the controller is not tracked.
void run_grab(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    auto& grab = *panel.grab;
    auto const& input = tick.hands[grab.hand];
    if (tick.now_ms - std::min(tick.now_ms, grab.started_at) >= grab_limit_ms) {
        release_panel_grab(host, panel, tick, "時間切れ");
        return;
    }
    if (!input.grip_held) {
        release_panel_grab(host, panel, tick, "離した");
        return;
    }
    // A lost hand pose pauses the grab rather than ending it.
    if (!input.pose)
        return;
    Vec3 const hand_at = pose_position(*input.pose);
    auto const limits = panel_width_limits(panel.follow);
    if (!input.trigger_held) {
        // The trigger was let go. The offset is taken again from the pose the panel was held at,
        // so it does not jump to where the hand has wandered, and hand_start is reset so the push
        // starts again from zero.
        if (grab.kind == PanelGrabKind::Resize) {
            grab.kind = PanelGrabKind::Move;
            grab.offset = mat34_mul(mat34_invert_rigid(*input.pose), grab.resize_pose);
            grab.hand_start = hand_at;
            grab.head_to_panel = direction_to_pose(grab.resize_pose, tick.head ? std::optional(pose_position(*tick.head)) : std::nullopt);
            diag_log(fmt::format("[vr] パネルの大きさ: {:.2f} m", panel.width_m));
        }
        if (!tick.head)
            return;
        float const e = vec_dot(vec_sub(hand_at, grab.hand_start), grab.head_to_panel);
        // Small moves count about double and larger ones progressively more, with the sign kept:
        // 0.03 m of travel gives 0.066 m, 0.15 m gives 0.45 m, and -0.15 m gives -0.45 m.
        float push = 2.0F * e * (1.0F + std::abs(e) / 0.3F);
        if (!std::isfinite(push))
            push = 0;
        if (auto const pose = face_head_pose(*input.pose, grab.offset, pose_position(*tick.head), push)) {
            // face_head_pose gives a pose in the room, while the overlay hangs on the controller,
            // so it is turned back into the hand's frame before it is sent.
            set_panel_relative_pose(host.overlays(), panel, grab.device, mat34_mul(mat34_invert_rigid(*input.pose), *pose));
            panel.world_pose = *pose;
        }
        return;
    }
    // First tick with the trigger down: the hand's position, the pointing direction, the width and
    // the panel's pose are noted as the start of the resize, and the panel is pinned in the room.
    // The world pose is read before the pinning, while the panel still hangs on the controller.
    if (grab.kind == PanelGrabKind::Move) {
        auto const world = panel_world_pose(panel, tick.device_poses);
        if (!world)
            return;
        grab.resize_start = hand_at;
        if (input.ray.ok)
            grab.resize_direction = input.ray.direction;
        else
            grab.resize_direction = { -(*input.pose)[0][2], -(*input.pose)[1][2], -(*input.pose)[2][2] };
        grab.resize_start_width = panel.width_m;
        grab.resize_pose = *world;
        grab.kind = PanelGrabKind::Resize;
        set_panel_world_pose(host.overlays(), panel, *world);
        diag_log(fmt::format("[vr] パネルの大きさを変えます（{}）", panel_hand_name(grab.hand)));
    }
    // Travel since the trigger went down, along the direction noted then; turning the wrist
    // afterwards does not change the axis. The width is worked out from the starting width each
    // tick, so rounding does not build up.
    float const s = vec_dot(vec_sub(hand_at, grab.resize_start), grab.resize_direction);
    float const width = grab_resize_width(grab.resize_start_width, s, limits.min, limits.max);
    if (std::abs(width - panel.width_m) > panel_width_step)
        set_panel_width(host.overlays(), panel, width);
}

}

WidthLimits panel_width_limits(PanelFollow follow)
{
    if (panel_follows_hand(follow))
        return { hand_panel_min_width, hand_panel_max_width };
    return { panel_min_width, panel_max_width };
}

// Stores the width before the transform is sent again, because grab_bar_pose reads width_m. The
// width is taken as given; limits are the caller's part.
void set_panel_width(openvr::FnTable const& overlays, SpatialPanel& panel, float width)
{
    panel.width_m = width;
    (void)openvr::call(overlays, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, panel.overlay, width);
    apply_panel_transform(overlays, panel);
}

// Hangs the panel and its bar on the same device, each with its own offset, so the runtime moves
// them together between ticks. world_pose is left alone; callers that need it current work it out
// with panel_world_pose.
void set_panel_relative_pose(openvr::FnTable const& overlays, SpatialPanel& panel, std::uint32_t device, Pose34 const& pose)
{
    auto const matrix = to_matrix34(pose);
    (void)openvr::call(overlays, openvr::overlay::set_overlay_transform_tracked_device_relative, openvr::skipped, panel.overlay, device, &matrix);
    if (panel.bar_overlay) {
        auto const bar = to_matrix34(grab_bar_pose(panel, pose));
        (void)openvr::call(
            overlays, openvr::overlay::set_overlay_transform_tracked_device_relative, openvr::skipped, *panel.bar_overlay, device, &bar);
    }
    panel.placement = PanelPlacement::Relative;
    panel.device = device;
    panel.relative_pose = pose;
}

void set_panel_world_pose(openvr::FnTable const& overlays, SpatialPanel& panel, Pose34 const& pose)
{
    // OpenVR's number for the standing tracking space.
    constexpr std::int32_t standing = 1;
    auto const matrix = to_matrix34(pose);
    (void)openvr::call(overlays, openvr::overlay::set_overlay_transform_absolute, openvr::skipped, panel.overlay, standing, &matrix);
    if (panel.bar_overlay) {
        auto const bar = to_matrix34(grab_bar_pose(panel, pose));
        (void)openvr::call(overlays, openvr::overlay::set_overlay_transform_absolute, openvr::skipped, *panel.bar_overlay, standing, &bar);
    }
    // device and relative_pose keep their old values, which nothing here reads while the placement
    // is absolute.
    panel.placement = PanelPlacement::Absolute;
    panel.world_pose = pose;
}

// For an absolute panel this is the stored pose. For one on a device it is worked out from that
// device's pose in this tick, so it is none while the controller is not tracked.
std::optional<Pose34> panel_world_pose(SpatialPanel const& panel, std::span<openvr::TrackedDevicePose const> device_poses)
{
    if (panel.placement == PanelPlacement::Absolute)
        return panel.world_pose;
    auto const device = usable_device_pose(device_poses, panel.device);
    if (!device)
        return std::nullopt;
    return mat34_mul(*device, panel.relative_pose);
}

// Puts the panel where the slot of its current follow target says. On a hand the slot is an offset
// from the controller; otherwise it is an offset from a frame taken from the head. False means
// that the controller or the head frame is lacking; the pose is then unchanged, though the width
// has already been set.
bool place_panel(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    auto const& overlays = host.overlays();
    auto const slot = panel_slot_for(tick_slots(tick), slot_target(panel.follow));
    // Slots hold the width in millimetres: 900 becomes 0.9 m, then the limits of the follow target
    // apply.
    panel.width_m = clamp_panel_width(static_cast<float>(slot.width) / 1000.0F, panel_width_limits(panel.follow));
    (void)openvr::call(overlays, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, panel.overlay, panel.width_m);
    panel.hand_lowered = false;
    panel.lowered = false;
    panel_transparency_toggle(host, panel);

    if (panel_follows_hand(panel.follow)) {
        auto const device = tick.hands[panel_followed_hand(panel.follow)].device;
        if (device >= openvr::max_tracked_devices) {
            // emplace reports true only when the key is new, so the message is not repeated on
            // each failed try.
            if (panel.logged_once.emplace("panel_nohand").second)
                diag_log("[vr] パネルを手に付けられません（コントローラーが無い）");
            return false;
        }
        set_panel_relative_pose(overlays, panel, device, slot_pose(slot));
        // This can be none when the controller has an index but no valid pose; the placement still
        // counts as done.
        panel.world_pose = panel_world_pose(panel, tick.device_poses);
        return true;
    }
    if (!tick.head) {
        if (panel.logged_once.emplace("panel_nohead").second)
            diag_log("[vr] パネルを置けません（頭の位置が分からない）");
        return false;
    }
    auto const flat = pointer_flat_direction(*tick.head);
    if (!flat)
        return false;
    // release_panel_grab inverts this same frame to turn a dropped pose into a slot, so the two
    // calculations must stay in step.
    auto pose = mat34_mul(*flat, slot_pose(slot));
    float const unraised = pose[1][3];
    auto const boards = cantalkvox_boards(host);
    Vec3 const eye = pose_position(*tick.head);
    float const height = panel_aspect * panel.width_m;
    if (overlaps_any_board(boards, eye, PanelRect { pose, panel.width_m, height })) {
        // Each step counts from the unraised height, and the first clear one wins: if 2 and 4 cm
        // still overlap and 6 cm does not, a panel at 1.20 m goes to 1.26 m. If even 10 cm
        // overlaps, the panel keeps its original height.
        for (float const step : { 0.02F, 0.04F, 0.06F, 0.08F, 0.10F }) {
            auto raised = pose;
            raised[1][3] = unraised + step;
            if (!overlaps_any_board(boards, eye, PanelRect { raised, panel.width_m, height })) {
                pose = raised;
                break;
            }
        }
    }
    // The raise is kept apart from the slot, which is not rewritten, so the next placement starts
    // from the unraised height again.
    panel.raise_m = pose[1][3] - unraised;
    if (panel.raise_m > 0)
        diag_log(fmt::format("[vr] パネル: CanTalkVox の板と重ならないよう {:.0f} cm 上げました", panel.raise_m * 100.0F));
    pointer_yaw(panel.head_follow, *tick.head);
    set_panel_world_pose(overlays, panel, pose);
    return true;
}

// Switches the follow target and places the panel there. panel.follow is set first because
// place_panel reads it for the slot and the limits. If the new target cannot be used, the choice
// falls back to Fixed and is stored as such; the last log line names the target that was really
// kept.
void apply_panel_follow(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, PanelFollow follow)
{
    host.store_follow(follow);
    host.drop_status_view();
    panel.follow = follow;
    panel.follow_seen = follow;
    host.forget_overlay_handle(panel.overlay);
    panel.hover = { PanelHover::None, PanelHover::None };
    // 255 means no hand, as in hover_step.
    panel.hovered_hand = 255;
    if (!place_panel(host, panel, tick)) {
        diag_log(fmt::format("[vr] パネル: 追従先 {} に置けません。固定に戻します", follow_word(follow)));
        panel.follow = PanelFollow::Fixed;
        panel.follow_seen = PanelFollow::Fixed;
        host.store_follow(PanelFollow::Fixed);
        (void)place_panel(host, panel, tick);
    }
    diag_log(fmt::format("[vr] パネルの追従先: {}", follow_word(panel.follow)));
}

// Ends the grab, widens a distant panel, fixes it in the room or back on its hand, and remembers
// the place as a slot if it lies within reach. Without a grab it does nothing.
void release_panel_grab(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, std::string_view reason)
{
    if (!panel.grab)
        return;
    // Copied because the reset below destroys the original, while its hand, kind and pose are
    // still needed.
    auto const grab = *panel.grab;
    panel.grab.reset();
    host.pulse_haptic(grab.hand, 0.03F, 0.9F);
    auto const& overlays = host.overlays();
    // A panel in mid-resize is taken at its pinned pose; a moving one at the hand's pose in this
    // tick.
    std::optional<Pose34> const release
        = grab.kind == PanelGrabKind::Resize ? std::optional(grab.resize_pose) : panel_world_pose(panel, tick.device_poses);
    if (!release) {
        diag_log(fmt::format("[vr] パネルを離しました（{}。位置が分からないので覚えません）", reason));
        return;
    }
    auto const limits = panel_width_limits(panel.follow);
    if (tick.head) {
        float const away = vec_length(vec_sub(pose_position(*release), pose_position(*tick.head)));
        float const wider = widen_for_distance(panel.width_m, away, limits.min, limits.max);
        if (std::abs(wider - panel.width_m) > panel_width_step) {
            diag_log(fmt::format("[vr] パネル: 遠いので文字が読めるよう幅を {:.2f} m にします", wider));
            // The width alone is enough here: when the panel stays up, its pose and the bar's are
            // sent again below with the new width_m.
            panel.width_m = wider;
            (void)openvr::call(overlays, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, panel.overlay, wider);
        }
    }
    std::optional<PanelSlot> remembered;
    if (!panel_follows_hand(panel.follow)) {
        set_panel_world_pose(overlays, panel, *release);
        // The user chose this height, so no automatic raise is left in it.
        panel.raise_m = 0;
        if (tick.head) {
            pointer_yaw(panel.head_follow, *tick.head);
            if (auto const flat = pointer_flat_direction(*tick.head)) {
                auto const relative = mat34_mul(mat34_invert_rigid(*flat), *release);
                float const reach = vec_length(pose_position(relative));
                // Nearer than 0.34 m or farther than 4.01 m the panel stays where it was dropped,
                // but the slot keeps its old place.
                if (reach >= 0.34F && reach <= 4.01F)
                    remembered = pose_to_slot(relative, panel.width_m);
            }
        }
    } else {
        auto const hand = panel_followed_hand(panel.follow);
        auto const device = tick.hands[hand].device;
        auto const hand_pose = usable_device_pose(tick.device_poses, device);
        if (hand_pose) {
            auto const relative = mat34_mul(mat34_invert_rigid(*hand_pose), *release);
            // Up to 1 m from the followed hand the offset is remembered. The pose shown is rebuilt
            // from the slot, so it matches what the next placement will give. Farther away the
            // panel returns to the default slot, and the stored slot is not changed.
            if (vec_length(pose_position(relative)) <= 1.0F) {
                remembered = pose_to_slot(relative, panel.width_m);
                set_panel_relative_pose(overlays, panel, device, slot_pose(*remembered));
            } else {
                set_panel_relative_pose(overlays, panel, device, slot_pose(default_panel_slot(slot_target(panel.follow))));
            }
        } else {
            hide_panel_overlays(host, panel);
        }
    }
    diag_log(fmt::format("[vr] パネルを離しました（{}・{}。{}）", panel_hand_name(grab.hand), reason,
        remembered ? fmt::format("追従 {} の欄 {}", follow_word(panel.follow), panel_slot_text(*remembered)) : std::string("覚えない")));
    if (remembered) {
        host.set_panel_slot(panel.follow, *remembered);
        host.drop_status_view();
    }
    // The branches above may have hung the panel on another device, so the world pose is worked
    // out again.
    panel.world_pose = panel_world_pose(panel, tick.device_poses);
}

// A grab that starts in this tick is first moved in the next one.
void panel_grab_step(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    if (panel.grab)
        run_grab(host, panel, tick);
    else
        start_grab(host, panel, tick);
}

// Carries out the three placement buttons; dispatch_panel_action sends only these codes here.
void panel_place_button(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, PanelAction action)
{
    switch (static_cast<PanelActionCode>(action.code())) {
    case PanelActionCode::RecenterPanel:
        if (!panel_follows_hand(panel.follow))
            (void)place_panel(host, panel, tick);
        return;
    case PanelActionCode::SetFollow: {
        // Only the low two bits of the payload choose the target.
        auto const follow = static_cast<PanelFollow>(action.payload() & 3U);
        if (follow != panel.follow)
            apply_panel_follow(host, panel, tick, follow);
        return;
    }
    case PanelActionCode::ResizePanel: {
        bool const bigger = action.payload() == 1;
        auto const limits = panel_width_limits(panel.follow);
        // One step is 15 percent: 1.00 m grows to 1.15 m or shrinks to about 0.87 m, then the
        // limits apply.
        float w = clamp_panel_width(bigger ? panel.width_m * 1.15F : panel.width_m / 1.15F, limits);
        auto const world = panel_world_pose(panel, tick.device_poses);
        if (tick.head && world)
            w = widen_for_distance(w, vec_length(vec_sub(pose_position(*world), pose_position(*tick.head))), limits.min, limits.max);
        if (std::abs(w - panel.width_m) > panel_width_step) {
            set_panel_width(host.overlays(), panel, w);
            auto slot = panel_slot_for(tick_slots(tick), slot_target(panel.follow));
            double const mm = std::round(static_cast<double>(w) * 1000.0);
            // NaN is caught first and the rest is clamped, since casting a double outside the
            // integer's range is undefined. Normally 1.15 m is stored as 1150, and the slot's
            // position and angles stay as they were.
            slot.width = std::isnan(mm) ? 0 : static_cast<std::int32_t>(std::clamp(mm, static_cast<double>(std::numeric_limits<std::int32_t>::min()), static_cast<double>(std::numeric_limits<std::int32_t>::max())));
            host.set_panel_slot(panel.follow, slot);
            host.drop_status_view();
            diag_log(fmt::format("[vr] パネルの幅: {:.2f} m", w));
        } else if (!bigger) {
            diag_log(fmt::format("[vr] パネル: これより小さくすると文字が読めないので、幅はそのまま（{:.2f} m）", panel.width_m));
        }
        return;
    }
    default:
        return;
    }
}

}
