// SPDX-License-Identifier: MIT
#include "app/engine/open_links.h"

#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/status.h"
#include "core/api/web_url.h"

namespace velmarin {

// Steers the main window to the desktop page and routes an opened link by sign-in state. The
// address is worked out before the shell is involved; without one the callback gets false here,
// otherwise it is handed on to the shell. open_deep_link_target uses that answer to keep a page
// that could not be opened.
void navigate_main_to_desktop(Engine& engine, bool start, std::optional<std::string_view> next, Navigated navigated)
{
    auto const address = [&]() -> std::optional<Url> {
        auto shown = engine.app->main_window_url();
        if (!shown)
            return std::nullopt;
        auto page = parse_url(*shown);
        auto server = server_url(engine);
        if (!page || !is_server_origin(server, *page))
            return std::nullopt;
        auto address = desktop_page_url(server, start, next);
        return address ? std::optional<Url>(std::move(*address)) : std::nullopt;
    }();
    if (!address) {
        if (navigated)
            navigated(false);
        return;
    }
    engine.app->navigate_main(address->text(), std::move(navigated));
}

void open_deep_link_target(Engine& engine, Landing const& link)
{
    bool const join = std::holds_alternative<JoinLanding>(link);
    // The lock lasts for this statement only; the navigation callback below may run at once on
    // this thread and takes the lock itself.
    bool const paired = signed_in(*lock_state(engine));
    track_analytics_event(engine, "deeplink_open", { { "kind", join ? "join" : "log" }, { "paired", paired } });
    if (paired) {
        auto path = landing_path(link);
        // The callback can outlive this call, so it owns a copy of the path and holds the engine
        // weakly.
        navigate_main_to_desktop(engine, true, path, [weak = std::weak_ptr<Engine>(engine_handle(engine)), path](bool navigated) {
            auto engine = weak.lock();
            if (!navigated && engine)
                lock_state(*engine)->onboarding.keep_open_target(path);
        });
    } else if (join) {
        lock_state(engine)->onboarding.keep_invite_code(std::get<JoinLanding>(link).code);
        emit_status(engine);
        if (engine.capture_hooks)
            engine.capture_hooks->arm_first_capture(engine);
        // No callback here: the invite code is already kept, whether or not the window moves.
        navigate_main_to_desktop(engine, true, std::nullopt);
    }
    if (engine.show_main_then_onboard)
        engine.show_main_then_onboard(engine);
}

}
