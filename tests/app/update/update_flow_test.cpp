// SPDX-License-Identifier: MIT
// The self-update flow on a clock and job queue moved by hand: the check and download
// with their status pushes, the player's request, the install task's waits, and the
// switch with its restart marker. The updater follows a script here; one test uses the
// real updater against the fake service.
#include "app/update/update_flow.h"

#include "app/engine/engine_fixture.h"
#include "app/remote_ui/page_scripts.h"
#include "app/update/scripted_updater.h"
#include "app/update/update_marker.h"
#include "core/diag.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"
#include "support/release_key.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Runs check_for_update, request_update_install and install_update_and_restart on one test thread,
// with the clock, job queue and updater script all under the test's control. A test writes the
// outcome it wants into the script, calls the flow, then moves time with wait and compares the
// status pushes, the stored status, the log and the script's counters. The state and the held
// package are shared with the engine, so each access takes its lock for a single statement.
// Writing them directly pushes nothing, which is why every push that pushes returns comes from the
// flow.
struct UpdateFixture {
    LogCapture log;
    std::shared_ptr<UpdaterScript> script = std::make_shared<UpdaterScript>();
    // The initializer reads script while the engine is being built, so script has to stay declared
    // above this member. The log capture stands first for the same reason: it is there before the
    // engine starts and outlives it.
    EngineFixture f { default_settings(), [this](Engine::Parts& parts) { parts.self_update = scripted_self_update(script); } };
    std::size_t seen { 0 };

    // The clock belongs to the engine fixture, so the script can only get it once that is built.
    // Scripted download pieces move this same clock, which is how a download takes time without
    // any real waiting.
    UpdateFixture() { script->clock = f.clock; }
    Engine& engine() { return *f.engine; }
    SelfUpdate& self() { return *engine().self_update; }

    /// The "update" member of every status pushed since the last call, as compact JSON.
    std::vector<std::string> pushes()
    {
        // Remembers in seen how far it has read, so each call returns only what is new. A test
        // that expects silence must first collect the earlier pushes, or they would show up in its
        // result.
        std::vector<std::string> out;
        auto const emitted = f.shell->emitted();
        for (std::size_t i = seen; i < emitted.size(); ++i) {
            if (emitted[i].name == "status")
                out.push_back(nlohmann::ordered_json::parse(emitted[i].payload).at("update").dump());
        }
        seen = emitted.size();
        return out;
    }
    /// The stored status as compact JSON.
    std::string status()
    {
        // The lock is a temporary that lives until the end of the statement, so the status is
        // turned into JSON while it is still held.
        return update_status_json(lock_state(engine())->update);
    }
    void run_jobs() { f.tasks->run_pending(); }
    /// Moves the clock and runs the jobs that came due.
    void wait(std::int64_t ms)
    {
        // The clock moves first, so a job due exactly at the new time runs in this call. A pause
        // that such a job begins counts from the new time and needs a further call.
        f.clock->advance(ms);
        run_jobs();
    }
    // Fills the held package only and leaves the status alone, so tests that need state "ready"
    // set it themselves. The text "held <version>" later shows in the script's installed list that
    // this package was used and not a downloaded one.
    void hold_package(std::string version)
    {
        *self().ready_update.lock() = ReadyUpdate { UpdateOffer { version, "https://h/p", "sig" }, "held " + version };
    }
    std::string marker_path() const { return (update_marker_path()).value().string(); }
};

}

// With no offer, the outcome depends on the held package. Without one, the stale error and its
// version are cleared to "none"; with one, the status stays "ready", since the package can still
// be installed.
TEST(CheckForUpdate, NothingOfferedDropsTheVersionUnlessAPackageIsHeld)
{
    UpdateFixture u;
    lock_state(u.engine())->update.state = "error";
    lock_state(u.engine())->update.version = "0.1.66";
    check_for_update(u.engine());
    EXPECT_EQ(u.pushes(), (std::vector<std::string> { R"({"state":"none","version":null})" }));
    EXPECT_EQ(u.log.count("[update] 確かめました: 新しいバージョンはありません（いまは 0.1.67）"), 1u);

    u.hold_package("0.1.68");
    lock_state(u.engine())->update.state = "ready";
    lock_state(u.engine())->update.version = "0.1.68";
    check_for_update(u.engine());
    EXPECT_TRUE(u.pushes().empty());
    EXPECT_EQ(u.status(), R"({"state":"ready","version":"0.1.68"})");
}

// Progress pushes are limited by the clock, not by the number of pieces. The first push with done
// 0 and the final "ready" frame them.
TEST(CheckForUpdate, DownloadsWithProgressAtMostEvery200ms)
{
    UpdateFixture u;
    u.script->offered = std::string("0.1.68");
    // Each piece is a size and the milliseconds that pass before it arrives. The pieces arrive at
    // 0, 150, 210, 310, 410 and 410 ms. The third is the first to come at least 200 ms after the
    // start, so 300 is pushed; the fifth comes 200 ms after that, so 500 is pushed. The last comes
    // in the same millisecond, so 600 is never reported and "ready" follows.
    u.script->pieces = { { 100, 0 }, { 100, 150 }, { 100, 60 }, { 100, 100 }, { 100, 100 }, { 100, 0 } };
    u.script->total = 600;
    check_for_update(u.engine());
    EXPECT_EQ(u.pushes(), (std::vector<std::string> {
                              R"({"state":"downloading","version":"0.1.68","done":0})",
                              R"({"state":"downloading","version":"0.1.68","done":300,"total":600})",
                              R"({"state":"downloading","version":"0.1.68","done":500,"total":600})",
                              R"({"state":"ready","version":"0.1.68"})",
                          }));
    EXPECT_EQ(u.log.count("[update] 確かめました: 0.1.68 があります（いまは 0.1.67）"), 1u);
    EXPECT_EQ(u.log.count("[update] 0.1.68 をダウンロードして署名を確かめました"), 1u);
    ASSERT_TRUE(u.self().ready_update.lock()->has_value());
    // The flag has to be down again after a check, because a check that finds it up returns at
    // once.
    EXPECT_FALSE(u.self().update_checking.load());

    // The same version again: no download, no push.
    check_for_update(u.engine());
    EXPECT_EQ(u.script->downloads, 1);
    EXPECT_TRUE(u.pushes().empty());
}

TEST(CheckForUpdate, ADownloadWithoutASizeReportsDoneAlone)
{
    UpdateFixture u;
    u.script->offered = std::string("0.1.68");
    // The first piece comes at 0 ms and is not reported; the second comes at 250 ms, past the 200
    // ms limit, and gives done 200. With the start and "ready" that makes three pushes.
    u.script->pieces = { { 100, 0 }, { 100, 250 } };
    u.script->total = std::nullopt;
    check_for_update(u.engine());
    auto const pushes = u.pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[1], R"({"state":"downloading","version":"0.1.68","done":200})");
}

// A background failure tells only the state and version, while a failure during a requested
// install also carries "requested" and a reason. A failed download never costs the player the
// package that was already verified.
TEST(CheckForUpdate, FailuresAreQuietUnlessTheInstallWasAskedFor)
{
    UpdateFixture u;
    u.hold_package("0.1.68");
    // The offer is newer than the held 0.1.68, so the check goes on to download it instead of
    // stopping at the package it has.
    u.script->offered = std::string("0.1.69");
    u.script->download_failure = "the signature does not match the file";
    check_for_update(u.engine());
    EXPECT_EQ(u.pushes().back(), R"({"state":"error","version":"0.1.69"})");
    EXPECT_EQ(u.log.count("[update] ダウンロードまたは署名の確認に失敗: the signature does not match the file"), 1u);
    EXPECT_EQ((*u.self().ready_update.lock())->update.version, "0.1.68") << "the package held before stays";

    // Sets the flag by hand rather than through request_update_install, so no install task is
    // queued and only the check's own reporting is seen.
    u.self().update_requested = true;
    check_for_update(u.engine());
    EXPECT_EQ(u.pushes().back(), R"({"state":"error","version":"0.1.69","requested":true,"reason":"download"})");

    // The check itself fails: logged; the status changes only while an install is asked for.
    u.script->offered = fail(std::string("HTTP 500"));
    u.self().update_requested = false;
    // Clears what the failed downloads left, so that the check starts from the default status and
    // a wrong push would stand out.
    lock_state(u.engine())->update = UpdateStatus {};
    check_for_update(u.engine());
    EXPECT_TRUE(u.pushes().empty());
    EXPECT_EQ(u.log.count("[update] 更新情報を取れませんでした: HTTP 500"), 1u);
    u.self().update_requested = true;
    check_for_update(u.engine());
    // The version is null because the status was reset and the failed check learned of no version
    // to name.
    EXPECT_EQ(u.pushes().back(), R"({"state":"error","version":null,"requested":true,"reason":"download"})");
}

// The first check needs a thread of its own, since the script blocks it inside the download until
// release_download. Everything else, the second check included, stays on the test thread.
TEST(CheckForUpdate, OneCheckAtATime)
{
    UpdateFixture u;
    u.script->offered = std::string("0.1.68");
    u.script->hold_download = true;
    std::thread first([&] { check_for_update(u.engine()); });
    // Waits until the first check is inside its download. Without this, the second check could get
    // there first and the count below would prove nothing.
    ASSERT_TRUE(u.script->wait_for_download());
    check_for_update(u.engine());
    EXPECT_EQ(u.script->checks, 1) << "the second check returned at once";

    // An install asked for meanwhile waits for the running check and installs its package.
    request_update_install(u.engine());
    u.run_jobs();
    // The task finds the check still running after a whole wait and has to wait again, so nothing
    // is installed yet.
    u.wait(update_check_wait_ms);
    EXPECT_TRUE(u.script->installed.empty());
    u.script->release_download();
    // The join comes before the next wait, so the check has ended and its package is held when the
    // task looks again. Otherwise the task could still see a running check and sit out another
    // wait.
    first.join();
    u.wait(update_check_wait_ms);
    EXPECT_EQ(u.status(), R"({"state":"installing","version":"0.1.68","requested":true})");
    u.wait(update_installing_pause_ms);
    // The text after the colon is the package's content. "package of 0.1.68" is what the scripted
    // download gives, so the task used the running check's result, and the download count of one
    // confirms it.
    EXPECT_EQ(u.script->installed, (std::vector<std::string> { "0.1.68: package of 0.1.68" }));
    EXPECT_EQ(u.script->restarts, 1);
    EXPECT_EQ(u.script->downloads, 1);
}

TEST(RequestUpdateInstall, WaitsWhileAClipIsRecordingThenShowsInstallingAndSwitches)
{
    UpdateFixture u;
    u.hold_package("0.1.68");
    // The fields are state, version, requested, done, total and reason, in that order.
    lock_state(u.engine())->update = UpdateStatus { "ready", "0.1.68", false, {}, {}, {} };
    lock_state(u.engine())->capture = CaptureMachine(CaptureRecording {});
    // The request itself only marks the status and queues the task; the task, run by the next
    // line, is what finds the recording and gives "busy" as the reason.
    request_update_install(u.engine());
    u.run_jobs();
    EXPECT_EQ(u.status(), R"({"state":"ready","version":"0.1.68","requested":true,"reason":"busy"})");

    // A second request while the task exists starts nothing.
    request_update_install(u.engine());
    // The first task has already been taken from the queue and is waiting, so a second task would
    // be listed here.
    EXPECT_EQ(u.f.tasks->pending_names(), std::vector<std::string> {});
    u.wait(update_busy_wait_ms);
    u.wait(update_busy_wait_ms);
    EXPECT_TRUE(u.script->installed.empty());

    lock_state(u.engine())->capture = CaptureMachine(CaptureIdle {});
    u.wait(update_busy_wait_ms);
    EXPECT_EQ(u.status(), R"({"state":"installing","version":"0.1.68","requested":true})");
    // Stops one millisecond short of the pause and then adds the last one. This pins that
    // "installing" stays up for the whole pause before the switch.
    u.wait(update_installing_pause_ms - 1);
    EXPECT_TRUE(u.script->installed.empty());
    u.wait(1);
    EXPECT_EQ(u.script->installed, (std::vector<std::string> { "0.1.68: held 0.1.68" }));
    EXPECT_EQ(u.script->restarts, 1);
    EXPECT_EQ(u.log.count("[update] 0.1.68 に入れ替えて再起動します"), 1u);
    // The first 14 characters are the new and the running version, each six characters and a line
    // break. The time on the third line is left out of the comparison.
    EXPECT_EQ(read_text(u.marker_path()).substr(0, 14), "0.1.68\n0.1.67\n");
    EXPECT_EQ(u.script->checks, 0) << "a held package is installed without a check";
}

// After a failed switch the request is dropped, the marker is gone and the package is held again.
// That leaves the flow ready for a retry that needs neither a check nor a download.
TEST(RequestUpdateInstall, AFailedSwitchPutsThePackageBackAndASecondRequestRetries)
{
    UpdateFixture u;
    u.hold_package("0.1.68");
    lock_state(u.engine())->update = UpdateStatus { "ready", "0.1.68", false, {}, {}, {} };
    u.script->install_failure = "rename: Read-only file system";
    request_update_install(u.engine());
    u.run_jobs();
    u.wait(update_installing_pause_ms);
    EXPECT_EQ(u.status(), R"({"state":"error","version":"0.1.68","reason":"install"})");
    EXPECT_FALSE(std::filesystem::exists(u.marker_path())) << "the marker is removed";
    // One failure gives two log lines: this one from the switch itself, the next from the
    // requested install that called it.
    EXPECT_EQ(u.log.count("[update] 入れ替えに失敗: rename: Read-only file system"), 1u);
    EXPECT_EQ(u.log.count("[update] ［更新する］の入れ替えに失敗: rename: Read-only file system"), 1u);
    EXPECT_TRUE(u.self().ready_update.lock()->has_value());
    EXPECT_FALSE(u.self().install_task_running.load());
    EXPECT_EQ(u.script->restarts, 0);

    u.script->install_failure.reset();
    request_update_install(u.engine());
    // Read before the jobs run, so it shows that the request alone replaces the error with
    // "ready", as the package is held.
    EXPECT_EQ(u.status(), R"({"state":"ready","version":"0.1.68","requested":true})");
    u.run_jobs();
    u.wait(update_installing_pause_ms);
    // Two attempts were made but only the one that succeeded is in this list.
    EXPECT_EQ(u.script->installed.size(), 1u);
    EXPECT_EQ(u.script->downloads, 0);
}

// With nothing held, the task runs the check itself. When that brings no package it ends at once,
// so one run of the jobs is enough and no clock moves. The request flag and the task flag must
// both fall, or later requests would be ignored or reported wrongly.
TEST(RequestUpdateInstall, NothingToInstallDropsTheRequest)
{
    struct Case {
        char const* what;
        Result<std::string> offered;
        char const* status;
    };
    // The two ways a check ends without a package. Only the failure leaves an error with a reason;
    // having nothing to offer is a normal end.
    Case const cases[] = {
        { "nothing offered", std::string(), R"({"state":"none","version":null})" },
        { "the check fails", fail(std::string("timeout")), R"({"state":"error","version":null,"reason":"download"})" },
    };
    for (auto const& c : cases) {
        UpdateFixture u;
        u.script->offered = c.offered;
        request_update_install(u.engine());
        u.run_jobs();
        EXPECT_EQ(u.status(), c.status) << c.what;
        EXPECT_FALSE(u.self().update_requested.load()) << c.what;
        EXPECT_FALSE(u.self().install_task_running.load()) << c.what;
    }
}

// The jobs are never run here, so what is seen is the status that request_update_install sets by
// itself.
TEST(RequestUpdateInstall, AnErrorTurnsBackBeforeTheTaskStarts)
{
    struct Case {
        bool held;
        std::optional<std::string> version;
        char const* state;
    };
    // The state that replaces the error follows from what is known: a held package gives "ready",
    // a version without its package gives "downloading", and neither gives "none".
    Case const cases[] = {
        { true, "0.1.68", "ready" },
        { false, std::nullopt, "none" },
        { false, "0.1.69", "downloading" },
    };
    for (auto const& c : cases) {
        UpdateFixture u;
        if (c.held)
            u.hold_package("0.1.68");
        // Starts from an error with progress 10 of 20 and a reason, to show that the request
        // clears the reason but leaves the progress.
        lock_state(u.engine())->update = UpdateStatus { "error", c.version, false, 10, 20, "download" };
        request_update_install(u.engine());
        auto const pushed = nlohmann::json::parse(u.pushes().at(0));
        EXPECT_EQ(pushed.at("state"), c.state);
        EXPECT_FALSE(pushed.contains("reason"));
        EXPECT_EQ(pushed.at("requested"), true);
        EXPECT_EQ(pushed.at("done"), 10) << "progress stays";
    }
}

TEST(InstallUpdateAndRestart, NothingHeldAndANewerPackageMeanwhile)
{
    UpdateFixture u;
    auto nothing = install_update_and_restart(u.engine());
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().full_text(), "no update");

    // While the switch runs, a newer package is verified; the switch fails and the newer
    // package is kept rather than the one that failed.
    auto script = std::make_shared<UpdaterScript>();
    script->install_failure = "disk full";
    // The factory below needs the address of the object it is passed to, which does not exist yet.
    // The slot is filled right after construction, before any switch can call the factory. It
    // holds a plain pointer, so the object does not keep itself alive through its own factory.
    auto slot = std::make_shared<SelfUpdate*>(nullptr);
    // The switch calls this to get its updater, after taking 0.1.68 out of the held package.
    // Storing 0.1.69 at that moment plays the part of a check that finishes in the middle of the
    // switch.
    auto self = std::make_shared<SelfUpdate>([script, slot]() -> Result<std::unique_ptr<Updater>> {
        *(*slot)->ready_update.lock() = ReadyUpdate { UpdateOffer { "0.1.69", "", "" }, "newer" };
        return std::unique_ptr<Updater>(std::make_unique<ScriptedUpdater>(script));
    });
    *slot = self.get();
    *self->ready_update.lock() = ReadyUpdate { UpdateOffer { "0.1.68", "", "" }, "older" };
    EngineFixture f(default_settings(), [&](Engine::Parts& parts) { parts.self_update = self; });
    auto failed = install_update_and_restart(*f.engine);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "disk full");
    // Putting the failed package back must not overwrite a newer one, so the place is only
    // refilled while it is empty.
    EXPECT_EQ((*self->ready_update.lock())->update.version, "0.1.69");
}

TEST(InstallUpdateAndRestart, TheRealUpdaterInstallsFromTheFakeService)
{
    LogCapture log;
    FakeService service;
    ReleaseKey key;
    TempDir install;
    auto const program = install / "velmarin";
    // Two system programs serve as the old and the new build. They are only copied and compared,
    // never run.
    std::string const old_program = read_text("/bin/true");
    std::string const new_program = read_text("/bin/false");
    write_text(program, old_program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    service.on("GET", "/update.json", FakeAnswer::json(200, update_description("0.1.68", service.base_url() + "/p", key.sign(new_program), update_platform_name())));
    // A chunked answer carries no length, so the real updater has to download without knowing the
    // total.
    service.on("GET", "/p", FakeAnswer::bytes(new_program, FakeFraming::Chunked));
    int restarts = 0;
    // The first argument makes the updater, the second stands in for the restart. It only counts,
    // so the test process goes on and can look at the replaced file.
    auto self = std::make_shared<SelfUpdate>(
        [&]() -> Result<std::unique_ptr<Updater>> {
            UpdaterConfig config;
            config.endpoint = service.base_url() + "/update.json";
            config.public_key = key.public_key();
            config.running_version = "0.1.67";
            config.program = program;
            return make_updater(std::move(config));
        },
        [&] { ++restarts; });
    // Declared after everything the two lambdas refer to, so the engine is gone before those
    // objects are.
    EngineFixture f(default_settings(), [&](Engine::Parts& parts) { parts.self_update = self; });

    check_for_update(*f.engine);
    EXPECT_EQ(lock_state(*f.engine)->update.state, "ready") << ::testing::PrintToString(log.lines());
    ASSERT_TRUE(install_update_and_restart(*f.engine));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(read_text(program), new_program);
    auto marker = parse_update_marker(read_text(*update_marker_path()));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->new_version, "0.1.68");
    EXPECT_EQ(marker->old_version, "0.1.67");
}
