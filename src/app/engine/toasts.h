// SPDX-License-Identifier: MIT
// The program's desktop notifications ("toasts"): the plain one, the ones with a button,
// the pieces every press handler shares, the update and guide toasts' presses, and
// clearing them. The capture prompts' presses are the notifications' (notifications.h),
// the group invitation's the nearby presence's (nearby.h).
#pragma once

#include "app/engine/toast_link.h"
#include "base/markup.h"
#include "base/result.h"
#include "core/messages.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// Shows a plain toast (title, body, the default sound, long duration) under the current
/// identity. True when the notification server took it; false after logging
/// "[toast] 通知を出せません: {e}".
bool send_toast(Engine& engine, std::string_view title, std::string_view body);

/// How a toast with a button behaves.
struct ButtonToast {
    std::string title;
    std::string body;
    std::string button_label;
    /// No sound from the notification server.
    bool silent { false };
    /// Stays on screen until the player acts on it.
    bool reminder { false };
    /// Goes to the notification list without a banner where the server allows it
    /// (low urgency, kept in the list).
    bool quiet { false };
    /// Called with "capture" for the button and with nothing for the body.
    std::function<void(std::optional<std::string_view> argument)> on_activated;
};

/// Shows a toast with one button (argument "capture") under the current identity.
/// Fails with the notification server's error; the caller decides on a fallback.
Result<void> show_button_toast(Engine& engine, ButtonToast toast);

/// Whether a press was on the toast's button (argument "capture") rather than its body.
bool toast_button_pressed(std::optional<std::string_view> argument);
/// Logs a press as `prefix` followed by the argument, or "本文" for the body.
void log_toast_press(std::string_view prefix, std::optional<std::string_view> argument);
/// Asks the shell to show the main window; nothing before the shell set its activation.
void show_main_window_for_toast(Engine& engine);

/// Activation of the update and the guide toasts: logs the press and does what the button
/// or the body asks.
void on_update_toast_activated(Engine& engine, std::optional<std::string_view> argument);
void on_guide_toast_activated(Engine& engine, std::optional<std::string_view> argument);

/// Closes the toasts this run raised under `identifier` and `identifier` + ".intl",
/// logging each id's result. Toasts of earlier runs stay (the server keeps no history
/// we could clear).
void remove_toasts(Engine& engine, std::string_view identifier);

}
