// SPDX-License-Identifier: MIT
#include "app/vr/capture_shortcut_label.h"

namespace velmarin {

namespace {

// Catalog messages of the binding words.
constexpr MessageId button_press_label = 159;
constexpr MessageId hand_left = 160;
constexpr MessageId hand_right = 161;
constexpr MessageId button_stick = 162;
constexpr MessageId button_a = 163;
constexpr MessageId button_b = 164;
constexpr MessageId button_grip = 165;
constexpr MessageId press_double = 166;
constexpr MessageId press_long = 167;
constexpr MessageId press_single = 168;
constexpr MessageId steamvr_button = 169;
constexpr MessageId tilt_label = 170;
constexpr MessageId tilt_up = 171;
constexpr MessageId tilt_down = 172;
constexpr MessageId tilt_left = 173;
constexpr MessageId tilt_right = 174;

}

std::optional<std::string> capture_shortcut_label(CaptureShortcut binding, Lang lang)
{
    auto const button = shortcut::button_of(binding);
    auto const press = shortcut::press_of(binding);
    std::string_view hand = message_text(lang, shortcut::hand_of(binding) == shortcut::left ? hand_left : hand_right);
    switch (button) {
    case shortcut::steamvr:
        return std::string(message_text(lang, steamvr_button));
    case shortcut::none:
        return std::nullopt;
    case shortcut::tilt: {
        MessageId direction = tilt_down;
        if (press == shortcut::press_up)
            direction = tilt_up;
        else if (press == shortcut::press_left)
            direction = tilt_left;
        else if (press == shortcut::press_right)
            direction = tilt_right;
        return format_message(lang, tilt_label, { hand, message_text(lang, direction) });
    }
    default:
        break;
    }
    MessageId button_word = button_stick;
    if (button == shortcut::a)
        button_word = button_a;
    else if (button == shortcut::b)
        button_word = button_b;
    else if (button == shortcut::grip)
        button_word = button_grip;
    MessageId press_word = press_long;
    if (press == shortcut::press_double)
        press_word = press_double;
    else if (press == shortcut::press_single)
        press_word = press_single;
    return format_message(lang, button_press_label, { hand, message_text(lang, button_word), message_text(lang, press_word) });
}

}
