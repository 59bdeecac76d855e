// SPDX-License-Identifier: MIT
#include "app/vr/capture_shortcut_label.h"

#include "core/message_ids.h"

namespace velmarin {

// Builds the words for a binding by splitting it into button, press and hand, choosing a message
// for each and filling a label template in the player's language. The SteamVR button has a fixed
// label without hand or press, and a tilt uses its press value as a direction.
std::optional<std::string> capture_shortcut_label(CaptureShortcut binding, Lang lang)
{
    auto const button = shortcut::button_of(binding);
    auto const press = shortcut::press_of(binding);
    std::string_view hand = message_text(lang, shortcut::hand_of(binding) == shortcut::left ? msg::hand_left : msg::hand_right);
    switch (button) {
    case shortcut::steamvr:
        return std::string(message_text(lang, msg::steamvr_button));
    case shortcut::none:
        return std::nullopt;
    case shortcut::tilt: {
        // Down is the fallback: a press that is not up, left or right reads as down.
        MessageId direction = msg::tilt_down;
        if (press == shortcut::press_up)
            direction = msg::tilt_up;
        else if (press == shortcut::press_left)
            direction = msg::tilt_left;
        else if (press == shortcut::press_right)
            direction = msg::tilt_right;
        return format_message(lang, msg::tilt_label, { hand, message_text(lang, direction) });
    }
    default:
        break;
    }
    // The stick is the fallback for buttons not tested below, as the long press is for presses.
    MessageId button_word = msg::button_stick;
    if (button == shortcut::a)
        button_word = msg::button_a;
    else if (button == shortcut::b)
        button_word = msg::button_b;
    else if (button == shortcut::grip)
        button_word = msg::button_grip;
    MessageId press_word = msg::press_long;
    if (press == shortcut::press_double)
        press_word = msg::press_double;
    else if (press == shortcut::press_single)
        press_word = msg::press_single;
    return format_message(lang, msg::button_press_label, { hand, message_text(lang, button_word), message_text(lang, press_word) });
}

}
