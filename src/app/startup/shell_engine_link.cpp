// SPDX-License-Identifier: MIT
#include "app/startup/shell_engine_link.h"

#include "app/engine/toasts.h"
#include "app/hotkey/hotkey_state.h"
#include "app/startup/application.h"
#include "app/startup/desktop_page.h"
#include "app/startup/tray_menu.h"
#include "app/vr/web_panel/web_panel.h"
#include "core/diag.h"
#include "platform/notifications.h"
#include "platform/opener.h"

namespace velmarin {

namespace {

// The fallback notification's owner name (for closing; it is never closed).
constexpr char const* fallback_owner = "fallback";

}

// The Application is given the Engine, and the Engine holds this link, so a strong handle would
// keep both alive for good. Methods that need the Application lock the handle at each call and do
// nothing, or give an empty result, when it is gone.
ShellEngineLink::ShellEngineLink(std::weak_ptr<Application> app)
    : m_app(std::move(app))
{
}

// Goes straight to the shell on the caller's thread; only work on the tray and the windows is
// posted to the main one.
void ShellEngineLink::emit(std::string_view name, std::string payload)
{
    if (auto app = m_app.lock())
        app->shell().emit(std::string(name), std::move(payload));
}

void ShellEngineLink::apply_language(Lang lang, std::string_view product_name)
{
    auto app = m_app.lock();
    if (!app)
        return;
    // The name is copied into a string because the caller's view may have ended by the time the
    // closure runs. The tray and the window are updated independently, so a missing one does not
    // stop the other.
    app->run_on_main([weak = m_app, lang, product = std::string(product_name)] {
        auto app = weak.lock();
        if (!app)
            return;
        if (auto* tray = app->shell().tray(tray_icon_id)) {
            (void)tray->set_menu(build_tray_menu(*app, lang)); // a failed menu keeps the old one
            tray->set_tooltip(product);
        }
        if (auto* window = app->shell().window("main"))
            window->set_title(product);
    });
}

void ShellEngineLink::after_sign_out()
{
    // The service's session in the web views (their cookies and storage) must not reach the
    // next account: the window "main" loads the desktop page again only once its store is
    // gone. The VR panel keeps a store of its own for the same account, which goes too; a
    // panel shown meanwhile loads its page again once its store is gone.
    auto app = m_app.lock();
    if (!app)
        return;
    app->run_on_main([weak = m_app] {
        auto app = weak.lock();
        if (!app)
            return;
        // The panel's part comes first because a missing main window returns early below; in this
        // order its store is cleared in either case. Without a panel folder only this part is
        // skipped.
        if (auto panel_store = vrpanel_data_dir()) {
            app->shell().clear_web_data(*panel_store, [weak](Result<void> cleared) {
                if (!cleared)
                    diag_log("[login] ログアウトで VR パネルの閲覧データを消せませんでした: " + cleared.error().full_text());
                auto app = weak.lock();
                auto* panel = app ? app->shell().window(vrpanel_label) : nullptr;
                // The address is read in the callback, not before the clearing, so a panel opened
                // or moved meanwhile reloads the page it shows now. No panel or no address means
                // there is nothing to reload.
                if (auto shown = panel ? panel->current_url() : std::nullopt)
                    (void)panel->navigate(*shown); // a refused address leaves the panel as it is
            });
        }
        auto* window = app->shell().window("main");
        if (!window)
            return;
        // A failed clearing is logged and the page is loaded again all the same, so the old
        // account's page does not stay on screen.
        window->clear_browsing_data([weak](Result<void> cleared) {
            if (!cleared)
                diag_log("[login] ログアウトで窓の閲覧データを消せませんでした: " + cleared.error().full_text());
            if (auto app = weak.lock())
                velmarin::reload_desktop_page(*app, true);
        });
    });
}

std::string ShellEngineLink::hotkey_state_word()
{
    // The guard lives to the end of the function, so the registration is read and turned into its
    // word under the lock.
    auto guard = lock_hotkey_state();
    return hotkey_registration_word(hotkey_state().registration);
}

std::optional<std::string> ShellEngineLink::webview_version()
{
    auto app = m_app.lock();
    if (!app)
        return std::nullopt;
    return app->shell().web_engine_version();
}

std::optional<std::string> ShellEngineLink::main_window_url()
{
    auto app = m_app.lock();
    if (!app)
        return std::nullopt;
    // Reads the shell's own copy instead of asking the window, so an engine thread gets its answer
    // without waiting for the main thread. A missing window and a window without an address both
    // give nullopt.
    auto snapshot = app->shell().window_snapshot("main");
    return snapshot ? snapshot->url : std::nullopt;
}

platform::shell::Shell* ShellEngineLink::web_shell()
{
    auto app = m_app.lock();
    // The pointer is borrowed: holding it does not keep the Application, which owns the shell,
    // alive.
    return app ? &app->shell() : nullptr;
}

std::optional<std::string> ShellEngineLink::vrpanel_url()
{
    auto app = m_app.lock();
    if (!app)
        return std::nullopt;
    auto snapshot = app->shell().window_snapshot("vrpanel");
    return snapshot ? snapshot->url : std::nullopt;
}

namespace {

// Takes the label and the script by value because they move into the posted closure. The window is
// looked up when that runs; if it is gone by then, the script is dropped without a log line.
void eval_in_window(std::weak_ptr<Application> const& weak, std::string label, std::string script)
{
    auto app = weak.lock();
    if (!app)
        return;
    app->run_on_main([weak, label = std::move(label), script = std::move(script)] {
        auto app = weak.lock();
        if (auto* window = app ? app->shell().window(label) : nullptr)
            window->evaluate_script(script);
    });
}

}

void ShellEngineLink::eval_in_main(std::string script)
{
    eval_in_window(m_app, "main", std::move(script));
}

void ShellEngineLink::eval_in_vrpanel(std::string script)
{
    eval_in_window(m_app, "vrpanel", std::move(script));
}

void ShellEngineLink::navigate_main(std::string url, std::function<void(bool accepted)> accepted)
{
    auto app = m_app.lock();
    if (!app)
        return;
    // `accepted` is called on the main thread and tells whether the window took the address, not
    // whether the page loaded. A missing window gives false. When the Application is already gone
    // at the call, nothing is posted and `accepted` is not called, so a caller must not wait for
    // it.
    app->run_on_main([weak = m_app, url = std::move(url), accepted = std::move(accepted)] {
        auto app = weak.lock();
        bool taken = false;
        if (auto* window = app ? app->shell().window("main") : nullptr) {
            auto navigated = window->navigate(url);
            taken = navigated.has_value();
            if (!navigated)
                diag_log("[ui] メインの窓を移せませんでした: " + navigated.error().full_text());
        }
        if (accepted)
            accepted(taken);
    });
}

void ShellEngineLink::show_notification(std::string title, std::string body)
{
    auto app = m_app.lock();
    if (!app)
        return;
    // The plain form: no buttons, no hints a server might refuse, the product's name.
    app->tasks()->spawn("plain-notification", [title = std::move(title), body = std::move(body)] {
        // The inner function gives TRY a Result to return through, so a failed connection and a
        // refused notification end in the same log line.
        auto shown = [&]() -> Result<void> {
            // Connects anew for each notification, so this fallback does not depend on the
            // connection whose failure led here.
            auto client = TRY(platform::NotificationClient::connect_session());
            platform::NotificationRequest request;
            request.app_name = std::string(product_name(current_lang()));
            request.summary = title;
            // A server that reads markup would take "<" in the text as a tag, so it is escaped to
            // "&lt;"; one that does not would show "&lt;" literally and gets the text unchanged.
            request.body = client->reads_body_markup() ? escape_xml_text(body) : body;
            TRY(client->show(fallback_owner, request));
            return {};
        }();
        if (!shown)
            diag_log("[notify] 通知を出せません: " + shown.error().full_text());
    });
}

Result<void> ShellEngineLink::open_in_browser(std::string const& url)
{
    // Needs no Application, so it works on the caller's thread even after that has gone.
    return platform::open_with_default_handler(url);
}

}
