// SPDX-License-Identifier: MIT
#include "app/startup/application.h"

#include "app/remote_ui/granted_origins.h"
#include "app/remote_ui/remote_ui.h"
#include "app/startup/main_window_geometry.h"

namespace velmarin {

// Holds the program's shared objects and hands them out as shared pointers, so a caller's copy
// outlives a later change. m_lock guards the Engine, the window-state cache and the remote UI; the
// main geometry is not locked and belongs to the main thread. The shell is kept by reference and
// must outlive this object.
Application::Application(platform::shell::Shell& shell, std::shared_ptr<Tasks> tasks,
    std::function<void(std::shared_ptr<Engine>)> on_engine)
    : m_shell(shell)
    , m_tasks(std::move(tasks))
    , m_on_engine(std::move(on_engine))
    , m_granted(std::make_shared<GrantedOrigins>())
{
}

// Defined here because deleting the geometry needs its complete type, which the header only
// forward-declares.
Application::~Application() = default;

std::shared_ptr<Engine> Application::engine() const
{
    std::lock_guard guard(m_lock);
    return m_engine;
}

void Application::manage_engine(std::shared_ptr<Engine> engine)
{
    {
        std::lock_guard guard(m_lock);
        if (m_engine || !engine)
            return;
        m_engine = engine;
    }
    // Called after the lock is released: a callback that asks for engine() would otherwise
    // deadlock on the non-recursive mutex.
    if (m_on_engine)
        m_on_engine(std::move(engine));
}

std::shared_ptr<WindowStateCache> Application::window_state_cache()
{
    // Testing and creating under one lock gives every thread the same cache.
    std::lock_guard guard(m_lock);
    if (!m_window_state)
        m_window_state = std::make_shared<WindowStateCache>();
    return m_window_state;
}

void Application::set_main_geometry(std::unique_ptr<MainWindowGeometry> geometry)
{
    m_main_geometry = std::move(geometry);
}

std::shared_ptr<RemoteUi> Application::remote_ui() const
{
    std::lock_guard guard(m_lock);
    return m_remote_ui;
}

void Application::set_remote_ui(std::shared_ptr<RemoteUi> ui)
{
    std::lock_guard guard(m_lock);
    m_remote_ui = std::move(ui);
}

void save_window_state(Application& app)
{
    if (!app.shell().window("main"))
        return;
    auto cache = app.window_state_cache();
    save_window_state(cache.get(), app.main_geometry(), window_state_path());
}

}
