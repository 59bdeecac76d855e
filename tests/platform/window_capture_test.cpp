// SPDX-License-Identifier: MIT
#include "platform/window_capture.h"

#include "fakes/fake_x11_window.h"
#include "fakes/frame_pattern.h"
#include "support/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::fakes::FakeX11Window;
using velmarin::fakes::FakeX11WindowLook;

namespace {

class WindowCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
        window.emplace(FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 320, 180 });
        window->start_frames();
    }
    void TearDown() override { platform::testing_hooks::set_capture_settings_unavailable(false, false); }

    // The pattern number of a captured frame (top-down rows with a pitch).
    static std::optional<std::uint32_t> number_of(platform::CapturedFrame const& frame)
    {
        std::vector<std::uint8_t> grey(std::size_t(frame.width) * frame.height);
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                auto const* p = frame.pixels.data() + std::size_t(y) * frame.row_pitch + x * 4;
                grey[std::size_t(y) * frame.width + x] = static_cast<std::uint8_t>((p[2] * 54 + p[1] * 183 + p[0] * 19) / 256);
            }
        return fakes::read_pattern_number(grey, frame.width, frame.height);
    }

    // Grabs until `wanted` comes (at most 10 s).
    static platform::GrabOutcome grab_until(platform::WindowGrabber& grabber, platform::GrabOutcome wanted)
    {
        auto const until = std::chrono::steady_clock::now() + 10s;
        platform::GrabOutcome last = platform::GrabOutcome::Invalid;
        while (std::chrono::steady_clock::now() < until) {
            auto outcome = grabber.grab();
            if (outcome)
                last = *outcome;
            if (last == wanted)
                break;
            std::this_thread::sleep_for(5ms);
        }
        return last;
    }

    velmarin::testing::PrivateDisplay display;
    std::optional<FakeX11Window> window;
};

}

TEST_F(WindowCaptureTest, GrabsTheWindowsPictureThroughCompositeAndSharedMemory)
{
    auto grabber = platform::WindowGrabber::open(window->id());
    ASSERT_TRUE(grabber) << grabber.error().full_text();
    EXPECT_STREQ(grabber->method(), "Composite+MIT-SHM");
    ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
    auto const& frame = grabber->frame();
    EXPECT_EQ(frame.width, 320u);
    EXPECT_EQ(frame.height, 180u);
    EXPECT_EQ(frame.format, 87u);
    EXPECT_GE(frame.row_pitch, 320u * 4);
    std::optional<std::uint32_t> first;
    auto const until = std::chrono::steady_clock::now() + 10s;
    while (!first && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
        first = number_of(grabber->frame());
    }
    ASSERT_TRUE(first) << "the pattern is readable";
    // Later pictures show later frames.
    std::optional<std::uint32_t> later;
    while ((!later || *later <= *first) && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
        later = number_of(grabber->frame());
    }
    EXPECT_GT(later.value_or(0), *first);
}

TEST_F(WindowCaptureTest, FollowsSizeVisibilityAndTheWindowsEnd)
{
    auto grabber = platform::WindowGrabber::open(window->id());
    ASSERT_TRUE(grabber);
    ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);

    window->resize(200, 100);
    auto changed = grabber->grab();
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, platform::GrabOutcome::SizeChanged) << "the frame that shows a new size is dropped";
    ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
    EXPECT_EQ(grabber->frame().width, 200u);
    EXPECT_EQ(grabber->frame().height, 100u);

    window->unmap();
    EXPECT_EQ(grab_until(*grabber, platform::GrabOutcome::NotShown), platform::GrabOutcome::NotShown);
    window->map();
    EXPECT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);

    window->close();
    EXPECT_EQ(grab_until(*grabber, platform::GrabOutcome::Closed), platform::GrabOutcome::Closed);
}

TEST_F(WindowCaptureTest, CapturePacesFramesAndStopsWhenAsked)
{
    platform::CaptureSettings settings;
    settings.cursor_capture = false;
    settings.border_required = false;
    settings.min_update_interval = 33ms;
    std::vector<std::int64_t> times;
    platform::CaptureControl control;
    auto captured = platform::capture_window(
        window->id(), settings,
        [&](platform::CapturedFrame const& frame, platform::CaptureControl& c) -> Result<void> {
            times.push_back(frame.time);
            if (times.size() == 5)
                c.request_stop();
            return {};
        },
        control);
    ASSERT_TRUE(captured) << captured.error().full_text();
    ASSERT_EQ(times.size(), 5u) << "no frame after the stop";
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 320'000) << "at most one frame per 33 ms (100-ns units)";
}

TEST_F(WindowCaptureTest, EndsWithTheWindowAndWithAHandlersError)
{
    platform::CaptureSettings settings;
    platform::CaptureControl control;
    int frames = 0;
    auto closed = platform::capture_window(
        window->id(), settings,
        [&](platform::CapturedFrame const&, platform::CaptureControl&) -> Result<void> {
            if (++frames == 2)
                window->close();
            return {};
        },
        control);
    EXPECT_TRUE(closed) << "a window that closes ends the capture without an error";

    // Made while the first one's connection is still open: a display whose last client
    // leaves may reset and refuse the next connection for a moment.
    FakeX11Window second(FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 320, 180 });
    auto failed = platform::capture_window(
        second.id(), settings,
        [](platform::CapturedFrame const&, platform::CaptureControl&) -> Result<void> { return fail("boom"); }, control);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "Frame handler error: boom");
}

TEST_F(WindowCaptureTest, SettingsItCannotHonourFailAtOnce)
{
    struct Case {
        char const* name;
        std::function<void(platform::CaptureSettings&)> set;
        bool border_unavailable;
        bool interval_unavailable;
        std::string_view expected;
    };
    Case const cases[] = {
        { "cursor wanted", [](platform::CaptureSettings& s) { s.cursor_capture = true; }, false, false,
            "Capturing the cursor is not supported by the window capture on this system." },
        { "border toggle unavailable", [](platform::CaptureSettings& s) { s.border_required = false; }, true, false,
            "Toggling the capture border is not supported by the window capture on this system." },
        { "interval unavailable", [](platform::CaptureSettings& s) { s.min_update_interval = 33ms; }, false, true,
            "Setting a minimum update interval is not supported by the window capture on this system." },
    };
    for (auto const& c : cases) {
        platform::testing_hooks::set_capture_settings_unavailable(c.border_unavailable, c.interval_unavailable);
        platform::CaptureSettings settings;
        c.set(settings);
        platform::CaptureControl control;
        bool called = false;
        auto result = platform::capture_window(
            window->id(), settings,
            [&](platform::CapturedFrame const&, platform::CaptureControl&) -> Result<void> {
                called = true;
                return {};
            },
            control);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().full_text(), c.expected) << c.name;
        EXPECT_FALSE(called) << c.name;
    }
}
