// SPDX-License-Identifier: MIT
#include "app/vr/common/capture_shortcut_label.h"

#include "app/vr/common/shortcut_press.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

namespace velmarin {

// Puts a controller binding into words, after the shortcut helpers split it into button, press and
// hand. The label for the player is put together from message ids in the wanted language, while
// the Japanese label for the log is built from fixed text. The logging function joins that
// Japanese label with a status chosen from the button's reading. Nothing is kept between calls, so
// the functions can be called in any order.
std::optional<std::string> capture_shortcut_label(CaptureShortcut binding, Lang lang)
{
    auto const button = shortcut::button_of(binding);
    auto const press = shortcut::press_of(binding);
    std::string_view hand = message_text(lang, shortcut::hand_of(binding) == shortcut::left ? msg::hand_left : msg::hand_right);
    switch (button) {
    case shortcut::steamvr:
        // The label ends here, so neither hand nor press appears in it, while the Japanese log
        // label still names the press.
        return std::string(message_text(lang, msg::steamvr_button));
    case shortcut::none:
        return std::nullopt;
    case shortcut::tilt: {
        // Down is the starting value, so a tilt with a press other than up, left or right also
        // reads as down.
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
    // A button that matches none of the tests below is worded as the stick.
    MessageId button_word = msg::button_stick;
    if (button == shortcut::a)
        button_word = msg::button_a;
    else if (button == shortcut::b)
        button_word = msg::button_b;
    else if (button == shortcut::grip)
        button_word = msg::button_grip;
    // Long is the fallback, so a tilt direction stored with a button other than tilt reads as a
    // long press.
    MessageId press_word = msg::press_long;
    if (press == shortcut::press_double)
        press_word = msg::press_double;
    else if (press == shortcut::press_single)
        press_word = msg::press_single;
    return format_message(lang, msg::button_press_label, { hand, message_text(lang, button_word), message_text(lang, press_word) });
}

std::string capture_shortcut_label_ja(CaptureShortcut binding)
{
    auto const button = shortcut::button_of(binding);
    if (button == shortcut::none)
        return "なし（ダッシュボードからだけ）";
    std::string_view const hand = shortcut::hand_of(binding) == shortcut::left ? "左手" : "右手";
    std::string_view press = "長押し";
    switch (shortcut::press_of(binding)) {
    case shortcut::press_double:
        press = "2 回押し";
        break;
    case shortcut::press_single:
        press = "1 回押し";
        break;
    case shortcut::press_down:
        press = "手前に倒して長押し";
        break;
    case shortcut::press_up:
        press = "奥に倒して長押し";
        break;
    case shortcut::press_left:
        press = "左に倒して長押し";
        break;
    case shortcut::press_right:
        press = "右に倒して長押し";
        break;
    // Other press codes keep the long-press words set above.
    default:
        break;
    }
    switch (button) {
    case shortcut::a:
        return fmt::format("{}の A／X の{}", hand, press);
    case shortcut::b:
        return fmt::format("{}の B／Y の{}", hand, press);
    case shortcut::grip:
        return fmt::format("{}のグリップの{}", hand, press);
    case shortcut::steamvr:
        return fmt::format("SteamVR で割り当てたボタンの{}", press);
    // The tilt texts follow "を" and the other presses follow "の", which is why tilt has its own
    // pattern; right hand with press_down gives "右手のスティックを手前に倒して長押し".
    case shortcut::tilt:
        return fmt::format("{}のスティックを{}", hand, press);
    default:
        return fmt::format("{}のスティックの{}", hand, press);
    }
}

void shortcut_binding_text(std::string_view name, CaptureShortcut binding, std::uint8_t state)
{
    std::string_view status = "読めます";
    // Tested before the reading, so a binding without a button ignores `state`; a state that
    // matches neither code below keeps the readable status.
    if (shortcut::button_of(binding) == shortcut::none)
        status = "割り当てなし";
    else if (state == vr::button_state::unavailable)
        status = "操作を取れません（押しても効きません）";
    else if (state == vr::button_state::unreadable)
        status = "いまは割り当てが無いか、読めません（このコントローラーに無いボタン・SteamVR で未割り当てなら、押しても効きません）";
    diag_log(fmt::format("[vr] {}のボタンは{}（{}）", name, capture_shortcut_label_ja(binding), status));
}

}
