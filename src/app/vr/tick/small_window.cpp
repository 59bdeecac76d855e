// SPDX-License-Identifier: MIT
#include "app/vr/tick/small_window.h"

#include "app/vr/card_pictures/popup.h"
#include "app/vr/connection/haptics.h"
#include "app/vr/connection/panel_state.h"
#include "app/vr/engine_link/panel_actions.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/tick/grab.h"
#include "app/vr/window_board/tool_window_board.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace velmarin::vr {

namespace {

// The dashboard page's events read in one tick: a runtime that never runs dry is not
// followed further; the rest waits for the next tick.
constexpr int dashboard_events_per_tick = 256;

// One line for several reasons, because open_capture_prompt answers with a plain bool that does
// not tell which of them applied.
constexpr char const* not_in_vr_line = "[vr] 撮影の通知は VR に出しません（被っていない・VRChat が動いていない・その枠を［あとで］で閉じた・撮影中）";

// What the dashboard page reads of an overlay event: its type, the pointing device, and a
// mouse event's point (page pixels, rows from the bottom) and button.
struct MouseEvent {
    std::uint32_t type { 0 };
    std::uint32_t device { 0 };
    float x { 0 };
    float y { 0 };
    std::uint32_t button { 0 };
};

MouseEvent mouse_event_of(openvr::Event const& event)
{
    openvr::MouseEventData data {};
    // The event carries its data as raw bytes, so they are copied into the struct instead of read
    // through a cast pointer. Point and button mean something for mouse events alone, so the type
    // has to be checked first.
    std::memcpy(&data, event.data, sizeof data);
    return { event.event_type, event.tracked_device_index, data.x, data.y, data.button };
}

void assign_text(std::optional<std::string>& to, std::string_view text)
{
    // Reuses the string's storage when there already is one.
    if (to)
        to->assign(text);
    else
        to.emplace(text);
}

// Negative times become 0 before the cast; -1 would otherwise turn into a huge unsigned time, and
// every limit would count as passed.
std::uint64_t popup_now(VrTick const& tick) { return static_cast<std::uint64_t>(std::max<std::int64_t>(tick.now, 0)); }

// None while the head's pose is not valid, so that callers do not place anything by an old matrix.
std::optional<Mat34> head_pose(VrConnection const& c)
{
    if (!c.loop.head_valid)
        return std::nullopt;
    return mat34_from(c.loop.head);
}

void show_board(VrTick& tick, std::string_view reason)
{
    auto& c = tick.connection;
    // The board is reached through the function table that loop_popup_calls fills; an entry left
    // empty makes the request do nothing. hide_board and raise_panel_request work the same way.
    if (c.popup_calls.show_window_board)
        c.popup_calls.show_window_board(c, tick.engine, head_pose(c), tick.view.vr_window_place, tick.now, reason);
}

void hide_board(VrTick& tick, std::string_view reason)
{
    auto& c = tick.connection;
    if (c.popup_calls.hide_window_board)
        c.popup_calls.hide_window_board(c, reason);
}

void raise_panel_request(VrConnection& c, PanelAsk request)
{
    if (c.popup_calls.raise_panel_request)
        c.popup_calls.raise_panel_request(c, request);
}

// A state the view does not know counts as not shown.
bool board_shown(VrTick const& tick) { return tick.view.board_shown.value_or(false); }

void hide_small_window(VrConnection& c)
{
    auto& window = c.small_window;
    if (window.shown) {
        (void)openvr::call(c.overlay_table, openvr::overlay::hide_overlay, openvr::skipped, c.popup);
        window.shown = false;
        forget_overlay_handle(c, c.popup);
        // A grab going on ends here, and its place is not stored.
        c.grab.mode = GrabMode::None;
        // Without a placement the window is no longer a candidate for a grip, and the next show
        // works out a new place from the head.
        window.placement.reset();
    }
    // Done even when the window is not on show, because a picture may have been drawn while the
    // head pose was missing. With no zones left, a laser cannot hit buttons of the old card.
    window.drawn.reset();
    window.zones.clear();
    window.drawer.release();
}

void place_small_window(VrTick& tick)
{
    auto& c = tick.connection;
    auto const head = head_pose(c);
    // The window stays hidden, and since shown is still false, update_small_window tries again on
    // the next tick.
    if (!head)
        return;
    std::optional<StoredOffset> stored;
    if (auto const& place = tick.view.vr_popup_place)
        stored = StoredOffset { place->x, place->y, place->z };
    // The remembered place comes first; if it gives no usable transform, the window goes ahead of
    // the head with the default distance, drop and tilt.
    auto placement = place_at_stored_offset(*head, stored);
    if (!placement.ok)
        placement = place_ahead_of_head(*head, small_window_ahead_m, small_window_drop_m, small_window_tilt_deg);
    if (!placement.ok)
        return;
    // An absolute pose in the standing universe: the window stays where it is in the room when the
    // head moves, unlike the HUD cards. It is set before the overlay is shown, so the window does
    // not flash up at its old place.
    auto const matrix = to_matrix34(placement.transform);
    (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_transform_absolute, openvr::skipped, c.popup,
        openvr::standing_universe, &matrix);
    c.small_window.placement = placement.transform;
    (void)openvr::call(c.overlay_table, openvr::overlay::show_overlay, openvr::skipped, c.popup);
    c.small_window.shown = true;
    if (c.gpu)
        openvr::resend_overlay_texture(*c.gpu, c.popup);
}

void buzz_once(VrTick& tick) { buzz(tick.connection, 1, tick.now); }

}

// Decides whether a card needs drawing again, for both the dashboard page and the small window. A
// new field that shows on the card has to be compared here, or its changes stay invisible. Buttons
// count in order, and a different number of them is a difference.
bool same_popup_card(PopupCard const& a, PopupCard const& b)
{
    auto const same_button = [](PanelButton const& x, PanelButton const& y) {
        return x.label == y.label && x.action.value == y.action.value && x.enabled == y.enabled && x.highlighted == y.highlighted
            && x.row == y.row;
    };
    return a.title == b.title && a.body == b.body && a.note == b.note && a.time_text == b.time_text && a.poster == b.poster
        && std::ranges::equal(a.buttons, b.buttons, same_button);
}

void popup_first_tick(VrTick& tick)
{
    auto& model = tick.connection.popup_model;
    auto const& view = tick.view;
    // Takes the current slot as already prompted when a capture is possible but none is going on.
    // A slot noted earlier is kept.
    if (!model.prompted_slot && view.capture_code == 0 && view.can_capture && view.has_slot)
        model.prompted_slot = view.slot_key;
}

// Carries the tick's intake into the popup model: notices, hints, capture replies, the request to
// send, the status and the trial card. It changes the model and not the picture;
// popup_state_of_tick builds the card from the model.
void popup_route_notices(VrTick& tick)
{
    auto& c = tick.connection;
    auto& model = c.popup_model;
    auto& status = c.status;
    auto& intake = c.loop.intake;
    auto const now = popup_now(tick);

    for (auto const& notice : intake.notices) {
        // True means the notice is not brought into VR. Otherwise it goes to the small window with
        // two buzzes or is left to the wrist card, which gets just a log line here.
        if (open_capture_prompt(model, status, notice.title, notice.body, now)) {
            diag_log(not_in_vr_line);
        } else if (tick.view.notices_to_popup) {
            diag_log("[vr] 小窓を出しました（撮影の通知）");
            buzz(c, 2, tick.now);
        } else {
            diag_log("[vr] 手首の札で知らせます（撮影の通知）");
        }
    }
    // A hint is the small window's note for 8 s; a later one replaces it.
    for (auto const& hint : intake.messages) {
        assign_text(model.refusal_text, hint);
        model.refusal_until = now + popup_hint_ms;
    }
    for (auto const& refusal : intake.capture_replies) {
        diag_log(fmt::format("[vr] ショートカットでは撮れませんでした: {}", refusal));
        panel_capture_notice(model, status, refusal, now);
    }
    if (intake.panel_send_requested && tick.view.worn) {
        // A board already up is hidden first, so that showing it places it anew before the head
        // instead of leaving it where it stood.
        if (board_shown(tick))
            hide_board(tick, "置き直し");
        show_board(tick, "撮り終えた");
    }
    // Each number given back is one report waiting for an answer, and its value is the count of
    // buzzes.
    for (std::uint8_t count : panel_sync_status(model, status, now)) {
        diag_log("[vr] 小窓を出しました（確認待ち）");
        buzz(c, count, tick.now);
    }
    auto& page = c.dashboard_page;
    // The mark is set by the TryWristCard button on the dashboard page and waits here until the
    // dashboard closes. Clearing it first lets one press start one trial card.
    if (page.try_card_pending && !c.loop.dashboard_open) {
        page.try_card_pending = false;
        model.trial_card_since = now;
        diag_log("[vr] 試しの札を出します（［札を試す］）");
    }
}

// Builds the small window's card and the HUD's status line from the model and the status. The
// inputs of the last build are kept as copies, and equal inputs leave both results as they are.
void popup_state_of_tick(VrTick& tick)
{
    auto& c = tick.connection;
    // Built again only when the model, the status or the dashboard changed: a steady tick
    // makes no texts.
    auto& inputs = c.popup_view_inputs;
    bool const dashboard_open = c.loop.dashboard_open;
    if (inputs) {
        // The popup's texts never read the clock of the status: its tick does not count.
        inputs->status.server_now_ms = c.status.server_now_ms;
        if (inputs->dashboard_open == dashboard_open && inputs->model == c.popup_model && inputs->status == c.status)
            return;
    }
    c.popup_view = build_popup_view(c.popup_model, c.status, dashboard_open);
    if (inputs) {
        // Assigned field by field into the existing copies, so that their strings can keep their
        // storage.
        inputs->model = c.popup_model;
        inputs->status = c.status;
        inputs->dashboard_open = dashboard_open;
    } else {
        inputs.emplace(PopupStateInputs<PanelState, VrStatusView> { c.popup_model, c.status, dashboard_open });
    }
    // The badge beside the card is the HUD's status line of this tick.
    auto& hud = c.hud_state.status;
    if (!c.popup_view.badge_text) {
        hud.reset();
        return;
    }
    // Badge kinds 1, 2 and 3 are recording, success and failure; any other number takes the
    // neutral style.
    auto const style = c.popup_view.badge_kind == 1 ? HudStyle::Recording : c.popup_view.badge_kind == 2 ? HudStyle::Success :
        c.popup_view.badge_kind == 3                                                                     ? HudStyle::Failure :
                                                                                                           HudStyle::Neutral;
    if (!hud || hud->text != *c.popup_view.badge_text || hud->style != style)
        hud = HudStatus { *c.popup_view.badge_text, style };
}

void draw_dashboard_page(VrTick& tick)
{
    auto& c = tick.connection;
    if (!c.loop.dashboard_open)
        return;
    auto& page = c.dashboard_page;
    auto lines = panel_status_lines(c.popup_model, c.status);
    auto const lang = c.status.lang;
    // The page is drawn again when its lines or the language changed; reopening the dashboard with
    // the same lines uploads nothing.
    if (page.drawn_lines && page.drawn_lang == lang && same_popup_card(*page.drawn_lines, lines))
        return;
    auto picture = draw_popup(lines, lang, true, PanelAction::none(), PanelAction::none());
    if (!picture)
        return; // tried again on the next change
    // The zones change together with the picture, so that read_dashboard_mouse tests clicks
    // against the buttons on show.
    page.zones = std::move(picture->zones);
    openvr::submit_overlay_pixels(c.gpu ? &*c.gpu : nullptr, c.overlay_table, c.once_keys, c.dashboard, picture->image.pixels,
        picture->width, picture->height);
    page.drawn_lines = std::move(lines);
    page.drawn_lang = lang;
}

// Keeps the small window in step with the card of popup_state_of_tick: no card hides it, a changed
// card or pointer state redraws it, and a hidden window is placed. A window on show is not moved
// by a redraw.
void update_small_window(VrTick& tick)
{
    auto& c = tick.connection;
    auto& window = c.small_window;
    auto const& card = c.popup_view.card;
    if (!card) {
        hide_small_window(c);
        return;
    }
    // The hit test uses the zones of the picture drawn last, as that is what the hand points at.
    // The result is part of the content, so moving the laser onto another button redraws the card.
    auto const pressed_style = pointer_hit_on_overlay(hand_pointers(c), c.popup, window.zones).action;
    auto const held = held_button(c, c.popup);
    auto const lang = c.status.lang;
    // The content is compared on the model's values, before anything is drawn.
    bool const unchanged = window.drawn && window.drawn->lang == lang && window.drawn->pressed_style.value == pressed_style.value
        && window.drawn->held.value == held.value && same_popup_card(window.drawn->card, *card);
    if (!unchanged) {
        // Gives null when nothing could be drawn; drawn and zones then still describe the old
        // picture, and the next tick tries again.
        if (auto const* picture = window.drawer.draw(*card, lang, false, pressed_style, held)) {
            // Copied and not moved, because the picture belongs to the drawer.
            window.zones = picture->zones;
            openvr::submit_overlay_pixels(c.gpu ? &*c.gpu : nullptr, c.overlay_table, c.once_keys, c.popup, picture->image.pixels,
                picture->width, picture->height);
            window.drawn = SmallWindowContent { *card, lang, pressed_style, held };
        }
    }
    // Also the retry for a window that had no head pose to be placed by on an earlier tick.
    if (!window.shown)
        place_small_window(tick);
}

// Turns the dashboard overlay's events into button actions. A click needs press and release by the
// same device on the same zone; the actions are queued for carry_out_button_actions and not run
// here.
void read_dashboard_mouse(VrTick& tick)
{
    auto& c = tick.connection;
    auto& page = c.dashboard_page;
    auto const forget_press = [&](std::uint32_t device) {
        std::erase_if(page.presses, [&](DashboardPress const& press) { return press.device == device; });
    };
    openvr::Event event {};
    for (int taken = 0; taken < dashboard_events_per_tick; ++taken) {
        if (!openvr::call(c.overlay_table, openvr::overlay::poll_next_overlay_event, false, c.dashboard, &event, std::uint32_t { sizeof event }))
            break;
        auto const mouse = mouse_event_of(event);
        if ((mouse.type == event_mouse_down || mouse.type == event_mouse_up) && mouse.button == mouse_button_left) {
            // Mouse rows count from the bottom and the zones from the top, so y = 0 becomes the
            // page's full height, its lower edge.
            auto const hit = hit_test(page.zones, mouse.x, dashboard_page_height - mouse.y);
            if (mouse.type == event_mouse_down) {
                // Leaves at most one press for each device, even when the release of an earlier
                // one did not arrive.
                forget_press(mouse.device);
                if (hit)
                    page.presses.push_back({ mouse.device, hit->index });
                continue;
            }
            // A release without a stored press, for instance after a press beside the buttons,
            // does nothing.
            auto const found = std::ranges::find(page.presses, mouse.device, &DashboardPress::device);
            if (found == page.presses.end())
                continue;
            // Read out before the erase, which makes the iterator invalid.
            auto const zone = found->zone;
            page.presses.erase(found);
            // The page may have been redrawn between press and release. The hit comes from the
            // current zones, so an equal index is one that exists in them.
            if (hit && hit->index == zone)
                c.pointing.actions.push_back({ page.zones[zone].action, ActionSource::DashboardMouse, 0 });
        } else if (mouse.type == event_focus_leave) {
            // A device that leaves the page loses its press, so letting go after coming back does
            // not count as a click.
            forget_press(mouse.device);
        } else if (mouse.type == event_overlay_shown) {
            if (c.panel) {
                // A panel that is shown, or about to be, needs no second request when the tab
                // opens.
                if (!tick.view.panel_shown && !tick.view.panel_show_pending) {
                    raise_panel_request(c, PanelAsk::Show);
                    diag_log("[vr] パネル: ダッシュボードのヴェルマのタブが開きました（出す頼み）");
                }
            } else if (c.once_keys.insert("panel_none_tab").second) {
                diag_log(fmt::format("[vr] {}", "パネル: ダッシュボードのヴェルマのタブが開きましたが、空間のパネルがありません（旗がオフか、板を作れなかった）"));
            }
        }
    }
}

// Runs the actions gathered by the pointing and the dashboard mouse in the order they were
// pressed, each with one buzz as the answer to the hand.
void carry_out_button_actions(VrTick& tick)
{
    auto& c = tick.connection;
    auto const& view = tick.view;
    // The list is walked in place, so nothing called from the loop may add to it or remove from
    // it.
    for (auto const& pressed : c.pointing.actions) {
        switch (static_cast<PanelActionCode>(pressed.action.code())) {
        case PanelActionCode::TryWristCard:
            buzz_once(tick);
            // Just a mark: the card would be of no use behind the open dashboard, so
            // popup_route_notices starts it once that is closed.
            c.dashboard_page.try_card_pending = true;
            diag_log("[vr] ［札を試す］: ダッシュボードを閉じると試しの札を出します");
            break;
        case PanelActionCode::ToggleWindowPanel:
            buzz_once(tick);
            if (board_shown(tick))
                hide_board(tick, "ダッシュボード");
            else
                show_board(tick, "ダッシュボード");
            break;
        case PanelActionCode::CloseWindowPanel:
            buzz_once(tick);
            if (board_shown(tick))
                hide_board(tick, "［閉じる］");
            break;
        case PanelActionCode::MoveWindowPanel:
            buzz_once(tick);
            if (c.popup_calls.start_board_move)
                c.popup_calls.start_board_move(c, pressed.hand, tick.now);
            break;
        case PanelActionCode::Dismiss:
            (void)apply_panel_action(c.popup_model, pressed.action, c.status);
            buzz_once(tick);
            break;
        case PanelActionCode::TogglePanel:
            buzz_once(tick);
            if (c.panel) {
                // Only leaves a request with the panel, which is why the log line below still
                // tells the state before the switch.
                raise_panel_request(c, PanelAsk::Toggle);
                diag_log(fmt::format("[vr] パネル: ダッシュボードの［パネルを出す／閉じる］を押しました（出している {}・出す予定 {}）", view.panel_shown,
                    view.panel_show_pending));
            } else {
                diag_log("[vr] パネル: ［パネルを出す］を押しましたが、空間のパネルがありません（板を作れなかった）");
            }
            break;
        case PanelActionCode::ToggleWebPanel:
            buzz_once(tick);
            if (c.panel) {
                raise_panel_request(c, PanelAsk::ToggleWebPanel);
                diag_log(fmt::format("[vr] webpanel: ダッシュボードの［新しいパネル（試作）］を押しました（いま {}）",
                    view.web_panel_in_use.value_or(false) ? "試作" : "いつもの中身"));
            } else {
                diag_log("[vr] webpanel: ［新しいパネル（試作）］を押しましたが、空間のパネルがありません");
            }
            break;
        default:
            (void)apply_panel_action(c.popup_model, pressed.action, c.status);
            diag_log(fmt::format("[vr] 押しました: {}", action_debug_text(pressed.action)));
            buzz_once(tick);
            // The model has taken the action by now, and the engine gets its code afterwards for
            // the part outside the popup.
            run_panel_action(tick.engine, pressed.action.code());
            break;
        }
    }
    // Without this the same presses would be carried out again on the next tick.
    c.pointing.actions.clear();
}

// Fills the table with the real board and panel functions. The lambdas capture nothing and work on
// the connection they are given, so the table can outlive this call.
PopupCalls loop_popup_calls()
{
    PopupCalls calls;
    calls.show_window_board = [](VrConnection& c, Engine& engine, std::optional<Mat34> head, std::optional<BoardPlace> place,
                                  std::int64_t now, std::string_view reason) {
        show_window_board(c, engine, head, place, now, reason);
    };
    calls.hide_window_board = [](VrConnection& c, std::string_view reason) { hide_window_board(c, reason); };
    calls.start_board_move = [](VrConnection& c, std::uint8_t hand, std::int64_t now) {
        // The table passes on just the hand, while start_board_move takes a whole action and
        // starts for laser presses, so one is built here with that source.
        start_board_move(c, ButtonAction { PanelAction::of(PanelActionCode::MoveWindowPanel), ActionSource::Laser, hand }, now);
    };
    calls.raise_panel_request = [](VrConnection& c, PanelAsk ask) {
        // Without a panel there is nowhere to keep the request, and it is dropped.
        if (!c.panel)
            return;
        // Each request sets its own flag, so two equal ones before the flag is read count as one:
        // a double toggle does not cancel itself out.
        if (ask == PanelAsk::Show)
            c.panel->tab_opened = true;
        else if (ask == PanelAsk::Toggle)
            c.panel->dashboard_toggle_request = true;
        else if (ask == PanelAsk::ToggleWebPanel)
            c.panel->web_toggle = true;
    };
    return calls;
}

}
