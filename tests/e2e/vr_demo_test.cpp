// SPDX-License-Identifier: MIT
// The demo's VR session (tests/fake_programs/vr_demo_main.cpp, run by scripts/demo --vr) as
// the developer runs it: the real program with the fake runtime in its resource folder,
// stand-in SteamVR processes, the fake VRChat and the fake service, on a private display and
// session bus. The player puts the headset on and holds the controller's capture button;
// the program records from the fake VRChat's camera and posts the clip, and the runtime
// holds the overlay pictures it was handed.
#include "core/draw/png_file.h"
#include "fakes/fake_notification_daemon.h"
#include "support/child_process.h"
#include "support/private_display.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>

using namespace velmarin;
using namespace velmarin::testing;
using namespace std::chrono_literals;

namespace {

bool has(std::string const& text, std::string_view part) { return text.find(part) != std::string::npos; }

/// The demo's event lines of kind `kind` ("step", "clip", ...), without the time and kind.
std::vector<std::string> lines_of(std::string const& output, std::string const& kind)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string seconds;
        std::string word;
        words >> seconds >> word;
        if (word != kind)
            continue;
        std::string rest;
        std::getline(words >> std::ws, rest);
        found.push_back(rest);
    }
    return found;
}

/// What a run of the demo left: its exit code (none when it did not end) and its output.
struct DemoRun {
    std::optional<int> exit;
    std::string text;
};

/// Runs the demo into `out` with `arguments` after its own, on the session bus `bus`.
DemoRun run_demo(TempDir const& out, std::vector<std::string> const& arguments, std::string const& bus)
{
    auto const output = out / "demo-output.txt";
    std::vector<std::string> argv { VELMARIN_VR_DEMO, "--out", out.path().string(), "--limit", "100" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess demo(argv, { { "DBUS_SESSION_BUS_ADDRESS", bus } }, output);
    if (!demo.started())
        return {};
    auto exit = demo.wait_exit(120s);
    if (!exit) {
        // Its waits end at once; it ends the program and its stand-ins.
        demo.signal(SIGTERM);
        exit = demo.wait_exit(40s);
    }
    return { exit, read_text(output) };
}

}

TEST(VrDemo, ALongPressOfTheControllersCaptureButtonPostsAClipAndThePicturesAreWritten)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: " << display.why();
    fakes::PrivateBus bus;
    TempDir out;
    auto const [exit, text] = run_demo(out, {}, bus.address());
    auto const program_output = read_text(out / "home" / "program-output.txt");
    ASSERT_EQ(exit, std::optional<int>(0)) << text << "\n--- program ---\n"
                                           << program_output;

    std::vector<std::string> steps;
    for (auto const& step : lines_of(text, "step"))
        steps.push_back(step.substr(0, step.find(' ')));
    EXPECT_EQ(steps, (std::vector<std::string> { "steamvr", "connected", "worn", "moment", "long-press", "countdown", "recording", "posted", "calls" })) << text;

    // The capture started only once the button had been held its 600 ms, and the log says
    // what started it.
    for (auto const& step : lines_of(text, "step")) {
        if (!step.starts_with("long-press "))
            continue;
        auto const held = std::stoi(step.substr(step.find("held ") + 5));
        EXPECT_GE(held, 600) << step;
    }
    EXPECT_TRUE(has(text, "log ") && has(text, "[vr] ショートカットのボタン: 押した（設定 オン）")) << text;
    EXPECT_TRUE(has(text, "[vr] コントローラーのショートカット（長押し）: 録画します")) << text;

    // The posted clip is the recording, whole.
    auto const clips = lines_of(text, "clip");
    ASSERT_EQ(clips.size(), 1U) << text;
    auto const space = clips.front().rfind(' ');
    std::filesystem::path const clip = clips.front().substr(0, space);
    EXPECT_GT(std::stoull(clips.front().substr(space + 1)), 1'000U) << text;
    EXPECT_EQ(std::filesystem::file_size(clip), std::stoull(clips.front().substr(space + 1)));
    EXPECT_EQ(read_text(clip).substr(4, 4), "ftyp") << "an MP4 file";

    // Every picture the demo wrote decodes at the size it reports, and each step took the
    // overlays the program made.
    auto const pictures = lines_of(text, "picture");
    EXPECT_FALSE(pictures.empty()) << text;
    for (auto const& path : pictures) {
        auto const bytes = read_text(path);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        auto const pixels = draw::decode_png_rgba(std::span(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()), width, height);
        EXPECT_FALSE(pixels.empty()) << path;
        EXPECT_TRUE(has(text, std::to_string(width) + "x" + std::to_string(height))) << path;
    }
    for (auto const* step : { "1-worn", "2-moment", "3-countdown", "4-recording", "5-posted" })
        EXPECT_TRUE(has(read_text(out / "home" / "openvr-control" / step / "overlays.txt"), "jp.halvorsett.velmarin.popup "))
            << step << " took no overlays\n"
            << text;
    // The cue card's countdown and recording pictures.
    for (auto const* cue : { "3-countdown/cue.png", "4-recording/cue.png" })
        EXPECT_TRUE(std::ranges::find(pictures, (out / "pictures" / cue).string()) != pictures.end()) << cue << "\n"
                                                                                                      << text;
}

// The drawn spatial panel: the right stick held up shows it, its first 1440x900 picture
// reaches the runtime within 2 s, and the right laser's trigger on the first tile of
// today's log opens that clip's page while the service is asked for the panel's reads.
TEST(VrDemo, TheStickShowsTheDrawnPanelAndALaserPressOnATileOpensItsClip)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: " << display.why();
    fakes::PrivateBus bus;
    TempDir out;
    auto const [exit, text] = run_demo(out, { "--scenario", "panel" }, bus.address());
    ASSERT_EQ(exit, std::optional<int>(0)) << text << "\n--- program ---\n"
                                           << read_text(out / "home" / "program-output.txt");

    std::vector<std::string> steps;
    for (auto const& step : lines_of(text, "step"))
        steps.push_back(step.substr(0, step.find(' ')));
    EXPECT_EQ(steps, (std::vector<std::string> { "steamvr", "connected", "worn", "panel-shown", "first-picture", "tiles", "aimed", "pressed", "clip-page", "reads", "calls" }))
        << text;
    // The drawn panel, not the web panel: its own drawing thread and the press's action.
    EXPECT_TRUE(has(text, "[vr] パネルを出します（右手のスティックを奥に倒して長押し。初めて・描くスレッド あり")) << text;
    EXPECT_FALSE(has(text, "[vr] webpanel:")) << text;
    EXPECT_TRUE(has(text, "[vr] パネル: 押しました Panel(Tile(0))")) << text;
}
