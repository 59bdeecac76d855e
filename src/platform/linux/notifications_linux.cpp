// SPDX-License-Identifier: MIT
// Desktop notifications over D-Bus with GDBus: a private bus connection per client, the
// server's signals dispatched on a main context of our own.
#include "platform/notifications.h"

#include "base/utf8.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

// Raises notifications at the desktop's server and hands each button press or closing back to the
// handlers given with the request. `connect` opens the bus and subscribes to the two signals;
// `show` then sends the request and records owner and handlers under the id the server returns.
// Signals wait in the client's context until some thread is inside `run_events`, which calls
// `on_signal` and through it the handlers. That table of ids is shared between the callers and the
// event thread under one mutex. `run_events` must have returned before the client is destroyed, as
// it uses the client's state throughout.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

constexpr char const* server_name = "org.freedesktop.Notifications";
constexpr char const* server_path = "/org/freedesktop/Notifications";
constexpr char const* server_interface = "org.freedesktop.Notifications";
// A call to the server waits at most this long (the D-Bus default is 25 s).
constexpr int call_timeout_ms = 5000;
// Questions about the desktop's state are only for log lines; they wait less.
constexpr int state_timeout_ms = 1000;

// These deleters let `unique_ptr` give back GLib's objects on every return path; `unique_ptr` does
// not call a deleter for a null pointer.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

// Takes ownership of `raw`, so the caller must not free it. A null `raw` still gives a readable
// message with a generic text after the colon.
Error error_from(GError* raw, std::string_view what)
{
    GErrorPtr owned(raw);
    std::string text(what);
    text += ": ";
    text += owned ? owned->message : "不明なエラー";
    return Error::message(std::move(text));
}

// A text GVariant accepts: valid UTF-8 without NUL characters.
std::string bus_text(std::string_view text)
{
    std::string out = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    // The result is passed on as a C string, which would end at the first NUL: "a\0b" becomes "ab"
    // here instead of being cut to "a".
    std::erase(out, '\0');
    return out;
}

// The environment variable wins, and an empty one counts as unset. Otherwise the socket in the
// runtime directory is used, if it exists and really is a socket: with
// XDG_RUNTIME_DIR=/run/user/1000 the result is "unix:path=/run/user/1000/bus".
Result<std::string> session_bus_address()
{
    if (char const* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env)
        return std::string(env);
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string const socket = std::string(runtime) + "/bus";
        struct stat info { };
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            // Some characters have a meaning in a D-Bus address or are not allowed in it, so the
            // path is escaped: a blank becomes "%20". The escaped string is GLib's and has to go
            // back through `g_free`.
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return fail("D-Bus のセッション バスがありません（DBUS_SESSION_BUS_ADDRESS が空で、XDG_RUNTIME_DIR/bus もありません）");
}

Result<ConnectionPtr> open_bus(std::string const& address)
{
    GError* raw = nullptr;
    // A message bus, unlike a direct peer, expects the client to authenticate and then to say
    // Hello to get its unique name; these two flags make GDBus do both.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw);
    if (!connection)
        return fail(error_from(raw, "D-Bus につながりません"));
    // With this setting on, GDBus ends the whole process when the bus goes away; losing
    // notifications must not do that.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return ConnectionPtr(connection);
}

// Blocks until the reply, an error or the timeout. A floating `parameters` is consumed by the
// call, so callers pass a fresh variant and do not unref it; null means no arguments. A reply that
// is not of `reply_type` comes back as an error, which is why callers unpack the result without
// checking its type; a null `reply_type` accepts whatever comes. Errors begin with the full method
// name, as in "org.freedesktop.Notifications.Notify: ...".
Result<VariantPtr> call(GDBusConnection* connection, char const* name, char const* path, char const* interface,
    char const* method, GVariant* parameters, GVariantType const* reply_type, GDBusCallFlags flags, int timeout_ms)
{
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, reply_type,
        flags, timeout_ms, nullptr, &raw);
    if (!reply)
        return fail(error_from(raw, std::string(interface) + "." + method));
    return VariantPtr(reply);
}

Result<VariantPtr> call_server(GDBusConnection* connection, char const* method, GVariant* parameters, GVariantType const* reply_type)
{
    return call(connection, server_name, server_path, server_interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms);
}

// Builds the argument tuple of Notify. The result is a floating reference, which the D-Bus call
// takes over.
GVariant* notify_parameters(NotificationRequest const& request)
{
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The protocol wants one flat list with keys and labels in turn: two actions become four
    // strings, key, label, key, label.
    for (auto const& action : request.actions) {
        g_variant_builder_add(&actions, "s", bus_text(action.key).c_str());
        g_variant_builder_add(&actions, "s", bus_text(action.label).c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The hint must be a byte on the bus; an integer of another width would be a different variant
    // type.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(static_cast<guchar>(request.urgency)));
    if (request.suppress_sound)
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (request.resident)
        g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    // Three cases: unset sends no hint at all, while true and false are both sent explicitly.
    if (request.transient)
        g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(*request.transient ? TRUE : FALSE));
    if (request.desktop_entry)
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(bus_text(*request.desktop_entry).c_str()));
    // `g_variant_new` copies the strings, so the `bus_text` temporaries need to live only until
    // this statement ends. It also finishes both builders, which therefore need no clearing. The 0
    // is the id to replace: none, so the server gives out a new one.
    return g_variant_new("(susssasa{sv}i)", bus_text(request.app_name).c_str(), guint32 { 0 }, "",
        bus_text(request.summary).c_str(), bus_text(request.body).c_str(), &actions, &hints,
        gint32 { request.expire_timeout_ms });
}

}

struct NotificationClient::Impl {
    struct Raised {
        std::string owner;
        NotificationHandlers handlers;
    };

    ConnectionPtr connection;
    // A context apart from the global default one, so that handlers run on the thread that
    // iterates this one and not in some other main loop.
    ContextPtr context { g_main_context_new() };
    guint action_subscription { 0 };
    guint closed_subscription { 0 };
    // Set by `stop_events` without the mutex, hence atomic. It is not reset: a later `run_events`
    // returns at once.
    std::atomic<bool> stopping { false };

    // Held across Notify until the new id is recorded, so that a signal for it that
    // arrives at once waits for its handlers.
    std::mutex lock;
    // Keyed by the server's id. An entry is added by `show` and leaves with the NotificationClosed
    // signal, `close` or `close_all`, whichever is first.
    std::map<std::uint32_t, Raised> raised;
    std::optional<std::vector<std::string>> capabilities;

    // Runs on the thread that iterates the context. Handlers are taken out under the lock but
    // called after it is released, so that a handler may call `show` or `close`; the mutex is not
    // recursive and would otherwise deadlock. Signals with an unknown id, such as those for other
    // programs' notifications, are dropped. The argument types are checked first because
    // `g_variant_get` requires a matching format.
    static void on_signal(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* signal,
        GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            gchar const* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            std::function<void(std::string const&)> handler;
            {
                std::lock_guard guard(self->lock);
                auto it = self->raised.find(id);
                if (it == self->raised.end())
                    return;
                // Copied, not moved: the entry stays until the notification closes, and a further
                // action may come for the same id.
                handler = it->second.handlers.on_action;
            }
            if (handler)
                handler(std::string(key));
        } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0;
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            std::function<void(NotificationCloseReason)> handler;
            {
                std::lock_guard guard(self->lock);
                auto it = self->raised.find(id);
                if (it == self->raised.end())
                    return;
                // Moved, since the entry goes away on the next line; a second closing signal for
                // this id finds nothing.
                handler = std::move(it->second.handlers.on_closed);
                self->raised.erase(it);
            }
            // Keeps the cast below within the known reasons 1 to 4: a 7 from the server is
            // reported as Undefined.
            if (reason < 1 || reason > 4)
                reason = static_cast<guint32>(NotificationCloseReason::Undefined);
            if (handler)
                handler(static_cast<NotificationCloseReason>(reason));
        }
    }

    // Unsubscribing needs the live connection, so it happens here, before the members are
    // destroyed.
    ~Impl()
    {
        if (connection) {
            if (action_subscription)
                g_dbus_connection_signal_unsubscribe(connection.get(), action_subscription);
            if (closed_subscription)
                g_dbus_connection_signal_unsubscribe(connection.get(), closed_subscription);
        }
        // Let the context drop what it still holds for the subscriptions.
        while (g_main_context_iteration(context.get(), FALSE)) { }
    }
};

Result<std::shared_ptr<NotificationClient>> NotificationClient::connect_session()
{
    auto address = TRY(session_bus_address());
    return connect(address);
}

Result<std::shared_ptr<NotificationClient>> NotificationClient::connect(std::string const& address)
{
    // The subscriptions keep this object's raw address as their data. Moving the `unique_ptr` into
    // the client later leaves that address unchanged.
    auto impl = std::make_unique<Impl>();
    impl->connection = TRY(open_bus(address));
    // Signals are delivered to the context that is the thread default at subscription:
    // ours, iterated by `run_events`. Only the server's own signals count (the bus checks
    // the sender against the owner of the well-known name).
    g_main_context_push_thread_default(impl->context.get());
    impl->action_subscription = g_dbus_connection_signal_subscribe(impl->connection.get(), server_name, server_interface,
        "ActionInvoked", server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, impl.get(), nullptr);
    impl->closed_subscription = g_dbus_connection_signal_subscribe(impl->connection.get(), server_name, server_interface,
        "NotificationClosed", server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, impl.get(), nullptr);
    g_main_context_pop_thread_default(impl->context.get());
    return std::shared_ptr<NotificationClient>(new NotificationClient(std::move(impl)));
}

NotificationClient::NotificationClient(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

NotificationClient::~NotificationClient() = default;

// Asks the server once and keeps the answer for the client's lifetime; a failure is not kept, so
// the next call asks again. The lock is not held during the call, so two first callers may both
// ask, which costs only a second question.
Result<std::vector<std::string>> NotificationClient::capabilities()
{
    {
        std::lock_guard guard(m_impl->lock);
        if (m_impl->capabilities)
            return *m_impl->capabilities;
    }
    auto reply = TRY(call_server(m_impl->connection.get(), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)")));
    std::vector<std::string> out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    gchar const* item = nullptr;
    // "&s" lends a pointer into `reply`, so the text is copied and not freed; the iterator itself
    // is allocated and must be freed.
    while (g_variant_iter_next(iter, "&s", &item))
        out.emplace_back(item);
    g_variant_iter_free(iter);
    std::lock_guard guard(m_impl->lock);
    m_impl->capabilities = out;
    return out;
}

// A failed query counts as no markup support.
bool NotificationClient::reads_body_markup()
{
    auto caps = capabilities();
    return caps && std::ranges::find(*caps, "body-markup") != caps->end();
}

Result<NotificationServerInfo> NotificationClient::server_information()
{
    auto reply = TRY(call_server(m_impl->connection.get(), "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)")));
    gchar const* name = nullptr;
    gchar const* vendor = nullptr;
    gchar const* version = nullptr;
    gchar const* spec_version = nullptr;
    g_variant_get(reply.get(), "(&s&s&s&s)", &name, &vendor, &version, &spec_version);
    return NotificationServerInfo { name, vendor, version, spec_version };
}

// Since the lock is held for the whole call, other users of the table, the event thread included,
// may wait up to `call_timeout_ms`. On failure nothing is recorded and the handlers are dropped.
Result<std::uint32_t> NotificationClient::show(std::string const& owner, NotificationRequest const& request, NotificationHandlers handlers)
{
    std::lock_guard guard(m_impl->lock);
    auto reply = TRY(call_server(m_impl->connection.get(), "Notify", notify_parameters(request), G_VARIANT_TYPE("(u)")));
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    m_impl->raised[id] = Impl::Raised { owner, std::move(handlers) };
    return std::uint32_t { id };
}

Result<void> NotificationClient::close(std::uint32_t id)
{
    {
        std::lock_guard guard(m_impl->lock);
        // Forgotten before the server is asked, so the closing signal this causes finds no entry
        // and `on_closed` is not called. The entry stays gone even if the call fails.
        m_impl->raised.erase(id);
    }
    TRY(call_server(m_impl->connection.get(), "CloseNotification", g_variant_new("(u)", guint32 { id }), nullptr));
    return {};
}

// Ids are collected and removed under the lock, then closed without it, so signals are not held up
// by one call per id. One failure does not stop the rest; the first error is returned at the end.
Result<void> NotificationClient::close_all(std::string const& owner)
{
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard guard(m_impl->lock);
        for (auto it = m_impl->raised.begin(); it != m_impl->raised.end();) {
            if (it->second.owner == owner) {
                ids.push_back(it->first);
                it = m_impl->raised.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::optional<Error> first;
    for (auto id : ids) {
        auto closed = call_server(m_impl->connection.get(), "CloseNotification", g_variant_new("(u)", guint32 { id }), nullptr);
        if (!closed && !first)
            first = closed.error();
    }
    if (first)
        return fail(std::move(*first));
    return {};
}

std::vector<std::uint32_t> NotificationClient::open_ids(std::string const& owner)
{
    std::lock_guard guard(m_impl->lock);
    std::vector<std::uint32_t> ids;
    for (auto const& [id, raised] : m_impl->raised) {
        if (raised.owner == owner)
            ids.push_back(id);
    }
    return ids;
}

// Blocks the calling thread, and runs the handlers on it, until `stop_events`.
void NotificationClient::run_events()
{
    GMainContext* context = m_impl->context.get();
    g_main_context_push_thread_default(context);
    while (!m_impl->stopping.load())
        g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
}

void NotificationClient::stop_events()
{
    // The flag must be set before the wakeup, or the loop could wake, still read false and block
    // again. A wakeup that comes between the loop's check and its wait is not lost: the next
    // iteration returns without blocking.
    m_impl->stopping.store(true);
    g_main_context_wakeup(m_impl->context.get());
}

// Uses a short-lived connection of its own, so no client is needed. Only a missing bus is an
// error; a question that fails leaves its field of `state` as it was initialised.
Result<NotificationState> read_notification_state()
{
    auto address = TRY(session_bus_address());
    auto connection = TRY(open_bus(address));
    NotificationState state;
    // Asking must not start a server just for a log line.
    auto inhibited = call(connection.get(), server_name, server_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", server_interface, "Inhibited"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, state_timeout_ms);
    if (inhibited) {
        GVariant* inner = nullptr;
        g_variant_get(inhibited->get(), "(v)", &inner);
        // Unpacking "v" gives a new reference, which has to be released apart from the reply's.
        VariantPtr owned(inner);
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN))
            state.inhibited = g_variant_get_boolean(inner) != FALSE;
    }
    auto locked = call(connection.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "GetActive", nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, state_timeout_ms);
    if (locked) {
        gboolean active = FALSE;
        g_variant_get(locked->get(), "(b)", &active);
        state.screen_locked = active != FALSE;
    }
    return state;
}

}
