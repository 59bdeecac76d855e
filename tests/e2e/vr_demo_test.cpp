// SPDX-License-Identifier: MIT
// The demo's VR session (tests/fake_programs/vr_demo_main.cpp, run by scripts/demo --vr) as
// the developer runs it: the real program with the fake runtime in its resource folder,
// stand-in SteamVR processes, the fake VRChat and the fake service, on a private display and
// session bus. The player puts the headset on and holds the controller's capture button (or,
// without a wrist card, presses the small window's Capture button with a laser); the program
// records from the fake VRChat's camera and posts the clip, and the runtime holds the
// overlay pictures it was handed.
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

/// The first words of the demo's "step" lines: the steps it went through, in order.
std::vector<std::string> step_names(std::string const& output)
{
    std::vector<std::string> steps;
    for (auto const& step : lines_of(output, "step"))
        steps.push_back(step.substr(0, step.find(' ')));
    return steps;
}

/// One run of the demo on a private display and session bus: what it printed, what the
/// program printed, how it ended, and the folder it wrote.
struct DemoRun {
    TempDir out;
    std::string text;
    std::string program_output;
    std::optional<int> exit;
};

/// Runs the demo with `arguments` beyond its folder, within 120 s (then it is asked to end).
void run_demo(DemoRun& run, std::vector<std::string> const& arguments)
{
    fakes::PrivateBus bus;
    auto const output = run.out / "demo-output.txt";
    std::vector<std::string> command { VELMARIN_VR_DEMO, "--out", run.out.path().string() };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess demo(command, { { "DBUS_SESSION_BUS_ADDRESS", bus.address() } }, output);
    ASSERT_TRUE(demo.started());
    run.exit = demo.wait_exit(120s);
    if (!run.exit) {
        // Its waits end at once; it ends the program and its stand-ins.
        demo.signal(SIGTERM);
        run.exit = demo.wait_exit(40s);
    }
    run.text = read_text(output);
    run.program_output = read_text(run.out / "home" / "program-output.txt");
}

/// The clip the demo reports posted is the recording, whole.
void expect_posted_clip(std::string const& text)
{
    auto const clips = lines_of(text, "clip");
    ASSERT_EQ(clips.size(), 1U) << text;
    auto const space = clips.front().rfind(' ');
    std::filesystem::path const clip = clips.front().substr(0, space);
    EXPECT_GT(std::stoull(clips.front().substr(space + 1)), 1'000U) << text;
    EXPECT_EQ(std::filesystem::file_size(clip), std::stoull(clips.front().substr(space + 1)));
    EXPECT_EQ(read_text(clip).substr(4, 4), "ftyp") << "an MP4 file";
}

/// Every picture the demo wrote decodes at the size it reports; the pictures' paths.
std::vector<std::string> expect_pictures_decode(std::string const& text)
{
    auto pictures = lines_of(text, "picture");
    EXPECT_FALSE(pictures.empty()) << text;
    for (auto const& path : pictures) {
        auto const bytes = read_text(path);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        auto const pixels = draw::decode_png_rgba(std::span(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()), width, height);
        EXPECT_FALSE(pixels.empty()) << path;
        EXPECT_TRUE(has(text, std::to_string(width) + "x" + std::to_string(height))) << path;
    }
    return pictures;
}

}

TEST(VrDemo, ALongPressOfTheControllersCaptureButtonPostsAClipAndThePicturesAreWritten)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: " << display.why();
    DemoRun run;
    run_demo(run, { "--limit", "100" });
    auto const& text = run.text;
    ASSERT_EQ(run.exit, std::optional<int>(0)) << text << "\n--- program ---\n"
                                               << run.program_output;

    EXPECT_EQ(step_names(text), (std::vector<std::string> { "steamvr", "connected", "worn", "moment", "long-press", "countdown", "recording", "posted", "calls" })) << text;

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

    expect_posted_clip(text);

    // Every picture the demo wrote decodes at the size it reports, and each step took the
    // overlays the program made.
    auto const pictures = expect_pictures_decode(text);
    auto const& out = run.out;
    for (auto const* step : { "1-worn", "2-moment", "3-countdown", "4-recording", "5-posted" })
        EXPECT_TRUE(has(read_text(out / "home" / "openvr-control" / step / "overlays.txt"), "jp.halvorsett.velmarin.popup "))
            << step << " took no overlays\n"
            << text;
    // The cue card's countdown and recording pictures.
    for (auto const* cue : { "3-countdown/cue.png", "4-recording/cue.png" })
        EXPECT_TRUE(std::ranges::find(pictures, (out / "pictures" / cue).string()) != pictures.end()) << cue << "\n"
                                                                                                      << text;
}

// SteamVR refuses the wrist card's overlay: the moment's notice shows on the small window,
// and a laser press on its Capture button starts the capture.
TEST(VrDemo, ALaserPressOnTheSmallWindowsCaptureButtonPostsAClipWhenThereIsNoWristCard)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: " << display.why();
    DemoRun run;
    run_demo(run, { "--limit", "100", "--scenario", "small-window" });
    auto const& text = run.text;
    ASSERT_EQ(run.exit, std::optional<int>(0)) << text << "\n--- program ---\n"
                                               << run.program_output;

    EXPECT_EQ(step_names(text),
        (std::vector<std::string> {
            "steamvr", "connected", "worn", "vrchat", "moment", "small-window", "aimed", "laser-press", "countdown", "recording", "posted", "calls" }))
        << text;
    EXPECT_TRUE(has(text, "[vr] 手首の札の板を作れませんでした")) << text;
    // The notice went to VR, and there to the small window.
    EXPECT_TRUE(has(text, "（VR の小窓 true・")) << text;
    EXPECT_TRUE(has(text, "[vr] 小窓を出しました（撮影の通知）")) << text;

    // Before the moment the small window had no picture (and SteamVR kept no wrist card);
    // with it, the small window is shown in the room with the notice's picture, before the
    // laser pressed anything.
    auto const line_at = [&](std::size_t at) { return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at); };
    auto const moment = text.find("step moment ");
    auto const press = text.find("step laser-press ");
    ASSERT_NE(press, std::string::npos) << text;
    EXPECT_TRUE(has(line_at(text.rfind("overlays hidden without a picture: ", moment)), "popup")) << text;
    EXPECT_FALSE(has(read_text(run.out / "home" / "openvr-control" / "1-worn" / "overlays.txt"), "jp.halvorsett.velmarin.wrist "));
    auto const shown = text.find("overlay popup SHOWN", moment);
    EXPECT_LT(shown, press) << text;
    EXPECT_TRUE(has(line_at(shown), "in the room") && has(line_at(shown), " 1024x560")) << line_at(shown);
    auto const pictures = expect_pictures_decode(text);
    auto const notice = (run.out / "pictures" / "2-moment" / "popup.png").string();
    EXPECT_TRUE(std::ranges::find(pictures, notice) != pictures.end()) << text;
    // The laser reached the small window: its overlay on the right controller.
    EXPECT_TRUE(std::ranges::find(pictures, (run.out / "pictures" / "2a-aimed" / "laser-right.png").string()) != pictures.end()) << text;

    // The press was the laser's, on the Capture button, and it started the capture that
    // counted down and was posted.
    auto const pressed = text.find("[vr] 押しました: CaptureNow");
    ASSERT_NE(pressed, std::string::npos) << text;
    EXPECT_LT(pressed, text.find("[vr] 板の［撮る］を押しました")) << text;
    EXPECT_LT(text.find("[vr] 板の［撮る］を押しました"), text.find("[vr] 合図: 3・2・1 の 3")) << text;
    EXPECT_TRUE(has(text, "[rec] 録画開始: trigger=vr")) << text;
    EXPECT_FALSE(has(text, "[vr] コントローラーのショートカット（長押し）")) << text;
    expect_posted_clip(text);
}

TEST(VrDemo, AFingerTouchOnTheWristCardsCaptureButtonStartsACaptureThatTheDialCountsDown)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: " << display.why();
    DemoRun run;
    run_demo(run, { "--limit", "100", "--scenario", "wrist" });
    auto const& text = run.text;
    ASSERT_EQ(run.exit, std::optional<int>(0)) << text << "\n--- program ---\n"
                                               << run.program_output;

    EXPECT_EQ(step_names(text),
        (std::vector<std::string> { "steamvr", "connected", "worn", "vrchat", "moment", "raised", "wrist-card", "wrist-transform", "touch",
            "countdown", "recording", "posted", "calls" }))
        << text;

    // The runtime holds the card's picture, shown on the left hand's controller (device 1):
    // the driver's line of the card's overlay in the dump taken once the card showed.
    auto const overlays = lines_of(text, "overlay");
    EXPECT_TRUE(std::ranges::any_of(overlays, [](std::string const& overlay) {
        return overlay.starts_with("wrist SHOWN 0.12 m wide, on device 1 ") && has(overlay, "576x468");
    })) << text;
    auto const pictures = lines_of(text, "picture");
    for (auto const* picture : { "2-wrist/wrist.png", "3-countdown/wrist.png", "4-recording/wrist.png" })
        EXPECT_TRUE(std::ranges::find(pictures, (run.out / "pictures" / picture).string()) != pictures.end()) << picture << "\n"
                                                                                                              << text;

    // The touch pressed the card's Capture button and started the capture; the cue counted
    // 3-2-1 and the card's dial then counts the recording's first seconds.
    EXPECT_TRUE(has(text, "[vr] 手首の札: 押しました CaptureNow")) << text;
    EXPECT_TRUE(has(text, "[vr] 板の［撮る］を押しました")) << text;
    EXPECT_TRUE(has(text, "[vr] 合図: 3・2・1 の 3")) << text;
    EXPECT_TRUE(has(text, "[vr] 手首の通知: 大きい通知（録画中）")) << text;
    expect_posted_clip(text);
}

TEST(VrDemo, TheStickShowsTheDrawnPanelAndALaserPressOnATileOpensItsClip)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: " << display.why();
    DemoRun run;
    // The 2 s promised for the first picture is the program's in a plain build; this test's
    // program runs under the sanitizers, many times slower, on a machine it shares, so it
    // holds the measured delay (in the "first-picture" step) to a wider bound.
    run_demo(run, { "--limit", "100", "--scenario", "panel", "--first-picture-limit-ms", "15000" });
    auto const& text = run.text;
    ASSERT_EQ(run.exit, std::optional<int>(0)) << text << "\n--- program ---\n"
                                               << run.program_output;

    EXPECT_EQ(step_names(text),
        (std::vector<std::string> { "steamvr", "connected", "worn", "panel-shown", "first-picture", "tiles", "aimed", "pressed", "clip-page", "reads", "live-cue",
            "calls" }))
        << text;
    // The drawn panel, not the web panel: its own drawing thread and the press's action.
    EXPECT_TRUE(has(text, "[vr] パネルを出します（右手のスティックを奥に倒して長押し。初めて・描くスレッド あり")) << text;
    EXPECT_FALSE(has(text, "[vr] webpanel:")) << text;
    EXPECT_TRUE(has(text, "[vr] パネル: 押しました Panel(Tile(0))")) << text;
}

// The drawn panel through a whole capture: the loop's pace from the runtime's calls, the live
// Capture button and the minutes left, a laser press that records, the Review page's poster
// and deadline, the send sheet, the wrist's Captured card, a tile playing the posted clip and
// the dashboard's "Hide panel". The driver compares each picture the runtime holds with the
// program's own drawing of the expected view.
TEST(VrDemo, ThePanelCapturesReviewsAndPostsAClipWhileItsPicturesShowWhatTheEngineHolds)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: " << display.why();
    DemoRun run;
    run_demo(run, { "--limit", "200", "--scenario", "panel-capture" });
    auto const& text = run.text;
    ASSERT_EQ(run.exit, std::optional<int>(0)) << text << "\n--- program ---\n"
                                               << run.program_output;

    EXPECT_EQ(step_names(text),
        (std::vector<std::string> { "steamvr", "connected", "worn", "moment", "pace-idle", "panel-shown", "capture-live", "pace-pointing",
            "laser-capture", "recording", "review", "posted", "send-sheet", "wrist-captured", "sheet-closed", "tile-video", "dashboard-toggle",
            "calls" }))
        << text;
    // The capture was the panel's, and the clip went up after the Review page's Post.
    EXPECT_TRUE(has(text, "[rec] 録画開始: trigger=vr")) << text;
    EXPECT_TRUE(has(text, "[vr] パネル: 確認待ちの投稿の画面を開きました（撮り終えた）")) << text;
    EXPECT_LT(text.find("step posted "), text.find("step send-sheet ")) << text;
    EXPECT_LT(text.find("step send-sheet "), text.find("step tile-video ")) << text;
    EXPECT_TRUE(has(text, "[vr] パネル: ダッシュボードの［パネルを出す／閉じる］を押しました（出している true・出す予定 false）")) << text;
}
