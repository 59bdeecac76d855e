// SPDX-License-Identifier: MIT
#include "app/vr/tick/controller_shortcuts.h"

#include "app/engine/engine_settings.h"
#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/common/shortcut_press.h"
#include "app/vr/connection/panel_state.h"
#include "app/vr/connection/shortcut_input.h"
#include "app/vr/engine_link/vr_status.h"
#include "app/vr/tick/hud_cards.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <array>

namespace velmarin::vr {

namespace {

// Each tick, run_controller_shortcuts steps the capture button first, then turns the readings of
// three bindings into fired flags through detect_shortcut_press. The palm card and the
// notification toggle act on their flags at once, while the panel toggle's flag is only left in
// the loop state. What must outlast a tick (the hold, the open card, the bindings last seen) sits
// in the connection's shortcut_state. Settings are read from tick.view, so a change made here also
// has to mark that view as stale.
constexpr std::array<char const*, 2> shortcut_names { "手のひらのカードを呼び出す", "手のひらの通知のオン・オフ" };
// Both indices select the name above and the entry of shortcut_state.seen, so the order of the
// names must match them.
constexpr std::size_t palm_index = 0;
constexpr std::size_t notify_index = 1;

constexpr float shortcut_pulse_s = 0.03F;
constexpr float shortcut_pulse_amplitude = 0.9F;

// An unreadable grip keeps a code of its own instead of passing as released.
std::uint8_t shortcut_grip_code(GripState const& grip)
{
    if (!grip.available)
        return button_state::unreadable;
    return grip.held ? button_state::pressed : button_state::released;
}

// The capture action now: 0 released, 1 pressed, nothing when it cannot be read.
std::optional<std::uint8_t> read_capture_button(VrConnection const& c)
{
    if (!c.input_table.present() || !c.actions || !c.actions->capture)
        return std::nullopt;
    auto const state = openvr::get_digital_action(c.input_table, *c.actions->capture);
    if (state == openvr::DigitalState::Unknown)
        return std::nullopt;
    // Unknown was turned away above, so callers get a plain 0 or 1 to compare with.
    return static_cast<std::uint8_t>(state);
}

// Arms on the first pressed tick and fires once the hold is long enough. Pressed at 1000, it is
// still waiting at 1590 (590 ms) and fires at 1600. capture_fired then blocks a second capture
// until the button is released.
void capture_button_step(VrTick& tick)
{
    auto& c = tick.connection;
    auto& s = c.shortcut_state;
    auto const reading = read_capture_button(c);
    auto const report = [&](std::uint8_t state) {
        s.capture_reported = state;
        diag_log(fmt::format("[vr] ショートカットのボタン: {}（設定 {}）", state == 1 ? "押した" : "離した",
            tick.view.vr_capture_shortcut ? "オン" : "オフ"));
    };
    // Only changes are reported. A button that becomes unreadable while pressed counts as
    // released, so a lost reading ends the hold instead of letting it run on.
    if (reading && *reading != s.capture_reported)
        report(*reading);
    else if (!reading && s.capture_reported == 1)
        report(0);

    bool const pressed = s.capture_reported == 1;
    if (!tick.view.vr_capture_shortcut || !pressed) {
        s.capture_armed = false;
        // With the setting off, a button already down is marked as fired. Switching the setting on
        // in the middle of a hold therefore starts nothing until the button has been released and
        // pressed again.
        s.capture_fired = pressed;
        return;
    }
    if (!s.capture_armed) {
        s.capture_armed = true;
        s.capture_held_since = tick.now;
    }
    if (s.capture_fired || tick.now - s.capture_held_since < capture_hold_ms)
        return;
    s.capture_fired = true;
    diag_log("[vr] コントローラーのショートカット（長押し）: 録画します");
    buzz(c, 1, tick.now);
    popup_capture_now(tick);
    vr_shortcut_capture_task(engine_handle(tick.engine));
}

// A hand's laser rests on the spatial panel's picture: its stick scrolls the panel.
bool laser_on_panel(VrConnection const& c)
{
    if (!c.panel)
        return false;
    // Either hand is enough: one laser on the panel sets the suppress flag for the palm and
    // notification bindings, whichever hand they are on.
    return std::ranges::any_of(c.pointing.presses, [&](HandPress const& press) { return press.hovering && press.hovered == c.panel->overlay; });
}

// Logs a binding that changed since the last tick (not a first binding to no button).
void note_binding(ControllerShortcutState& s, std::size_t index, CaptureShortcut binding, std::uint8_t state)
{
    auto& seen = s.seen[index];
    if (seen == binding)
        return;
    if (seen || shortcut::button_of(binding) != shortcut::none)
        shortcut_binding_text(shortcut_names[index], binding, state);
    seen = binding;
}

void close_palm_card(ControllerShortcutState& s) { s.palm_card_open = false; }

// Runs every tick, pressed or not, because the timeout is checked here. The timeout comes before
// the press: a card opened at 5000 closes at 35000, and a press in that same tick opens it anew
// instead of being used up as the closing press.
void palm_card(VrTick& tick, bool fired)
{
    auto& c = tick.connection;
    auto& s = c.shortcut_state;
    if (s.palm_card_open && tick.now - s.palm_card_opened_at >= palm_card_open_ms) {
        diag_log(fmt::format("[vr] 手のひらのカード: 呼び出したまま {} 秒たったので閉じます", palm_card_open_ms / 1'000));
        close_palm_card(s);
    }
    if (!fired)
        return;
    auto const label = capture_shortcut_label_ja(tick.view.palm_button);
    if (s.palm_card_open) {
        close_palm_card(s);
        diag_log(fmt::format("[vr] 手のひらのカード: もう一度押したので閉じます（{}）", label));
        return;
    }
    s.palm_card_open = true;
    s.palm_card_opened_at = tick.now;
    diag_log(fmt::format("[vr] 手のひらのカード: 呼び出しました（{}{}）", label,
        tick.view.vr_hand_notify ? "" : "。手元の通知はオフですが、呼び出したので出します"));
    std::array<HapticPulse, 1> const pulse { { { 0, shortcut_pulse_s, shortcut_pulse_amplitude } } };
    queue_haptic_pattern(c, tick.view.wrist_hand_right ? 1 : 0, pulse, tick.now);
}

// The new value is the opposite of the one in this tick's view, not of the engine's. Without
// clearing has_view, a later press could work from the old value and set the same state again.
void toggle_hand_notify(VrTick& tick)
{
    auto& c = tick.connection;
    auto const binding = tick.view.hand_notify_button;
    bool const on = !tick.view.vr_hand_notify;
    set_vr_hand_notify(tick.engine, on);
    // The next tick reads the setting afresh.
    c.loop.has_view = false;
    // Switching off also closes a called-up card, even one opened earlier in the same tick.
    if (!on)
        close_palm_card(c.shortcut_state);
    diag_log(fmt::format("[vr] 手元の通知: {}にしました（{}）", on ? "オン" : "オフ", capture_shortcut_label_ja(binding)));
    set_hud_banner(c, hand_notify_banner(binding, on, tick.view.lang), tick.now);
    std::array<HapticPulse, 2> const pulses { { { 0, shortcut_pulse_s, shortcut_pulse_amplitude }, { notify_on_second_pulse_ms, shortcut_pulse_s, shortcut_pulse_amplitude } } };
    // The pattern is a view into the array: "on" plays both pulses, at 0 and 150 ms, and "off"
    // only the first.
    std::span<HapticPulse const> const pattern(pulses.data(), on ? 2 : 1);
    // Every binding that is not on the left hand vibrates on the right one.
    queue_haptic_pattern(c, shortcut::hand_of(binding) == shortcut::left ? 0 : 1, pattern, tick.now);
}

}

std::string hand_notify_banner(CaptureShortcut binding, bool on, Lang lang)
{
    if (on)
        return std::string(message_text(lang, msg::palm_menu_on));
    if (auto const label = capture_shortcut_label(binding, lang))
        return format_message(lang, msg::palm_hidden_binding, { *label });
    return std::string(message_text(lang, msg::palm_hidden_press_again));
}

// The action's result is dropped. The capture itself is started by a separate call in
// capture_button_step.
void popup_capture_now(VrTick& tick)
{
    auto& c = tick.connection;
    (void)apply_panel_action(c.popup_model, PanelAction::of(PanelActionCode::CaptureNow), c.status);
}

void run_controller_shortcuts(VrTick& tick)
{
    auto& c = tick.connection;
    auto& presses = c.loop.shortcuts;
    auto const& view = tick.view;
    capture_button_step(tick);

    std::array<std::uint8_t, 2> const grips { shortcut_grip_code(c.hands[0].grip), shortcut_grip_code(c.hands[1].grip) };
    auto const now = static_cast<std::uint64_t>(tick.now);
    bool const suppress = laser_on_panel(c);
    // The palm and notification bindings count as pressed only while the headset is worn, and they
    // honour the laser suppression. The panel toggle below does neither, so it also works with the
    // laser on the panel.
    auto const custom = [&](std::size_t index, ShortcutPressState& state, CaptureShortcut binding, std::uint8_t custom_index) {
        auto const reading = shortcut_button_state(c, binding, custom_index, grips);
        note_binding(c.shortcut_state, index, binding, reading);
        return detect_shortcut_press(state, binding, reading == button_state::pressed && view.worn, suppress, now);
    };
    presses.panel_toggle_fired = detect_shortcut_press(presses.panel_toggle, view.panel_toggle,
        shortcut_button_state(c, view.panel_toggle, shortcut_custom_panel, grips) == button_state::pressed, false, now);
    presses.palm_button_fired = custom(palm_index, presses.palm_button, view.palm_button, shortcut_custom_palm);
    presses.hand_notify_fired = custom(notify_index, presses.hand_notify_button, view.hand_notify_button, shortcut_custom_hand_notify);

    // The card goes first, so that a toggle to "off" in the same tick has the last word and leaves
    // it closed.
    palm_card(tick, presses.palm_button_fired);
    if (presses.hand_notify_fired)
        toggle_hand_notify(tick);
}

}
