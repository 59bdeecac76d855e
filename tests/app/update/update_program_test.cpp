// SPDX-License-Identifier: MIT
// The self-update of the whole program: a test build of version 0.1.67, installed in a
// folder of its own, asks for the install; the fake service offers a signed package that
// holds the build of version 0.1.68. The program replaces itself, restarts, and the new
// program tells that it follows an update. With a foreign signature nothing changes.
#include "fakes/fake_notification_daemon.h"
#include "fakes/fake_service.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/private_display.h"
#include "support/release_key.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

#if defined(__x86_64__)
// The offer must name the platform of the test build, since the updater looks for its own.
constexpr char const* platform_name = "linux-x86_64";
#else
constexpr char const* platform_name = "linux-aarch64";
#endif

// Sets up a home folder with a copy of the old build, a private display and bus, and a fake
// service, then starts the copy as a real process. A test first calls offer with a signature and
// then start with the key the program is to trust; whether the two belong together decides the
// outcome. From then on the test sees the program only through its output, its log and the files
// in the install folder. Later members use the address or path of earlier ones, so their order
// matters.
struct Installed {
    PrivateDisplay display;
    fakes::PrivateBus bus;
    fakes::FakeStatusNotifierWatcher tray { bus.address() };
    FakeService service;
    TempDir home;
    std::filesystem::path program = home / "install" / "velmarin";
    std::filesystem::path log = home / "state" / "jp.halvorsett.velmarin" / "dual-recording.log";
    std::filesystem::path output = home / "program-output.txt";
    std::string const package = read_text(VELMARIN_UPDATABLE_NEW);

    Installed()
    {
        std::filesystem::create_directories(home / "install");
        // The program replaces its own file, so it runs from a copy and the build output stays as
        // it was for the other test.
        std::filesystem::copy_file(VELMARIN_UPDATABLE_OLD, program);
        auto const data = home / "data" / "jp.halvorsett.velmarin";
        std::filesystem::create_directories(data);
        // Points the program at the fake service, whose address is known only now.
        write_text(data / "settings.json", R"({"server_url": ")" + service.base_url() + R"(", "launch_with_vrchat": false})");
    }
    // The package served is the same in every test; only the signature differs. The description
    // carries the download address, so the program finds the second answer through the first.
    void offer(std::string const& signature)
    {
        service.on("GET", "/update.json", FakeAnswer::json(200, update_description("0.1.68", service.base_url() + "/velmarin-0.1.68", signature, platform_name)));
        service.on("GET", "/velmarin-0.1.68", FakeAnswer::bytes(package));
    }
    // These variables give the test build its bus, the update address and the key, and ask it to
    // install right after the start.
    ChildEnvironment environment(std::string const& trusted_key) const
    {
        auto env = program_environment(home.path());
        env.push_back({ "DBUS_SESSION_BUS_ADDRESS", bus.address() });
        env.push_back({ "VELMARIN_TEST_UPDATE_URL", service.base_url() + "/update.json" });
        env.push_back({ "VELMARIN_TEST_UPDATE_KEY", trusted_key });
        env.push_back({ "VELMARIN_TEST_UPDATE_NOW", "1" });
        return env;
    }
    std::unique_ptr<ChildProcess> start(std::string const& trusted_key)
    {
        return std::make_unique<ChildProcess>(std::vector<std::string> { program.string(), "--minimized" },
            environment(trusted_key), output);
    }
    bool output_has(std::string_view text) const { return read_text(output).find(text) != std::string::npos; }
    bool log_has(std::string_view text) const { return read_text(log).find(text) != std::string::npos; }
    // Attached to failed checks, as the other process leaves no other trace of what went wrong.
    std::string report() const { return read_text(output) + "\n--- log ---\n" + read_text(log); }
};

}

TEST(UpdateProgram, InstallsTheSignedNewBuildAndRestartsIntoIt)
{
    Installed installed;
    ASSERT_FALSE(installed.display.name().empty()) << installed.display.why();
    std::filesystem::create_directories(installed.home / "run");
    ReleaseKey release;
    installed.offer(release.sign(installed.package));
    auto program = installed.start(release.public_key());
    ASSERT_TRUE(program->started());

    // This line can come only from the new build, so it stands for the whole chain of download,
    // verification, switch and restart. The marker left by the old build is what makes
    // just_updated true.
    ASSERT_TRUE(eventually([&] { return installed.output_has("started 0.1.68 just_updated=true"); }, std::chrono::seconds(120)))
        << installed.report();
    // The old build wrote this before the switch, so it needs no waiting. It also shows that both
    // builds write to the same output file.
    EXPECT_TRUE(installed.output_has("started 0.1.67 just_updated=false")) << installed.report();
    EXPECT_TRUE(installed.log_has("[update] 0.1.68 をダウンロードして署名を確かめました")) << installed.report();
    EXPECT_TRUE(installed.log_has("[update] 0.1.68 に入れ替えて再起動します")) << installed.report();
    // The log is a different file from the output and may get its line a little later, so it is
    // polled.
    EXPECT_TRUE(eventually([&] { return installed.log_has("[boot] ヴェルマ 0.1.68 を起動しました（自動更新のあと。0.1.67 から）"); }))
        << installed.report();
    // Compared inside EXPECT_TRUE so that a failure does not print two whole programs.
    EXPECT_TRUE(read_text(installed.program) == installed.package) << "the program file is the new build";
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(installed.home / "install" / "velmarin.old"); }))
        << "the old build is removed once the new one started";

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(std::chrono::seconds(20)), 0) << installed.report();
}

// The package is intact and properly signed, only by a key the program does not trust. That
// separates the check of the key from a damaged download.
TEST(UpdateProgram, AForeignSignatureLeavesTheRunningBuild)
{
    Installed installed;
    ASSERT_FALSE(installed.display.name().empty()) << installed.display.why();
    std::filesystem::create_directories(installed.home / "run");
    ReleaseKey release;
    ReleaseKey other;
    installed.offer(other.sign(installed.package));
    // Taken before the start, so the later comparison is with the file as it was installed.
    std::string const before = read_text(installed.program);
    auto program = installed.start(release.public_key());
    ASSERT_TRUE(program->started());

    // The failure line is written after the download has been judged, so the checks below look at
    // a settled result and not at an update still under way.
    ASSERT_TRUE(eventually([&] { return installed.log_has("[update] ダウンロードまたは署名の確認に失敗: "); }, std::chrono::seconds(120)))
        << installed.report();
    EXPECT_TRUE(installed.log_has("another key")) << installed.report();
    // A wait of zero returns at once, and an empty result means the process has not ended.
    EXPECT_FALSE(program->wait_exit(std::chrono::milliseconds(0))) << "the program keeps running";
    EXPECT_FALSE(installed.output_has("started 0.1.68"));
    EXPECT_TRUE(read_text(installed.program) == before) << "the program file is untouched";
    // A switch would have set the old build aside under this name, so its absence shows that none
    // was begun.
    EXPECT_FALSE(std::filesystem::exists(installed.home / "install" / "velmarin.old"));

    program->signal(SIGTERM);
    // An exit code of 0 shows that the refused update left the program able to shut down normally.
    EXPECT_EQ(program->wait_exit(std::chrono::seconds(20)), 0) << installed.report();
}
