// SPDX-License-Identifier: MIT
#include "app/engine/toasts.h"

#include "app/engine/engine.h"
#include "app/engine/nearby.h"
#include "app/engine/notifications.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/thread.h"
#include "platform/folders.h"
#include "platform/notifications.h"

#include <fmt/format.h>

#include <atomic>

namespace velmarin {

namespace {

std::atomic<bool> g_intl_identity_ready { false };

// The toast's "long" duration: about what Windows keeps a long toast on screen.
constexpr std::int32_t long_duration_ms = 25'000;

// The notification server shows the application under this name.
std::string_view identity_display_name(std::string_view app_id)
{
    return app_id.ends_with(".intl") ? "Velmarin" : "ヴェルマ";
}

std::string current_app_id()
{
    return toast_app_id(platform::bundle_identifier, current_lang(), intl_identity_ready());
}

// Bodies are plain text unless the server reads markup in them.
std::string body_for(platform::NotificationClient& client, std::string_view body)
{
    return client.reads_body_markup() ? escape_xml_text(body) : std::string(body);
}

bool pressed_button(std::optional<std::string_view> argument)
{
    return argument && *argument == toast_button_argument;
}

void log_press(std::string_view prefix, std::optional<std::string_view> argument)
{
    diag_log(fmt::format("{}{}", prefix, argument ? *argument : std::string_view("本文")));
}

void show_main_window(Engine& engine)
{
    if (auto activation = engine.toasts->activation())
        activation->show_main_window();
}

void spawn_toast_capture(Engine& engine)
{
    spawn_task(engine, "toast-capture", [handle = engine_handle(engine)] {
        auto activation = handle->toasts->activation();
        if (!activation)
            return;
        if (auto error = activation->run_toast_capture(*handle))
            notify(*handle, product_name(current_lang()), *error);
    });
}

}

bool intl_identity_ready()
{
    return g_intl_identity_ready.load();
}

void set_intl_identity_ready()
{
    g_intl_identity_ready.store(true);
}

std::string toast_app_id(std::string_view identifier, Lang language, bool intl_ready)
{
    if (language != Lang::Ja && intl_ready)
        return fmt::format("{}.intl", identifier);
    return std::string(identifier);
}

std::string escape_xml_text(std::string_view text)
{
    std::string const valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            // Bytes of multi-byte characters are all 0x80 or above, so this sees only
            // the single-byte control characters.
            if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r')
                break;
            out += c;
        }
    }
    return out;
}

Toasts::Toasts(std::optional<std::string> bus_address)
    : m_bus_address(std::move(bus_address))
{
}

Toasts::~Toasts()
{
    stop();
}

void Toasts::stop()
{
    std::shared_ptr<platform::NotificationClient> client;
    std::thread events;
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
        client = std::move(m_client);
        events = std::move(m_events);
    }
    if (client)
        client->stop_events();
    // A press handler may drop the last engine handle on that very thread.
    join_thread(events);
}

Result<std::shared_ptr<platform::NotificationClient>> Toasts::client()
{
    std::lock_guard guard(m_lock);
    if (m_stopped)
        return fail("通知は終了しました");
    if (m_client)
        return m_client;
    auto connected = m_bus_address ? platform::NotificationClient::connect(*m_bus_address) : platform::NotificationClient::connect_session();
    if (!connected)
        return fail(std::move(connected.error()));
    m_client = *connected;
    m_events = spawn_thread("toast-events", [client = m_client] { client->run_events(); });
    return m_client;
}

std::shared_ptr<platform::NotificationClient> Toasts::connected_client()
{
    std::lock_guard guard(m_lock);
    return m_client;
}

void Toasts::set_activation(std::shared_ptr<ToastActivation> activation)
{
    std::lock_guard guard(m_lock);
    m_activation = std::move(activation);
}

std::shared_ptr<ToastActivation> Toasts::activation()
{
    std::lock_guard guard(m_lock);
    return m_activation;
}

bool send_toast(Engine& engine, std::string_view title, std::string_view body)
{
    auto shown = [&]() -> Result<void> {
        auto client = TRY(engine.toasts->client());
        auto const app_id = current_app_id();
        platform::NotificationRequest request;
        request.app_name = identity_display_name(app_id);
        request.summary = title;
        request.body = body_for(*client, body);
        request.desktop_entry = app_id;
        request.expire_timeout_ms = long_duration_ms;
        TRY(client->show(app_id, request));
        return {};
    }();
    if (!shown) {
        diag_log(fmt::format("[toast] 通知を出せません: {}", shown.error().full_text()));
        return false;
    }
    return true;
}

Result<void> show_button_toast(Engine& engine, ButtonToast toast)
{
    auto client = TRY(engine.toasts->client());
    auto const app_id = current_app_id();
    platform::NotificationRequest request;
    request.app_name = identity_display_name(app_id);
    request.summary = std::move(toast.title);
    request.body = body_for(*client, toast.body);
    request.desktop_entry = app_id;
    // The button, and the body click that servers report as the action "default".
    request.actions = {
        { std::string(toast_button_argument), std::move(toast.button_label) },
        { std::string(platform::notification_body_action), "" },
    };
    request.suppress_sound = toast.silent;
    if (toast.quiet) {
        request.urgency = platform::NotificationUrgency::Low;
        request.transient = false;
    } else if (toast.reminder) {
        request.expire_timeout_ms = 0;
        request.resident = true;
    } else {
        request.expire_timeout_ms = long_duration_ms;
    }
    platform::NotificationHandlers handlers;
    if (toast.on_activated) {
        handlers.on_action = [on_activated = std::move(toast.on_activated)](std::string const& key) {
            if (key == platform::notification_body_action)
                on_activated(std::nullopt);
            else
                on_activated(std::string_view(key));
        };
    }
    TRY(client->show(app_id, request, std::move(handlers)));
    return {};
}

void on_capture_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_press("[toast] 押された: ", argument);
    if (pressed_button(argument))
        spawn_toast_capture(engine);
    else
        show_main_window(engine);
}

void on_modest_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_press("[toast] 押された（控えめ）: ", argument);
    if (pressed_button(argument))
        spawn_toast_capture(engine);
    else
        show_main_window(engine);
}

void on_update_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_press("[toast] 押された: ", argument);
    show_main_window(engine);
    if (pressed_button(argument)) {
        if (auto activation = engine.toasts->activation())
            activation->request_update_install();
    }
}

void on_guide_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_press("[toast] 押された: ", argument);
    if (auto activation = engine.toasts->activation())
        activation->open_guide_page();
}

void on_invite_toast_activated(Engine& engine, std::optional<std::string_view> argument, std::string const& invite_id,
    std::string const& group_name)
{
    log_press("[toast] 押された: ", argument);
    if (!pressed_button(argument)) {
        show_main_window(engine);
        return;
    }
    spawn_task(engine, "nearby-invite-reply", [handle = engine_handle(engine), invite_id, group_name] {
        nearby_invite_reply(*handle, invite_id, group_name);
    });
}

void remove_toasts(Toasts& toasts, std::string_view identifier)
{
    auto client = toasts.connected_client();
    for (auto const& app_id : { std::string(identifier), fmt::format("{}.intl", identifier) }) {
        // Without a connection this run raised nothing that could be closed.
        auto closed = client ? client->close_all(app_id) : Result<void> {};
        if (closed)
            diag_log(fmt::format("[toast] 通知を消しました（{}）", app_id));
        else
            diag_log(fmt::format("[toast] 通知を消せません（{}）: {}", app_id, closed.error().full_text()));
    }
}

void remove_toasts(Engine& engine, std::string_view identifier)
{
    remove_toasts(*engine.toasts, identifier);
}

}
