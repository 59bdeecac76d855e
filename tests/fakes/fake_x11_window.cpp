// SPDX-License-Identifier: MIT
#include "fakes/fake_x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "fakes/frame_pattern.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace velmarin::fakes {

struct FakeX11Window::Impl {
    Display* display { nullptr };
    Window window { None };
    std::atomic<std::int32_t> width { 0 };
    std::atomic<std::int32_t> height { 0 };
    std::atomic<std::uint32_t> frame { 0 };
    std::atomic<bool> stopping { false };
    std::thread frames;

    void stop_frames()
    {
        stopping = true;
        if (frames.joinable())
            frames.join();
    }

    // Draws the pattern with filled rectangles on a connection of the drawing thread's own.
    void draw_frames()
    {
        Display* d = XOpenDisplay(std::getenv("DISPLAY"));
        if (!d)
            return;
        GC gc = XCreateGC(d, window, 0, nullptr);
        auto const started = std::chrono::steady_clock::now();
        auto const interval = std::chrono::nanoseconds(1'000'000'000 / 60);
        auto next = started;
        while (!stopping) {
            auto const number = static_cast<std::uint32_t>((std::chrono::steady_clock::now() - started) / interval);
            for_each_pattern_rect(static_cast<std::uint32_t>(width.load()), static_cast<std::uint32_t>(height.load()), number,
                PatternLook::Window, [&](PatternRect const& r) {
                    XSetForeground(d, gc, (unsigned long)r.colour.red << 16 | (unsigned long)r.colour.green << 8 | r.colour.blue);
                    XFillRectangle(d, window, gc, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
                });
            XSync(d, False);
            frame = number;
            next += interval;
            if (next < std::chrono::steady_clock::now())
                next = std::chrono::steady_clock::now();
            std::this_thread::sleep_until(next);
        }
        XFreeGC(d, gc);
        XCloseDisplay(d);
    }

    Atom atom(char const* name) { return XInternAtom(display, name, False); }

    void set_wm_state(long state)
    {
        long data[2] = { state, static_cast<long>(None) };
        Atom wm_state = atom("WM_STATE");
        XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
        Atom net_state = atom("_NET_WM_STATE");
        if (state == IconicState) {
            unsigned long hidden = atom("_NET_WM_STATE_HIDDEN");
            XChangeProperty(display, window, net_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hidden), 1);
        } else {
            XDeleteProperty(display, window, net_state);
        }
    }
};

FakeX11Window::FakeX11Window(FakeX11WindowLook look)
    : m_impl(std::make_unique<Impl>())
{
    char const* name = std::getenv("DISPLAY");
    m_impl->display = XOpenDisplay(name);
    if (!m_impl->display)
        throw std::runtime_error("no X display");
    Display* d = m_impl->display;
    Window root = DefaultRootWindow(d);
    m_impl->window = XCreateSimpleWindow(d, root, look.x, look.y, static_cast<unsigned>(look.width),
        static_cast<unsigned>(look.height), 0, BlackPixel(d, DefaultScreen(d)), BlackPixel(d, DefaultScreen(d)));
    Window w = m_impl->window;
    m_impl->width = look.width;
    m_impl->height = look.height;

    XStoreName(d, w, look.title.c_str());
    XChangeProperty(d, w, m_impl->atom("_NET_WM_NAME"), m_impl->atom("UTF8_STRING"), 8, PropModeReplace,
        reinterpret_cast<unsigned char const*>(look.title.data()), static_cast<int>(look.title.size()));
    XClassHint hint {};
    std::string instance = "vrchat";
    hint.res_name = instance.data();
    hint.res_class = look.class_name.data();
    XSetClassHint(d, w, &hint);
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, w, m_impl->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XSync(d, False);
}

FakeX11Window::~FakeX11Window()
{
    m_impl->stop_frames();
    if (m_impl->display) {
        if (m_impl->window != None)
            XDestroyWindow(m_impl->display, m_impl->window);
        XCloseDisplay(m_impl->display);
    }
}

std::uint64_t FakeX11Window::id() const { return m_impl->window; }

void FakeX11Window::focus()
{
    XSetInputFocus(m_impl->display, m_impl->window, RevertToPointerRoot, CurrentTime);
    XSync(m_impl->display, False);
}

void FakeX11Window::minimize()
{
    m_impl->set_wm_state(IconicState);
    XSync(m_impl->display, False);
}

void FakeX11Window::restore()
{
    m_impl->set_wm_state(NormalState);
    XSync(m_impl->display, False);
}

}

namespace velmarin::fakes {

void FakeX11Window::start_frames()
{
    if (m_impl->frames.joinable() || m_impl->window == None)
        return;
    m_impl->stopping = false;
    m_impl->frames = std::thread([impl = m_impl.get()] { impl->draw_frames(); });
}

std::uint32_t FakeX11Window::frame() const { return m_impl->frame.load(); }

void FakeX11Window::resize(std::int32_t width, std::int32_t height)
{
    XResizeWindow(m_impl->display, m_impl->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(m_impl->display, False);
    m_impl->width = width;
    m_impl->height = height;
}

void FakeX11Window::unmap()
{
    XUnmapWindow(m_impl->display, m_impl->window);
    XSync(m_impl->display, False);
}

void FakeX11Window::map()
{
    XMapWindow(m_impl->display, m_impl->window);
    XSync(m_impl->display, False);
}

void FakeX11Window::close()
{
    m_impl->stop_frames();
    if (m_impl->window != None) {
        XDestroyWindow(m_impl->display, m_impl->window);
        XSync(m_impl->display, False);
        m_impl->window = None;
    }
}

}
