// SPDX-License-Identifier: MIT
#include "fakes/fake_notification_daemon.h"

#include "fakes/bus_peer.h"

#include <gio/gio.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Gives a test its own D-Bus session bus and a notification service to put on it. PrivateBus
// writes a configuration, starts dbus-daemon and reads the address it prints;
// FakeNotificationDaemon connects to a bus address and serves org.freedesktop.Notifications there.
// Calls arrive on the server's thread, where Impl records them under its lock and wakes waiters
// through `changed`, while the test reads copies or waits for a count. Signals go the other way,
// sent by the test or after a close call.
extern char** environ;

namespace velmarin::fakes {

namespace {

// GDBus checks incoming arguments against these signatures before calling the handler, which is
// why the handler can unpack them with fixed formats.
constexpr char const* notifications_interface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <property name="Inhibited" type="b" access="read"/>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Flattens a hint to text that is easy to compare. Three types are handled by hand because
// g_variant_print would write the byte 2 as 0x02 and put quotes around a string.
std::string hint_text(GVariant* value)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(value) ? "true" : "false";
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
        return std::to_string(g_variant_get_byte(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    gchar* printed = g_variant_print(value, FALSE);
    std::string out(printed);
    g_free(printed);
    return out;
}

// Reads one line (the bus address) from `fd`, waiting at most a few seconds.
std::string read_address_line(int fd)
{
    std::string line;
    // 100 rounds of 50 ms bound the wait to about 5 seconds when nothing arrives. A poll cut short
    // by a signal just uses up one round.
    for (int rounds = 0; rounds < 100; ++rounds) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos)
            return line.substr(0, end);
    }
    return {};
}

}

// Listening with unix:dir lets the daemon pick the socket's name inside m_dir, so the address is
// not known until the daemon has printed it.
PrivateBus::PrivateBus()
{
    auto const config = m_dir / "bus.conf";
    testing::write_text(config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir="
            + m_dir.path().string()
            + "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    int out[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the daemon; the copy that dup2 makes as
    // descriptor 3 does not carry the flag, and that is where --print-address=3 writes.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::string const config_arg = "--config-file=" + config.string();
    // --nofork keeps the daemon in the spawned process, so m_pid is the one the destructor has to
    // stop.
    char const* argv[] = { "dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address=3", nullptr };
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    // Its complaints about the file limit of a test machine are only noise.
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        m_pid = -1;
        throw std::runtime_error("dbus-daemon cannot start");
    }
    // The parent's write end is already closed, so a daemon that exits early gives end of file at
    // once and not a full 5 second wait.
    m_address = read_address_line(out[0]);
    ::close(out[0]);
    if (m_address.empty())
        throw std::runtime_error("dbus-daemon printed no address");
}

PrivateBus::~PrivateBus()
{
    // kill with -1 or 0 would signal a whole set of processes, so just a real pid gets through.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Reaps the child so it does not stay a zombie; a wait interrupted by a signal is started
        // again.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    }
}

struct FakeNotificationDaemon::Impl {
    // Filled in before the server starts and only read afterwards, so handlers use it without the
    // lock.
    FakeNotificationDaemonOptions options;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<RecordedNotify> notifies;
    std::vector<std::uint32_t> closes;
    std::size_t capability_calls { 0 };
    bool refuse { false };
    std::uint32_t next_id { 1 };

    // Last: its thread calls the handlers below until the server is gone.
    std::unique_ptr<BusObjectServer> server;

    static void on_method(GDBusConnection* connection, gchar const*, gchar const*, gchar const*, gchar const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        static_cast<Impl*>(data)->method(connection, method, parameters, invocation);
    }

    static GVariant* on_get_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError** error,
        gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // An unset `inhibited` is reported as an unknown property, so a test can play a server
        // that lacks it; set to false, it is answered as false.
        if (g_strcmp0(property, "Inhibited") == 0 && self->options.inhibited)
            return g_variant_new_boolean(*self->options.inhibited ? TRUE : FALSE);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
        return nullptr;
    }

    void method(GDBusConnection* connection, gchar const* name, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        if (g_strcmp0(name, "GetCapabilities") == 0) {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            for (auto const& cap : options.capabilities)
                g_variant_builder_add(&caps, "s", cap.c_str());
            {
                std::lock_guard guard(lock);
                ++capability_calls;
            }
            // Passing the builder to g_variant_new ends and clears it, so no cleanup follows.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
        } else if (g_strcmp0(name, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmarin tests", "1", "1.2"));
        } else if (g_strcmp0(name, "CloseNotification") == 0) {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard guard(lock);
                closes.push_back(id);
            }
            changed.notify_all();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The signal follows the reply, with reason 3, the specification's value for a close
            // asked for by CloseNotification. It names no destination and so is a broadcast, and
            // the id is not checked against those handed out.
            g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "NotificationClosed", g_variant_new("(uu)", id, guint32 { 3 }), nullptr);
        } else if (g_strcmp0(name, "Notify") == 0) {
            RecordedNotify record;
            gchar const* app_name = nullptr;
            gchar const* icon = nullptr;
            gchar const* summary = nullptr;
            gchar const* body = nullptr;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            // The "&s" pointers borrow from `parameters` and are copied into the record; the two
            // iterators are owned here and freed after their loops.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &record.replaces_id, &icon, &summary, &body, &actions, &hints,
                &record.expire_timeout);
            record.app_name = app_name;
            record.app_icon = icon;
            record.summary = summary;
            record.body = body;
            gchar const* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action))
                record.actions.emplace_back(action);
            g_variant_iter_free(actions);
            gchar const* key = nullptr;
            GVariant* value = nullptr;
            // Each step borrows the key but gives a new reference to the value, so the value is
            // released in the loop body.
            while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
                record.hints[key] = hint_text(value);
                g_variant_unref(value);
            }
            g_variant_iter_free(hints);
            bool refused = false;
            {
                // The refusal is read and the id assigned under one lock. A refused call is not
                // recorded and uses up no id: accepted, refused, accepted gives ids 1 and 2.
                std::lock_guard guard(lock);
                refused = refuse;
                if (!refused) {
                    record.id = next_id++;
                    notifies.push_back(record);
                }
            }
            changed.notify_all();
            if (refused)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused", "refused by the test");
            else
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32 { record.id }));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
        }
    }
};

FakeNotificationDaemon::FakeNotificationDaemon(std::string const& bus_address, FakeNotificationDaemonOptions options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    static GDBusInterfaceVTable const vtable { &Impl::on_method, &Impl::on_get_property, nullptr, {} };
    // Comes after the options are stored, because the server's thread may call the handlers as
    // soon as it exists.
    m_impl->server = std::make_unique<BusObjectServer>(bus_address,
        BusObject { notifications_interface, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", &vtable, m_impl.get() },
        "fake notification daemon");
}

FakeNotificationDaemon::~FakeNotificationDaemon() { m_impl->server.reset(); }

std::vector<RecordedNotify> FakeNotificationDaemon::notifications() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->notifies;
}

// Counts from the start and not from this call. On timeout it returns what has arrived, so the
// list may be shorter than `count`; it may also be longer.
std::vector<RecordedNotify> FakeNotificationDaemon::wait_for_notifications(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_impl->lock);
    m_impl->changed.wait_for(guard, limit, [&] { return m_impl->notifies.size() >= count; });
    return m_impl->notifies;
}

std::vector<std::uint32_t> FakeNotificationDaemon::close_calls() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->closes;
}

std::vector<std::uint32_t> FakeNotificationDaemon::wait_for_close_calls(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_impl->lock);
    m_impl->changed.wait_for(guard, limit, [&] { return m_impl->closes.size() >= count; });
    return m_impl->closes;
}

std::size_t FakeNotificationDaemon::capability_calls() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->capability_calls;
}

void FakeNotificationDaemon::refuse_notify(bool refuse)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->refuse = refuse;
}

// Plays the user's click on an action. The id is not checked, so a test can also send one that was
// never handed out.
void FakeNotificationDaemon::invoke_action(std::uint32_t id, std::string const& key)
{
    g_dbus_connection_emit_signal(m_impl->server->connection(), nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "ActionInvoked", g_variant_new("(us)", id, key.c_str()), nullptr);
}

// Leaves close_calls() as it is, since that list holds the CloseNotification calls received over
// the bus and not the signals sent from here.
void FakeNotificationDaemon::emit_closed(std::uint32_t id, std::uint32_t reason)
{
    g_dbus_connection_emit_signal(m_impl->server->connection(), nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "NotificationClosed", g_variant_new("(uu)", id, reason), nullptr);
}

}
