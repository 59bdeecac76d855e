// SPDX-License-Identifier: MIT
// A real shell with WebKit web views for tests and benchmarks: the application
// description, the command dispatcher, a private display, and a loop that runs until a
// page's answer arrives or a deadline passes.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/context/app_context.h"
#include "core/tasks.h"
#include "platform/shell/shell.h"
#include "support/private_display.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

/// The page script the test pages run: `window.__velmarinTest(steps)` calls the commands
/// in order and keeps each outcome in `window.__results[name]` as {ok, value} or
/// {ok: false, error}; `window.__done` turns true at the end.
extern char const* const invoke_test_script;

/// Runs the main thread's event loop until `done` answers true or `deadline` passes;
/// answers whether `done` held.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = std::chrono::seconds(10));

/// How a test's shell differs from the usual one.
struct WebShellOptions {
    /// Extra local files (path to HTML or script) are served beside the embedded pages.
    std::map<std::string, std::string> extra_local_files;
    /// The web processes run in their sandbox, as the program's do (tests otherwise run
    /// them without it).
    bool sandbox { false };
    /// What the web processes may read inside their sandbox (`ShellConfig::web_readable_paths`).
    std::vector<std::filesystem::path> readable_paths;
};

class WebShell {
public:
    /// Extra local files (path to HTML or script) are served beside the embedded pages.
    explicit WebShell(std::map<std::string, std::string> extra_local_files = {});
    explicit WebShell(WebShellOptions options);
    ~WebShell();

    platform::shell::Shell& shell() { return *m_shell; }
    /// Calls that `handler` answers (it returns true) never reach the dispatcher; for pages
    /// whose commands a test plays itself. Set it before the loop runs.
    void intercept_commands(std::function<bool(platform::shell::PageCall&)> handler) { m_intercept = std::move(handler); }
    CommandDispatcher& dispatcher() { return *m_dispatcher; }
    bool ready() const { return m_shell != nullptr; }
    std::string const& why_not() const { return m_why; }

    /// Runs the loop: `start` runs first (make windows there); every 20 ms `poll` runs
    /// `probe` in the window `label` and ends the loop when it gives a value other than
    /// "null", which is answered. After `deadline` the loop ends and nothing is answered.
    std::optional<std::string> run_until(std::function<void()> start, std::string label, std::string probe,
        std::chrono::milliseconds deadline = std::chrono::seconds(30));

private:
    std::string m_why;
    std::optional<AppContext> m_context;
    std::unique_ptr<TaskPool> m_tasks;
    std::unique_ptr<CommandDispatcher> m_dispatcher;
    std::function<bool(platform::shell::PageCall&)> m_intercept;
    std::unique_ptr<platform::shell::Shell> m_shell;
};

}
