// SPDX-License-Identifier: MIT
#include "app/remote_ui/remote_ui.h"

#include "app/context/app_context.h"
#include "app/engine/engine.h"
#include "app/remote_ui/navigation_policy.h"
#include "app/remote_ui/page_scripts.h"
#include "app/remote_ui/server_probe.h"
#include "app/remote_ui/web_handoff.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

namespace velmarin {

namespace {

// Opens the window "main" and steers what it shows. A start-up task works out the first address,
// blocking while the server is probed, and then has the main thread create the window. From there
// the window's hooks call back in: a navigation is followed, refused or sent outside, a finished
// load delivers the update state, and an ended page process leads to one reload. Hooks hold the
// RemoteUi weakly, while the queued start-up work keeps it alive. The Engine is asked for at the
// time of use, because it may not exist yet; steps that need it are then skipped or fail.
constexpr std::int32_t default_width = 1180;
constexpr std::int32_t default_height = 780;
constexpr std::int32_t min_width = 400;
constexpr std::int32_t min_height = 560;
// The least scale used as a divisor, so a monitor reporting 0 or a negative scale cannot cause a
// division by zero or a negative size.
constexpr double min_scale = 0.1;
constexpr std::string_view offline_page_path = "/offline.html";

// An address for the log: its query and fragment may carry a login's codes.
std::string address_without_query(std::string_view url)
{
    // Without either character find_first_of gives npos, and substr then keeps the whole address.
    return std::string(url.substr(0, url.find_first_of("?#")));
}

// Whether a placement of "main" was saved (also under the file's older name).
bool has_saved_placement(std::optional<std::filesystem::path> const& data_dir)
{
    if (!data_dir)
        return false;
    // With an error_code, exists reports a failure as false instead of throwing, so a folder that
    // cannot be examined counts as holding no placement.
    std::error_code error;
    return std::filesystem::exists(*data_dir / "window-state.json", error) || std::filesystem::exists(*data_dir / ".window-state.json", error);
}

}

platform::shell::WindowGeometry main_window_size(std::optional<MonitorSize> monitor)
{
    platform::shell::WindowGeometry size { 0, 0, default_width, default_height };
    if (!monitor)
        return size;
    double const scale = std::max(monitor->scale, min_scale);
    double const logical_width = monitor->width / scale;
    double const logical_height = monitor->height / scale;
    // Written as a negated test so that NaN, which fails both comparisons, also ends in the
    // default size.
    if (!(logical_width > 0 && logical_height > 0))
        return size;
    // For example, 1920 × 1080 at scale 1.5 is 1280 × 720 logical and gives 1152 × 648. At scale 1
    // the wanted 1728 × 972 is cut to 1180 × 780.
    auto fit = [](double logical, std::int32_t largest, std::int32_t smallest) {
        double wanted = std::floor(0.9 * logical);
        // The minimum is applied last and so wins on a tiny monitor: a logical width of 320 wants
        // 288 but gets 400, wider than the screen.
        return static_cast<std::int32_t>(std::max<double>(std::min<double>(wanted, largest), smallest));
    };
    size.width = fit(logical_width, default_width, min_width);
    size.height = fit(logical_height, default_height, min_height);
    return size;
}

std::shared_ptr<RemoteUi> RemoteUi::make(RemoteUiParts parts)
{
    // std::make_shared cannot reach the private constructor, hence the plain new. The object has
    // to be owned by a shared_ptr, as shared_from_this and weak_from_this depend on it.
    return std::shared_ptr<RemoteUi>(new RemoteUi(std::move(parts)));
}

RemoteUi::RemoteUi(RemoteUiParts parts)
    : m_parts(std::move(parts))
{
}

std::optional<std::string> RemoteUi::current_server_url() const
{
    auto engine = m_parts.engine ? m_parts.engine() : nullptr;
    if (!engine)
        return std::nullopt;
    return server_url(*engine);
}

// Grants, probes and only then takes the pending page path, so a failure of either step leaves
// that path in place.
Result<std::string> RemoteUi::desktop_address()
{
    auto engine = m_parts.engine ? m_parts.engine() : nullptr;
    if (!engine)
        return fail(std::string("Engine がまだありません"));
    auto server = server_url(*engine);
    // Neither result is examined until both calls are done, so the probe is made even after a
    // failed grant.
    auto granted = grant_remote_ui(*m_parts.shell, *m_parts.granted, server);
    auto probed = probe_server(server);
    // The grant's failure is told before the probe's.
    TRY(std::move(granted));
    TRY(std::move(probed));
    std::optional<std::string> next;
    {
        auto state = lock_state(*engine);
        next = state->onboarding.take_open_target();
    }
    auto address = TRY(desktop_page_url(server, true, next));
    return address.text();
}

std::string RemoteUi::first_address()
{
    auto address = desktop_address();
    if (address)
        return std::move(*address);
    diag_log(fmt::format("[ui] サーバーの画面を開けないので、同梱の画面（offline.html）にします: {}", address.error().text()));
    return m_parts.shell->local_url(offline_page_path);
}

void RemoteUi::open_remote_ui(bool minimized)
{
    auto address = first_address();
    // The captured shared_ptr keeps this object alive until the main thread gets to the call;
    // mutable lets the address be moved out of the lambda.
    m_parts.shell->run_on_main([self = shared_from_this(), address = std::move(address), minimized]() mutable {
        self->create_main_window(std::move(address), minimized);
    });
}

void RemoteUi::spawn_open_remote_ui(bool minimized)
{
    m_parts.tasks->spawn("open-remote-ui", [self = shared_from_this(), minimized] { self->open_remote_ui(minimized); });
}

void RemoteUi::create_main_window(std::string address, bool minimized)
{
    // A tray click or a notification that came while the server was probed opens it now.
    if (std::exchange(m_show_once_made, false))
        minimized = false;
    bool const saved = has_saved_placement(m_parts.data_dir);
    std::optional<MonitorSize> monitor;
    if (m_parts.primary_monitor)
        monitor = m_parts.primary_monitor();
    platform::shell::WindowSpec description;
    description.label = "main";
    description.title = std::string(product_name(current_lang()));
    description.url = std::move(address);
    description.geometry = main_window_size(monitor);
    description.min_width = min_width;
    description.min_height = min_height;
    description.centered = !saved;
    // With a saved placement the window starts hidden and is shown further down, after the restore
    // step, so it does not appear in one place and jump to another.
    description.visible = !saved && !minimized;
    description.init_script = tool_init_script(app_version_text());
    description.hooks = main_window_hooks();
    // Has to come after the fields are filled and before the description is moved away: the
    // start-up adds to the hooks set above.
    if (m_parts.prepare_main_window)
        m_parts.prepare_main_window(description);
    auto window = m_parts.shell->create_window(std::move(description));
    if (!window) {
        diag_log(fmt::format("[ui] ウィンドウを作れませんでした: {}", window.error().full_text()));
        return;
    }
    if (m_parts.restore_main_placement)
        m_parts.restore_main_placement(**window);
    if (!minimized && saved) {
        (*window)->show();
        (*window)->focus();
    }
    // A minimized start is not noted as a first launch, because the player has not been shown
    // anything.
    if (!minimized && m_parts.note_first_launch) {
        if (auto engine = m_parts.engine ? m_parts.engine() : nullptr)
            m_parts.note_first_launch(*engine);
    }
}

platform::shell::WindowHooks RemoteUi::main_window_hooks()
{
    platform::shell::WindowHooks hooks;
    // A weak pointer, so that a stored hook neither prolongs this object's life nor touches it
    // after its end.
    std::weak_ptr<RemoteUi> weak = weak_from_this();
    hooks.navigation_policy = [weak](platform::shell::NavigationRequest const& request) {
        auto self = weak.lock();
        // Once the RemoteUi is gone there is no policy left to ask, and navigations are followed.
        return !self || self->navigation_handler(request);
    };
    hooks.new_window_requested = [weak](std::string const& url) {
        if (auto self = weak.lock())
            self->new_window_handler(url);
    };
    hooks.load_finished = [weak](std::string const& url) {
        if (auto self = weak.lock())
            self->page_load_handler(url);
    };
    hooks.load_failed = [](std::string const& url, std::string const& reason) {
        diag_log(fmt::format("[ui] 画面を読み込めませんでした（{}）: {}", address_without_query(url), reason));
    };
    hooks.page_process_ended = [weak](std::string const& url, std::string const& reason) {
        if (auto self = weak.lock())
            self->page_process_handler(url, reason);
    };
    return hooks;
}

void RemoteUi::page_process_handler(std::string const& url, std::string const& reason)
{
    auto* window = m_parts.shell->window("main");
    // The flag is set below and cleared by page_load_handler. A page whose process ends again
    // before any load finishes is therefore only logged, which prevents an endless reload loop.
    if (m_reloaded_after_end || url.empty() || !window) {
        diag_log(fmt::format("[ui] 画面の処理が終わりました（{}）: {}", reason, address_without_query(url)));
        return;
    }
    diag_log(fmt::format("[ui] 画面の処理が終わったので、読み込み直します（{}）: {}", reason, address_without_query(url)));
    m_reloaded_after_end = true;
    (void)window->navigate(url); // a refused address leaves the window as it is
}

bool RemoteUi::navigation_handler(platform::shell::NavigationRequest const& request)
{
    auto server = current_server_url().value_or(std::string());
    auto action = main_navigation_action(server, request.url, m_parts.shell->local_origin());
    if (action == NavigationAction::Allow)
        return true;
    // The shell also asks for navigations a page starts by itself (and, before they start,
    // cannot tell frames' loads from the page's); only what the player clicked leaves the
    // program, so that a page's script cannot open the browser or start a hand-off. Without
    // a click this only answers: the shell may ask again.
    if (!request.user_gesture)
        return false;
    if (action == NavigationAction::OpenOutside) {
        open_external_url(request.url);
        return false;
    }
    // What remains is the hand-off. It blocks on a request, so it runs as a task while this
    // returns at once. The task shares ownership of the Engine, does not hold this object, and
    // passes show_main_window back to the main thread.
    if (auto engine = m_parts.engine ? m_parts.engine() : nullptr) {
        m_parts.tasks->spawn("web-handoff", [engine, show = m_parts.show_main_window, shell = m_parts.shell] {
            web_handoff(*engine, [&] {
                if (show)
                    shell->run_on_main(show);
            });
        });
    }
    return false;
}

void RemoteUi::new_window_handler(std::string const& url)
{
    open_external_url(url);
}

void RemoteUi::page_load_handler(std::string const& url)
{
    // Cleared before the checks below, so a finished load counts even without an Engine or on a
    // page outside the server's origin.
    m_reloaded_after_end = false;
    auto engine = m_parts.engine ? m_parts.engine() : nullptr;
    auto* window = m_parts.shell->window("main");
    if (engine && window)
        push_update_on_load(*engine, *window, url);
}

void push_update_on_load(Engine& engine, platform::shell::WebWindow& window, std::string const& url)
{
    // Checked before the state is read: a page of another origin must not receive the update
    // state.
    auto parsed = parse_url(url);
    if (!parsed || !is_server_origin(server_url(engine), *parsed))
        return;
    UpdateStatus status;
    {
        auto state = lock_state(engine);
        // Both conditions must hold to stay silent; a state of "none" with an install requested is
        // still delivered.
        if (state->update.state == "none" && !state->update.requested)
            return;
        // Copied within this scope, so the script is built and evaluated after the state has been
        // released.
        status = state->update;
    }
    if (auto script = update_push_script(status))
        window.evaluate_script(*script);
}

}
