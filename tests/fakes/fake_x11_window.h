// SPDX-License-Identifier: MIT
// A top-level X11 window as a game would open one: a title, a class, the owning process
// id and a size; it can take the input focus, be minimised as a window manager would mark
// it, be resized, hidden or closed, and draw the numbered frames of the fake's pattern 60
// times a second. Used by the fake VRChat program under Xvfb.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmarin::fakes {

struct FakeX11WindowLook {
    std::string title { "VRChat" };
    std::string class_name { "UnityWndClass" };
    std::int32_t x { 40 };
    std::int32_t y { 30 };
    std::int32_t width { 640 };
    std::int32_t height { 360 };
};

class FakeX11Window {
public:
    /// Opens the display named by DISPLAY and maps the window. Throws when it cannot.
    explicit FakeX11Window(FakeX11WindowLook look);
    ~FakeX11Window();
    FakeX11Window(FakeX11Window const&) = delete;
    FakeX11Window& operator=(FakeX11Window const&) = delete;

    std::uint64_t id() const;
    /// Takes the keyboard focus.
    void focus();
    /// Marks the window iconic (WM_STATE and _NET_WM_STATE_HIDDEN) as a window manager
    /// does. It stays mapped, so it may keep the focus as a minimised window can.
    void minimize();
    /// Marks the window normal again.
    void restore();
    /// Starts drawing numbered frames 60 times a second (on a connection of its own), each
    /// shown whole; returns once the first is shown.
    void start_frames();
    /// The frame number drawn last.
    std::uint32_t frame() const;
    /// Resizes the window; frames follow the new size.
    void resize(std::int32_t width, std::int32_t height);
    /// Hides (unmaps) or shows the window again.
    void unmap();
    void map();
    /// Destroys the window now (frames stop first).
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
