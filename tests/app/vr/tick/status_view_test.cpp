// SPDX-License-Identifier: MIT
// The tick's status view as the program's own builders make it, from an engine brought to
// each state by its real flows against the fake service and the fake runtime: a moment the
// service opened, the camera asked for from the headset, a clip the shutter line recorded
// and staged with its poster, its post in flight and done, settings changed through their
// setters. Each case reads what the player sees: the spatial panel's view and screen, the
// dashboard card, the wrist card, the pace of the next tick and the share choice.
#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/capture_guidance.h"
#include "app/capture_flow/shutter_line.h"
#include "app/commands/settings_command.h"
#include "app/engine/account_prefs.h"
#include "app/engine/clip_uploader.h"
#include "app/engine/engine_state.h"
#include "app/engine/hints.h"
#include "app/engine/moment_loop.h"
#include "app/engine/share_target.h"
#include "app/engine/small_queue.h"
#include "app/engine/upload_results.h"
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/home_actions.h"
#include "app/vr/spatial/spatial_screen.h"
#include "app/vr/tick/small_window.h"
#include "app/vr/vr_loop_fixture.h"
#include "app/vr/wrist/placement.h"
#include "core/tasks.h"
#include "fakes/fake_service.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace velmarin;
using namespace velmarin::testing;
using namespace velmarin::vr;
using Json = nlohmann::json;

namespace {

// The fixture clock's wall time, and the service day it falls in (+09:00).
constexpr std::uint64_t moment_t0 = 1'700'000'000'000;
constexpr char const* moment_day = "2023-11-15";
// The NOW slot's window ends 5 minutes after moment_t0, its post's deadline 15 minutes after.
constexpr std::uint64_t slot_window_end = moment_t0 + 300'000;
constexpr std::uint64_t slot_post_deadline = moment_t0 + 900'000;
constexpr std::uint64_t slot_next_start = moment_t0 + 3'600'000;

std::string region_clock(std::uint64_t ms) { return format_clock_hhmm(ms, 540); }

// The service as the flows meet it: its moment (the NOW slot open, the capture interval it
// holds), the interval's PUT, and the clip post, which a test can hold in flight.
struct MomentService {
    FakeService service;
    std::mutex lock;
    std::condition_variable released;
    Json interval { { "minutes", 30 }, { "notify", true } };
    bool hold_posts { false };
    bool posted { false };

    MomentService()
    {
        service.on("GET", "/api/moment", [this](FakeRequest const&) {
            std::lock_guard guard(lock);
            Json now {
                { "slot", "now" },
                { "kind", "now" },
                { "state", posted ? "posted" : "active" },
                { "started_at", moment_t0 - 60'000 },
                { "window_ends_at", slot_window_end },
                { "deadline", slot_post_deadline },
                { "posted", posted },
            };
            Json moment {
                { "day", moment_day },
                { "active", posted ? Json(nullptr) : now },
                { "now", now },
                { "posted_slots", posted ? Json::array({ "now" }) : Json::array() },
                { "server_now", moment_t0 },
                { "interval", interval },
                { "next_start", slot_next_start },
            };
            return FakeAnswer::json(200, moment.dump());
        });
        service.on("PUT", "/api/me/capture", [this](FakeRequest const& request) {
            auto const minutes = Json::parse(request.body).at("notify_interval").get<std::uint32_t>();
            std::lock_guard guard(lock);
            interval = Json { { "minutes", minutes == 0 ? 60 : minutes }, { "notify", minutes != 0 } };
            return FakeAnswer::json(200, "{}");
        });
        service.on("POST", "/api/clips", [this](FakeRequest const&) {
            std::unique_lock guard(lock);
            released.wait(guard, [this] { return !hold_posts; });
            posted = true;
            return FakeAnswer::json(200, R"({"clip":{"id":"clip-1"}})");
        });
    }
    void hold(bool on)
    {
        {
            std::lock_guard guard(lock);
            hold_posts = on;
        }
        released.notify_all();
    }
};

Settings signed_in_with_auto_send_off(std::string url)
{
    Settings settings = default_settings();
    settings.server_url = std::move(url);
    settings.token = "device-token";
    settings.auto_post = false;
    settings.record_on_open = true;
    settings.allow_window_capture = true;
    settings.sound = false;
    settings.xsoverlay = false;
    settings.chatbox_recording = false;
    settings.vr_front_cue = false;
    return settings;
}

// The texts of a screen, in painting order.
std::vector<std::string> screen_texts(SpatialScreen const& screen)
{
    std::vector<std::string> texts;
    for (auto const& region : screen.regions) {
        for (auto const& item : region.items) {
            if (auto const* text = std::get_if<DrawText>(&item))
                texts.push_back(text->text);
        }
    }
    return texts;
}

bool has_text(std::vector<std::string> const& texts, std::string_view text) { return std::ranges::find(texts, text) != texts.end(); }

// The pointer targets of `code` on the screen.
std::vector<HitZone> screen_zones(SpatialScreen const& screen, PanelActionCode code)
{
    std::vector<HitZone> found;
    for (auto const& zone : hit_items_to_zones(*screen.hits)) {
        if (zone.action.code() == static_cast<std::uint8_t>(code))
            found.push_back(zone);
    }
    return found;
}

std::optional<PanelButton> card_button(PopupCard const& card, PanelActionCode code)
{
    for (auto const& button : card.buttons) {
        if (button.action.code() == static_cast<std::uint8_t>(code))
            return button;
    }
    return std::nullopt;
}

class StatusFromEngineTest : public ::testing::Test, public MomentService, public VrLoopFixture {
protected:
    TempDir small;
    DeviceDouble device;
    LogCapture log;

    StatusFromEngineTest()
        : VrLoopFixture(signed_in_with_auto_send_off(service.base_url()), [this](Engine::Parts& parts) {
            parts.tasks = std::make_shared<TaskPool>();
            auto queue = std::make_shared<SmallQueue>(small / "small_pending.json", small / "small", std::vector<PendingItem> {});
            parts.uploader = std::make_shared<ClipUploader>(std::move(queue), parts.time);
        })
    {
        set_current_lang(Lang::En);
        // The drawn panel, whose drawing thread makes no drawer: the view handed to it is
        // what the tests read.
        c().panel_drawing.make = [] { return std::optional<SpatialDrawer> {}; };
        panel().web_panel_enabled = false;
    }
    ~StatusFromEngineTest() override { hold(false); }

    SpatialPanel& panel() { return *c().panel; }

    void ticks(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    }

    /// VRChat runs, as the process check finds it; the moment poll asks the service, which
    /// has the NOW slot open.
    void open_moment()
    {
        lock_state(engine())->session.set_running(true);
        shared().vrchat_running.store(true);
        auto const report = run_moment_poll(engine());
        ASSERT_TRUE(report.succeeded);
        ASSERT_TRUE(lock_state(engine())->capture.holds<CaptureArmed>());
    }
    void show_panel()
    {
        panel().dashboard_toggle_request = true;
        ticks(2);
        ASSERT_TRUE(panel().shown);
    }
    /// The capture asked for from the headset: the player is asked to open the camera.
    void ask_for_camera() { ASSERT_TRUE(capture_now_guidance(engine(), CaptureTrigger::Vr, device.devices())); }
    /// The shutter line of VRChat's log: the asked-for capture records VRChat's window and
    /// stages its clip (auto-send is off).
    void press_shutter()
    {
        on_shutter_line(engine(), vrc_log::Screenshot {}, device.devices());
        ASSERT_TRUE(lock_state(engine())->capture.holds<CaptureReady>());
    }
    /// The staged clip posted, its answer held until `hold(false)`; returns once it is done.
    std::future<void> post()
    {
        return std::async(std::launch::async, [this] { post_staged_clip(engine()); });
    }

    SpatialScreen screen()
    {
        EXPECT_TRUE(panel().last_view);
        return build_spatial_screen(panel().last_view.value_or(SpatialView {}));
    }
    template<typename Page>
    Page const* page()
    {
        return panel().last_view ? std::get_if<Page>(&panel().last_view->screen) : nullptr;
    }

    /// The card SteamVR's dashboard shows, once open.
    PopupCard dashboard_card()
    {
        fake.set_dashboard_visible(true);
        ticks();
        EXPECT_TRUE(c().dashboard_page.drawn_lines);
        return c().dashboard_page.drawn_lines.value_or(PopupCard {});
    }

    /// The left palm turned to the face and held there until the wrist shows its card.
    WristCard const* wrist_card()
    {
        float const a = std::sqrt(0.5F);
        Pose34 const facing { { { 1, 0, 0, 0 }, { 0, a, a, 1.3F }, { 0, -a, a, -0.3F } } };
        auto const badge = wrist_item_transform(0, WristItemKind::Badge, false, std::nullopt, WristPlace::Palm);
        auto const hand = mat34_mul(facing, mat34_invert_rigid(badge));
        std::array<float, 12> m {};
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] = hand[i / 4][i % 4];
        fake.set_device(1, true, m.data(), 1, 1);
        for (int i = 0; i < 60 && !(c().wrist->current_picture && std::holds_alternative<WristPicture::Card>(c().wrist->current_picture->value)); ++i)
            ticks();
        if (!c().wrist->current_picture)
            return nullptr;
        auto const* card = std::get_if<WristPicture::Card>(&c().wrist->current_picture->value);
        return card ? &card->content : nullptr;
    }
};

}

TEST_F(StatusFromEngineTest, AMomentTheServiceOpenedLightsTheCaptureButtonsAndTheirMinutesLeft)
{
    open_moment();
    show_panel();
    std::string const minutes_left = "You can capture now (5 min left)";

    // The spatial panel: its status line and its Capture button, live.
    EXPECT_EQ(panel().last_view->status_text, minutes_left);
    auto const capture = screen_zones(screen(), PanelActionCode::CaptureNow);
    ASSERT_EQ(capture.size(), 1U);
    EXPECT_EQ(capture[0].enabled, 1) << "Capture is live while the slot is open";

    // The dashboard's card says the same, its Capture button is live, and the shown panel's
    // button reads as what it does.
    auto const card = dashboard_card();
    EXPECT_EQ(card.title, minutes_left);
    ASSERT_TRUE(card_button(card, PanelActionCode::CaptureNow));
    EXPECT_TRUE(card_button(card, PanelActionCode::CaptureNow)->enabled);
    auto const toggle = card_button(card, PanelActionCode::TogglePanel);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->label, "Hide panel");

    // The dashboard's tab opened again asks nothing of the panel that is shown.
    fake.push_overlay_event(std::string(dashboard_key), event_overlay_shown);
    ticks();
    EXPECT_EQ(log.count("[vr] パネル: ダッシュボードのヴェルマのタブが開きました（出す頼み）"), 0U);

    // Pressing it hides the panel, and its line says the panel was shown.
    auto const zone = std::ranges::find_if(c().dashboard_page.zones, [](HitZone const& z) { return z.action.code() == static_cast<std::uint8_t>(PanelActionCode::TogglePanel); });
    ASSERT_NE(zone, c().dashboard_page.zones.end());
    auto const x = static_cast<float>(zone->x) + static_cast<float>(zone->w) / 2;
    auto const y = dashboard_page_height - static_cast<float>(zone->y) - static_cast<float>(zone->h) / 2;
    fake.push_overlay_mouse_event(std::string(dashboard_key), event_mouse_down, 3, x, y, mouse_button_left);
    fake.push_overlay_mouse_event(std::string(dashboard_key), event_mouse_up, 3, x, y, mouse_button_left);
    ticks(2);
    EXPECT_EQ(log.count("[vr] パネル: ダッシュボードの［パネルを出す／閉じる］を押しました（出している true・出す予定 false）"), 1U);
    EXPECT_FALSE(panel().shown);
    EXPECT_EQ(card_button(dashboard_card(), PanelActionCode::TogglePanel)->label, "Shows on close");
}

TEST_F(StatusFromEngineTest, TheCameraAskedForFromTheHeadsetAsksToOpenItOnThePanelAndTheWrist)
{
    // Worn when the slot opens: the moment's notice reaches the headset.
    ticks();
    open_moment();
    show_panel();
    ask_for_camera();
    ticks(2);
    EXPECT_EQ(panel().last_view->status_text, "Open the camera to record");
    EXPECT_TRUE(panel().last_view->status_shown);

    // The wrist's card of the wait: recording starts as the camera opens.
    auto const* card = wrist_card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title, "Open the camera to record");
    EXPECT_EQ(card->body, "Open the camera and it records 3 s right away");
}

// The first tick of a connection counts the slot of a capture that is armed as announced,
// unless the player already asked for the camera (the capture-state code 1).
TEST_F(StatusFromEngineTest, TheFirstTickCountsAnArmedSlotAsAnnouncedUnlessTheCameraWasAskedFor)
{
    open_moment();
    ticks();
    EXPECT_EQ(c().popup_model.prompted_slot, std::optional<std::string>(std::string(moment_day) + "/now"));

    ask_for_camera();
    open();
    ticks();
    EXPECT_FALSE(c().popup_model.prompted_slot) << "code 1: the camera was asked for";
}

TEST_F(StatusFromEngineTest, AStagedClipShowsItsPosterAndDeadlineOnTheReviewPageAndItsPostSending)
{
    open_moment();
    show_panel();
    ask_for_camera();
    press_shutter();

    // The poster is read on a thread of its own; the review page shows it once it came.
    ASSERT_TRUE(eventually(
        [&] {
            ticks();
            return panel().model.review && panel().model.review->poster_key;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5)));
    auto const* review = page<HomeScreenReview>();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(review->poster);
    EXPECT_TRUE(panel().last_view->picture_ids.contains(*review->poster));
    std::string const deadline = "Deadline " + region_clock(slot_post_deadline);
    EXPECT_EQ(review->deadline, deadline);
    EXPECT_TRUE(has_text(screen_texts(screen()), deadline));
    EXPECT_FALSE(review->posting);

    // While the post is in flight its buttons are off and the page says it is sending.
    hold(true);
    auto done = post();
    ASSERT_TRUE(eventually([&] { return lock_state(engine())->capture_flow.busy(); }));
    ticks(2);
    review = page<HomeScreenReview>();
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->posting);
    auto const sending = screen();
    EXPECT_TRUE(has_text(screen_texts(sending), "Sending…"));
    for (auto code : { PanelActionCode::PostStaged, PanelActionCode::Retake, PanelActionCode::DiscardStaged }) {
        auto const zones = screen_zones(sending, code);
        ASSERT_EQ(zones.size(), 1U) << static_cast<int>(code);
        EXPECT_EQ(zones[0].enabled, 0) << static_cast<int>(code);
    }
    hold(false);
    done.get();
}

TEST_F(StatusFromEngineTest, APostedClipTellsWhenItWasCapturedAndTheNextSlotAndOffersItsRetake)
{
    open_moment();
    ask_for_camera();
    press_shutter();
    auto const captured = static_cast<std::uint64_t>(clock().wall_ms());
    ticks();
    post().get();
    ASSERT_TRUE(lock_state(engine())->capture_flow.last_clip());
    ticks(2);

    // The dashboard's card of the posted slot.
    auto const card = dashboard_card();
    EXPECT_EQ(card.title, "Next slot from " + region_clock(slot_next_start));
    EXPECT_EQ(card.body, "Captured " + region_clock(captured));
    fake.set_dashboard_visible(false);

    // The wrist's card of the clip just captured, with its Retake.
    auto const* wrist = wrist_card();
    ASSERT_NE(wrist, nullptr);
    EXPECT_EQ(wrist->title, "Captured " + region_clock(captured));
    EXPECT_TRUE(std::ranges::any_of(wrist->buttons, [](CardButton const& b) { return b.action.code() == static_cast<std::uint8_t>(PanelActionCode::Retake) && b.enabled; }));
}

TEST_F(StatusFromEngineTest, SettingsChangedThroughTheirSettersShowOnTheMenuPage)
{
    open_moment();
    show_panel();
    (void)home_apply_action(panel().home, static_cast<std::uint8_t>(PageAction::Menu), 0, panel().feed_copy, 0);
    ticks();
    auto const* menu = page<HomeScreenMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->interval_min, std::optional<std::uint32_t>(30)) << "the service's interval";
    EXPECT_TRUE(menu->capture_reminders);
    EXPECT_TRUE(menu->now_pings);
    EXPECT_TRUE(menu->palm_menu_offered) << "the capture prompts go to the wrist card";

    // The web UI's settings page turns the hourly reminders off.
    Settings request = lock_state(engine())->settings;
    request.hourly = false;
    save_settings(engine(), request, [](bool, bool) {});
    // The headset's interval buttons set "Off": the service stores 60 minutes without alerts.
    send_capture_interval(engine(), 0);
    ticks(2);
    menu = page<HomeScreenMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->capture_reminders);
    EXPECT_TRUE(menu->now_pings);
    EXPECT_EQ(menu->interval_min, std::optional<std::uint32_t>(0)) << "Off is chosen";
}

// The pace of the next tick: 30 a second while nothing happens, 45 while the panel or the
// wrist card is up, 90 while a laser aims at the panel or the wrist hand moves at the card.
TEST_F(StatusFromEngineTest, TheNextTicksPaceFollowsTheLaserThePanelAndTheWrist)
{
    auto const rate = [&] { return vr_tick_rate(vr_loop_pace_inputs(c())); };
    ticks();
    EXPECT_EQ(rate(), 30);

    show_panel();
    panel().frame_handed_over = true;
    ticks(2);
    ASSERT_TRUE(panel().placed);
    EXPECT_EQ(rate(), 45) << "the panel is shown";
    fake.set_overlay_hit(std::string(panel_key), true, 0.5F, 0.5F, 1.0F);
    ticks(2);
    EXPECT_EQ(panel().hover[1], PanelHover::Panel);
    EXPECT_EQ(rate(), 90) << "a laser aims at the panel";
    fake.set_overlay_hit(std::string(panel_key), false, 0, 0, 0);
    panel().dashboard_toggle_request = true;
    ticks(2);
    ASSERT_FALSE(panel().shown);
    EXPECT_EQ(rate(), 30);

    // A moment on the wrist card, the palm turned up: the card is open.
    open_moment();
    ticks(2);
    ASSERT_NE(wrist_card(), nullptr);
    EXPECT_EQ(rate(), 45) << "the wrist card is open";
    auto pose = c().loop.poses[1].device_to_absolute;
    pose.m[0][3] += 0.05F;
    std::array<float, 12> m {};
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = pose.m[i / 4][i % 4];
    fake.set_device(1, true, m.data(), 1, 1);
    ticks();
    EXPECT_TRUE(c().wrist->moving);
    EXPECT_EQ(rate(), 90) << "the wrist hand moves";
}

// Seen from the engine: the share choice after a post goes to the wrist card while the
// spatial panel is away, as the VR loop publishes that the card can take it.
TEST(StatusFromEngine, WithoutASpatialPanelTheShareChoiceGoesToTheWristCard)
{
    VrLoopFixture f;
    LogCapture log;
    f.c().panel.reset();
    lock_state(f.engine())->session.set_running(true);
    f.shared().vrchat_running.store(true);
    ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    EXPECT_TRUE(f.shared().wrist_ready.load());
    EXPECT_FALSE(f.shared().wrist_busy.load());

    EXPECT_FALSE(choose_send_surface(f.engine()));
    EXPECT_EQ(log.count("[vr] 送り先: パネルを出せないので、手首の札で選びます"), 1U);
    ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] 手首の札: 送り先を選びます（撮り終えた）"), 1U);

    // Without the wrist hand's controller the card cannot take one now: the small window does.
    f.fake.set_device(1, false, nullptr, 0, 0);
    ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    EXPECT_TRUE(f.shared().wrist_busy.load());
    EXPECT_TRUE(choose_send_surface(f.engine()));
    EXPECT_TRUE(f.shared().main.lock()->panel_send_requested);
}

// After a post while worn the send sheet is the first to start the panel's services: its
// clips' videos are decoded for the panel from then on.
TEST_F(StatusFromEngineTest, ASendSheetThatStartsThePanelsServicesGivesThePanelItsDecodedClips)
{
    open_moment();
    ticks();
    ASSERT_FALSE(panel().drawer_started);
    EXPECT_TRUE(choose_send_surface(engine()));
    ticks(2);
    EXPECT_TRUE(panel().shown) << "shown for the sheet";
    EXPECT_TRUE(panel().home.sheet);
    EXPECT_TRUE(panel().decoded_clips) << "the decoded clips of the services the sheet started";
}
