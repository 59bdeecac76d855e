// SPDX-License-Identifier: MIT
#include "support/web_shell.h"

#include <glib.h>

#include <cstdlib>
#include <thread>

namespace velmarin::testing {

// Builds a real shell on a private display and drives it from the GLib main loop. Page commands go
// first to the test's interceptor and then to the dispatcher, which works on the task pool.
// run_until polls a page with a script until it answers, and this script gives pages a way to run
// a list of steps and leave results for such a probe.
char const* const invoke_test_script = R"JS(
window.__results = {};
window.__done = false;
window.__velmarinTest = async function (steps) {
  var api = window.__VELMARIN__;
  for (var i = 0; i < steps.length; i++) {
    var step = steps[i];
    try {
      var value = step.listen ? await api.event.listen(step.listen, function (e) { window.__results[e.event + ":heard"] = e.payload; })
                              : await api.invoke(step.cmd, step.args);
      window.__results[step.name] = { ok: true, value: typeof value === "function" ? "unlisten" : value };
    } catch (e) {
      window.__results[step.name] = { ok: false, error: String(e) };
    }
  }
  window.__done = true;
};
)JS";

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// deadline. It runs once per round and should be cheap.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // The iteration does not block; the pause comes only when nothing was dispatched, so
        // queued events drain without delay.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

PrivateDisplay const& program_display()
{
    // Started on first use and shared by every shell in the program.
    static PrivateDisplay display;
    return display;
}

}

WebShell::WebShell(std::map<std::string, std::string> extra_local_files)
    : WebShell(WebShellOptions { .extra_local_files = std::move(extra_local_files), .sandbox = false, .readable_paths = {} })
{
}

WebShell::WebShell(WebShellOptions options)
{
    // Each failed step stores its reason and returns with m_shell still null. Callers must check
    // ready() before using shell() or dispatcher(), which dereference their pointers.
    if (program_display().name().empty()) {
        m_why = "no display: " + program_display().why();
        return;
    }
    // No accessibility bus in tests; the web process runs without its sandbox unless the
    // test asks for it.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    auto context = generated_context();
    if (!context) {
        m_why = context.error().full_text();
        return;
    }
    m_context = std::move(*context);
    m_tasks = std::make_unique<TaskPool>(TaskPoolLimits { .min_workers = 2, .max_workers = 8 });
    m_dispatcher = std::make_unique<CommandDispatcher>(*m_tasks);

    platform::shell::ShellConfig config;
    config.acl = m_context->acl;
    config.access = m_context->local_access;
    config.page_scripts = m_context->page_scripts;
    config.window_icon = m_context->default_window_icon;
    auto embedded = local_files(*m_context);
    // Extra files are looked up first, so a test can replace an embedded page by using its path. A
    // path such as "app.js" is served as JavaScript, and other extra files as HTML. The lambda
    // owns its copy of the map.
    config.local_files = [embedded, extra = std::move(options.extra_local_files), csp = m_context->content_security_policy](std::string_view path) -> std::optional<platform::shell::LocalFile> {
        if (auto found = extra.find(std::string(path)); found != extra.end())
            return platform::shell::LocalFile { path.ends_with(".js") ? "text/javascript" : "text/html", found->second, csp };
        return embedded(path);
    };
    config.on_command = [this](platform::shell::PageCall call) {
        // Read at each call, so an interceptor set after construction takes effect. One that
        // returns false must leave the call intact, since it is then moved to the dispatcher.
        if (m_intercept && m_intercept(call))
            return true;
        return m_dispatcher->dispatch(std::move(call));
    };
    config.web_sandbox = options.sandbox;
    config.web_readable_paths = std::move(options.readable_paths);
    auto shell = platform::shell::make_shell(std::move(config));
    if (!shell) {
        m_why = shell.error().full_text();
        return;
    }
    m_shell = std::move(*shell);
}

WebShell::~WebShell()
{
    // The shell goes first because its command callback reaches the dispatcher, which depends on
    // the pool.
    m_shell.reset();
    // Jobs still running answer into a dead shell's replies, which drop their answers.
    m_tasks.reset();
}

// Two timers run on the shell's own loop: a ticker that evaluates the probe and a watchdog that
// enforces the deadline. Whichever finishes first makes the shell exit, which lets run return.
std::optional<std::string> WebShell::run_until(std::function<void()> start, std::string label, std::string probe, std::chrono::milliseconds deadline)
{
    // Both timers hold this local's address, so they must be gone before the function returns.
    struct Poll {
        WebShell* self;
        std::string label;
        std::string probe;
        std::optional<std::string> answer;
        bool waiting { false };
    } poll { this, std::move(label), std::move(probe), std::nullopt, false };

    guint ticker = g_timeout_add(
        20, [](gpointer data) -> gboolean {
            auto* poll = static_cast<Poll*>(data);
            auto* window = poll->self->m_shell->window(poll->label);
            // The window may not exist yet, and a probe slower than 20 ms must not have a second
            // one started on top of it.
            if (!window || poll->waiting)
                return G_SOURCE_CONTINUE;
            poll->waiting = true;
            window->evaluate_script(poll->probe, [poll](Result<std::string> value) {
                poll->waiting = false;
                // A script error or "null" means not yet, and a later tick tries again. Only the
                // first real answer is kept.
                if (value && *value != "null" && !poll->answer) {
                    poll->answer = *value;
                    poll->self->m_shell->exit(0);
                }
            });
            return G_SOURCE_CONTINUE;
        },
        &poll);
    guint watchdog = g_timeout_add(
        static_cast<guint>(deadline.count()), [](gpointer data) -> gboolean {
            // Code 99 marks the deadline, apart from the 0 used for an answer.
            static_cast<Poll*>(data)->self->m_shell->exit(99);
            return G_SOURCE_REMOVE;
        },
        &poll);
    auto exit = m_shell->run([&]() -> Result<void> {
        start();
        return {};
    });
    g_source_remove(ticker);
    // After code 99 the watchdog has already removed itself, and GLib complains when a source id
    // that no longer exists is removed.
    if (exit.code != 99)
        g_source_remove(watchdog);
    return poll.answer;
}

}
