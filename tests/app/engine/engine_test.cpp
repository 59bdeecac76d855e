// SPDX-License-Identifier: MIT
#include "app/engine/engine.h"

#include "app/engine/engine_settings.h"
#include "app/engine/kept_clips.h"
#include "app/engine/log_watch.h"
#include "app/engine/moment_loop.h"
#include "app/engine/notice_fixture.h"
#include "app/engine/notifications.h"
#include "app/engine/staged_clip.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "core/diag.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "fakes/fake_vrchat_log.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <latch>
#include <thread>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::eventually;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::finishes_within;
using velmarin::testing::LogCapture;
using velmarin::testing::NoticeFixture;
namespace fs = std::filesystem;

namespace {

// Parses the file afresh from disk, so a test sees what was really saved and not the engine's
// memory. nlohmann's parse throws on malformed text, so a half-written file also fails the calling
// test.
nlohmann::json read_settings_json(fs::path const& path)
{
    return nlohmann::json::parse(velmarin::testing::read_text(path));
}

}

// Two threads change different keys of one settings file. If a setter wrote a snapshot taken
// before the other's change, and wrote it last, that other key would fall back to its old value.
// Repeating the race 150 times gives such an interleaving many chances to show.
TEST(Engine, RacingSettersOnDifferentKeysBothReachTheFile)
{
    EngineFixture f;
    for (int round = 1; round <= 150; ++round) {
        // Round 1 gives 2 and round 150 gives 151, so the value fits eight bits and differs from
        // the round before. A lost write therefore leaves a visibly stale number.
        auto const hint = static_cast<std::uint8_t>(round % 200 + 1);
        BoardPlace const place { round, -round, 7 };
        std::thread a([&] { set_vr_wrist_hint(*f, hint); });
        std::thread b([&] { set_vr_popup_place(*f, place); });
        // Both joins come before any ASSERT, because a failed ASSERT returns at once and
        // destroying a joinable std::thread ends the process.
        a.join();
        b.join();
        auto const file = read_settings_json(f.settings_path());
        ASSERT_EQ(file["vr_wrist_hint"], hint) << "round " << round;
        ASSERT_EQ(file["vr_popup_place"], nlohmann::json({ round, -round, 7 })) << "round " << round;
    }
}

// Each message change pushes a status to the shell. The order of the two threads is free, but the
// last payload must match the state. A snapshot taken early and emitted late would leave the shell
// showing the older message.
TEST(Engine, RacingStatusPushesEndWithTheNewestState)
{
    EngineFixture f;
    for (int round = 1; round <= 150; ++round) {
        std::thread a([&] { show_message(*f, fmt::format("a{}", round)); });
        std::thread b([&] { show_message(*f, fmt::format("b{}", round)); });
        a.join();
        b.join();
        auto const emitted = f.shell->emitted();
        ASSERT_FALSE(emitted.empty());
        auto const last = nlohmann::json::parse(emitted.back().payload);
        // Compares with the state and not with "a" or "b", since either thread may win the round.
        // The temporary lock is held until the whole comparison is done.
        ASSERT_EQ(last["message"], *lock_state(*f)->message) << "round " << round;
    }
}

// A setter given the value already stored neither writes nor pushes. The table also separates the
// two effects: a new wrist hint is only written, a new hand notify is written and pushed, and
// syncing an unchanged input priority is only pushed.
TEST(Engine, SettersWriteAndPushOnlyOnChange)
{
    struct Case {
        char const* name;
        std::function<void(Engine&)> set;
        bool writes;
        bool pushes;
    };
    std::vector<Case> const cases {
        { "same wrist hint", [](Engine& e) { set_vr_wrist_hint(e, 3); }, false, false },
        { "new wrist hint", [](Engine& e) { set_vr_wrist_hint(e, 0); }, true, false },
        { "same hand notify", [](Engine& e) { set_vr_hand_notify(e, true); }, false, false },
        { "new hand notify", [](Engine& e) { set_vr_hand_notify(e, false); }, true, true },
        { "absent popup place over absent", [](Engine& e) { set_vr_popup_place(e, std::nullopt); }, false, false },
        { "popup place", [](Engine& e) { set_vr_popup_place(e, BoardPlace { 1, 2, 3 }); }, true, false },
        { "absent slot over absent", [](Engine& e) { set_panel_slot(e, PanelFollow::Head, std::nullopt); }, false, false },
        { "a slot", [](Engine& e) { set_panel_slot(e, PanelFollow::Left, PanelSlot { 1, 2, 3, 4, 5, 6, 7 }); }, true, false },
        { "same follow", [](Engine& e) { store_vr_panel_follow(e, PanelFollow::Fixed); }, false, false },
        { "new follow", [](Engine& e) { store_vr_panel_follow(e, PanelFollow::Right); }, true, true },
        { "unchanged input priority", [](Engine& e) { sync_vr_input_priority(e); }, false, true },
    };
    for (auto const& c : cases) {
        // A new fixture for each case, so the file's existence and the push count can come only
        // from this one setter call.
        EngineFixture f;
        c.set(*f);
        EXPECT_EQ(fs::exists(f.settings_path()), c.writes) << c.name;
        EXPECT_EQ(f.pushes(), c.pushes ? 1u : 0u) << c.name;
    }
}

// The slot lands under the target it was set for, and setting nullopt clears it again as a real
// change.
TEST(Engine, SlotChangesAreStoredPerTarget)
{
    EngineFixture f;
    PanelSlot const slot { 10, 20, 30, 40, 50, 60, 700 };
    set_panel_slot(*f, PanelFollow::Right, slot);
    EXPECT_EQ(lock_state(*f)->settings.vr_panel_slots.right, slot);
    // With the file gone, its return after the next call proves a second write. Without this step
    // the file from the first call would satisfy the check.
    fs::remove(f.settings_path());
    set_panel_slot(*f, PanelFollow::Right, std::nullopt);
    EXPECT_TRUE(fs::exists(f.settings_path())) << "clearing a stored slot is a change";
    EXPECT_FALSE(lock_state(*f)->settings.vr_panel_slots.right.has_value());
    store_vr_panel_follow(*f, PanelFollow::Left);
    // The followed target is kept as text in the settings, so PanelFollow::Left reads back as
    // "left".
    EXPECT_EQ(lock_state(*f)->settings.vr_panel_follow, "left");
}

// The pair held by the VR side is the source here: the sync copies it into the settings, saves
// them and pushes once. Setting the pair takes its lock for that one statement only, so it is free
// again when the sync starts.
TEST(Engine, InputPriorityComesFromTheVrPair)
{
    EngineFixture f;
    *lock_vr_input(*f.engine->vr) = { .requested = true, .ours = true };
    sync_vr_input_priority(*f);
    auto const file = read_settings_json(f.settings_path());
    EXPECT_EQ(file["vr_input_priority"], true);
    EXPECT_EQ(file["vr_input_priority_ours"], true);
    EXPECT_EQ(f.pushes(), 1u);
}

// The counter follows changes to off, not every save made while off. The first set gives 1, the
// plain save leaves it there, turning on adds nothing, and the second change to off gives 2.
TEST(Engine, HandNotifyOffSavesAreCounted)
{
    EngineFixture f;
    set_vr_hand_notify(*f, false);
    persist_settings(*f);
    set_vr_hand_notify(*f, true);
    set_vr_hand_notify(*f, false);
    auto state = lock_state(*f);
    EXPECT_EQ(state->hand_notify_off_saves, 2u);
    EXPECT_TRUE(state->hand_notify_was_off);
}

// A save that fails must not undo the setting or throw out of the setter. The new value stays in
// memory and the failure is told in the diagnostic log.
TEST(Engine, FailedSaveIsLoggedAndKeptInMemory)
{
    velmarin::testing::TempDir logs;
    // The log path is shared by the whole process, so it is set before the engine is used and
    // cleared at the end. Otherwise later tests would go on logging to this test's folder.
    set_diag_log_path(logs / "log.txt");
    EngineFixture f;
    // A file where the data folder should be makes every write fail, also for root.
    velmarin::testing::write_text(f.dir / "blocker", "x");
    // A second engine is built by hand because its paths must lie below the blocking file. It
    // borrows the fixture's shell, clock and updater.
    Engine::Parts parts;
    parts.app = f.shell;
    parts.paths = EnginePaths::in(f.dir / "blocker");
    parts.time = f.clock;
    parts.self_update = f.engine->self_update;
    Engine engine(std::move(parts), EngineState());
    set_vr_wrist_hint(engine, 9);
    EXPECT_EQ(lock_state(engine)->settings.vr_wrist_hint, 9);
    EXPECT_NE(velmarin::testing::read_text(logs / "log.txt").find("[settings] 設定を保存できませんでした: "), std::string::npos);
    testing_hooks::clear_diag_log_path();
}

// The result is unsigned, so negative times must stop at 0. A clock at 5,000 ms with an offset of
// -10,000 ms comes to -5,000, which would otherwise wrap to a huge number.
TEST(Engine, ServerTimeSaturates)
{
    EngineFixture f;
    f.clock->set_wall_ms(5'000);
    lock_state(*f)->clock.push(-10'000);
    EXPECT_EQ(server_now_ms(*f), 0u);

    // A second fixture, because the first already holds an offset sample and the plain local clock
    // could no longer be seen there.
    EngineFixture g;
    EXPECT_EQ(server_now_ms(*g), 1'700'000'000'000u) << "no samples: the local clock";
    g.clock->set_wall_ms(-5);
    EXPECT_EQ(server_now_ms(*g), 0u) << "a clock before 1970 reads 0";
}

// The day key changes at 05:00 local time, not at midnight. The offset sample of 1 ms moves
// 04:59:59.999 to 05:00:00.000 and the key to the 15th. With a region offset of 0 the same instant
// is 20:00 on the 14th, so the key goes back.
TEST(Engine, TodayKeyUsesTheServiceClockAndRegion)
{
    EngineFixture f;
    // 2023-11-14 19:59:59.999 UTC is 04:59 the next morning at UTC+9: still the 14th.
    f.clock->set_wall_ms(1'699'991'999'999);
    EXPECT_EQ(today_key(*f), "2023-11-14");
    lock_state(*f)->clock.push(1);
    EXPECT_EQ(today_key(*f), "2023-11-15");
    lock_state(*f)->settings.region_offset_min = 0;
    EXPECT_EQ(today_key(*f), "2023-11-14");
}

// Language and region are taken separately. An unknown language such as "fr" leaves the stored one
// absent, while its region of 60 is still saved. A known language is stored with the spelling it
// came in, "EN_us". The file is written only when one of the two changed.
TEST(Engine, ServiceLocaleIsAdoptedOnlyWhenNew)
{
    // Handled before the cases so that a value in the developer's own environment can't decide the
    // language.
    velmarin::testing::set_env("VELMARIN_LANG", nullptr);
    struct Case {
        char const* name;
        std::optional<std::string> stored_lang;
        std::optional<std::string_view> locale;
        std::optional<std::int32_t> region;
        std::optional<std::string> lang_after;
        std::optional<std::int32_t> region_after;
        bool writes;
    };
    std::vector<Case> const cases {
        { "unknown language, new region", std::nullopt, "fr", 60, std::nullopt, 60, true },
        { "same language", "ja", "ja", std::nullopt, "ja", std::nullopt, false },
        { "new language kept as given", "ja", "EN_us", std::nullopt, "EN_us", std::nullopt, true },
        { "nothing given", "ko", std::nullopt, std::nullopt, "ko", std::nullopt, false },
    };
    for (auto const& c : cases) {
        Settings settings = default_settings();
        settings.lang = c.stored_lang;
        EngineFixture f(settings);
        adopt_service_locale(*f, c.locale, c.region);
        auto state = lock_state(*f);
        EXPECT_EQ(state->settings.lang, c.lang_after) << c.name;
        EXPECT_EQ(state->settings.region_offset_min, c.region_after) << c.name;
        EXPECT_EQ(fs::exists(f.settings_path()), c.writes) << c.name;
    }
    // The current language belongs to the process and not to the fixture, so it is put back for
    // the tests that follow.
    set_current_lang(Lang::En);
}

// Applying the language compares the settings with the language in use. Only a difference reaches
// the shell and pushes a status, so a repeated call is free of effects.
TEST(Engine, UiLanguageChangeReachesTheShellOnce)
{
    velmarin::testing::set_env("VELMARIN_LANG", nullptr);
    // The starting language must differ from "ja". If an earlier test had left Japanese on, the
    // first call would find no change and the shell's list would stay empty.
    set_current_lang(Lang::En);
    Settings settings = default_settings();
    settings.lang = "ja";
    EngineFixture f(settings);
    apply_ui_language(*f);
    EXPECT_EQ(current_lang(), Lang::Ja);
    ASSERT_EQ(f.shell->languages().size(), 1u);
    EXPECT_EQ(f.shell->languages()[0].second, "ヴェルマ");
    EXPECT_EQ(f.pushes(), 1u);

    apply_ui_language(*f);
    EXPECT_EQ(f.shell->languages().size(), 1u) << "unchanged language: tray and window untouched";
    EXPECT_EQ(f.pushes(), 1u) << "and no status push";
    set_current_lang(Lang::En);
}

// Unwinding releases the lock when its holder throws, and the next caller gets the state as it was
// left. Nothing is rolled back, so a change made before the throw stays visible. If the lock
// stayed held, the last line would hang.
TEST(Engine, LockSurvivesAThrowingHolder)
{
    EngineFixture f;
    EXPECT_THROW(
        {
            auto state = lock_state(*f);
            state->message = "left behind";
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_EQ(lock_state(*f)->message, "left behind");
}

// One call picks between two outlets: a worn headset gets the cue through the VR intake, otherwise
// it goes to the desk-cue channel. With neither at hand the cue is dropped and not kept for later.
TEST(Engine, CuesGoToTheHeadsetOrTheDeskCue)
{
    EngineFixture f;
    show_cue(*f, ProblemCue::OscOff);
    EXPECT_TRUE(take_vr_tick_intake(*f.engine->vr).cues.empty()) << "no desk-cue thread yet: dropped";

    // The engine gets the sending end and the test keeps the receiving end, standing in for the
    // desk-cue thread.
    auto [sender, receiver] = make_channel<DeskCueRequest>();
    *f.engine->desk_cue_tx.lock() = std::move(sender);
    show_cue(*f, ProblemCue::PostFailedNetwork);
    // A zero wait is enough, because show_cue has put the request in the channel by the time it
    // returns.
    auto [status, request] = receiver.receive_for(std::chrono::milliseconds(0));
    ASSERT_EQ(status, ReceiveStatus::Value);
    EXPECT_EQ(std::get<VrCue>(*request), (VrCue { 4, 1 }));

    f.engine->vr->headset_worn = true;
    // The argument 7 arrives as the second value of the cue, {2, 7}. The desk channel must stay
    // empty, or the player would get the cue twice.
    show_cue(*f, CueKind::ClipPosted, 7);
    EXPECT_EQ(receiver.receive_for(std::chrono::milliseconds(0)).first, ReceiveStatus::TimedOut) << "a worn headset takes the cue";
    auto cues = take_vr_tick_intake(*f.engine->vr).cues;
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0], (VrCue { 2, 7 }));
}

// Discarding resets the capture, drops the preview and deletes the clip's files, but only those
// inside the clips folder. With nothing staged it still pushes one status.
TEST(Engine, DiscardingTheStagedClipDeletesItsFiles)
{
    EngineFixture f;
    discard_staged_clip(*f);
    EXPECT_EQ(f.pushes(), 1u);

    fs::create_directories(f.engine->clips_dir);
    auto const video = f.engine->clips_dir / "v.mp4";
    // Placed outside the clips folder on purpose: the staged record names it, yet it must survive
    // the discard.
    auto const poster = f.dir / "outside.jpg";
    velmarin::testing::write_text(video, "v");
    velmarin::testing::write_text(poster, "p");
    CaptureSlot local;
    local.local = true;
    {
        // The block ends the lock before discard_staged_clip runs, since that call needs the state
        // lock itself.
        auto state = lock_state(*f);
        state->capture = CaptureMachine(CaptureReady { local, { video, poster, std::nullopt, std::nullopt } });
        state->capture_flow.show_preview(PreviewInfo { "thumb" });
    }
    discard_staged_clip(*f);
    auto state = lock_state(*f);
    EXPECT_TRUE(state->capture.holds<CaptureIdle>());
    EXPECT_FALSE(state->capture_flow.preview().has_value());
    EXPECT_TRUE(state->onboarding.event_expired) << "the first capture of a signed-out player ran out";
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(fs::exists(poster));
}

// Clearing after a post and dropping the last clip are separate steps. The first deletes the
// posted files and returns the capture to idle, the second removes the whole "last" folder and
// forgets its record.
TEST(Engine, ClearingAfterAPostAndDroppingTheLastClip)
{
    EngineFixture f;
    auto const last = f.engine->clips_dir / "last";
    fs::create_directories(last);
    velmarin::testing::write_text(last / "last.mp4", "v");
    auto const video = f.engine->clips_dir / "posted.mp4";
    velmarin::testing::write_text(video, "v");
    // The poster is named but never created, so the clearing also has to cope with a file that is
    // already gone.
    CaptureReady const clip { CaptureSlot {}, video, f.engine->clips_dir / "posted.jpg", std::nullopt, std::nullopt };
    {
        auto state = lock_state(*f);
        state->capture = CaptureMachine(clip);
        state->capture_flow.note_last_clip_kept(1, false, false, false, false);
    }
    clear_capture_after_post(*f, clip);
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(lock_state(*f)->capture.holds<CaptureIdle>());
    EXPECT_EQ(f.pushes(), 1u);

    EXPECT_TRUE(discard_last_clip_files(*f).has_value());
    EXPECT_FALSE(fs::exists(last));
    EXPECT_FALSE(lock_state(*f)->capture_flow.last_clip().has_value());
}

namespace {

// Threads of this process, as the kernel lists them.
std::size_t thread_count()
{
    // Linux lists one entry for each live thread, the caller's included. The count is only a
    // snapshot, so it is compared with a baseline and polled where threads are still starting or
    // ending.
    std::size_t n = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

}

// Uses real time and a real pool, because it counts real threads. Everything is started, then the
// shut-down must bring the process back to its baseline count.
TEST(EngineShutdown, EndsEveryLoopTheTimerAndThePoolWithinASecond)
{
    // The peers start first, so their threads belong to the baseline.
    velmarin::testing::TempDir profile;
    velmarin::fakes::FakeVrchatLog vrchat(profile.path());
    Settings settings = default_settings();
    settings.log_dir = vrchat.folder().string();
    auto const before = thread_count();
    {
        EngineFixture f(settings, [](Engine::Parts& parts) {
            parts.time = system_time_source();
            parts.tasks = std::make_shared<TaskPool>();
        });
        Engine& engine = *f;
        // One hour ahead, so the timer is surely still waiting when the shut-down begins and has
        // to be cancelled, not run.
        engine.timer.after(3'600'000, "later", [] {});
        day_loop(f.engine);
        start_vrchat_watch(f.engine);
        std::atomic<bool> ran { false };
        spawn_task(engine, "quick", [&] { ran = true; });
        // The timer, two pool workers, the day loop and the watch.
        ASSERT_TRUE(eventually([&] { return ran.load() && thread_count() >= before + 5; }));

        // Filled with values unlike the default, so the comparison below can pass only if the
        // shut-down's result was really stored.
        ShutdownLeft left { 1, true, true };
        finishes_within([&] { left = shutdown_engine(engine); }, "the engine's shut-down");
        EXPECT_EQ(left, ShutdownLeft {}) << "everything ended before the budget";
        // A thread's entry can stay listed for a moment after it has ended, hence the polling.
        EXPECT_TRUE(eventually([&] { return thread_count() == before; }, std::chrono::seconds(1)))
            << "threads left: " << thread_count() - before;
        EXPECT_TRUE(engine.timer.pending_names().empty());
        // After the shut-down the loops refuse new work: start returns false and the body, which
        // would fail the test, must not run.
        EXPECT_FALSE(engine.loops.start("late", [](std::stop_token) { ADD_FAILURE() << "a loop after the shut-down"; }));
    }
}

// The budget is 800 ms of the fake clock. The test stops at 799 ms, where the shut-down must still
// wait, and then adds the last 1 ms. What did not end is named in the result: the pool in the
// first case, the VR thread in the second.
TEST(EngineShutdown, WaitsForAHungJobOrTheVrThreadOnlyUntilItsBudget)
{
    struct Case {
        char const* name;
        bool hung_job;
        bool vr_running;
        ShutdownLeft expected;
    };
    for (auto const& c : { Case { "a hung job", true, false, { 0, true, false } },
             Case { "a VR thread that does not finish", false, true, { 0, false, true } } }) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Declared before the fixture, so it is destroyed after it and the blocked job never waits
        // on a dead latch.
        std::latch release(1);
        EngineFixture f(default_settings(), [](Engine::Parts& parts) { parts.tasks = std::make_shared<TaskPool>(); });
        std::atomic<bool> hung { false };
        if (c.hung_job) {
            spawn_task(*f, "hung", [&] {
                hung = true;
                release.wait();
            });
            // The job must be running before the shut-down begins. One still in the queue would
            // not be a hung job.
            ASSERT_TRUE(eventually([&] { return hung.load(); }));
        }
        // No VR thread is started. This flag alone tells the engine whether one is still running.
        f.engine->vr->vr_finished = !c.vr_running;

        ShutdownLeft left;
        std::atomic<bool> returned { false };
        // The shut-down blocks on the fake clock, so it needs its own thread while this one moves
        // the time. The plain result is read only after the join.
        std::thread quit([&] {
            left = shutdown_engine(*f);
            returned = true;
        });
        // No ASSERT while the thread runs: it must be joined whatever happens.
        EXPECT_TRUE(f.clock->wait_for_sleepers(1));
        f.clock->advance(799);
        EXPECT_TRUE(f.clock->wait_for_sleepers(1));
        EXPECT_FALSE(returned) << "still waiting 1 ms before the budget ends";
        f.clock->advance(1);
        finishes_within([&] { quit.join(); }, "the shut-down at the end of its budget");
        EXPECT_EQ(left, c.expected);
        EXPECT_TRUE(f.engine->vr->quit_requested.load()) << "the VR thread was asked to quit";
        EXPECT_EQ(log.count("[boot] 終了の待ち時間が切れました"), 1u);

        // Frees the blocked worker and marks the VR side finished before the fixture is destroyed,
        // so its clean-up has nothing left to wait for.
        release.count_down();
        f.engine->vr->vr_finished = true;
    }
}

// Four jobs block on a hanging route and three reminders wait for their time. The moment poll must
// still find a free worker, which it could not if each reminder's wait occupied one.
TEST(EngineRuntime, AMomentPollRunsWhileRemindersWaitAndPostsHang)
{
    FakeService service;
    service.on("GET", "/api/me", FakeAnswer::hang());
    service.on("GET", "/api/moment",
        FakeAnswer::json(200, R"({"day":"2023-11-15","active":null,"posted_slots":[],"server_now":1700000000000,)"
                              R"("now":{"slot":"now","kind":"now","state":"waiting","started_at":null,"window_ends_at":null,"deadline":null,"posted":false}})"));
    Settings settings = velmarin::testing::signed_in_settings();
    settings.server_url = service.base_url();
    NoticeFixture n(settings, {}, [](Engine::Parts& parts) { parts.tasks = std::make_shared<TaskPool>(); });
    Engine& engine = n.engine();
    lock_state(engine)->session.vrchat_running = true;

    // The fake clock is not advanced in this test, so a time one hour ahead is never reached and
    // the reminders stay pending.
    auto const now = static_cast<std::uint64_t>(n.f().clock->wall_ms());
    for (int i = 0; i < 3; ++i)
        capture_prompt(engine, "NOW!", "Open the camera", true, now + 3'600'000);
    for (int i = 0; i < 4; ++i)
        spawn_task(engine, "post-kept-clips", [handle = engine_handle(engine)] { post_kept_clips(*handle); });
    // The poll may start only once all four jobs are blocked. Sooner, it could slip in ahead of
    // them and prove nothing.
    ASSERT_TRUE(service.wait_for_requests(4)) << "four requests hang";

    spawn_moment_poll(engine);
    EXPECT_TRUE(eventually([&] { return lock_state(engine)->moment.has_value(); })) << "the poll ran while the posts hang";
    // Three prompts leave a single pending timer entry.
    EXPECT_EQ(engine.timer.pending_names(), std::vector<std::string> { "toast-expiry" }) << "the reminders' wait holds no worker";
    // Lets the blocked workers return, so the engine can end when the test does.
    service.release_hanging();
}

// The fake shell reports a test failure when it is called under the state lock. This test catches
// that failure and checks its text, then emits without the lock, where nothing may be reported.
TEST(EngineShellDouble, ACallUnderTheStateLockFailsTheTest)
{
    EngineFixture f;
    EXPECT_NONFATAL_FAILURE(
        {
            auto state = lock_state(*f);
            f.shell->emit("status", "{}");
        },
        "the shell's emit was called under the engine's state lock");
    f.shell->emit("status", "{}");
}

// The state lock comes first and the VR status lock second. Two threads taking them in opposite
// orders could wait for each other for ever, so a debug build ends the process at the wrong order.
TEST(Engine, TheStateLockIsTakenBeforeTheVrStatusLock)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the lock order is checked in debug builds only";
#endif
    auto const style = GTEST_FLAG_GET(death_test_style);
    // The "threadsafe" style runs the test binary again for the death check, as a plain fork is
    // unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EngineFixture f;
    {
        // The permitted order comes first, to show that holding both locks is not itself the
        // error.
        auto state = lock_state(*f);
        auto status = lock_vr_status(*(*f).vr);
    }
    EXPECT_DEATH(
        {
            auto status = lock_vr_status(*(*f).vr);
            auto state = lock_state(*f);
        },
        "taking the state lock \\(rank 1\\) while holding the VR status lock");
    // The flag is global to the test program, so the saved style is put back.
    GTEST_FLAG_SET(death_test_style, style);
}
