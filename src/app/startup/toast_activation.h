// SPDX-License-Identifier: MIT
// What a press on one of the program's notifications asks of the application: the main
// window, the guide page, a capture, the update's install.
#pragma once

#include "app/engine/toasts.h"

#include <functional>
#include <memory>

namespace velmarin {

class Application;

class ShellToastActivation final : public ToastActivation {
public:
    /// `run_capture` runs the capture flow for a prompt's button and gives the error text
    /// to show; `request_install` asks the updater to install. Empty hooks do nothing.
    ShellToastActivation(std::weak_ptr<Application> app, std::function<std::optional<std::string>(Engine&)> run_capture,
        std::function<void(Engine&)> request_install);

    std::optional<std::string> run_toast_capture(Engine& engine) override;
    void show_main_window() override;
    void open_guide_page() override;
    void request_update_install() override;

private:
    std::weak_ptr<Application> m_app;
    std::function<std::optional<std::string>(Engine&)> m_run_capture;
    std::function<void(Engine&)> m_request_install;
};

}
