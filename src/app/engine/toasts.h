// SPDX-License-Identifier: MIT
// The program's desktop notifications ("toasts"): which identity they show under, the
// plain one, the ones with a button and what a press on them does, and clearing them.
#pragma once

#include "base/markup.h"
#include "base/result.h"
#include "core/lock_order.h"
#include "core/messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velmarin {

class Engine;

namespace platform {
class NotificationClient;
}

/// The activation argument of every toast button.
inline constexpr std::string_view toast_button_argument = "capture";

/// Whether start-up has registered the ".intl" notification identity (process-wide; set
/// once, never cleared).
bool intl_identity_ready();
void set_intl_identity_ready();

/// The identity a toast shows under: `identifier` + ".intl" for a UI language other than
/// Japanese once that identity is registered, else `identifier`.
std::string toast_app_id(std::string_view identifier, Lang language, bool intl_ready);

/// What a press on a toast asks of the application. The capture flow and the shell fill
/// it in; until then a press does nothing.
class ToastActivation {
public:
    virtual ~ToastActivation() = default;
    /// Runs the capture coordinator for a press on a prompt's button (the trigger tagged
    /// "[toast]") to its end; gives the error text to show, if any.
    virtual std::optional<std::string> run_toast_capture(Engine& engine) = 0;
    virtual void show_main_window() = 0;
    virtual void open_guide_page() = 0;
    /// Asks the updater to install the downloaded version.
    virtual void request_update_install() = 0;
};

/// The engine's link to the notification server: connected on first use (to the session
/// bus, or to the bus given for tests), with a thread that delivers the presses.
class Toasts {
public:
    /// `bus_address`: a D-Bus address, or none for the session bus.
    explicit Toasts(std::optional<std::string> bus_address = std::nullopt);
    ~Toasts();
    Toasts(Toasts const&) = delete;
    Toasts& operator=(Toasts const&) = delete;

    /// The connected client; connects (and starts the delivery thread) when not yet
    /// connected. Fails when there is no bus (the next call tries again) and after `stop`.
    Result<std::shared_ptr<platform::NotificationClient>> client();
    /// Ends the connection's delivery thread (after the press handler it may be running)
    /// and refuses further connections. Idempotent; also done on destruction.
    void stop();
    /// The client when connected, without connecting.
    std::shared_ptr<platform::NotificationClient> connected_client();

    void set_activation(std::shared_ptr<ToastActivation> activation);
    std::shared_ptr<ToastActivation> activation();

private:
    std::optional<std::string> m_bus_address;
    RankedMutex m_lock { LockRank::Leaf, "toasts" };
    std::shared_ptr<platform::NotificationClient> m_client;
    std::shared_ptr<ToastActivation> m_activation;
    bool m_stopped { false };
    std::thread m_events;
};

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

/// Activation of the capture prompt, the quiet prompt, the update and the guide toasts:
/// logs the press and does what the button or the body asks.
void on_capture_toast_activated(Engine& engine, std::optional<std::string_view> argument);
void on_modest_toast_activated(Engine& engine, std::optional<std::string_view> argument);
void on_update_toast_activated(Engine& engine, std::optional<std::string_view> argument);
void on_guide_toast_activated(Engine& engine, std::optional<std::string_view> argument);
/// Activation of a group invitation: the button accepts it, the body shows the window.
void on_invite_toast_activated(Engine& engine, std::optional<std::string_view> argument, std::string const& invite_id,
    std::string const& group_name);

/// Closes the toasts this run raised under `identifier` and `identifier` + ".intl",
/// logging each id's result. Toasts of earlier runs stay (the server keeps no history
/// we could clear).
void remove_toasts(Toasts& toasts, std::string_view identifier);
void remove_toasts(Engine& engine, std::string_view identifier);

}
