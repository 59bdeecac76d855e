// SPDX-License-Identifier: MIT
// The application handle that start-up, tray, window and run events receive: the shell,
// the state the shell manages for the program (the Engine, the main window's geometry
// cache), and the pool that runs the program's tasks.
#pragma once

#include "app/window_state.h"
#include "core/tasks.h"
#include "platform/shell/shell.h"

#include <functional>
#include <memory>
#include <mutex>

namespace velmarin {

class CommandDispatcher;
class Engine;
class GrantedOrigins;
class RemoteUi;
class MainWindowGeometry;

class Application {
public:
    /// `on_engine` is told when the Engine becomes managed (the command dispatcher).
    Application(platform::shell::Shell& shell, std::shared_ptr<Tasks> tasks,
        std::function<void(std::shared_ptr<Engine>)> on_engine = {});
    ~Application();
    Application(Application const&) = delete;
    Application& operator=(Application const&) = delete;

    platform::shell::Shell& shell() { return m_shell; }
    /// The pool of the program's tasks (the shell's asynchronous runtime).
    std::shared_ptr<Tasks> const& tasks() const { return m_tasks; }

    /// The managed Engine; empty until set-up registered it. Any thread.
    std::shared_ptr<Engine> engine() const;
    /// Registers the Engine as managed state; a second registration is dropped (the first
    /// value stays). Any thread.
    void manage_engine(std::shared_ptr<Engine> engine);

    /// The main window's geometry cache, made on first use. Any thread.
    std::shared_ptr<WindowStateCache> window_state_cache();
    /// The main window's geometry as the cache reads it; nullptr while "main" does not
    /// exist (main thread).
    MainWindowGeometry* main_geometry() { return m_main_geometry.get(); }
    void set_main_geometry(std::unique_ptr<MainWindowGeometry> geometry);

    /// The server origin granted the program's commands in this run. Any thread.
    std::shared_ptr<GrantedOrigins> const& granted_origins() const { return m_granted; }
    /// The remote web UI of "main"; empty until start-up opened it. Any thread.
    std::shared_ptr<RemoteUi> remote_ui() const;
    void set_remote_ui(std::shared_ptr<RemoteUi> ui);

    /// Runs `job` on the main thread later; never waits.
    void run_on_main(std::function<void()> job) { m_shell.run_on_main(std::move(job)); }

private:
    platform::shell::Shell& m_shell;
    std::shared_ptr<Tasks> m_tasks;
    std::function<void(std::shared_ptr<Engine>)> m_on_engine;
    mutable std::mutex m_lock;
    std::shared_ptr<Engine> m_engine;
    std::shared_ptr<WindowStateCache> m_window_state;
    std::unique_ptr<MainWindowGeometry> m_main_geometry;
    std::shared_ptr<GrantedOrigins> m_granted;
    std::shared_ptr<RemoteUi> m_remote_ui;
};

/// Writes the main window's geometry to window-state.json when the window "main" exists
/// (main thread); a failed write leaves the old file.
void save_window_state(Application& app);

}
