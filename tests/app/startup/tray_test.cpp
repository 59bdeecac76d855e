// SPDX-License-Identifier: MIT
#include "app/startup/tray_menu.h"

#include "app/startup/main_window.h"
#include "fakes/fake_service.h"
#include "startup_fixture.h"
#include "support/telemetry_params.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace velmarin;
using namespace velmarin::testing;
using platform::shell::TrayButtonState;
using platform::shell::TrayIconEvent;
using platform::shell::TrayIconEventKind;
using platform::shell::TrayMenuItem;
using platform::shell::TrayMouseButton;

namespace {

// Keeps the menu's order and any repeats, so comparing with an expected list also checks each
// item's place and the length of the menu.
std::vector<std::string> ids(std::vector<TrayMenuItem> const& items)
{
    std::vector<std::string> out;
    for (auto const& item : items)
        out.push_back(item.id);
    return out;
}

// The visible texts in menu order. They change with the language while the ids do not, so only the
// language table below compares them; the other tests go by id.
std::vector<std::string> labels(std::vector<TrayMenuItem> const& items)
{
    std::vector<std::string> out;
    for (auto const& item : items)
        out.push_back(item.label);
    return out;
}

// A signed-in player whose account has posted no clip yet (or, with `first_clip_at`, did
// long ago), as the service tells it.
void seed_guided_player(StartupFixture& f, FakeService& service, char const* first_clip_at = "null")
{
    // `first_clip_at` is pasted in as raw JSON: the default gives a JSON null, and "1700000000000"
    // gives a number. A text value would have to bring its own quotes.
    service.on("GET", "/api/me",
        FakeAnswer::json(200, std::string(R"({"user":{"id":"u1","display_name":"A"},"analytics_id":"a1","analytics_consent":true,"first_clip_at":)") + first_clip_at + "}"));
    std::filesystem::create_directories(f.data());
    // Has to be on disk before `setup()`, which is why both callers seed first. The address of the
    // fake service is known only at run time, so the file is put together here.
    write_text(f.data() / "settings.json", R"({"token": "device-token", "guide_overlay": true, "server_url": ")" + service.base_url() + "\"}");
}

}

// Both the texts and the ids are compared, so a translation put on the wrong item shows up as well
// as a missing item.
TEST(TrayMenu, ItemsInEveryLanguageWithTheGuideItemOnlyWhileItApplies)
{
    struct Case {
        Lang lang;
        bool guide;
        std::vector<std::string> labels;
    };
    Case const cases[] = {
        { Lang::Ja, false, { "開く", "ログを開く", "終了" } },
        { Lang::En, true, { "Open", "Open today's log", "Hide the guide", "Quit" } },
        { Lang::Ko, true, { "열기", "오늘의 기록 열기", "안내 숨기기", "종료" } },
        { Lang::Ko, false, { "열기", "오늘의 기록 열기", "종료" } },
        { Lang::ZhHant, true, { "開啟", "開啟今天的紀錄", "隱藏引導", "結束" } },
    };
    for (auto const& c : cases) {
        auto items = tray_menu_items(c.lang, c.guide);
        EXPECT_EQ(labels(items), c.labels);
        // The expected ids depend on the guide flag alone, whatever the language. "guide_hide"
        // sits between "logs" and "quit", so "quit" stays last either way.
        auto const expected = c.guide ? std::vector<std::string> { "open", "logs", "guide_hide", "quit" } : std::vector<std::string> { "open", "logs", "quit" };
        EXPECT_EQ(ids(items), expected);
    }
}

// `setup()` is left out on purpose: the app exists, but there is neither a tray icon nor an
// Engine. The refresh must cope with that and must not create the icon itself.
TEST(TrayMenu, RefreshBeforeTheIconExistsDoesNothing)
{
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    refresh_tray_menu(*f.app);
    EXPECT_FALSE(f.web.shell().tray(tray_icon_id));
    EXPECT_EQ(ids(build_tray_menu(*f.app, Lang::En)), (std::vector<std::string> { "open", "logs", "quit" })) << "no Engine, no guide item";
}

TEST(TrayMenu, HideTheGuideTurnsItOffOnceAndRebuildsTheMenu)
{
    FakeService service;
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    seed_guided_player(f, service);
    ASSERT_TRUE(f.setup());
    auto engine = f.engine();
    auto* tray = f.web.shell().tray(tray_icon_id);
    ASSERT_TRUE(tray);
    // The guide applies once the account is read; the guide's world wait (not started
    // here) then refreshes the menu.
    ASSERT_TRUE(pump_until([&] { return lock_state(*engine)->onboarding.guide_done == GuideDone::NotDone; }, std::chrono::seconds(20)));
    // Called by hand in place of the world wait, which would otherwise be what brings the guide
    // item into the menu.
    refresh_tray_menu(*f.app);
    // The menu is looked at again and again while events are pumped, so the test does not depend
    // on the refresh being finished when the call returns.
    ASSERT_TRUE(pump_until([&] { return ids(tray->menu()) == std::vector<std::string> { "open", "logs", "guide_hide", "quit" }; }))
        << ::testing::PrintToString(ids(tray->menu()));

    on_tray_menu_event(*f.app, "guide_hide");
    EXPECT_FALSE(lock_state(*engine)->settings.guide_overlay);
    // The choice has to reach the file as well as the state in memory, or the guide would be back
    // at the next start.
    EXPECT_NE(read_text(f.data() / "settings.json").find("\"guide_overlay\": false"), std::string::npos);
    EXPECT_TRUE(f.logged("[guide] トレイの「案内を隠す」で、鳥のナビを隠しました（設定の「最初の 1 本までの案内を出す」で戻せます）"));
    // Only the guide's events: a VRChat of another test on this machine may be seen too.
    auto guide_events = [&] {
        auto const& outbox = lock_state(*engine)->analytics.analytics_outbox;
        std::vector<TelemetryEvent> events(outbox.begin(), outbox.end());
        std::erase_if(events, [](auto const& event) { return event.name != "guide_hide"; });
        return events;
    };
    auto pending = guide_events();
    // Exactly one event may be waiting, and its "via" tells the tray apart from other ways of
    // hiding the guide.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(params_json(pending[0]).value("via", ""), "tray");
    // Nothing is pumped between the choice and this check, so the menu has to be rebuilt by the
    // time `on_tray_menu_event` returns.
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string> { "open", "logs", "quit" }));

    // Chosen again from a menu built before: nothing changes, the menu is rebuilt.
    on_tray_menu_event(*f.app, "guide_hide");
    // Still one event: hiding a guide that is already hidden must not be counted a second time.
    EXPECT_EQ(guide_events().size(), 1u);
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string> { "open", "logs", "quit" }));
}

// The counterpart of the test above: the settings still have the guide turned on, but a clip
// posted long ago makes it `Done`, and that alone keeps the item out.
TEST(TrayMenu, AReturningPlayerGetsNoGuideItem)
{
    FakeService service;
    StartupFixture f;
    ASSERT_TRUE(f.web.ready()) << f.web.why_not();
    seed_guided_player(f, service, "1700000000000");
    ASSERT_TRUE(f.setup());
    auto* tray = f.web.shell().tray(tray_icon_id);
    ASSERT_TRUE(tray);
    // Without this wait the checks below could pass merely because the account had not been read
    // yet, as the guide item is missing then too.
    ASSERT_TRUE(pump_until([&] { return lock_state(*f.engine())->onboarding.guide_done == GuideDone::Done; }, std::chrono::seconds(20)))
        << "the account is read";
    // Checks a freshly built list first and then the one the icon really shows, since the two
    // could differ if the icon's menu were out of date.
    EXPECT_EQ(ids(build_tray_menu(*f.app, Lang::En)), (std::vector<std::string> { "open", "logs", "quit" }));
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string> { "open", "logs", "quit" }));
}

TEST(TrayMenu, OpenShowsTheWindowAndOtherIdsAndClicksDoNothing)
{
    StartupFixture f;
    auto* main = f.start_hidden();
    ASSERT_TRUE(main) << f.web.why_not();

    // Near misses of "open" in case and spacing, an empty id and an unknown one: the id has to
    // match exactly.
    for (auto const* id : { "Open", "open ", "", "nothing" })
        on_tray_menu_event(*f.app, id);
    // Each of these differs in just one field from the click that opens the window (Click, Left,
    // Up): the first in its state, the next two in the button, the rest in the kind.
    TrayIconEvent const ignored[] = {
        { TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Down },
        { TrayIconEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up },
        { TrayIconEventKind::Click, TrayMouseButton::Middle, TrayButtonState::Up },
        { TrayIconEventKind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Up },
        { TrayIconEventKind::Enter, TrayMouseButton::Left, TrayButtonState::Up },
        { TrayIconEventKind::Move, TrayMouseButton::Left, TrayButtonState::Up },
        { TrayIconEventKind::Leave, TrayMouseButton::Left, TrayButtonState::Up },
    };
    for (auto const& event : ignored)
        on_tray_icon_event(*f.app, event);
    // The condition never comes true, so this pumps for the full 200 ms. A window shown by mistake
    // through a queued event gets time to appear before the check.
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(main->is_visible());

    on_tray_icon_event(*f.app, { TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up });
    EXPECT_TRUE(pump_until([&] { return main->is_visible(); }));
    // Hidden again, so that the window seen below can only come from the menu's "open".
    main->hide();
    on_tray_menu_event(*f.app, "open");
    EXPECT_TRUE(pump_until([&] { return main->is_visible(); }));
}

TEST(TrayMenu, ThePanelsClickMenuAndSecondaryActivationReachTheProgram)
{
    StartupFixture f;
    auto* main = f.start_hidden();
    ASSERT_TRUE(main) << f.web.why_not();
    std::optional<fakes::TrayItemRef> item;
    // The wait for the item is given no time of its own. `pump_until` does the waiting, so the
    // program's events keep running between the looks.
    ASSERT_TRUE(pump_until([&] { return (item = f.watcher->wait_for_item(std::chrono::milliseconds(0))).has_value(); }));

    // A host calls the item's Activate on a left click, its SecondaryActivate on a middle one.
    using Call = bool (fakes::FakeStatusNotifierWatcher::*)(fakes::TrayItemRef const&) const;
    struct Case {
        char const* name;
        Call call;
    } const cases[] = {
        { "Activate", &fakes::FakeStatusNotifierWatcher::activate },
        { "SecondaryActivate", &fakes::FakeStatusNotifierWatcher::secondary_activate },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        main->hide();
        // The window must be seen hidden first, or the check at the end of the round could pass on
        // the window left open by the round before.
        ASSERT_TRUE(pump_until([&] { return !main->is_visible(); }));
        // The call runs on another thread because it waits for the item's answer while this thread
        // has to keep pumping the program's events.
        auto activated = std::async(std::launch::async, [&] { return (f.watcher.get()->*c.call)(*item); });
        ASSERT_TRUE(pump_until([&] { return activated.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(activated.get()) << "the item takes the call";
        EXPECT_TRUE(pump_until([&] { return main->is_visible(); })) << "the main window shows";
    }

    // "Quit" from the panel's menu ends the event loop with exit code 0; should it not,
    // the panel's thread ends the loop with 99 after a deadline.
    std::promise<void> ended;
    // Taken before the thread starts, since the thread waits on it to learn that the loop has
    // ended.
    auto ended_future = ended.get_future();
    std::thread panel([&] {
        auto view = f.watcher->wait_for_menu(*item, { "Open", "Open today's log", "Quit" });
        // The steps run from left to right and stop at the first that fails: the menu arrives, it
        // has items, its last item (Quit) takes the click, and the loop ends within 20 seconds.
        // Any failure leads to exit code 99, so the test fails instead of hanging.
        if (!view || view->menu.empty() || !f.watcher->click(*item, view->menu.back().id)
            || ended_future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            f.web.shell().exit(99);
    });
    // Blocks this thread until the program exits, which is why the panel has to act from a thread
    // of its own.
    auto exit = f.web.shell().run({}, [&] { f.exit_program(); });
    // Comes before the join: the panel waits for this signal, and without it would sit out its 20
    // seconds and then ask for exit code 99.
    ended.set_value();
    panel.join();
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(exit.restart);
    EXPECT_TRUE(f.logged("[boot] 終了します"));
}
