// SPDX-License-Identifier: MIT
#include "app/engine/background_workers.h"

#include "app/capture_flow/capture_entry.h"
#include "app/engine/small_queue.h"
#include "app/engine/small_worker.h"
#include "app/startup/capture_flow_hooks.h"
#include "app/startup/setup_app.h"
#include "core/thread.h"
#include "engine_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::eventually;
using velmarin::testing::LogCapture;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Bodies that record what was started, in order; the threads record their own names.
struct Recorder {
    // Guards both lists: the desk-cue and VR bodies write from their own threads while the test
    // reads.
    std::mutex lock;
    std::vector<std::string> started;
    std::vector<std::string> threads;

    void note(std::vector<std::string>& list, std::string name)
    {
        std::lock_guard guard(lock);
        list.push_back(std::move(name));
    }
    // Returns a copy made under the lock, so the caller can sort or compare it without holding the
    // lock.
    std::vector<std::string> copy(std::vector<std::string> const& list)
    {
        std::lock_guard guard(lock);
        return list;
    }
    // The name is captured by value, but the recorder itself through this, so the recorder must be
    // alive whenever a body runs.
    BackgroundWorkers::Start start(std::string name)
    {
        return [this, name](std::shared_ptr<Engine> const&) { note(started, name); };
    }
    BackgroundWorkers workers()
    {
        BackgroundWorkers w;
        w.desk_cue = [this](ChannelReceiver<DeskCueRequest>, std::weak_ptr<Engine>, std::stop_token) { note(threads, current_thread_name()); };
        w.clean_temp = start("clean_temp_files");
        w.log_watch = start("log_watch");
        w.day_loop = start("day_loop");
        w.camera_watch = start("camera_watch");
        w.update_loop = start("update_loop");
        w.guide_world_wait = start("guide_world_wait");
        w.vr_thread = [this](std::shared_ptr<Engine>, std::stop_token) { note(threads, current_thread_name()); };
        w.account_refresh = start("account_refresh_task");
        w.desktop_meta = start("desktop_meta_task");
        w.guest_clip_expiry = start("guest_clip_expiry");
        w.small_worker = [this](std::shared_ptr<Engine> const&) {
            note(started, "small_worker_main");
            return true;
        };
        return w;
    }
};

}

TEST(BackgroundWorkers, StartInTheirOrderAndTheGuardedOnesOnlyOnce)
{
    // The test keeps its own share of the queue so it can look at the swept flag after the engine
    // has been given the parts.
    std::shared_ptr<SmallQueue> queue;
    EngineFixture f(default_settings(), [&](Engine::Parts& parts) {
        queue = std::make_shared<SmallQueue>(parts.paths.settings_path.parent_path() / "small_pending.json",
            parts.paths.settings_path.parent_path() / "small", std::vector<PendingItem> {});
        parts.small_queue = queue;
    });
    Recorder r;
    start_background_workers(f.engine, r.workers());
    // Desk-cue and VR are absent here because they are noted in the other list.
    std::vector<std::string> const order { "clean_temp_files", "log_watch", "day_loop", "camera_watch", "update_loop",
        "guide_world_wait", "account_refresh_task", "desktop_meta_task", "guest_clip_expiry", "small_worker_main" };
    EXPECT_EQ(r.copy(r.started), order);
    // The started list can be read straight after the call, but the two threads get to their notes
    // in their own time, so this has to poll.
    ASSERT_TRUE(eventually([&] { return r.copy(r.threads).size() == 2; }));
    auto threads = r.copy(r.threads);
    // Either thread may write first; sorting makes the comparison independent of that race.
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(threads, (std::vector<std::string> { "desk-cue", "vr" }));
    EXPECT_TRUE(queue->state.lock()->swept);
    ASSERT_TRUE(eventually([&] { return f.engine->vr->vr_finished.load(); })) << "the VR thread's end is known";

    start_background_workers(f.engine, r.workers());
    auto twice = order;
    // The second call repeats everything except the last name, small_worker_main: ten names from
    // the first call plus nine from the second make nineteen.
    twice.insert(twice.end(), order.begin(), order.end() - 1);
    EXPECT_EQ(r.copy(r.started), twice) << "no second sweep and worker";
    // Only the VR thread is added the second time, so the count goes from two to three. The first
    // two notes were already in, which makes back() the new one.
    ASSERT_TRUE(eventually([&] { return r.copy(r.threads).size() == 3; }));
    EXPECT_EQ(r.copy(r.threads).back(), "vr") << "no second desk-cue thread while its sender is in the slot";
}

TEST(BackgroundWorkers, TheProgramsOwnWorkersStartInTheirOrder)
{
    // The workers set-up starts, each noted instead of run.
    StartupHooks hooks;
    add_capture_flow_hooks(hooks);
    BackgroundWorkers workers = program_background_workers(hooks);
    Recorder r;
    // Pointers to the members, so the loop below can replace the program's own bodies in place.
    std::pair<BackgroundWorkers::Start*, char const*> const bodies[] = { { &workers.clean_temp, "clean_temp_files" }, { &workers.log_watch, "log_watch" },
        { &workers.day_loop, "day_loop" }, { &workers.camera_watch, "camera_watch" }, { &workers.update_loop, "update_loop" },
        { &workers.guide_world_wait, "guide_world_wait" }, { &workers.account_refresh, "account_refresh_task" },
        { &workers.desktop_meta, "desktop_meta_task" }, { &workers.guest_clip_expiry, "guest_clip_expiry" } };
    for (auto [body, name] : bodies) {
        // A body the program left empty stays empty. It would then be missing from the started
        // list and fail the comparison at the end, instead of being hidden by a note.
        if (*body)
            *body = r.start(name);
    }
    // Handled apart from the table because this body returns a bool and the others return nothing.
    if (workers.small_worker) {
        workers.small_worker = [&r](std::shared_ptr<Engine> const&) {
            r.note(r.started, "small_worker_main");
            return true;
        };
    }
    // The desk-cue and VR threads are the program's own; neither is started here.
    workers.desk_cue = {};
    workers.vr_thread = {};
    EngineFixture f(default_settings(), [&](Engine::Parts& parts) {
        parts.small_queue = std::make_shared<SmallQueue>(parts.paths.settings_path.parent_path() / "small_pending.json",
            parts.paths.settings_path.parent_path() / "small", std::vector<PendingItem> {});
    });
    start_background_workers(f.engine, workers);
    EXPECT_EQ(r.copy(r.started),
        (std::vector<std::string> { "clean_temp_files", "log_watch", "day_loop", "camera_watch", "update_loop", "guide_world_wait",
            "account_refresh_task", "desktop_meta_task", "guest_clip_expiry", "small_worker_main" }));
}

// A worker thread the system cannot start is logged with the system's reason; the rest
// starts, and the desk cue's sender stays in its slot.
TEST(BackgroundWorkers, AThreadThatCannotStartIsLoggedWithTheSystemsReason)
{
    struct Case {
        std::string_view thread;
        std::string_view line;
    };
    for (auto c : { Case { "desk-cue", "[desk-cue] スレッドを起こせませんでした: pthread_create: Resource temporarily unavailable" },
             Case { small_worker_thread, "[small] 裏のスレッドを起こせませんでした: pthread_create: Resource temporarily unavailable" } }) {
        // Both cases run the same checks, so a failure needs the thread's name to tell them apart.
        SCOPED_TRACE(c.thread);
        LogCapture log;
        Recorder r; // outlives the engine's threads
        EngineFixture f(default_settings(), [&](Engine::Parts& parts) {
            parts.small_queue = std::make_shared<SmallQueue>(parts.paths.settings_path.parent_path() / "small_pending.json",
                parts.paths.settings_path.parent_path() / "small", std::vector<PendingItem> {});
        });
        auto workers = r.workers();
        workers.vr_thread = {};
        // The real starter is needed here: the recorder's replacement creates no thread, so there
        // would be nothing to refuse.
        workers.small_worker = start_small_worker;
        // The refusal is set outside the engine object, so it is put in place just before the
        // start and lifted right after; left on, it would reach into later cases and tests.
        velmarin::testing_hooks::refuse_threads_named(std::string(c.thread));
        start_background_workers(f.engine, workers);
        velmarin::testing_hooks::refuse_threads_named(std::nullopt);
        EXPECT_EQ(log.count(c.line), 1u);
        // The dereference looks at the slot's content, not at the lock. It must hold a sender even
        // in the case where the desk-cue thread itself was refused.
        EXPECT_TRUE(*f.engine->desk_cue_tx.lock()) << "the sender stays in its slot";
        // The real small worker leaves no note, so guest_clip_expiry is the last name expected
        // when all the recorded bodies ran.
        EXPECT_EQ(r.copy(r.started).back(), "guest_clip_expiry") << "the rest started";
    }
}

TEST(BackgroundWorkers, EmptyBodiesStartNothingAndTheVrThreadStaysFinished)
{
    EngineFixture f;
    // Every body is empty, so start_background_workers has to check each one before using it.
    start_background_workers(f.engine, BackgroundWorkers {});
    EXPECT_FALSE(*f.engine->desk_cue_tx.lock()) << "no desk-cue channel without its loop";
    // With no VR thread to set it, vr_finished must already read true.
    EXPECT_TRUE(f.engine->vr->vr_finished.load());
    EXPECT_EQ(f.engine->loops.running(), 0u);
    EXPECT_TRUE(f.tasks->pending_names().empty());
}
