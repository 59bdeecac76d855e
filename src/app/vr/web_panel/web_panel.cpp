// SPDX-License-Identifier: MIT
#include "app/vr/web_panel/web_panel.h"

#include "app/context/app_context.h"
#include "app/engine/engine.h"
#include "app/remote_ui/navigation_policy.h"
#include "app/remote_ui/page_scripts.h"
#include "app/remote_ui/remote_ui.h"
#include "app/remote_ui/server_probe.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/thread.h"
#include "platform/env.h"
#include "platform/folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace velmarin {

namespace {

constexpr std::string_view window_title = "ヴェルマ VR";
constexpr std::int32_t off_screen_gap_px = 64;
constexpr int send_sheet_tries = 80;
constexpr std::int64_t send_sheet_step_ms = 250;
// How long a thread waits for the main thread to answer a window job; the loop answers in
// milliseconds unless it has ended.
constexpr auto main_answer_limit = std::chrono::seconds(10);

// Runs `job` on the main thread and waits for its answer. Fails when the shell dropped the
// job (its loop has ended) or did not answer in time.
template<typename T>
Result<T> ask_main(WebPanelApp const& app, std::function<Result<T>(platform::shell::Shell&)> job)
{
    struct Slot {
        std::mutex lock;
        std::condition_variable changed;
        std::optional<Result<T>> answer;
        bool dropped { false };
    };
    // Goes with the job: when the job is destroyed without having run, the waiter learns it.
    struct Guard {
        std::shared_ptr<Slot> slot;
        ~Guard()
        {
            std::lock_guard guard(slot->lock);
            if (!slot->answer)
                slot->dropped = true;
            slot->changed.notify_all();
        }
    };
    auto slot = std::make_shared<Slot>();
    auto guard = std::make_shared<Guard>();
    guard->slot = slot;
    app.on_main([guard, job = std::move(job)](platform::shell::Shell& shell) {
        auto answer = job(shell);
        std::lock_guard lock(guard->slot->lock);
        guard->slot->answer.emplace(std::move(answer));
        guard->slot->changed.notify_all();
    });
    guard.reset();
    std::unique_lock lock(slot->lock);
    if (!slot->changed.wait_for(lock, main_answer_limit, [&] { return slot->answer.has_value() || slot->dropped; }))
        return fail(std::string("the window system did not answer in time"));
    if (!slot->answer)
        return fail(std::string("the window system has ended"));
    return std::move(*slot->answer);
}

// The union of the monitors (the virtual screen) and the primary one.
struct Screens {
    platform::shell::WindowGeometry primary;
    platform::shell::WindowGeometry all;
};

Screens screens_of(std::vector<platform::shell::MonitorArea> const& monitors)
{
    Screens out;
    bool first = true;
    for (auto const& monitor : monitors) {
        auto const& g = monitor.geometry;
        if (monitor.primary)
            out.primary = g;
        if (first) {
            out.all = g;
            first = false;
            continue;
        }
        std::int32_t const left = std::min(out.all.x, g.x);
        std::int32_t const top = std::min(out.all.y, g.y);
        std::int32_t const right = std::max(out.all.x + out.all.width, g.x + g.width);
        std::int32_t const bottom = std::max(out.all.y + out.all.height, g.y + g.height);
        out.all = { left, top, right - left, bottom - top };
    }
    return out;
}

Result<void> navigate_vrpanel(WebPanelApp const& app, std::string url)
{
    return ask_main<void>(app, [url = std::move(url)](platform::shell::Shell& shell) -> Result<void> {
        auto* window = shell.window(vrpanel_label);
        if (!window)
            return fail(std::string("the web view is gone"));
        return window->navigate(url);
    });
}

}

WebPanelApp shell_web_panel_app(platform::shell::Shell& shell, std::shared_ptr<TimeSource> time, std::weak_ptr<Engine> engine)
{
    // The threads reach the shell only through its link, which drops their jobs once the
    // shell is gone: a thread may outlive the shell (a send-sheet wait of 20 s at the end
    // of the program).
    auto link = shell.link();
    WebPanelApp app;
    app.on_main = [link](std::function<void(platform::shell::Shell&)> job) { link->post(std::move(job)); };
    app.snapshot = [link](std::string_view label) { return link->window_snapshot(label); };
    app.time = std::move(time);
    app.engine = std::move(engine);
    return app;
}

Result<std::filesystem::path> vrpanel_data_dir()
{
    return TRY(platform::local_data_dir()) / "vr-webview";
}

std::atomic<bool>& webpanel_wanted()
{
    static std::atomic<bool> wanted { false };
    return wanted;
}

std::atomic<bool>& webpanel_creating()
{
    static std::atomic<bool> creating { false };
    return creating;
}

std::string webpanel_init_script()
{
    return tool_init_script(app_version_text()) + "try{window.__VELMARIN_VR=1;}catch(e){}";
}

WebPanelZoom webpanel_zoom(std::optional<double> dpi)
{
    WebPanelZoom out;
    if (dpi && std::isfinite(*dpi) && *dpi > 0)
        out.scale = *dpi / 96.0;
    out.zoom = static_cast<double>(vrpanel_width_px) / (vrpanel_layout_width * out.scale);
    return out;
}

WebPanelPlace webpanel_place(bool on_screen, platform::shell::WindowGeometry primary, platform::shell::WindowGeometry screen)
{
    if (on_screen)
        return { primary.x, primary.y };
    return { screen.x + screen.width + off_screen_gap_px, screen.y };
}

std::string webpanel_created_line(WebPanelZoom const& zoom)
{
    return fmt::format("[vr] webpanel: 見えない WebView を作りました（{}x{} 物理画素・DPI の倍率 {:.2f}・ズーム {:.3f}・画面の外）", vrpanel_width_px,
        vrpanel_height_px, zoom.scale, zoom.zoom);
}

WebPanelSession::WebPanelSession(WebPanelApp app)
    : m_app(std::move(app))
{
}

WebPanelSession::~WebPanelSession()
{
    spawn_webpanel_close(*this);
}

WebPanelSession::WebPanelSession(WebPanelSession&& other) noexcept
    : mirror(std::move(other.mirror))
    , m_app(std::move(other.m_app))
{
    other.m_app.reset();
    other.mirror = {};
}

WebPanelSession& WebPanelSession::operator=(WebPanelSession&& other) noexcept
{
    if (this == &other)
        return *this;
    spawn_webpanel_close(*this);
    mirror = std::move(other.mirror);
    m_app = std::move(other.m_app);
    other.m_app.reset();
    other.mirror = {};
    return *this;
}

Result<void> spawn_webpanel_open(WebPanelApp const& app, std::string page_url, std::string server_url)
{
    webpanel_wanted().store(true);
    if (webpanel_creating().exchange(true))
        return {};
    auto started = try_spawn_thread("vr-webpanel-open",
        [app, page_url = std::move(page_url), server_url = std::move(server_url)] { webpanel_thread(app, page_url, server_url); });
    if (!started) {
        webpanel_creating().store(false);
        return fail(std::move(started.error()));
    }
    started->detach();
    return {};
}

void spawn_webpanel_close(WebPanelSession& session)
{
    if (!session.m_app)
        return;
    WebPanelApp app = std::move(*session.m_app);
    session.m_app.reset();
    session.mirror.capture.reset();
    webpanel_wanted().store(false);
    // Nothing waits for the window to go; a thread that cannot start leaves it to the next
    // session's creator (the label is taken) or to the end of the program.
    if (auto started = try_spawn_thread("vr-webpanel-close", [app = std::move(app)] { webpanel_close_thread(app); }))
        started->detach();
}

namespace {

// How often the panel's server is asked again while the panel shows the offline page: as
// often as that page asks in the window "main".
constexpr std::int64_t server_retry_ms = 15'000;

// A panel window's wait for its server while it shows the offline page; it goes with the
// window (its hooks hold it), and a wait whose window has gone ends.
struct ServerWatch {
    std::atomic<bool> waiting { false };
};

// The offline page as the panel shows it: the UI language in its address, since the page
// has no commands in the panel to ask for it.
std::string panel_offline_url(platform::shell::Shell& shell)
{
    return shell.local_url("/offline.html") + "?lang=" + std::string(lang_tag(current_lang()));
}

// In `server_retry_ms` the server is asked (as for the window "main"); when it answers and
// the panel still shows the offline page, the panel goes back to `page_url`, else it asks
// again later. Nothing without an engine, whose timer it waits on.
void wait_for_server(WebPanelApp const& app, std::weak_ptr<ServerWatch> watch, std::string server_url, std::string page_url)
{
    auto engine = app.engine.lock();
    if (!engine)
        return;
    engine->timer.after(server_retry_ms, "vrpanel-server-probe",
        [app, watch = std::move(watch), server_url = std::move(server_url), page_url = std::move(page_url)] {
            if (watch.expired())
                return;
            if (!probe_server(server_url)) {
                wait_for_server(app, watch, server_url, page_url);
                return;
            }
            app.on_main([watch, page_url](platform::shell::Shell& shell) {
                auto const waiting = watch.lock();
                auto* window = shell.window(vrpanel_label);
                if (!waiting || !window)
                    return;
                waiting->waiting.store(false);
                auto const shown = window->current_url();
                if (!shown || !is_offline_page(*shown, shell.local_origin()))
                    return;
                diag_log("[vr] webpanel: サーバーが答えたので、サーバーの画面に戻します");
                (void)window->navigate(page_url); // the panel's own rule allows it
            });
        });
}

// Makes the window on the main thread, or gives it up when the session ended meanwhile.
// What the creator learns: the window's zoom when it was kept, nothing when it was given up.
Result<std::optional<WebPanelZoom>> make_vrpanel(WebPanelApp const& app, std::string const& page_url, std::string const& server_url)
{
    auto data_dir = TRY(vrpanel_data_dir());
    std::weak_ptr<Engine> engine = app.engine;
    return ask_main<std::optional<WebPanelZoom>>(app, [app, page_url, server_url, engine, data_dir](platform::shell::Shell& shell) -> Result<std::optional<WebPanelZoom>> {
        // A window of a session that ended and whose close has not run yet: this session's
        // window is made anew for its own page and server.
        if (shell.window(vrpanel_label))
            shell.close_window(vrpanel_label);
        platform::shell::WindowSpec description;
        description.label = std::string(vrpanel_label);
        description.title = std::string(window_title);
        description.url = page_url;
        description.geometry = { 0, 0, vrpanel_layout_width, vrpanel_layout_height };
        description.centered = false;
        description.visible = false;
        description.background = true;
        description.init_script = webpanel_init_script();
        description.web_data_dir = data_dir;
        description.hooks.navigation_policy = [server_url, local = shell.local_origin()](platform::shell::NavigationRequest const& request) {
            return vrpanel_navigation_allowed(server_url, request.url, local);
        };
        // A server that cannot be reached: the program's offline page instead of the web
        // view's own error page, until the server answers again.
        auto watch = std::make_shared<ServerWatch>();
        description.hooks.load_failed = [app, watch, server_url, page_url, local = shell.local_origin()](std::string const& url, std::string const& reason) {
            if (is_offline_page(url, local))
                return;
            diag_log(fmt::format("[vr] webpanel: サーバーの画面を開けないので、同梱の画面（offline.html）にします: {}", reason));
            if (!watch->waiting.exchange(true))
                wait_for_server(app, watch, server_url, page_url);
        };
        description.hooks.failed_load_page = [target = &shell](std::string const& url) -> std::optional<std::string> {
            if (is_offline_page(url, target->local_origin()))
                return std::nullopt;
            return panel_offline_url(*target);
        };
        // The page may open no window at all, of its own or of the desktop's.
        description.hooks.new_window_requested = [](std::string const&) {};
        // Closing it hides it, as every window of the program; its session ends it.
        description.hooks.close_requested = [target = &shell] {
            if (auto* window = target->window(vrpanel_label))
                window->hide();
            return true;
        };
        description.hooks.load_finished = [engine, target = &shell](std::string const& url) {
            auto owner = engine.lock();
            auto* window = target->window(vrpanel_label);
            if (owner && window)
                push_update_on_load(*owner, *window, url);
        };
        auto* window = TRY(shell.create_window(std::move(description)));

        auto const screens = screens_of(shell.monitors());
        auto const on_screen = platform::env_var("VELMARIN_VR_WEBPANEL_ONSCREEN") == std::optional<std::string>("1");
        auto const place = webpanel_place(on_screen, screens.primary, screens.all);
        double const scale = std::max(window->scale_factor(), 1.0);
        window->set_geometry({ place.x, place.y, static_cast<std::int32_t>(std::lround(vrpanel_width_px / scale)),
            static_cast<std::int32_t>(std::lround(vrpanel_height_px / scale)) });
        window->show();

        auto const zoom = webpanel_zoom(96.0 * scale);
        window->set_zoom(zoom.zoom);
        if (!webpanel_wanted().load()) {
            // The session ended while the window was being made.
            shell.close_window(vrpanel_label);
            return std::optional<WebPanelZoom> {};
        }
        window->set_content_visible(true);
        return std::optional<WebPanelZoom>(zoom);
    });
}

}

void webpanel_thread(WebPanelApp const& app, std::string const& page_url, std::string const& server_url)
{
    while (true) {
        auto made = [&] {
            struct ClearCreating {
                ~ClearCreating() { webpanel_creating().store(false); }
            } clear_creating;
            return make_vrpanel(app, page_url, server_url);
        }();
        if (!made) {
            diag_log(fmt::format("[vr] webpanel: 見えない WebView を作れません（{}）", made.error().full_text()));
            return;
        }
        if (*made) {
            diag_log(webpanel_created_line(**made));
            return;
        }
        // Given up because the session had ended. A session that started after that look and
        // before the flag was cleared found this creator running and started none: its window
        // is made here (with this creator's page, which is the same server's start page).
        if (!webpanel_wanted().load() || webpanel_creating().exchange(true))
            return;
    }
}

void webpanel_close_thread(WebPanelApp const& app)
{
    auto closed = ask_main<bool>(app, [](platform::shell::Shell& shell) -> Result<bool> {
        // A session that started since wants a window (this one, which its creator made or
        // will make anew): only a window that no session wants is closed.
        if (!shell.window(vrpanel_label) || webpanel_wanted().load())
            return false;
        shell.close_window(vrpanel_label);
        return true;
    });
    if (closed && *closed)
        diag_log("[vr] webpanel: 見えない WebView を閉じました");
}

void spawn_webpanel_goto_send_sheet(WebPanelApp app, std::string server_url)
{
    auto started = try_spawn_thread("vr-webpanel-send",
        [app = std::move(app), server_url = std::move(server_url)] { webpanel_goto_send_sheet(app, server_url); });
    if (!started) {
        diag_log(fmt::format("[vr] 送り先: スレッドを作れません（{}）", started.error().full_text()));
        return;
    }
    started->detach();
}

void webpanel_goto_send_sheet(WebPanelApp const& app, std::string const& server_url)
{
    auto server = parse_server_url(server_url);
    if (!server) {
        diag_log("[vr] 送り先: 接続先のサーバーの URL が読めないので、パネルで送り先のシートを開けません");
        return;
    }
    std::string const origin = url_origin(*server);
    bool told_waiting = false;
    bool told_desktop = false;
    bool seen_desktop = false;
    for (int attempt = 0; attempt < send_sheet_tries; ++attempt) {
        if (attempt > 0)
            app.time->sleep_ms(send_sheet_step_ms);
        auto snapshot = app.snapshot(vrpanel_label);
        std::optional<Url> page;
        if (snapshot && snapshot->url) {
            if (auto parsed = parse_url(*snapshot->url); parsed && url_origin(*parsed) == origin)
                page = std::move(*parsed);
        }
        if (!page) {
            if (!told_waiting)
                diag_log("[vr] 送り先: パネルの Web の画面を待っています（作っている・読み込み中）");
            told_waiting = true;
            continue;
        }
        if (query_value(*page, "send")) {
            diag_log(fmt::format("[vr] 送り先: パネルのページが送り先のシートを開きます（{}）", page->path));
            return;
        }
        if (page->path.starts_with("/desktop")) {
            if (!told_desktop)
                diag_log("[vr] 送り先: パネルはツールの画面なので、画面が送り先のシートへ移るのを待ちます");
            told_desktop = true;
            seen_desktop = true;
            continue;
        }
        auto moved = navigate_vrpanel(app, send_raise_url(*page).text());
        if (!moved)
            diag_log(fmt::format("[vr] 送り先: パネルのページを移れません（{}）", moved.error().full_text()));
        else
            diag_log(fmt::format("[vr] 送り先: パネルのページ（{}）で送り先のシートを開きます", page->path));
        return;
    }
    if (seen_desktop && app.snapshot(vrpanel_label)) {
        auto moved = navigate_vrpanel(app, origin + "/?send=latest");
        if (moved)
            diag_log("[vr] 送り先: ツールの画面が移らないので、パネルを送り先のシート（/?send=latest）へ移しました");
        else
            diag_log(fmt::format("[vr] 送り先: パネルのページを移れません（{}）", moved.error().full_text()));
        return;
    }
    diag_log("[vr] 送り先: パネルの Web の画面で送り先のシートを開けませんでした（20 秒待った）");
}

}
