// SPDX-License-Identifier: MIT
#include "app/vr/tick/grab.h"

#include "app/engine/engine.h"
#include "app/engine/engine_settings.h"
#include "app/engine/engine_state.h"
#include "app/vr/common/foreign_overlays.h"
#include "app/vr/connection/haptics.h"
#include "app/vr/connection/vr_connection.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/tick/vr_loop_steps.h"
#include "app/vr/window_board/window_board.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace velmarin::vr {

namespace {

// Lets a hand carry the small window or the tool window's board and remembers where it was put,
// relative to the head. Each tick, grab_and_move collects the pictures that are shown; without a
// grab, a grip press takes the nearest one under the laser, and with a grab the picture follows
// the hand or is released. start_board_move enters the second mode, Move, from a laser button.
// Both modes share connection.grab, whose offset holds the picture's pose as seen from the
// controller. Whoever changes the mode must call settle_grip_hold afterwards, or the hand's
// grabbing flag may stay raised.
char const* grab_hand_word(std::uint8_t hand) { return hand == 0 ? "左手" : "右手"; }

// Everything but the small window gets the board's word, so release_grabbed_board deals with the
// phone before it comes here.
char const* grabbed_picture_word(GrabKind kind) { return kind == GrabKind::SmallWindow ? "小窓" : "ツールの窓の板"; }

// Metres to whole millimetres, half away from zero, saturated; not a number gives 0.
std::int32_t place_millimetres(float metres)
{
    // 0.0625 m is 62.5 mm and gives 63; -0.0625 m gives -63.
    double const mm = std::round(static_cast<double>(metres) * 1000.0);
    if (std::isnan(mm))
        return 0;
    // The limits are tested before the cast, because converting a double outside the integer's
    // range is undefined behaviour.
    if (mm >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (mm <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(mm);
}

float place_dot(Vec3 const& a, Vec3 const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void place_absolute(VrConnection const& connection, openvr::Handle overlay, Mat34 const& transform)
{
    auto const matrix = to_matrix34(transform);
    (void)openvr::call(connection.overlay_table, openvr::overlay::set_overlay_transform_absolute, openvr::skipped, overlay,
        openvr::standing_universe, &matrix);
}

GrabCandidate const* grabbed_candidate(std::array<GrabCandidate, 2> const& candidates, std::size_t count, GrabKind kind)
{
    // Only the first `count` entries are filled; the rest hold default values whose kind means
    // nothing. The result points into the caller's array and lives no longer than it.
    for (std::size_t i = 0; i < count; ++i) {
        if (candidates[i].kind == kind)
            return &candidates[i];
    }
    return nullptr;
}

// Lowers the grip hold a grab raised once that grab is no longer a grip grab of that hand,
// whoever ended it.
void settle_grip_hold(VrConnection& connection)
{
    // grip_hold remembers the hand whose flag was raised, because grab.hand may have been
    // overwritten since. If the right hand grips a picture and a Move then starts with the left,
    // grip_hold still says 1 and the right hand's flag is lowered.
    auto& grab = connection.grab;
    if (!grab.grip_hold)
        return;
    if (grab.mode == GrabMode::Grip && grab.hand == *grab.grip_hold)
        return;
    connection.hands[*grab.grip_hold].grabbing = false;
    grab.grip_hold.reset();
}

// The picture follows the grabbing hand: controller × offset, applied only when usable.
void follow_grabbing_hand(VrConnection& connection, GrabCandidate const& candidate)
{
    auto const& grab = connection.grab;
    auto const& hand = connection.hands[grab.hand];
    // Without tracking the picture stays where it is and the grab goes on.
    if (!hand.controller_usable)
        return;
    // The offset was taken as inverse(controller) × picture, so the picture does not jump when
    // grabbed. Without rotation, a controller at x = 1 and a picture at x = 3 give an offset of 2;
    // with the controller at 1.5 the picture goes to 3.5.
    auto const moved = mat34_mul(mat34_from(hand.controller), grab.offset);
    // An unusable result is skipped for this tick, and the picture keeps its last place.
    if (!pose_is_usable(moved))
        return;
    place_absolute(connection, candidate.overlay, moved);
    if (candidate.kind == GrabKind::SmallWindow) {
        connection.small_window.placement = moved;
        return;
    }
    // The board is present here: grab_candidates offers a WindowBoard candidate only when there is
    // one.
    auto& board = *connection.board;
    // The bar is an overlay of its own, so it is placed again from the same pose to stay below the
    // board.
    if (board.bar_overlay)
        place_absolute(connection, *board.bar_overlay, bar_transform_below_panel(moved, board.width_px, board.height_px));
    board.transform = moved;
}

// A grip press of `hand`: the nearest of our pictures its laser is on, unless another
// program's overlay covers it. Gives whether the grab started.
bool grab_with_hand(VrConnection& connection, std::array<GrabCandidate, 2> const& candidates, std::size_t count, std::uint8_t hand, std::int64_t now)
{
    auto const& input = connection.hands[hand];
    if (!input.ray.ok || !input.controller_usable) {
        diag_log(fmt::format("[vr] グリップ（{}）: 手の向きが分かりません", grab_hand_word(hand)));
        return false;
    }
    if (count == 0)
        return false;
    auto const& ray = input.ray;
    GrabCandidate const* best = nullptr;
    float best_distance = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto const& candidate = candidates[i];
        // Only the window board passes its own transform to the hit test; the small window goes
        // without one.
        PointerTarget target { candidate.overlay, candidate.width, candidate.height, std::nullopt, window_board_width_m };
        if (candidate.hit_transform)
            target.transform = candidate.transform;
        auto const hit = overlay_hit_drawn(connection.overlay_table, target, ray.origin, ray.direction);
        // A distance that is not a number cannot be compared: such an answer is no hit.
        if (!hit || !std::isfinite(hit->distance))
            continue;
        // At equal distances the earlier candidate stays, which is the small window when both are
        // shown.
        if (best == nullptr || hit->distance < best_distance) {
            best = &candidate;
            best_distance = hit->distance;
        }
    }
    if (best == nullptr) {
        diag_log(fmt::format("[vr] グリップ（{}）: レーザーが板に当たっていません", grab_hand_word(hand)));
        return false;
    }
    auto const foreign = visible_foreign_overlays(
        connection.foreign_overlays, connection.overlay_table, connection.system_table, static_cast<std::uint64_t>(now));
    for (auto const handle : foreign) {
        auto const hit = overlay_hit(connection.overlay_table, handle, ray.origin, ray.direction);
        // Our picture must be nearer by more than the margin; a tie or a slight lead is not
        // enough. The negated comparison also refuses the grab when the foreign distance is not a
        // number.
        if (hit.ok && !(best_distance < hit.distance - foreign_cover_depth_m)) {
            diag_log(fmt::format("[vr] グリップ（{}）: ほかのアプリの板のほうが手前なので掴みません", grab_hand_word(hand)));
            return false;
        }
    }

    // A press of this hand going on on the picture ends without a click.
    auto const& press = connection.pointing.presses[hand];
    if (press.pressed && press.pressed_overlay == best->overlay)
        forget_overlay_handle(connection, best->overlay);
    auto& grab = connection.grab;
    grab.offset = mat34_mul(mat34_invert_rigid(mat34_from(input.controller)), best->transform);
    grab.hand = hand;
    grab.started_at = now;
    grab.kind = best->kind;
    grab.mode = GrabMode::Grip;
    // Recorded together with the grabbing flag below; settle_grip_hold lowers the flag only for a
    // hand recorded here.
    grab.grip_hold = hand;
    connection.hands[hand].grabbing = true;
    diag_log(fmt::format("[vr] {}を掴みました（{}）", grabbed_picture_word(best->kind), grab_hand_word(hand)));
    buzz(connection, 1, now);
    return true;
}

std::optional<Mat34> tick_head_pose(VrLoopState const& loop)
{
    if (!loop.head_valid)
        return std::nullopt;
    return mat34_from(loop.head);
}

}

// Adds at most one entry of each kind, so the two slots are enough. A picture that is hidden or
// has no known pose is left out, which also ends a grab of it in grab_and_move.
std::size_t grab_candidates(VrConnection const& connection, std::array<GrabCandidate, 2>& out)
{
    std::size_t n = 0;
    auto const& popup = connection.small_window;
    if (popup.shown && popup.placement)
        out[n++] = { connection.popup, GrabKind::SmallWindow, small_window_width_px, small_window_height_px, *popup.placement, false };
    auto const& board = connection.board;
    if (board && board->shown && board->transform)
        out[n++] = { board->overlay, GrabKind::WindowBoard, board->width_px, board->height_px, *board->transform, true };
    return n;
}

// Expresses the picture's position in the head's yaw frame. With the frame at (0, 1.5, 0), right
// (1, 0, 0) and back (0, 0, 1), a picture at (0.5, 1.25, -1) gives [500, -250, -1000] mm, provided
// the distance of about 1.15 m is within the limits. The picture's rotation is not kept.
std::optional<BoardPlace> place_from_head(std::optional<Mat34> const& head, std::optional<Mat34> const& transform)
{
    if (!head || !transform)
        return std::nullopt;
    auto const frame = head_yaw_frame(*head);
    if (!frame.ok)
        return std::nullopt;
    auto const& t = *transform;
    Vec3 const d { t[0][3] - frame.position[0], t[1][3] - frame.position[1], t[2][3] - frame.position[2] };
    float const distance = std::sqrt(place_dot(d, d));
    // Written as a negation so that a distance that is not a number is refused too.
    if (!(distance >= place_nearest_m && distance <= place_farthest_m))
        return std::nullopt;
    // The height is the plain vertical difference; only the other two axes turn with the head.
    return BoardPlace { place_millimetres(place_dot(d, frame.right)), place_millimetres(d[1]), place_millimetres(place_dot(d, frame.back)) };
}

std::string place_text(std::optional<BoardPlace> const& place)
{
    if (!place)
        return "覚えない";
    return fmt::format("[{}, {}, {}] mm", place->x, place->y, place->z);
}

// Unlike a grip press, this may replace a grab that is already going on: the fields are simply
// overwritten.
void start_board_move(VrConnection& connection, ButtonAction const& action, std::int64_t now)
{
    if (action.source != ActionSource::Laser)
        return;
    auto const& board = connection.board;
    if (!board || !board->shown || !board->transform)
        return;
    auto const& hands = connection.hands;
    // The hand that pressed the button is preferred if it is tracked, then the right, then the
    // left. A press by an untracked left hand thus moves the board with the right one. The bounds
    // check must come before the index, since action.hand may name no hand.
    std::optional<std::uint8_t> hand;
    if (action.hand < 2 && hands[action.hand].controller_usable)
        hand = action.hand;
    else if (hands[1].controller_usable)
        hand = 1;
    else if (hands[0].controller_usable)
        hand = 0;
    if (!hand) {
        diag_log("[vr] ［移動］: 手の向きが分かりません");
        return;
    }
    auto& grab = connection.grab;
    grab.offset = mat34_mul(mat34_invert_rigid(mat34_from(hands[*hand].controller)), *board->transform);
    grab.hand = *hand;
    grab.started_at = now;
    grab.kind = GrabKind::WindowBoard;
    grab.mode = GrabMode::Move;
    // Has to follow the change of mode: only then does a replaced grip grab count as over, so that
    // its hand's flag is lowered.
    settle_grip_hold(connection);
    diag_log(fmt::format("[vr] ツールの窓の板を［移動］で動かします（{}）", grab_hand_word(*hand)));
}

// Ends the grab without logging, vibrating or storing a place.
void end_grab_without_place(VrConnection& connection)
{
    connection.grab.mode = GrabMode::None;
    settle_grip_hold(connection);
}

// Does nothing without a grab, so a second call is harmless. When no place can be worked out,
// because the head or the picture's pose is unknown or the distance is out of range, the grab
// still ends and the stored place stays as it was.
void release_grabbed_board(VrConnection& connection, Engine& engine, std::optional<Mat34> const& head, std::int64_t now, std::string_view reason)
{
    auto& grab = connection.grab;
    if (grab.mode == GrabMode::None)
        return;
    auto const kind = grab.kind;
    end_grab_without_place(connection);
    if (kind == GrabKind::Phone) {
        diag_log(fmt::format("[vr] スマホを離しました（{}）", reason));
        buzz(connection, 1, now);
        return;
    }

    std::optional<Mat34> transform;
    if (kind == GrabKind::SmallWindow) {
        // The small window's pose is asked of the runtime, while the board's comes from our own
        // state. If the runtime gives none, no place is stored.
        if (auto const current = openvr::get_overlay_transform_absolute(connection.overlay_table, connection.popup))
            transform = mat34_from(*current);
    } else if (connection.board) {
        transform = connection.board->transform;
    }
    auto const place = place_from_head(head, transform);
    diag_log(fmt::format("[vr] {}を離しました（{}。置き場所 {}）", grabbed_picture_word(kind), reason, place_text(place)));

    if (place) {
        if (kind == GrabKind::SmallWindow) {
            set_vr_popup_place(engine, place);
        } else {
            // Carried out of the inner block so that the settings are saved after the state lock
            // is let go, and only when the place really changed.
            bool changed = false;
            {
                auto state = lock_state(engine);
                auto& stored = state->settings.vr_window_place;
                changed = stored != place;
                stored = place;
            }
            if (changed)
                persist_settings(engine);
        }
    }
    buzz(connection, 1, now);
}

void grab_and_move(VrTick& tick)
{
    auto& c = tick.connection;
    auto& grab = c.grab;
    auto const now = tick.now;
    // A grab may have been ended elsewhere since the last tick, so a leftover flag is lowered
    // before anything else looks at the hands.
    settle_grip_hold(c);
    std::array<GrabCandidate, 2> candidates {};
    auto const count = grab_candidates(c, candidates);

    if (grab.mode != GrabMode::None) {
        auto const* held = grabbed_candidate(candidates, count, grab.kind);
        if (held == nullptr) {
            // The picture was hidden: the grab ends without a word.
            end_grab_without_place(c);
        } else if (grab.mode == GrabMode::Move && now - grab.started_at >= board_move_limit_ms) {
            release_grabbed_board(c, tick.engine, tick_head_pose(c.loop), now, "時間切れ");
        } else if (grab.mode == GrabMode::Grip && !c.hands[grab.hand].grip.held) {
            // Only a grip grab depends on the grip being held. A Move goes on with the grip open
            // until the trigger or the time limit ends it.
            release_grabbed_board(c, tick.engine, tick_head_pose(c.loop), now, "グリップを離した");
        } else {
            follow_grabbing_hand(c, *held);
        }
    } else {
        // The left hand is tried first, and one successful grab ends the search. A left press that
        // hits nothing still leaves the right hand its chance in the same tick.
        for (std::uint8_t hand = 0; hand < 2; ++hand) {
            if (c.hands[hand].grip.pressed && grab_with_hand(c, candidates, count, hand, now))
                break;
        }
    }

    // Checked after the follow step, so the board is put down at this tick's pose. A Move that
    // just timed out has its mode cleared already and is not released twice.
    if (grab.mode == GrabMode::Move && c.hands[grab.hand].trigger.pressed)
        release_grabbed_board(c, tick.engine, tick_head_pose(c.loop), now, "トリガーで置いた");
}

}
