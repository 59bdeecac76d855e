// SPDX-License-Identifier: MIT
// A private D-Bus message bus per test, and a notification server on it that records
// what it is asked and can report presses and closes like a desktop's server does.
#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace velmarin::fakes {

/// A dbus-daemon of its own (no service activation), so parallel tests never share a
/// bus or fight over a name. Ended when the object is destroyed.
class PrivateBus {
public:
    /// Starts the daemon; throws when it cannot.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(PrivateBus const&) = delete;
    PrivateBus& operator=(PrivateBus const&) = delete;

    std::string const& address() const { return m_address; }

private:
    testing::TempDir m_dir;
    pid_t m_pid { -1 };
    std::string m_address;
};

/// One Notify call as the server received it.
struct RecordedNotify {
    std::uint32_t id { 0 };
    std::string app_name;
    std::uint32_t replaces_id { 0 };
    std::string app_icon;
    std::string summary;
    std::string body;
    /// Key, label, key, label, ... as sent.
    std::vector<std::string> actions;
    /// Booleans as "true"/"false", bytes as decimal numbers, strings as they are, other
    /// values in GVariant's text form.
    std::map<std::string, std::string> hints;
    std::int32_t expire_timeout { 0 };
};

struct FakeNotificationDaemonOptions {
    std::vector<std::string> capabilities { "actions", "body", "persistence" };
    /// The "Inhibited" property; absent when none.
    std::optional<bool> inhibited;
};

/// Owns org.freedesktop.Notifications on a bus and answers it on a thread of its own.
class FakeNotificationDaemon {
public:
    /// Connects to `bus_address` and takes the name; throws when it cannot.
    explicit FakeNotificationDaemon(std::string const& bus_address, FakeNotificationDaemonOptions options = {});
    ~FakeNotificationDaemon();
    FakeNotificationDaemon(FakeNotificationDaemon const&) = delete;
    FakeNotificationDaemon& operator=(FakeNotificationDaemon const&) = delete;

    /// Every Notify so far.
    std::vector<RecordedNotify> notifications() const;
    /// Waits until at least `count` Notify calls arrived or `limit` passed.
    std::vector<RecordedNotify> wait_for_notifications(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// The ids passed to CloseNotification, in order.
    std::vector<std::uint32_t> close_calls() const;
    std::vector<std::uint32_t> wait_for_close_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// How many GetCapabilities calls arrived.
    std::size_t capability_calls() const;

    /// Makes Notify answer with an error from now on.
    void refuse_notify(bool refuse);
    /// Emits ActionInvoked(id, key) as a server does when a button (or "default", the
    /// body) is pressed.
    void invoke_action(std::uint32_t id, std::string const& key);
    /// Emits NotificationClosed(id, reason).
    void emit_closed(std::uint32_t id, std::uint32_t reason);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}
