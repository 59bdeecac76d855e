// SPDX-License-Identifier: MIT
// The engine's view of the application shell: events to the pages, the language of the
// tray and the main window, the main window's address from the shell's own copy, and the
// plain notification used when the desktop's failed. Calls from engine threads are posted
// to the main thread and never wait for it.
#pragma once

#include "app/engine/engine.h"

#include <memory>

namespace velmarin {

class Application;

class ShellEngineLink final : public EngineShell {
public:
    /// The link does nothing once `app` is gone.
    explicit ShellEngineLink(std::weak_ptr<Application> app);

    void emit(std::string_view name, std::string payload) override;
    void apply_language(Lang lang, std::string_view product_name) override;
    void after_sign_out() override;
    std::string hotkey_state_word() override;
    std::optional<std::string> main_window_url() override;
    void eval_in_main(std::string script) override;
    std::optional<std::string> vrpanel_url() override;
    void eval_in_vrpanel(std::string script) override;
    void navigate_main(std::string url, std::function<void(bool accepted)> accepted) override;
    void show_notification(std::string title, std::string body) override;
    std::optional<std::string> webview_version() override;
    Result<void> open_in_browser(std::string const& url) override;
    platform::shell::Shell* web_shell() override;

private:
    std::weak_ptr<Application> m_app;
};

}
