// SPDX-License-Identifier: MIT
#include "app/startup/tray_menu.h"

#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/guide.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "app/startup/application.h"
#include "app/startup/main_window.h"
#include "core/diag.h"

#include <array>

namespace velmarin {

namespace {

using platform::shell::TrayMenuItem;

// The item labels in the catalog's language order: Japanese, English, Korean, Traditional
// Chinese.
using Labels = std::array<std::string_view, 4>;
constexpr Labels open_labels { "開く", "Open", "열기", "開啟" };
constexpr Labels logs_labels { "ログを開く", "Open today's log", "오늘의 기록 열기", "開啟今天的紀錄" };
constexpr Labels guide_hide_labels { "案内を隠す", "Hide the guide", "안내 숨기기", "隱藏引導" };
constexpr Labels quit_labels { "終了", "Quit", "종료", "結束" };

// The language's numeric value is the index into the label array, so `Lang` must keep the arrays'
// order and stay below 4; value 1 picks "Open" from `open_labels`.
TrayMenuItem item(std::string_view id, Labels const& labels, Lang lang)
{
    return TrayMenuItem { std::string(id), std::string(labels[static_cast<std::size_t>(lang)]) };
}

void hide_guide_from_tray(Application& app)
{
    auto engine = app.engine();
    if (!engine)
        return;
    // Carries the result out of the locked block, so the save, the log line and the status push
    // run without the state lock. When the overlay is already off it stays false, and nothing is
    // saved or counted a second time.
    bool turned_off = false;
    {
        auto state = lock_state(*engine);
        if (state->settings.guide_overlay) {
            hide_guide_overlay(state->settings);
            turned_off = true;
        }
    }
    if (!turned_off)
        return;
    persist_settings(*engine);
    diag_log("[guide] トレイの「案内を隠す」で、鳥のナビを隠しました（設定の「最初の 1 本までの案内を出す」で戻せます）");
    track_analytics_event(*engine, "guide_hide", { { "via", "tray" } });
    emit_status(*engine);
}

}

std::vector<TrayMenuItem> tray_menu_items(Lang lang, bool guide_active)
{
    std::vector<TrayMenuItem> items { item("open", open_labels, lang), item("logs", logs_labels, lang) };
    // The optional item goes in before "quit", which keeps "quit" last in both forms of the menu:
    // three items without the guide, four with it.
    if (guide_active)
        items.push_back(item("guide_hide", guide_hide_labels, lang));
    items.push_back(item("quit", quit_labels, lang));
    return items;
}

std::vector<TrayMenuItem> build_tray_menu(Application& app, Lang lang)
{
    bool guide_active = false;
    // Without an engine the flag stays false and the menu has no "guide_hide". The clock is read
    // before the lock is taken, and the lock is a temporary that ends with its statement, so the
    // items are built unlocked.
    if (auto engine = app.engine()) {
        auto const now = monotonic_now_ms(*engine);
        guide_active = guide_conditions(*lock_state(*engine), now).active;
    }
    return tray_menu_items(lang, guide_active);
}

void refresh_tray_menu(Application& app)
{
    auto* tray = app.shell().tray(tray_icon_id);
    if (!tray)
        return;
    // A menu that cannot be made leaves the old one in place; nothing is logged.
    (void)tray->set_menu(build_tray_menu(app, current_lang()));
}

void on_tray_menu_event(Application& app, std::string const& id)
{
    if (id == "open") {
        show_main_window(app);
    } else if (id == "logs") {
        reload_main_server_page(app);
    } else if (id == "quit") {
        app.shell().exit(0);
    } else if (id == "guide_hide") {
        // The setting has to change before the refresh, because the rebuilt menu asks the engine's
        // state again whether the guide is active.
        hide_guide_from_tray(app);
        refresh_tray_menu(app);
    }
}

void on_tray_icon_event(Application& app, platform::shell::TrayIconEvent const& event)
{
    using namespace platform::shell;
    // A press and its release differ only in `state`; acting on the release alone keeps one click
    // from showing the window twice.
    if (event.kind == TrayIconEventKind::Click && event.button == TrayMouseButton::Left && event.state == TrayButtonState::Up)
        show_main_window(app);
}

}
