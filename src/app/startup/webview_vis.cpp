// SPDX-License-Identifier: MIT
#include "app/startup/webview_vis.h"

#include "app/engine/engine.h"
#include "app/startup/application.h"
#include "core/diag.h"

namespace velmarin {

void WebviewVisibility::look(platform::shell::Shell& shell)
{
    auto* window = shell.window("main");
    if (!window)
        return;
    bool const visible = window->is_visible() && !window->is_minimised();
    if (m_told == visible)
        return;
    // The web view follows its window's state by itself; the program only notes the value.
    window->set_content_visible(visible);
    diag_log(visible ? "[window] 窓の見え方が変わりました: 見える" : "[window] 窓の見え方が変わりました: 見えない");
    m_told = visible;
}

namespace {

// One look on the main thread, then the next one 1.5 s later on the engine's timer.
void schedule_look(std::weak_ptr<Application> const& app, std::weak_ptr<Engine> const& engine, std::shared_ptr<WebviewVisibility> const& watcher,
    std::int64_t delay_ms)
{
    auto strong = engine.lock();
    if (!strong)
        return;
    strong->timer.after(delay_ms, "webview-visible", [app, engine, watcher] {
        auto application = app.lock();
        if (!application)
            return;
        application->run_on_main([app, watcher] {
            if (auto application = app.lock())
                watcher->look(application->shell());
        });
        schedule_look(app, engine, watcher, webview_visibility_period_ms);
    });
}

}

void set_webview_visible(std::shared_ptr<Application> const& app)
{
    auto engine = app->engine();
    if (!engine)
        return;
    schedule_look(app, engine, std::make_shared<WebviewVisibility>(), 0);
}

}
