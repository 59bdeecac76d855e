// SPDX-License-Identifier: MIT
// The engine's link to the notification server: the identity the toasts show under, the
// connection with its delivery thread, what a press asks of the application, and clearing
// the toasts of this run.
#pragma once

#include "base/result.h"
#include "core/lock_order.h"
#include "core/messages.h"

#include <memory>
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

/// Closes the toasts this run raised under `identifier` and `identifier` + ".intl",
/// logging each id's result. Toasts of earlier runs stay (the server keeps no history
/// we could clear).
void remove_toasts(Toasts& toasts, std::string_view identifier);

}
