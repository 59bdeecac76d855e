// SPDX-License-Identifier: MIT
// The VR thread against the fake runtime library, pass by pass under the engine's manual
// clock, with the process list and the processes' rights scripted (the rights also from
// real stand-in processes).
#include "app/vr/thread/vr_thread.h"

#include "app/engine/engine_fixture.h"
#include "app/engine/status.h"
#include "app/vr/engine_link/vr_status.h"
#include "fakes/fake_steamvr_process.h"
#include "fakes/openvr/fake_openvr.h"
#include "platform/processes.h"
#include "platform/shared_library.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace velmarin;
using namespace velmarin::testing;
using velmarin::fakes::FakeOpenVr;
using velmarin::fakes::FakeSteamVrProcess;
using Pass = VrThread::Pass;

namespace {

// The gate is driven by the process ids and ages listed in a test, so most tests invent both. Ids
// derived by adding to this one stand for a server that was replaced by a new process.
constexpr std::uint32_t server_pid = 4242;
constexpr std::uint32_t monitor_pid = 4243;
constexpr char const* init_line_108 = "[vr] 繋げませんでした: init_error_108";

// Ages are in milliseconds and fixed per entry. The manual clock does not make a listed process
// older, so a test that needs an older server has to list it again.
platform::ProcessInfo server(std::uint32_t pid, std::int64_t age_ms) { return { pid, "vrserver", age_ms }; }
platform::ProcessInfo monitor() { return { monitor_pid, "vrmonitor", 60'000 }; }

// Runs the thread object on the test's own thread, one pass per call, so nothing happens between
// two calls. Everything the thread asks of the system goes through the fields here, which a test
// changes before or between passes.
class VrThreadTest : public ::testing::Test {
protected:
    EngineFixture fixture;
    FakeOpenVr fake;
    LogCapture log;
    // Declared before resource_dirs, whose initialiser reads its path. The folder has no library
    // in it, so with the default list the search has to move on to the second folder.
    TempDir empty;
    std::vector<std::filesystem::path> resource_dirs { empty.path(), FakeOpenVr::library_dir() };
    // The process list each look gives (the last one repeats).
    std::vector<std::vector<platform::ProcessInfo>> looks { {} };
    // Index of the next look, counted over passes. One pass can look more than once, so a test
    // that scripts several lists counts looks and not passes.
    std::size_t looked { 0 };
    // With this default and the server's rights below, no test is refused for elevation unless it
    // asks for that.
    platform::Elevation own { platform::Elevation::Elevated };
    std::function<std::optional<platform::Elevation>(std::uint32_t)> server_rights = [](std::uint32_t) {
        return std::optional(platform::Elevation::NotElevated);
    };
    std::vector<std::filesystem::path> steamvr_dirs;
    // The real session by default. Tests replace only the open or the tick step, and do so before
    // the thread is built.
    VrSessionHooks hooks = basic_vr_session();
    std::unique_ptr<VrThread> thread;

    VrShared& vr() { return *fixture.engine->vr; }
    ManualTimeSource& clock() { return *fixture.clock; }

    void SetUp() override { vr().vr_enabled.store(true); }
    // Destroying the thread lets go of an open connection, which calls into the fake runtime and
    // the engine, so it is done here while the other fields are still alive.
    void TearDown() override { thread.reset(); }

    // The callbacks hold `this` and read the fields at the time of the call. A test can therefore
    // change the process list, the rights or the SteamVR folders after the thread was built.
    VrThreadSystem system()
    {
        VrThreadSystem system;
        system.processes = [this] {
            // Clamps to the last list: with three lists the looks see 0, 1, 2, 2 and so on.
            // `looks` must hold at least one list, since size() - 1 would wrap around on an empty
            // vector.
            auto const& look = looks[std::min(looked, looks.size() - 1)];
            ++looked;
            return Result<std::vector<platform::ProcessInfo>>(look);
        };
        system.own_elevation = [this] { return own; };
        system.process_elevation = [this](std::uint32_t pid) { return server_rights(pid); };
        system.steamvr_library_dirs = [this](auto const&) { return steamvr_dirs; };
        system.make_timer = [] { return platform::PreciseTimer::create(); };
        return system;
    }
    // Set resource_dirs and hooks before calling this. The new thread is built before the
    // assignment destroys an old one, so loops over cases reset `thread` at their end to keep two
    // from living side by side.
    VrThread& start()
    {
        thread = std::make_unique<VrThread>(VrThreadArgs { resource_dirs, empty / "vr" }, fixture.engine, system(), hooks);
        return *thread;
    }
    /// Every later look sees `processes`.
    void see(std::vector<platform::ProcessInfo> processes)
    {
        // A single list that repeats for every look. The index starts over too, so that a script
        // left by an earlier step cannot shift this one.
        looks = { std::move(processes) };
        looked = 0;
    }
    // Copies the string out while the accessor's temporary still exists. Nothing keeps hold of the
    // shared status between two checks.
    std::string state() { return lock_vr_status(vr())->state; }
    std::optional<std::string> reason() { return lock_vr_status(vr())->reason; }
    std::size_t inits() { return fake.calls_of("VR_InitInternal2").size(); }
    std::size_t shutdowns() { return fake.calls_of("VR_ShutdownInternal").size(); }

    /// A server past the gate: seen once young, then settled with its monitor.
    void pass_gate(std::uint32_t pid = server_pid)
    {
        // 6 s is already over the 5 s limit, so age does not hold this pass back; it waits because
        // the server is seen for the first time.
        see({ server(pid, 6'000), monitor() });
        ASSERT_EQ(thread->pass(), Pass::Wait);
        EXPECT_EQ(state(), "waiting");
    }
};

}

// The steps share one thread and build on each other: the new pid in the third step starts the
// sighting over, 4,999 ms is still too young, and 5,000 ms is enough but waits for the monitor.
// Each condition is missing once before all of them hold.
TEST_F(VrThreadTest, ConnectsOnlyOnceTheServerSettledWasSeenTwiceAndHasItsMonitor)
{
    start();
    struct Step {
        char const* what;
        std::vector<platform::ProcessInfo> processes;
        char const* state;
    };
    Step const steps[] = {
        { "no SteamVR", {}, "waiting" },
        { "the server's first sight", { server(server_pid, 6'000), monitor() }, "waiting" },
        { "replaced by a new process", { server(server_pid + 1, 1'000), monitor() }, "waiting" },
        { "seen again, but young", { server(server_pid + 1, 4'999), monitor() }, "waiting" },
        { "settled, without its monitor", { server(server_pid + 1, 5'000) }, "waiting" },
        { "settled, seen again, with its monitor", { server(server_pid + 1, 5'000), monitor() }, "connected" },
    };
    for (auto const& step : steps) {
        see(step.processes);
        // Again asks for the next pass without an idle wait, as after connecting, a tick or a
        // release. Wait means there is nothing to do until time passes or a wake-up comes.
        auto const next = thread->pass();
        EXPECT_EQ(state(), step.state) << step.what;
        EXPECT_EQ(next, std::string_view(step.state) == "connected" ? Pass::Again : Pass::Wait) << step.what;
        // The fake's calls add up over the steps, so this also shows that no earlier step tried to
        // start the runtime.
        EXPECT_EQ(inits(), std::string_view(step.state) == "connected" ? 1U : 0U) << step.what;
    }
    EXPECT_EQ(fake.calls_of("VR_InitInternal2"), std::vector<std::string> { "VR_InitInternal2 2 (null)" }) << "an overlay application";
    auto const json = status_json(build_status(*fixture.engine));
    ASSERT_TRUE(json);
    // Matches only the VR part as text, including the order of its keys, so other parts of the
    // status can change without touching this check.
    EXPECT_NE(json->find(R"("vr":{"supported":true,"state":"connected","reason":null,"window_panel":true,"capture_shortcut":true,)"
                         R"("phone":false,"panel":null,"spatial":true,"input_priority":null,"panel_button_toggles":0})"),
        std::string::npos)
        << *json;
}

// The wait doubles from 3 s with each failure and stops growing at 60 s. The attempts fall at 0,
// 0+3, 3+6, 9+12, 21+24, 45+48, then 93+60 and 153+60; the next would be at 273 s, after the loop
// has ended.
TEST_F(VrThreadTest, AFailedInitIsLoggedOnceAndRetriedAfterTheBackOff)
{
    fake.set_init_error(108);
    start();
    pass_gate();
    std::vector<std::int64_t> attempts;
    std::vector<std::string> states;
    // The manual clock stands still during a pass, so the attempt made in the first round counts
    // as second 0.
    auto const start_ms = clock().monotonic_ms();
    // A pass every second of the manual clock for four minutes.
    for (int second = 0; second <= 240; ++second) {
        auto const before = inits();
        ASSERT_EQ(thread->pass(), Pass::Wait);
        // The failure shows as "unavailable" with its reason only on the pass that tried. The
        // passes in between report "waiting", so a reader of the status sees the reason come and
        // go.
        if (inits() > before) {
            attempts.push_back((clock().monotonic_ms() - start_ms) / 1000);
            EXPECT_EQ(state(), "unavailable");
            EXPECT_EQ(reason(), "init_error_108");
        } else if (second > 0) {
            EXPECT_EQ(state(), "waiting") << "inside the back-off, at " << second << " s";
        }
        clock().advance(1000);
    }
    EXPECT_EQ(attempts, (std::vector<std::int64_t> { 0, 3, 9, 21, 45, 93, 153, 213 })) << "3, 6, 12, 24, 48, then 60 s apart";
    EXPECT_EQ(thread->kept_libraries(), 1U) << "loaded at every attempt, one handle kept";
    EXPECT_EQ(log.count(init_line_108), 1U);
    EXPECT_EQ(shutdowns(), 0U) << "a runtime that did not start is not shut down";

    // SteamVR seen gone resets the back-off; the same error is not logged again.
    see({});
    ASSERT_EQ(thread->pass(), Pass::Wait);
    pass_gate(server_pid + 7);
    auto const before = inits();
    ASSERT_EQ(thread->pass(), Pass::Wait);
    EXPECT_EQ(inits(), before + 1);
    clock().advance(3000);
    ASSERT_EQ(thread->pass(), Pass::Wait);
    EXPECT_EQ(inits(), before + 2) << "3 s after, as after the first failure";
    EXPECT_EQ(log.count(init_line_108), 1U);

    // A connection empties the log set: the same failure after it is logged again.
    fake.set_init_error(0);
    // The second failure after the reset doubled the wait to 6 s, so a shorter step would leave
    // this pass inside the back-off.
    clock().advance(6000);
    ASSERT_EQ(thread->pass(), Pass::Again);
    EXPECT_EQ(state(), "connected");
    vr().vr_enabled.store(false);
    ASSERT_EQ(thread->pass(), Pass::Again);
    EXPECT_EQ(state(), "off");
    vr().vr_enabled.store(true);
    fake.set_init_error(108);
    // Tries at once without a new gate, because no pass ran between the release and the setting
    // coming back on, so the server's earlier sighting still counts. An idle pass while off would
    // make the gate necessary again.
    ASSERT_EQ(thread->pass(), Pass::Wait);
    EXPECT_EQ(log.count(init_line_108), 2U);
}

// Goes through the ways an attempt can fail, from the search for the file to the tables. The
// shutdown count separates failures before the runtime started (0) from those after it (1), where
// the started runtime has to be let go.
TEST_F(VrThreadTest, ALibraryThatCannotConnectGivesItsReasonOnce)
{
    TempDir broken;
    std::ofstream(broken / "libopenvr_api.so") << "not a library";
    struct Case {
        char const* what;
        std::vector<std::filesystem::path> dirs;
        std::function<void(FakeOpenVr&)> script;
        std::string reason;
        std::string line;
        std::size_t shutdowns;
    };
    // The folder lists are copied into the table here, before the loop overwrites resource_dirs.
    // Reasons and log texts are compared as prefixes, since the loader's own message follows in
    // the unreadable case. A missing table that comes with error 0 is reported as -2.
    Case const cases[] = {
        { "no library anywhere", { empty.path() }, {}, "dll_missing", "[vr] libopenvr_api.so が見つかりません。VR の板は使えません", 0 },
        { "a file that is no library", { broken.path() }, {}, "libopenvr_api.so を読めません: ", "[vr] 繋げませんでした: libopenvr_api.so を読めません: ", 0 },
        { "a library without an entry point", { FakeOpenVr::library_without_interface_dir() }, {}, "libopenvr_api.so に必要な関数がありません",
            "[vr] 繋げませんでした: libopenvr_api.so に必要な関数がありません", 0 },
        { "no runtime installed", resource_dirs, [](FakeOpenVr& f) { f.set_runtime_installed(false); }, "runtime_missing",
            "[vr] 繋げませんでした: runtime_missing", 0 },
        { "no system table", resource_dirs, [](FakeOpenVr& f) { f.set_table_missing("FnTable:IVRSystem_026", 108); }, "no_system_108",
            "[vr] 繋げませんでした: no_system_108", 1 },
        { "no overlay table and no error", resource_dirs, [](FakeOpenVr& f) { f.set_table_missing("FnTable:IVROverlay_028", 0); },
            "no_overlay_-2", "[vr] 繋げませんでした: no_overlay_-2", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the script, because it clears the recorded calls and whatever the
        // previous case scripted.
        fake.reset();
        if (c.script)
            c.script(fake);
        resource_dirs = c.dirs;
        // The log is shared by the cases, so only the entries from this index on belong to the
        // current one.
        auto const logged = log.lines().size();
        start();
        pass_gate();
        // The passes run at 0, 1 and 2 s, all inside the first 3 s back-off, so a library that was
        // found is tried once.
        for (int pass = 0; pass < 3; ++pass) {
            ASSERT_EQ(thread->pass(), Pass::Wait);
            // A missing library keeps its state on every pass, while the other failures fall back
            // to "waiting" during the back-off.
            EXPECT_EQ(state(), pass == 0 || c.reason == "dll_missing" ? "unavailable" : "waiting");
            if (pass == 0) {
                EXPECT_TRUE(reason() && reason()->starts_with(c.reason)) << reason().value_or("none");
            }
            clock().advance(1000);
        }
        auto const lines = log.lines();
        auto const matching = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end(),
            [&](std::string const& line) { return line.starts_with(c.line); });
        EXPECT_EQ(matching, 1);
        EXPECT_EQ(shutdowns(), c.shutdowns) << "a runtime that started is shut down at once";
        // Every library that loaded stays loaded, one handle for its path however often it
        // was loaded again; one that lacks an entry point too.
        bool const loads = c.reason != "dll_missing" && !c.reason.starts_with("libopenvr_api.so を読めません");
        EXPECT_EQ(thread->kept_libraries(), loads ? 1U : 0U);
        if (loads) {
            auto const file = openvr::find_runtime_library(c.dirs);
            ASSERT_TRUE(file);
            auto const files = platform::loaded_library_files();
            EXPECT_TRUE(std::ranges::any_of(files, [&](std::string const& loaded) {
                std::error_code error;
                // Compares the files themselves and not the spelling of their paths. The overload
                // with an error code returns false for a loaded entry that is no file on disk,
                // where the other one would throw.
                return std::filesystem::equivalent(loaded, *file, error);
            })) << *file;
        }
        thread.reset();
    }
}

// Two steps are checked together: the program's files are copied to the target folder, then
// registered through the tables that exist. If the files cannot be placed, nothing is registered,
// but the connection opens all the same.
TEST_F(VrThreadTest, EachConnectionRegistersTheProgramsFilesWithTheTablesItHas)
{
    auto const target = empty / "vr";
    auto const manifest = (target / "velmarin.vrmanifest").string();
    auto const actions = (target / "actions.json").string();
    auto const identify = fmt::format("IdentifyApplication {} jp.halvorsett.velmarin", platform::current_process_id());
    using Lines = std::vector<std::string>;
    // An empty list means the call must not be made, and a null line means that neither of the two
    // kinds of log line may appear.
    struct Case {
        char const* what;
        bool shipped_files;
        std::function<void(FakeOpenVr&)> script;
        Lines added;
        Lines identified;
        Lines action_manifests;
        char const* line;
    };
    // Without the applications table both of its calls are skipped quietly. With only
    // IdentifyApplication missing, the manifest is still added and the log gives -1 for the call
    // that could not be made, next to 0 for the one that worked.
    Case const cases[] = {
        { "every table", true, {}, { "AddApplicationManifest " + manifest + " 1" }, { identify }, { "SetActionManifestPath " + actions }, nullptr },
        { "no applications table", true, [](FakeOpenVr& f) { f.set_table_missing("FnTable:IVRApplications_008", 108); }, {}, {},
            { "SetActionManifestPath " + actions }, nullptr },
        { "an applications table without IdentifyApplication", true, [](FakeOpenVr& f) { f.set_slot_null("FnTable:IVRApplications_008", 11); },
            { "AddApplicationManifest " + manifest + " 1" }, {}, { "SetActionManifestPath " + actions },
            "[vr] アプリの登録: AddApplicationManifest=0 IdentifyApplication=-1" },
        { "no input table", true, [](FakeOpenVr& f) { f.set_table_missing("FnTable:IVRInput_011", 108); },
            { "AddApplicationManifest " + manifest + " 1" }, { identify }, {}, nullptr },
        { "no files to place", false, {}, {}, {}, {}, "[vr] 同梱ファイルを置けませんでした: 同梱の velmarin.vrmanifest が見つかりません" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        if (c.script)
            c.script(fake);
        // Files placed by the previous case would make the checks for regular files pass without
        // any copying.
        std::filesystem::remove_all(target);
        resource_dirs = { FakeOpenVr::library_dir() };
        if (c.shipped_files)
            resource_dirs.emplace_back(VELMARIN_VR_RESOURCES);
        auto const logged = log.lines().size();
        start();
        pass_gate();
        ASSERT_EQ(thread->pass(), Pass::Again);
        EXPECT_EQ(state(), "connected") << "the registration never keeps the connection from opening";
        EXPECT_EQ(fake.calls_of("AddApplicationManifest"), c.added);
        EXPECT_EQ(fake.calls_of("IdentifyApplication"), c.identified);
        EXPECT_EQ(fake.calls_of("SetActionManifestPath"), c.action_manifests);
        EXPECT_EQ(std::filesystem::is_regular_file(manifest), c.shipped_files);
        EXPECT_EQ(std::filesystem::is_regular_file(actions), c.shipped_files);
        auto const lines = log.lines();
        auto const mentions = [&](std::string_view part) {
            return std::ranges::count_if(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end(),
                [&](std::string const& line) { return line.find(part) != std::string::npos; });
        };
        // c.line is tested first because a string_view must not be built from a null pointer.
        // Cases where everything worked expect 0 here: a successful registration writes no such
        // line.
        EXPECT_EQ(mentions("[vr] アプリの登録"), c.line && std::string_view(c.line).starts_with("[vr] アプリの登録") ? 1 : 0);
        EXPECT_EQ(mentions("[vr] 同梱ファイル"), c.line && std::string_view(c.line).starts_with("[vr] 同梱ファイル") ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(mentions(c.line), 1);
        }
        EXPECT_EQ(mentions("SetActionManifestPath="), 0);
        thread.reset();
    }

    // A later connection places and registers the files again.
    fake.reset();
    std::filesystem::remove_all(target);
    resource_dirs = { FakeOpenVr::library_dir(), VELMARIN_VR_RESOURCES };
    start();
    pass_gate();
    ASSERT_EQ(thread->pass(), Pass::Again);
    // Ends the connection from outside a pass. It neither excludes the server nor starts a
    // back-off, so the next pass connects again without a gate.
    thread->release();
    std::filesystem::remove_all(target);
    ASSERT_EQ(thread->pass(), Pass::Again);
    EXPECT_EQ(fake.calls_of("AddApplicationManifest").size(), 2U);
    EXPECT_EQ(fake.calls_of("SetActionManifestPath").size(), 2U);
    EXPECT_TRUE(std::filesystem::is_regular_file(manifest));
}

// The open hook runs after the runtime was initialised, so an exception there would leave it
// running if the pass did not shut it down. The exception does not leave pass(): it becomes the
// reason "internal" and the usual 3 s back-off, logged once for both attempts.
TEST_F(VrThreadTest, AFaultWhileConnectingShutsTheRuntimeDownAndBacksOff)
{
    hooks.open = [](openvr::OpenVrRuntime, VrThreadArgs const&, std::uint32_t) -> std::variant<VrConnection, VrOpenFailure> {
        throw std::runtime_error("a fault in the set-up");
    };
    start();
    pass_gate();
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_EQ(thread->pass(), Pass::Wait);
        EXPECT_EQ(state(), "unavailable");
        EXPECT_EQ(reason(), "internal");
        EXPECT_EQ(shutdowns(), static_cast<std::size_t>(attempt + 1)) << "the initialised runtime is shut down";
        clock().advance(3'000);
    }
    EXPECT_EQ(inits(), 2U) << "the second attempt 3 s after the first";
    EXPECT_EQ(log.count("[vr] 繋ぐ途中で内部エラー（panic）"), 1U);
}

TEST_F(VrThreadTest, SteamVrsOwnCopyOfTheLibraryIsUsedWhenTheProgramHasNone)
{
    resource_dirs = { empty.path() };
    steamvr_dirs = { FakeOpenVr::library_dir() };
    start();
    pass_gate();
    ASSERT_EQ(thread->pass(), Pass::Again);
    EXPECT_EQ(state(), "connected");
}

// Refusal needs both facts to be known: the server is elevated and this program is not. When
// either side's rights cannot be read, the connection goes ahead.
TEST_F(VrThreadTest, AnElevatedServerIsRefusedUnlessThisProgramIsElevatedItself)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process of another user needs the administrator";
    // The rights are read from real processes: an administrator's and a normal user's.
    FakeSteamVrProcess elevated("vrserver");
    FakeSteamVrProcess normal("vrserver", 65534);
    server_rights = [](std::uint32_t pid) { return platform::process_elevation(pid); };
    auto const elevated_pid = static_cast<std::uint32_t>(elevated.pid());
    auto const normal_pid = static_cast<std::uint32_t>(normal.pid());
    struct Case {
        char const* what;
        platform::Elevation own;
        std::uint32_t server;
        bool refused;
    };
    Case const cases[] = {
        { "an elevated server, this program not", platform::Elevation::NotElevated, elevated_pid, true },
        { "a normal server", platform::Elevation::NotElevated, normal_pid, false },
        { "a server that cannot be opened", platform::Elevation::NotElevated, 999'999'999, false },
        { "this program elevated too", platform::Elevation::Elevated, elevated_pid, false },
        { "this program's rights unknown", platform::Elevation::Unknown, elevated_pid, false },
    };
    char const* const refusal = "[vr] SteamVR が管理者として動いているので繋ぎません";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        own = c.own;
        // The log keeps the refusals of earlier cases, so this case compares against the count
        // before it.
        auto const refusals = log.count(refusal);
        start();
        pass_gate(c.server);
        // The result is left out because it differs by case: a refusal waits, a connection asks
        // for the next pass.
        thread->pass();
        EXPECT_EQ(state(), c.refused ? "unavailable" : "connected");
        EXPECT_EQ(inits(), c.refused ? 0U : 1U);
        if (c.refused) {
            EXPECT_EQ(reason(), "steamvr_elevated");
            // A new check every 30 s, without a growing back-off, logged once.
            for (int round = 0; round < 3; ++round) {
                // One millisecond short of the interval still waits, and the next one brings the
                // new check. Three rounds of the same length show that it does not double as the
                // back-off after a failed start does.
                clock().advance(29'999);
                thread->pass();
                EXPECT_EQ(state(), "waiting");
                clock().advance(1);
                thread->pass();
                EXPECT_EQ(state(), "unavailable");
            }
            EXPECT_EQ(log.count(refusal), refusals + 1);
        }
        thread.reset();
    }
}

// A pass that decides to connect looks at the processes a second time right before starting the
// runtime. Giving up there costs nothing: the server stays known and no back-off begins, so each
// round reaches the same point again without the clock moving.
TEST_F(VrThreadTest, AServerEndingJustBeforeTheConnectionIsNotConnectedTo)
{
    start();
    pass_gate();
    // The decision's look still sees the server, the attempt's fresh look does not.
    for (auto const& gone : { std::vector<platform::ProcessInfo> {}, std::vector { server(server_pid + 1, 6'000), monitor() },
             std::vector { server(server_pid, 6'000) } }) {
        // The first list is for the decision and the second for the check before the attempt. The
        // second lacks, in turn, everything, the same pid, and the monitor.
        looks = { { server(server_pid, 6'000), monitor() }, gone, { server(server_pid, 6'000), monitor() } };
        looked = 0;
        ASSERT_EQ(thread->pass(), Pass::Wait);
        EXPECT_EQ(state(), "waiting");
    }
    EXPECT_EQ(log.count("[vr] 繋ぐ直前に SteamVR が終わりかけていたので、繋ぎません"), 3U) << "every time";
    EXPECT_EQ(inits(), 0U);
}

// However a connection ends by itself, one pass both notices it and releases, and the server
// process it belonged to is excluded from then on. Only a server with another pid gets a new
// connection.
TEST_F(VrThreadTest, AConnectionEndsAndItsServerIsNotConnectedToAgain)
{
    std::string stop_with;
    // The original tick is kept in the capture because hooks.tick itself is replaced; calling that
    // one here would recurse. stop_with is read on every tick, so a case can end a running
    // connection by setting it.
    hooks.tick = [&, basic = basic_vr_session().tick](VrConnection& connection, Engine& engine, VrShared& shared) -> VrTickResult {
        if (stop_with == "throw")
            throw std::runtime_error("a fault");
        if (!stop_with.empty())
            return { VrTickKind::Stop, stop_with };
        return basic(connection, engine, shared);
    };
    struct Case {
        char const* what;
        std::function<void()> end;
        std::vector<std::string> lines;
    };
    // The quit event travels through the original tick, the other two endings come from the hook.
    // A tick that throws writes two lines, one for the fault and one for the disconnection it
    // leads to.
    Case const cases[] = {
        { "SteamVR quits", [&] { fake.push_event(700); }, { "[vr] SteamVR が終了します（Quit）。手を離します" } },
        { "a tick stops", [&] { stop_with = "vrserver が居なくなりました"; }, { "[vr] 切れました: vrserver が居なくなりました" } },
        { "a tick fails", [&] { stop_with = "throw"; }, { "[vr] 内部エラー（panic）。切り離して待機に戻ります", "[vr] 切れました: panic" } },
    };
    std::uint32_t pid = server_pid;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        stop_with.clear();
        fake.reset();
        start();
        pass_gate(++pid);
        ASSERT_EQ(thread->pass(), Pass::Again);
        ASSERT_EQ(thread->pass(), Pass::Again) << "a tick";
        EXPECT_EQ(state(), "connected");
        // Set by hand so that the check after the release can show it being cleared.
        vr().headset_worn.store(true);
        c.end();
        ASSERT_EQ(thread->pass(), Pass::Again) << "the release";
        stop_with.clear();
        EXPECT_EQ(state(), "waiting");
        EXPECT_FALSE(vr().headset_worn.load());
        EXPECT_EQ(shutdowns(), 1U);
        auto const lines = log.take();
        for (auto const& line : c.lines)
            EXPECT_NE(std::ranges::find(lines, line), lines.end()) << line;
        // The same server, however long it stays, is not connected to again.
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_EQ(thread->pass(), Pass::Wait);
            clock().advance(60'000);
        }
        EXPECT_EQ(inits(), 1U);
        // A new server process is, after its own gate.
        pass_gate(++pid);
        EXPECT_EQ(thread->pass(), Pass::Again);
        EXPECT_EQ(state(), "connected");
        thread.reset();
        EXPECT_EQ(shutdowns(), 2U) << "the end of the thread lets go";
    }
}

// Letting go because of the setting does not exclude the server, unlike a connection that ended by
// itself. The same pid connects again once it has passed the gate.
TEST_F(VrThreadTest, TheSettingTurnedOffLetsGoAndTurnedOnConnectsAgain)
{
    start();
    pass_gate();
    ASSERT_EQ(thread->pass(), Pass::Again);
    vr().vr_enabled.store(false);
    ASSERT_EQ(thread->pass(), Pass::Again);
    EXPECT_EQ(state(), "off");
    EXPECT_EQ(shutdowns(), 1U);
    EXPECT_EQ(log.count("[vr] 設定がオフになったので OpenVR から手を離します"), 1U);
    // The release took the pass before this one. This idle pass while off also drops the earlier
    // sighting, so the gate has to be passed again below.
    ASSERT_EQ(thread->pass(), Pass::Wait);
    EXPECT_EQ(state(), "off");
    vr().vr_enabled.store(true);
    pass_gate();
    EXPECT_EQ(thread->pass(), Pass::Again) << "the same server, without a new instance";
    EXPECT_EQ(state(), "connected");
}

TEST_F(VrThreadTest, ATickOfTwoSecondsIsLoggedAndAMissingTimerOnlyChangesHowItWaits)
{
    std::int64_t tick_ms = 0;
    std::size_t ticks = 0;
    // The tick moves the engine's clock itself, which makes its length exact: the thread measures
    // a tick on that clock and not in real time.
    hooks.tick = [&](VrConnection&, Engine&, VrShared&) {
        ++ticks;
        clock().advance(tick_ms);
        return VrTickResult {};
    };
    // Built by hand because start() would use the working timer. The failure is reported while the
    // thread object is being built, before any pass.
    auto without_timer = system();
    without_timer.make_timer = []() -> Result<platform::PreciseTimer> { return fail("timerfd_create: Too many open files"); };
    thread = std::make_unique<VrThread>(VrThreadArgs { resource_dirs, empty / "vr" }, fixture.engine, without_timer, hooks);
    EXPECT_EQ(log.count("[vr] 高分解能のタイマーを作れません（timerfd_create: Too many open files）。ふつうの待ちで回します"), 1U);
    pass_gate();
    ASSERT_EQ(thread->pass(), Pass::Again);
    // 1,999 ms stays quiet and 2,000 ms is logged. The pass before the loop only connected, so the
    // four rounds make exactly four ticks.
    for (std::int64_t const ms : { 1'999, 2'000, 0, 0 }) {
        tick_ms = ms;
        ASSERT_EQ(thread->pass(), Pass::Again);
    }
    EXPECT_EQ(ticks, 4U) << "paced by ordinary sleeps";
    EXPECT_EQ(log.count("[vr] 1 周に"), 1U);
    EXPECT_EQ(log.count("[vr] 1 周に 2000 ms かかりました（SteamVR の呼び出しで止まっていた見込み）"), 1U);
}

// Runs the whole loop on a real thread and measures in real time, once from the idle wait and once
// from an open connection. The process list is not locked, so it is set before the thread starts
// and left alone while it runs.
TEST_F(VrThreadTest, QuittingEndsTheThreadWithin800Milliseconds)
{
    see({ server(server_pid, 6'000), monitor() });
    struct Case {
        char const* what;
        bool connect;
    };
    for (auto const c : { Case { "waiting", false }, Case { "connected", true } }) {
        SCOPED_TRACE(c.what);
        fake.reset();
        // The previous case leaves the request set, and a new thread would end on it at once.
        vr().quit_requested.store(false);
        auto const system_parts = system();
        std::thread body([&] { vr_thread_main(VrThreadArgs { resource_dirs, empty / "vr" }, fixture.engine, {}, system_parts, hooks); });
        // The first pass sees the server, the one after a wake-up connects.
        ASSERT_TRUE(eventually([&] { return state() == "waiting"; }));
        if (c.connect) {
            // Nobody advances the manual clock here, so the idle wait would not run out; the
            // wake-up brings the second sighting. A recorded PollNextEvent shows that the
            // connection has reached its ticks.
            wake_vr_thread(vr());
            ASSERT_TRUE(eventually([&] { return state() == "connected" && !fake.calls_of("PollNextEvent").empty(); }));
        }
        auto const asked = std::chrono::steady_clock::now();
        // The flag is set before the wake-up. In the other order the thread could wake, find no
        // request and go back to waiting.
        vr().quit_requested.store(true);
        wake_vr_thread(vr());
        body.join();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(800));
        EXPECT_EQ(shutdowns(), c.connect ? 1U : 0U);
    }
}

TEST_F(VrThreadTest, TheIdleWaitEndsAfterThreeSecondsOfTheEnginesClockOrAWakeUp)
{
    start();
    std::atomic<bool> woke { false };
    // An absolute time taken before the thread starts, so it does not matter whether the waiter is
    // already waiting when the clock is advanced.
    auto const until_ms = clock().monotonic_ms() + 3'000;
    std::thread waiter([&] {
        thread->wait_until(until_ms, {});
        woke = true;
    });
    clock().advance(2'999);
    // Waits 50 ms of real time to give a wait that ends too early the chance to show itself at
    // 2,999 ms.
    EXPECT_FALSE(eventually([&] { return woke.load(); }, std::chrono::milliseconds(50)));
    clock().advance(1);
    EXPECT_TRUE(eventually([&] { return woke.load(); }));
    waiter.join();

    woke = false;
    std::thread woken([&] {
        thread->wait_for_wake({});
        woke = true;
    });
    // Nothing orders this call after the start of the wait, so the check relies on a wake-up that
    // comes first being kept.
    wake_vr_thread(vr());
    EXPECT_TRUE(eventually([&] { return woke.load(); }));
    woken.join();
}

// The resource folder gives two candidates and the program's folder one. When both are the same
// folder, the third path equals the first and is dropped, which leaves two; a folder that is not
// known adds none.
TEST(VrResourceDirs, TheProgramsFoldersInOrderEachOnce)
{
    std::filesystem::path const res = "/opt/velmarin";
    std::filesystem::path const exe = "/usr/bin";
    using Dirs = std::vector<std::filesystem::path>;
    EXPECT_EQ(vr_resource_dirs(res, exe), (Dirs { res / "resources/openvr", res / "openvr", exe / "resources/openvr" }));
    EXPECT_EQ(vr_resource_dirs(exe, exe), (Dirs { exe / "resources/openvr", exe / "openvr" }));
    EXPECT_EQ(vr_resource_dirs(std::nullopt, exe), (Dirs { exe / "resources/openvr" }));
    EXPECT_EQ(vr_resource_dirs(std::nullopt, std::nullopt), Dirs {});
}

// A push happens when the state or the reason differs from the last one published. Details of the
// panel live beside them and are cleared when the state is no longer "connected", except for the
// toggle counter.
TEST(PublishVrState, PushesOnlyChangesAndKeepsThePanelOnlyWhileConnected)
{
    EngineFixture fixture;
    auto& engine = *fixture.engine;
    auto& vr = *engine.vr;
    auto const pushes = [&] { return fixture.pushes(); };
    publish_vr_state(engine, vr, "waiting", std::nullopt);
    auto const first = pushes();
    publish_vr_state(engine, vr, "waiting", std::nullopt);
    EXPECT_EQ(pushes(), first) << "the same state twice pushes once";

    publish_vr_state(engine, vr, "connected", std::nullopt);
    set_vr_state(vr, true);
    set_vr_priority_word(vr, "taken");
    lock_vr_status(vr)->panel_button_toggles = 3;
    // Taken after the panel's fields were set, so pushes caused by those calls do not enter the
    // comparison.
    auto const connected = pushes();
    publish_vr_state(engine, vr, "connected", std::nullopt);
    EXPECT_EQ(pushes(), connected);
    EXPECT_EQ(lock_vr_status(vr)->panel, true);
    EXPECT_EQ(lock_vr_status(vr)->input_priority, "taken");

    publish_vr_state(engine, vr, "unavailable", "init_error_108");
    EXPECT_EQ(pushes(), connected + 1);
    // One copy for all the checks, so they describe the same moment.
    auto const status = *lock_vr_status(vr);
    EXPECT_EQ(status.state, "unavailable");
    EXPECT_EQ(status.reason, "init_error_108");
    EXPECT_EQ(status.panel, std::nullopt) << "no panel";
    EXPECT_EQ(status.input_priority, std::nullopt);
    EXPECT_EQ(status.panel_button_toggles, 3U) << "the counter survives every publication";
    publish_vr_state(engine, vr, "unavailable", "init_error_109");
    EXPECT_EQ(pushes(), connected + 2) << "a new reason is a change";
}

// A task is queued by its starter and runs when the test names it. Its refusal then lies in the
// intake until the next take, which empties it, so each part sees only its own messages.
TEST(VrSideTasks, ARefusalGoesWhereTheButtonThatStartedItShowsIt)
{
    // Nothing is armed: every capture request is refused with a text for the player.
    EngineFixture fixture;
    auto& vr = *fixture.engine->vr;
    vr_panel_capture_task(fixture.engine);
    fixture.tasks->run_named("vr-panel-capture");
    auto const board = take_vr_tick_intake(vr);
    ASSERT_EQ(board.messages.size(), 1U) << "the board's capture: the headset's small window";
    EXPECT_FALSE(board.messages.front().empty());
    EXPECT_TRUE(board.capture_replies.empty());

    vr_shortcut_capture_task(fixture.engine);
    fixture.tasks->run_named("vr-shortcut-capture");
    auto const shortcut = take_vr_tick_intake(vr);
    EXPECT_TRUE(shortcut.messages.empty());
    // Both buttons get the same text for the same refusal; only the list it arrives in differs.
    EXPECT_EQ(shortcut.capture_replies, board.messages) << "the shortcut's: the capture replies";

    vr_panel_retake_task(fixture.engine);
    fixture.tasks->run_named("vr-panel-retake");
    EXPECT_EQ(take_vr_tick_intake(vr).messages.size(), 1U) << "nothing to retake";

    vr_panel_post_task(fixture.engine);
    fixture.tasks->run_named("vr-panel-post");
    auto const post = take_vr_tick_intake(vr);
    EXPECT_TRUE(post.messages.empty() && post.capture_replies.empty()) << "a post reports by itself";
}

// Only the exact value "1" makes the headset count as worn; an "on" switch is logged the
// first time it is read, and never again in the process.
TEST(VrAssumeWorn, OnlyTheExactOneTurnsItOnAndItIsLoggedOnce)
{
    for (auto const& [value, on] : std::vector<std::pair<std::optional<std::string_view>, bool>> {
             { "1", true }, { "0", false }, { "", false }, { " 1", false }, { "1 ", false }, { "true", false }, { std::nullopt, false } })
        EXPECT_EQ(assume_worn_from_env(value), on) << value.value_or("(none)");

    // The capture has to exist before the first read, because the line is written during that read
    // and not repeated.
    LogCapture log;
    ::setenv("VELMARIN_VR_ASSUME_WORN", "1", 1);
    // This read fixes the answer for the rest of the process, so it depends on the variable having
    // been set beforehand and on no earlier read with another value.
    EXPECT_TRUE(vr_assume_worn());
    ::setenv("VELMARIN_VR_ASSUME_WORN", "0", 1);
    EXPECT_TRUE(vr_assume_worn()) << "decided once per process";
    ::unsetenv("VELMARIN_VR_ASSUME_WORN");
    EXPECT_EQ(log.count("[vr] 試験用: 被っているものとして扱います（VELMARIN_VR_ASSUME_WORN=1）"), 1u);
}
