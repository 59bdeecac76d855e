// SPDX-License-Identifier: MIT
#include "app/engine/toasts.h"

#include "app/engine/engine.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "platform/folders.h"
#include "platform/notifications.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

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
    // An unescaped ampersand or angle bracket would be parsed as markup there, while a plain-text
    // server would show the escapes literally.
    return client.reads_body_markup() ? escape_xml_text(body) : std::string(body);
}

}

bool send_toast(Engine& engine, std::string_view title, std::string_view body)
{
    // The lambda gives TRY a Result to return into, so a failed connection and a failed `show`
    // both end in the one log line below.
    auto shown = [&]() -> Result<void> {
        auto client = TRY(engine.toasts->client());
        // Read once per toast: the display name, the desktop entry and `show` must agree even if
        // the language changes in between.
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
    // `quiet` wins over `reminder`: with both set the toast is low urgency and does not stay on
    // screen. The quiet branch leaves the timeout at the request's default.
    if (toast.quiet) {
        request.urgency = platform::NotificationUrgency::Low;
        request.transient = false;
    } else if (toast.reminder) {
        // In the freedesktop notification protocol a timeout of 0 means no expiry, and a resident
        // notification stays after one of its actions is invoked.
        request.expire_timeout_ms = 0;
        request.resident = true;
    } else {
        request.expire_timeout_ms = long_duration_ms;
    }
    platform::NotificationHandlers handlers;
    // Without a callback the button is still shown, but the handlers stay empty and a press has no
    // effect here.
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

bool toast_button_pressed(std::optional<std::string_view> argument)
{
    return argument && *argument == toast_button_argument;
}

void log_toast_press(std::string_view prefix, std::optional<std::string_view> argument)
{
    diag_log(fmt::format("{}{}", prefix, argument ? *argument : std::string_view("本文")));
}

void show_main_window_for_toast(Engine& engine)
{
    // The local shared pointer keeps the activation alive through the call even if
    // `set_activation` replaces it meanwhile.
    if (auto activation = engine.toasts->activation())
        activation->show_main_window();
}

void on_update_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_toast_press("[toast] 押された: ", argument);
    show_main_window_for_toast(engine);
    // Button and body both bring up the window; the install is requested for the button alone.
    if (toast_button_pressed(argument)) {
        if (auto activation = engine.toasts->activation())
            activation->request_update_install();
    }
}

void on_guide_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_toast_press("[toast] 押された: ", argument);
    // The argument matters just for the log line: button and body both open the guide page.
    if (auto activation = engine.toasts->activation())
        activation->open_guide_page();
}

void remove_toasts(Engine& engine, std::string_view identifier)
{
    // Passing a `Toasts` selects the overload in toast_link, so this does not call itself.
    remove_toasts(*engine.toasts, identifier);
}

}
