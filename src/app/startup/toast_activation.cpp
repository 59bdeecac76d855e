// SPDX-License-Identifier: MIT
#include "app/startup/toast_activation.h"

#include "app/startup/application.h"
#include "app/startup/main_window.h"

namespace velmarin {

// Carries out what a notification press asks for. The window and page requests are posted to the
// main thread through a weak handle, checked again when they run, while a capture and an update's
// install call their hooks directly on the caller's thread.
ShellToastActivation::ShellToastActivation(std::weak_ptr<Application> app,
    std::function<std::optional<std::string>(Engine&)> run_capture, std::function<void(Engine&)> request_install)
    : m_app(std::move(app))
    , m_run_capture(std::move(run_capture))
    , m_request_install(std::move(request_install))
{
}

std::optional<std::string> ShellToastActivation::run_toast_capture(Engine& engine)
{
    // Without a hook the answer is nullopt, the same as a capture with no error to show.
    return m_run_capture ? m_run_capture(engine) : std::nullopt;
}

void ShellToastActivation::show_main_window()
{
    // Presses arrive on the notification connection's thread; windows live on the main one.
    if (auto app = m_app.lock()) {
        app->run_on_main([weak = m_app] {
            if (auto app = weak.lock())
                velmarin::show_main_window(*app);
        });
    }
}

void ShellToastActivation::open_guide_page()
{
    if (auto app = m_app.lock()) {
        app->run_on_main([weak = m_app] {
            if (auto app = weak.lock())
                velmarin::open_guide_page(*app);
        });
    }
}

void ShellToastActivation::request_update_install()
{
    auto app = m_app.lock();
    // The Engine is null until set-up hands it to the Application; a press before that is dropped.
    auto engine = app ? app->engine() : nullptr;
    if (engine && m_request_install)
        m_request_install(*engine);
}

}
