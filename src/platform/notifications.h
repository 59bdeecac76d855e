// SPDX-License-Identifier: MIT
// Desktop notifications through the session's notification server
// (org.freedesktop.Notifications on D-Bus): raising them with buttons and hints, hearing
// which button was pressed or how a notification went away, and closing the ones this
// process raised.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform {

/// The action key a notification server reports for a click on the notification's body.
inline constexpr std::string_view notification_body_action = "default";

/// A button: the key reported back when it is pressed, and its label.
struct NotificationAction {
    std::string key;
    std::string label;
};

enum class NotificationUrgency : std::uint8_t {
    Low = 0,
    Normal = 1,
    Critical = 2,
};

/// Why a notification went away, as the server reports it.
enum class NotificationCloseReason : std::uint32_t {
    Expired = 1,
    Dismissed = 2,
    ClosedByCall = 3,
    Undefined = 4,
};

/// One notification to raise.
struct NotificationRequest {
    /// The sending application's display name.
    std::string app_name;
    std::string summary;
    /// Plain text. When the server reads markup in bodies, the caller passes it escaped.
    std::string body;
    /// Buttons in order. A body action (key "default") may be listed with an empty label.
    std::vector<NotificationAction> actions;
    NotificationUrgency urgency { NotificationUrgency::Normal };
    /// Hint "suppress-sound": the server plays no sound of its own.
    bool suppress_sound { false };
    /// Hint "resident": the notification stays after a button was pressed.
    bool resident { false };
    /// Hint "transient" (true: bypass the server's history); absent when empty.
    std::optional<bool> transient;
    /// Hint "desktop-entry": the application's desktop file name without ".desktop".
    std::optional<std::string> desktop_entry;
    /// Milliseconds before the notification expires; 0 never, -1 the server's default.
    std::int32_t expire_timeout_ms { -1 };
};

/// What to do when the notification is acted upon. Both are optional and may be called
/// on the client's event thread (`run_events`).
struct NotificationHandlers {
    /// A button or the body was pressed: the action key (`notification_body_action` for
    /// the body).
    std::function<void(std::string const& action_key)> on_action;
    /// The notification went away; after this no handler of it is called again.
    std::function<void(NotificationCloseReason reason)> on_closed;
};

/// What the server says about itself.
struct NotificationServerInfo {
    std::string name;
    std::string vendor;
    std::string version;
    std::string spec_version;
};

/// The user's notification state as far as the desktop tells it.
struct NotificationState {
    /// The server holds notifications back ("do not disturb"); none when it does not say.
    std::optional<bool> inhibited;
    /// The screen saver or the lock screen is active; none when it cannot be asked.
    std::optional<bool> screen_locked;
};

/// A private connection to a D-Bus message bus, used to talk to the notification server.
/// Thread-safe: any thread may raise or close notifications. Activation signals are
/// delivered only while some thread runs `run_events`.
class NotificationClient {
public:
    /// Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's bus socket
    /// in XDG_RUNTIME_DIR). Fails with a clear error when there is no session bus; never
    /// starts one.
    static Result<std::shared_ptr<NotificationClient>> connect_session();
    /// Connects to the message bus at `address` (a D-Bus address such as "unix:path=...").
    static Result<std::shared_ptr<NotificationClient>> connect(std::string const& address);

    ~NotificationClient();
    NotificationClient(NotificationClient const&) = delete;
    NotificationClient& operator=(NotificationClient const&) = delete;

    /// The server's capabilities ("actions", "body-markup", ...), asked once and kept.
    /// Fails when no notification server answers.
    Result<std::vector<std::string>> capabilities();
    /// Whether the server interprets markup in bodies (capability "body-markup").
    bool reads_body_markup();
    Result<NotificationServerInfo> server_information();

    /// Raises a notification and remembers it under `owner` (for `close_all`) with its
    /// handlers. Texts that are not valid UTF-8 are repaired. Gives the server's id, or
    /// an error when there is no server or it refused.
    Result<std::uint32_t> show(std::string const& owner, NotificationRequest const& request, NotificationHandlers handlers = {});

    /// Closes one notification this process raised.
    Result<void> close(std::uint32_t id);

    /// Closes every notification still open that was raised under `owner`; the ids are
    /// forgotten whatever the server says. Fails with the first failure after trying all.
    Result<void> close_all(std::string const& owner);

    /// The ids raised under `owner` that the server has not reported closed.
    std::vector<std::uint32_t> open_ids(std::string const& owner);

    /// Dispatches the server's signals to the handlers until `stop_events`. Run by one
    /// thread only.
    void run_events();
    /// Makes `run_events` return (also when called before it started).
    void stop_events();

    struct Impl;

private:
    explicit NotificationClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

/// The user's notification state on the session bus: the notification server's
/// "Inhibited" property and the screen saver's active state. Each part is none when it
/// cannot be read; fails only when there is no session bus.
Result<NotificationState> read_notification_state();

}
