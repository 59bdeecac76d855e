// SPDX-License-Identifier: MIT
#include "platform/window_tools.h"

#include "fakes/fake_x11_window.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/framed_window.h"
#include "support/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::fakes::FakeX11Window;
using velmarin::fakes::FakeX11WindowLook;
using velmarin::testing::eventually;
using velmarin::testing::run_command;

namespace {

// Checks the window tools on X windows run by a window manager, and the pixel conversion on plain
// buffers. Changes to a window take effect some time after the call, so the tests poll until the
// wanted state appears. They read it back with the platform's own query and, for some properties,
// with xprop, a separate program that asks the X server.
std::string net_wm_state(std::uint64_t window)
{
    return run_command({ "xprop", "-id", std::to_string(window), "_NET_WM_STATE" }).out;
}

std::string describe(platform::WindowFlags flags)
{
    return std::string(flags.visible ? "visible" : "hidden") + (flags.minimised ? " minimised" : "") + (flags.topmost ? " topmost" : "");
}

// Windows shown and managed by a window manager, as on a desktop.
class WindowToolsTest : public velmarin::testing::FramedWindowTest {
protected:
    // Compares all flags at once, so a flag that should have stayed as it was fails the wait too.
    bool flags_become(platform::WindowFlags wanted)
    {
        return eventually([&] { return platform::window_state_flags(window->id()) == wanted; }, 10s, 10ms);
    }
};

}

TEST_F(WindowToolsTest, CommandsChangeTheStateWithoutTakingTheFocus)
{
    // A second window has to hold the focus, or the test could not notice the first one taking it.
    FakeX11Window front(FakeX11WindowLook { "Game", "game", 400, 300, 320, 180 });
    auto windows = platform::open_window_system();
    ASSERT_TRUE(windows);
    // X refuses to give the focus to a window that is not viewable, so focus() has to wait for
    // this.
    ASSERT_TRUE(eventually([&] { return run_command({ "xwininfo", "-id", std::to_string(front.id()) }).out.find("IsViewable") != std::string::npos; },
        10s, 20ms));
    front.focus();
    ASSERT_TRUE(eventually([&] { return (*windows)->is_foreground(front.id()); }, 10s, 10ms));

    std::vector<std::uint8_t> const none;
    platform::window_apply_commands(window->id(), none);
    EXPECT_EQ(platform::window_state_flags(window->id()), (platform::WindowFlags { true, false, false })) << "no commands, no change";

    struct Step {
        std::vector<std::uint8_t> commands;
        platform::WindowFlags flags;
        char const* why;
    };
    // Flags are listed as visible, minimised, topmost. The steps share one window and build on
    // each other, so their order matters: the 1 in the fourth step makes it topmost, and the three
    // after it expect that to last through minimising, showing and hiding.
    Step const steps[] = {
        { { 1 }, { true, false, true }, "topmost" },
        { { 2, 3 }, { false, false, false }, "not topmost, then hidden" },
        { { 5 }, { true, false, false }, "shown again without activation" },
        { { 1, 4 }, { true, true, true }, "topmost and minimised" },
        { { 4 }, { true, true, true }, "minimised twice is still minimised" },
        { { 9 }, { true, false, true }, "any other value shows it" },
        { { 3, 4 }, { true, true, true }, "hidden, then shown minimised" },
    };
    for (auto const& step : steps) {
        platform::window_apply_commands(window->id(), step.commands);
        EXPECT_TRUE(flags_become(step.flags)) << step.why << ": " << describe(platform::window_state_flags(window->id()));
        // Checked after each step, since showing or restoring a window is where a window manager
        // might hand it the focus.
        EXPECT_TRUE((*windows)->is_foreground(front.id())) << step.why << ": the other window keeps the focus";
    }
    EXPECT_NE(net_wm_state(window->id()).find("_NET_WM_STATE_ABOVE"), std::string::npos);
}

TEST_F(WindowToolsTest, TaskbarPresenceAndAWindowThatIsGone)
{
    platform::set_taskbar_presence(window->id(), false);
    EXPECT_TRUE(eventually([&] { return net_wm_state(window->id()).find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos; }, 10s, 20ms));
    platform::set_taskbar_presence(window->id(), true);
    EXPECT_TRUE(eventually([&] { return net_wm_state(window->id()).find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos; }, 10s, 20ms));

    // The id is copied first because it is still needed after the window has closed.
    auto const gone = window->id();
    window->close();
    std::vector<std::uint8_t> const commands { 1, 2, 3, 4, 5 };
    platform::window_apply_commands(gone, commands); // refused one by one, no harm done
    platform::set_taskbar_presence(gone, false);
    // Queries on a missing window give plain default values: empty flags, and size 0 x 0 with
    // scale 1.0.
    EXPECT_EQ(platform::window_state_flags(gone), platform::WindowFlags {});
    EXPECT_EQ(platform::window_client_size_dpi(gone), (platform::ClientSizeDpi { 0, 0, 1.0 }));
}

TEST_F(WindowToolsTest, ClientSizeAndTheDesktopsScale)
{
    EXPECT_EQ(platform::window_client_size_dpi(window->id()), (platform::ClientSizeDpi { 320, 180, 1.0 })) << "no Xft.dpi: 1.0";
    ASSERT_EQ(run_command({ "xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t144\n" }).status, 0);
    // The scale is the DPI over 96, so 144 / 96 = 1.5. It is looked up again on each call, as the
    // value set since the first one already counts.
    EXPECT_EQ(platform::window_client_size_dpi(window->id()), (platform::ClientSizeDpi { 320, 180, 1.5 }));
}

TEST(FrameToRgba, SwapsRedAndBlueDropsPaddingAndRefusesShortBuffers)
{
    // 2 × 2 pixels; rows padded to 4 × 2 + 64 bytes.
    std::uint32_t const pitch = 2 * 4 + 64;
    // Padding is filled with 0xEE, a value not used in the pixels, so a byte taken from it would
    // show in the result.
    std::vector<std::uint8_t> frame(pitch * 2, 0xEE);
    std::uint8_t const pixels[2][8] = { { 1, 2, 3, 0, 4, 5, 6, 7 }, { 8, 9, 10, 11, 12, 13, 14, 15 } };
    for (int r = 0; r < 2; ++r)
        std::copy(std::begin(pixels[r]), std::end(pixels[r]), frame.begin() + r * pitch);
    // The first pixel 1, 2, 3, 0 becomes 3, 2, 1, 255: the fourth byte is replaced, whatever it
    // held.
    std::vector<std::uint8_t> const rgba { 3, 2, 1, 255, 6, 5, 4, 255, 10, 9, 8, 255, 14, 13, 12, 255 };
    EXPECT_EQ(platform::frame_bgra_to_rgba(frame, pitch, 2, 2), rgba);
    // That is 8 + 72 = 80 bytes instead of the full 144.
    std::span<std::uint8_t const> const exact(frame.data(), 2 * 4 + pitch);
    EXPECT_EQ(platform::frame_bgra_to_rgba(exact, pitch, 2, 2), rgba) << "the last row needs no padding";

    struct Case {
        std::size_t bytes;
        std::uint32_t pitch, width, height;
        char const* why;
    };
    // The first case has 79 bytes where 80 are needed. The largest 32-bit values make sizes that
    // 32-bit arithmetic would wrap: 4294967295 pixels of 4 bytes take 17179869180 bytes.
    Case const refused[] = {
        { 2 * 4 + pitch - 1, pitch, 2, 2, "one byte short" },
        { frame.size(), pitch, 0, 2, "no width" },
        { frame.size(), pitch, 2, 0, "no height" },
        { frame.size(), 7, 2, 2, "a pitch shorter than a row" },
        { frame.size(), std::numeric_limits<std::uint32_t>::max(), 2, 2, "a pitch past the buffer" },
        { frame.size(), 8, std::numeric_limits<std::uint32_t>::max(), 1, "a row longer than the pitch could be" },
    };
    for (auto const& c : refused)
        EXPECT_FALSE(platform::frame_bgra_to_rgba(std::span(frame.data(), c.bytes), c.pitch, c.width, c.height)) << c.why;
}
