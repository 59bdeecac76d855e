// SPDX-License-Identifier: MIT
#include "app/vr/window_board/tool_window_board.h"

#include "app/vr/card_pictures/hud_pictures.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/web_panel/web_pointer.h"
#include "app/vr/window_board/window_board.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

namespace velmarin::vr {

namespace {

using platform::WindowHandle;

// y is in millimetres here: board_placement compares it with board_dashboard_min_y_mm before the
// offset goes to place_at_stored_offset.
StoredOffset offset_of(BoardPlace const& place) { return { place.x, place.y, place.z }; }

// Where the board goes: with the dashboard open above the dashboard (a stored place no
// lower than 5 cm, else 5 cm above eye height), otherwise at the stored place or 12 cm
// below eye height; none without a head.
std::optional<Mat34> board_placement(std::optional<Mat34> const& head, std::optional<BoardPlace> place, bool dashboard_open)
{
    // Both placements below are measured from the head, so there is nothing to fall back on
    // without one.
    if (!head)
        return std::nullopt;
    std::optional<StoredOffset> offset;
    // The raise works on a local copy, so the stored place keeps its own height for when the
    // dashboard is closed. With the dashboard open a y of -120 becomes 50, while 80 stays 80.
    if (place) {
        offset = offset_of(*place);
        if (dashboard_open)
            offset->y = std::max(offset->y, board_dashboard_min_y_mm);
    }
    if (offset) {
        // A stored offset that gives no usable transform is not an error: control falls through to
        // the default place ahead of the head.
        if (auto stored = place_at_stored_offset(*head, offset); stored.ok)
            return stored.transform;
    }
    // The drop is measured downwards, so the negative dashboard value puts the board above eye
    // height.
    auto ahead = place_ahead_of_head(*head, board_ahead_m, dashboard_open ? board_drop_dashboard_m : board_drop_m, board_tilt_deg);
    if (!ahead.ok)
        return std::nullopt;
    return ahead.transform;
}

// Tells whether the board's window is in front now. The window system is opened on the first call
// and kept in `board.desktop` for later ones. If it cannot be opened the answer is false and
// nothing is kept, so the next call tries again; restore_window then treats the window as not
// being in front.
bool is_foreground(VrWindowBoard& board)
{
    if (!board.desktop) {
        auto opened = platform::open_window_system();
        if (!opened)
            return false;
        board.desktop = std::move(*opened);
    }
    return board.desktop->is_foreground(board.window);
}

// Gives the window back the state in `host_was`, so show_window_board must have recorded it first.
// Whether the window is in front is asked at this moment, not remembered from the show. With
// `keep_shown` the window is neither hidden nor minimised; it can still lose its topmost state.
void restore_window(VrWindowBoard& board, bool keep_shown)
{
    auto const commands = window_restore_commands(saved_window_state(board.host_was), is_foreground(board), keep_shown);
    platform::window_apply_commands(board.window, commands);
}

void set_transform(openvr::FnTable const& overlays, openvr::Handle overlay, Mat34 const& transform)
{
    // The call takes a pointer, so the converted matrix needs a named local that lives until the
    // call returns.
    auto const matrix = to_matrix34(transform);
    (void)openvr::call(overlays, openvr::overlay::set_overlay_transform_absolute, openvr::skipped, overlay, openvr::standing_universe, &matrix);
}

void show_overlay(VrConnection& c, openvr::Handle overlay)
{
    (void)openvr::call(c.overlay_table, openvr::overlay::show_overlay, openvr::skipped, overlay);
    // The texture is sent again after the overlay is shown, which needs the graphics device;
    // without one the overlay is just shown.
    if (c.gpu)
        openvr::resend_overlay_texture(*c.gpu, overlay);
}

void hide_overlay(VrConnection& c, openvr::Handle overlay)
{
    (void)openvr::call(c.overlay_table, openvr::overlay::hide_overlay, openvr::skipped, overlay);
}

// The bar's picture when its look changed since the last drawing.
void refresh_bar(VrConnection& c, Lang lang)
{
    auto& board = *c.board;
    if (!board.bar_overlay)
        return;
    auto const bar = *board.bar_overlay;
    // Everything the bar's look depends on is gathered here, so that one comparison with
    // `bar_drawn` decides whether to draw. A new influence on the picture has to become a field of
    // these inputs, or its changes would not cause a redraw.
    WindowBarInputs inputs;
    inputs.moving = c.grab.mode != GrabMode::None && c.grab.kind == GrabKind::WindowBoard;
    inputs.lang = lang;
    // The hit test uses the zones of the last picture drawn, which are the ones the player is
    // pointing at.
    inputs.pointed = pointer_hit_on_overlay(hand_pointers(c), bar, board.bar_zones).action;
    // Hand 1 is looked at first, so when both hands hold something on the bar, its press is the
    // one drawn.
    for (std::uint8_t hand : { std::uint8_t { 1 }, std::uint8_t { 0 } }) {
        auto const& held = c.pointing.held[hand];
        if (held.surface == bar && !held.action.is_none()) {
            inputs.pressed = held.action;
            inputs.pressed_hand = hand;
            break;
        }
    }
    if (board.bar_drawn == inputs)
        return;
    // A picture that cannot be drawn is not tried again until the look changes.
    board.bar_drawn = inputs;
    auto picture = draw_window_bar(lang, inputs.moving, inputs.pointed, inputs.pressed);
    if (!picture)
        return;
    // The zones are replaced together with the picture, so hits are judged against the layout on
    // show. Only the zones are moved out; the pixels and size are still read below.
    board.bar_zones = std::move(picture->zones);
    openvr::submit_overlay_pixels(c.gpu ? &*c.gpu : nullptr, c.overlay_table, c.once_keys, bar, picture->image.pixels, picture->width,
        picture->height);
}

void put_frame(VrConnection& c, platform::CapturePicture const& picture)
{
    auto& board = *c.board;
    // Compared before the new size is stored; afterwards the difference would be lost.
    bool const resized = picture.width != board.width_px || picture.height != board.height_px;
    if (resized) {
        board.width_px = picture.width;
        board.height_px = picture.height;
    }
    openvr::submit_overlay_pixels(c.gpu ? &*c.gpu : nullptr, c.overlay_table, c.once_keys, board.overlay, picture.rgba, picture.width,
        picture.height);
    // The bar hangs from the picture's lower edge, so its place depends on the aspect ratio. The
    // size survives closing the board, so a board reopened elsewhere with a picture of the same
    // size is not `resized`; the test of `visible` is what places its bar anew.
    if (board.bar_overlay && board.transform && (resized || !board.visible))
        set_transform(c.overlay_table, *board.bar_overlay, bar_transform_below_panel(*board.transform, picture.width, picture.height));
    if (board.visible)
        return;
    // The overlays are shown after the pixels and the bar's transform were sent, so neither
    // appears with an old picture or in an old place.
    show_overlay(c, board.overlay);
    if (board.bar_overlay)
        show_overlay(c, *board.bar_overlay);
    board.visible = true;
    diag_log(fmt::format("[vr] ツールの窓の板を出しました（{}x{}）", picture.width, picture.height));
}

// Sends one mouse event to the page of the window labelled board_window_label. Without a shell on
// the connection the event is dropped.
void forward(VrConnection& c, DevtoolsMouseEvent const& event)
{
    if (c.web_app)
        forward_pointer_to_webview(*c.web_app, board_window_label, event);
}

}

WebPanelApp const* connection_web_app(VrConnection& connection, Engine& engine)
{
    // The result is kept on the connection. When the engine has no app or the app no shell,
    // nothing is stored and the next call tries again.
    if (!connection.web_app && engine.app) {
        if (auto* shell = engine.app->web_shell())
            connection.web_app = shell_web_panel_app(*shell, engine.time, engine.weak_from_this());
    }
    // The pointer leads into the connection's own optional, so it holds only as long as that value
    // is neither reset nor replaced.
    return connection.web_app ? &*connection.web_app : nullptr;
}

std::string host_was_text(platform::WindowFlags flags)
{
    // Doubled braces print as single ones. A shown, ordinary window reads "HostWas { visible:
    // true, minimized: false, topmost: false }".
    return fmt::format("HostWas {{ visible: {}, minimized: {}, topmost: {} }}", flags.visible, flags.minimised, flags.topmost);
}

// Opens in an order that lets each failure return without leaving a half-open board: place,
// window, saved state, commands, capture, and `shown` only once the capture exists. The overlays
// stay hidden until put_frame gets the first picture from refresh_window_board.
void show_window_board(VrConnection& connection, Engine& engine, std::optional<Mat34> const& head, std::optional<BoardPlace> place,
    std::int64_t now, std::string_view reason)
{
    // 1, 2.
    if (!connection.gpu)
        return;
    // Fetched before the board is tested, because the call also fills `connection.web_app`, which
    // window_board_pointer reads directly for its clicks and wheel turns.
    auto const* app = connection_web_app(connection, engine);
    if (!connection.board || connection.board->shown)
        return;
    auto& board = *connection.board;

    // 3. The place.
    auto const placement = board_placement(head, place, connection.loop.dashboard_open);
    // Settled before the window is touched, so a missing head does not bring the window up for
    // nothing.
    if (!placement) {
        diag_log("[vr] ツールの窓の板を置けません（頭の位置が分からない）");
        return;
    }

    // 4. The window.
    if (!board.window_known || !platform::window_exists(board.window)) {
        // A handle that still exists is used again; otherwise it is looked up by label. A native
        // handle of 0 counts as no window.
        auto const snapshot = app && app->snapshot ? app->snapshot(board_window_label) : std::nullopt;
        board.window = snapshot ? snapshot->native_window : 0;
        board.window_known = board.window != 0;
    }
    if (!board.window_known) {
        diag_log("[vr] ツールの窓がまだありません");
        return;
    }

    // 5. Its state, then up it comes.
    board.host_was = platform::window_state_flags(board.window);
    std::vector<std::uint8_t> commands;
    // A shown window that is not minimised needs no show command. A hidden window that is not
    // topmost gets both commands, a shown topmost one an empty list.
    if (!(board.host_was.visible && !board.host_was.minimised))
        commands.push_back(platform::window_command::show_no_activate);
    if (!board.host_was.topmost)
        commands.push_back(platform::window_command::make_topmost);
    platform::window_apply_commands(board.window, commands);

    // 6. Its capture.
    auto capture = platform::create_capture_frame_pool(board.window);
    if (!capture) {
        diag_log(fmt::format("[vr] ツールの窓を写せません: {}", capture.error().full_text()));
        // `shown` is still false here, so hide_window_board would do nothing; the window has to be
        // given back on the spot.
        restore_window(board, false);
        return;
    }

    // 7.
    board.capture = std::move(*capture);
    set_transform(connection.overlay_table, board.overlay, *placement);
    board.transform = placement;
    board.shown = true;
    board.visible = false;
    // Starts the settling time during which refresh_window_board does not judge a hidden or
    // minimised window.
    board.shown_at = now;
    // Lets the next refresh read the capture at once, whatever `polled_at` holds from an earlier
    // opening.
    board.poll_armed = false;
    // Cleared here because closing leaves it set; a leftover true would keep the next close from
    // hiding or minimising the window again.
    board.user_hid = false;
    board.hover_point.reset();
    board.press_points = {};

    // 8.
    diag_log(fmt::format("[vr] ツールの窓の板を出します（{}。窓の状態 {}）", reason, host_was_text(board.host_was)));
}

void hide_window_board(VrConnection& connection, std::string_view reason)
{
    // 1.
    if (!connection.board || !connection.board->shown)
        return;
    auto& board = *connection.board;

    // 2.
    hide_overlay(connection, board.overlay);
    if (board.bar_overlay)
        hide_overlay(connection, *board.bar_overlay);
    board.capture.reset();

    // 3. The window as it was, unless it is in front or the player hid it.
    if (board.window_known && platform::window_exists(board.window))
        restore_window(board, board.user_hid);

    // 4.
    board.shown = false;
    // With this false window_board_pointer returns at once, and the next opening shows the
    // overlays and places the bar again.
    board.visible = false;
    board.transform.reset();
    board.hover_point.reset();
    board.press_points = {};
    board.drags = {};
    // Only a grab of this board is ended; one of another kind goes on.
    if (connection.grab.mode != GrabMode::None && connection.grab.kind == GrabKind::WindowBoard)
        connection.grab.mode = GrabMode::None;

    // 5.
    forget_overlay_handle(connection, board.overlay);
    if (board.bar_overlay)
        forget_overlay_handle(connection, *board.bar_overlay);

    // 6.
    diag_log(fmt::format("[vr] ツールの窓の板を隠しました（{}）", reason));
}

// Runs the checks that may close the board first. Each of them returns right after
// hide_window_board, which drops the capture that the later steps read.
void refresh_window_board(VrConnection& connection, Lang lang, std::int64_t now)
{
    // The show sets up the capture with the window: a board marked shown without one (no
    // show made it) has nothing to refresh.
    if (!connection.board || !connection.board->shown || !connection.board->capture)
        return;
    auto& board = *connection.board;

    // 1.
    if (!board.window_known || !platform::window_exists(board.window)) {
        hide_window_board(connection, "窓が無くなった");
        return;
    }
    // 2. Judged only once the show commands had time to be carried out.
    auto const flags = platform::window_state_flags(board.window);
    // For a board shown at 10,000 a hidden window is ignored at 11,499 and closes the board at
    // 11,500.
    if (!(flags.visible && !flags.minimised) && now - board.shown_at >= board_settle_ms) {
        // Set before the call, because hide_window_board passes it on as `keep_shown`: the window
        // then stays as the player left it.
        board.user_hid = true;
        hide_window_board(connection, "利用者が窓を隠した");
        return;
    }

    // 3.
    refresh_bar(connection, lang);

    // 4.
    if (board.poll_armed && now - board.polled_at < board_poll_ms)
        return;
    // Stamped before the read, so a read without a picture also waits for the next turn. After a
    // poll at 1,000 the tick at 1,049 returns above and the one at 1,050 reads.
    board.poll_armed = true;
    board.polled_at = now;
    auto const client = platform::window_client_size_dpi(board.window);
    // A negative size would turn into a huge unsigned one; as 0 it makes board_page_point give no
    // point.
    board.client_width = static_cast<std::uint32_t>(std::max(client.width, 0));
    board.client_height = static_cast<std::uint32_t>(std::max(client.height, 0));
    board.dpi_scale = client.scale;
    auto const frame = platform::read_capture_frame(board.capture);

    // 5.
    if (auto const* error = std::get_if<std::string>(&frame)) {
        log_window_capture_error(connection.once_keys, *error);
        hide_window_board(connection, "写しのエラー");
        return;
    }
    // A result that is neither an error nor a picture changes nothing, and the overlay keeps its
    // last picture.
    if (auto const* picture = std::get_if<platform::CapturePicture>(&frame))
        put_frame(connection, *picture);
}

std::optional<PagePoint> board_page_point(float x, float y, std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch, double scale)
{
    // Guards the divisions below and keeps `side - 1` from becoming negative.
    if (w == 0 || h == 0 || cw == 0 || ch == 0)
        return std::nullopt;
    double const fh = h;
    double const from_bottom = fh - static_cast<double>(y);
    if (!std::isfinite(static_cast<double>(x)) || !std::isfinite(from_bottom))
        return std::nullopt;
    double const u = static_cast<double>(x) / static_cast<double>(w);
    // Equals y / h, so y counts from the picture's top. For a 1440 × 900 frame and client area at
    // scale 1.5, the point (360, 450) gives u 0.25 and t 0.5, and the page point (240, 300).
    double const t = 1.0 - from_bottom / fh;
    if (!(u >= 0.0 && u <= 1.0) || !(t >= 0.0 && t <= 1.0))
        return std::nullopt;
    double const s = std::isfinite(scale) && scale > 0.1 ? scale : 1.0;
    auto const page = [s](double at, std::uint32_t side) {
        // The cap keeps the far edge inside the client area: u = 1 on a side of 1440 gives 1439,
        // not 1440, and at scale 1.5 the page value 959.33.
        return std::round(100.0 * std::min(static_cast<double>(side) - 1.0, at * side) / s) / 100.0;
    };
    return PagePoint { page(u, cw), page(t, ch) };
}

double board_wheel_delta(float step, std::uint32_t client_height, std::uint32_t frame_height, double scale)
{
    if (frame_height == 0 || !std::isfinite(step))
        return 0.0;
    double const ch = client_height == 0 ? 1.0 : static_cast<double>(client_height);
    double const s = std::isnormal(scale) && scale > 0 ? scale : 1.0;
    // Picture pixels become client pixels, then CSS pixels, with the sign turned. A step of 90
    // with both heights 900 and scale 1.5 gives -60.
    double const delta = -static_cast<double>(step) * ch / static_cast<double>(frame_height) / s;
    return std::clamp(delta, -board_wheel_limit, board_wheel_limit);
}

// Handles the pending events first and the hover after them. The drag and press of each hand live
// on the board, since a press and its release may come in different ticks.
void window_board_pointer(VrConnection& connection)
{
    if (!connection.board || !connection.board->visible)
        return;
    auto& board = *connection.board;
    auto const page_of = [&board](float x, float y) {
        return board_page_point(x, y, board.width_px, board.height_px, board.client_width, board.client_height, board.dpi_scale);
    };

    for (auto const& pending : take_pending_for_overlay(connection, board.overlay)) {
        // The hand indexes `drags` and `press_points`, which are used for hands 0 and 1.
        if (pending.hand > 1)
            continue;
        auto const& event = pending.event;
        auto& drag = board.drags[pending.hand];
        auto& press = board.press_points[pending.hand];
        switch (event.kind) {
        case PointerEventKind::Down:
            drag = DragTracker { 1, event.x, event.y, event.y, false };
            // Empty when the press lies outside the picture; its release then clicks nothing.
            press = page_of(event.x, event.y);
            break;
        case PointerEventKind::Move: {
            // scroll_drag_update moves `last_y`, so the old value has to be read first to get the
            // step.
            float const before = drag.last_y;
            if (!scroll_drag_update(drag, event.x, event.y))
                break;
            float const step = drag.last_y - before;
            if (!std::isfinite(step))
                break;
            // When the laser has left the picture during a drag, the last known point stays in
            // use, so the wheel turns still reach the page.
            if (auto point = page_of(event.x, event.y))
                board.last_page_point = *point;
            double const delta = board_wheel_delta(step, board.client_height, board.height_px, board.dpi_scale);
            if (delta != 0.0) {
                forward(connection, devtools_mouse_event(3, board.last_page_point.x, board.last_page_point.y, false, delta));
            }
            break;
        }
        case PointerEventKind::Up: {
            // Read before the tracker is reset on the next line.
            bool const dragged = drag.dragging;
            drag = DragTracker {};
            // Cleared whatever follows, so one press gives at most one click.
            auto const pressed_at = std::exchange(press, std::nullopt);
            // The click lands where the press began, not where it was released, so a small shake
            // of the hand does not move it. A drag that scrolled does not click.
            if (!dragged && event.on_pressed && pressed_at) {
                if (connection.web_app)
                    click_webview(*connection.web_app, board_window_label, pressed_at->x, pressed_at->y);
                board.last_page_point = *pressed_at;
            }
            break;
        }
        case PointerEventKind::Cancel:
            drag = DragTracker {};
            press.reset();
            break;
        }
    }

    // The hover: the right hand's laser first.
    auto const hands = hand_pointers(connection);
    std::optional<PagePoint> hover;
    // The first hand found pointing at the board ends the search, even if its point maps to
    // nothing on the page.
    for (std::size_t hand : { std::size_t { 1 }, std::size_t { 0 } }) {
        if (hands[hand].pointing && hands[hand].overlay == board.overlay) {
            hover = page_of(hands[hand].x, hands[hand].y);
            break;
        }
    }
    if (!hover) {
        // Forgotten when no laser is on the picture, so coming back to the very same point is sent
        // again.
        board.hover_point.reset();
        return;
    }
    // Page points are rounded to two decimals, so a laser held still sends no repeated events.
    if (board.hover_point == hover)
        return;
    forward(connection, devtools_mouse_event(0, hover->x, hover->y, false));
    board.hover_point = hover;
    board.last_page_point = *hover;
}

}
