// SPDX-License-Identifier: MIT
// A fake window that a window manager (openbox) frames on the test's private display: the
// window is shown first and the window manager takes it over as it starts (a window mapped
// while the window manager is still starting can be missed).
#pragma once

#include "fakes/fake_x11_window.h"
#include "platform/window_search.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/private_display.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmarin::testing {

struct FramedWindow {
    std::optional<fakes::FakeX11Window> window;
    std::optional<WindowManager> wm;

    /// Shows the window and starts the window manager; empty when framed, else why not.
    std::string start(fakes::FakeX11WindowLook const& look)
    {
        window.emplace(look);
        wm.emplace();
        if (!wm->ready())
            return "openbox did not start";
        auto windows = platform::open_window_system();
        if (!windows)
            return windows.error().full_text();
        bool const framed = eventually(
            [&] {
                auto frame = (*windows)->frame_bounds(window->id());
                return frame && frame->right - frame->left > look.width;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(10));
        return framed ? "" : "the window manager did not frame the window";
    }
};

/// A test with a private display and one 320 × 180 window framed on it (`window`).
class FramedWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
        auto const why = framed.start(fakes::FakeX11WindowLook { "Velmarin", "velmarin", 40, 30, 320, 180 });
        ASSERT_EQ(why, "");
        window = &*framed.window;
    }

    PrivateDisplay display;
    FramedWindow framed;
    fakes::FakeX11Window* window { nullptr };
};

}
