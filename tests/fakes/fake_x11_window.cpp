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

// Keeps one X11 window under the control of two threads. The caller's thread creates, marks,
// resizes and destroys it through `display`, while the drawing thread opens its own connection and
// takes only the window's id from here. The atomics carry the rest: size and stop flag go in,
// frame number and drawn flag come out. The id is a plain field, so it may change only while no
// drawing thread runs, which is why close() and the destructor both join that thread before
// destroying the window.
struct FakeX11Window::Impl {
    Display* display { nullptr };
    Window window { None };
    std::atomic<std::int32_t> width { 0 };
    std::atomic<std::int32_t> height { 0 };
    std::atomic<std::uint32_t> frame { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<bool> drawn { false };
    std::thread frames;

    // Does nothing harmful when no thread was started or it was already joined. The thread looks
    // at the flag once per turn, so the join can wait for a whole frame interval.
    void stop_frames()
    {
        stopping = true;
        if (frames.joinable())
            frames.join();
    }

    // Draws the pattern with filled rectangles on a connection of the drawing thread's own.
    // Each frame is drawn off screen and copied to the window in one request, so a capture
    // never sees a frame half drawn.
    void draw_frames()
    {
        Display* d = XOpenDisplay(std::getenv("DISPLAY"));
        if (!d)
            return;
        GC gc = XCreateGC(d, window, 0, nullptr);
        Pixmap buffer = None;
        std::int32_t buffer_width = 0;
        std::int32_t buffer_height = 0;
        auto const started = std::chrono::steady_clock::now();
        auto const interval = std::chrono::nanoseconds(1'000'000'000 / 60);
        auto next = started;
        while (!stopping) {
            // The number comes from elapsed time, not from a count, so a slow turn skips numbers:
            // 50 ms after the start it is 50,000,000 / 16,666,666 = 3.
            auto const number = static_cast<std::uint32_t>((std::chrono::steady_clock::now() - started) / interval);
            // Read once per turn, so the pixmap, the rectangles and the copy use the same values
            // even if resize() stores new ones meanwhile.
            std::int32_t const w = width.load();
            std::int32_t const h = height.load();
            if (w > 0 && h > 0) {
                if (buffer == None || w != buffer_width || h != buffer_height) {
                    if (buffer != None)
                        XFreePixmap(d, buffer);
                    // XCopyArea needs equal depths on both sides. XCreateSimpleWindow took the
                    // root's depth, which is the default depth used here.
                    buffer = XCreatePixmap(d, window, static_cast<unsigned>(w), static_cast<unsigned>(h),
                        static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
                    buffer_width = w;
                    buffer_height = h;
                }
                for_each_pattern_rect(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), number, PatternLook::Window,
                    [&](PatternRect const& r) {
                        // Packs the colour as 0xRRGGBB, the usual 24-bit TrueColor layout: 150,
                        // 60, 120 becomes 0x963C78.
                        XSetForeground(d, gc, (unsigned long)r.colour.red << 16 | (unsigned long)r.colour.green << 8 | r.colour.blue);
                        XFillRectangle(d, buffer, gc, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
                    });
                XCopyArea(d, buffer, window, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
            }
            // Waits until the server has carried out the copy, so the number and the drawn flag
            // are published only after that.
            XSync(d, False);
            frame = number;
            drawn = true;
            next += interval;
            // After an overrun the schedule starts again from now; otherwise the loop would run
            // without sleeping until it had caught up.
            if (next < std::chrono::steady_clock::now())
                next = std::chrono::steady_clock::now();
            std::this_thread::sleep_until(next);
        }
        if (buffer != None)
            XFreePixmap(d, buffer);
        XFreeGC(d, gc);
        XCloseDisplay(d);
    }

    Atom atom(char const* name) { return XInternAtom(display, name, False); }

    void set_wm_state(long state)
    {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits. The second
        // item is the icon window, here none.
        long data[2] = { state, static_cast<long>(None) };
        Atom wm_state = atom("WM_STATE");
        XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
        Atom net_state = atom("_NET_WM_STATE");
        if (state == IconicState) {
            unsigned long hidden = atom("_NET_WM_STATE_HIDDEN");
            // Replaces the whole state list, so hidden becomes its single entry; the normal state
            // drops the property altogether.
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
    // XStoreName sets the older title property; this one carries the title as UTF-8, with its
    // length in bytes.
    XChangeProperty(d, w, m_impl->atom("_NET_WM_NAME"), m_impl->atom("UTF8_STRING"), 8, PropModeReplace,
        reinterpret_cast<unsigned char const*>(look.title.data()), static_cast<int>(look.title.size()));
    XClassHint hint {};
    std::string instance = "vrchat";
    // XClassHint wants writable char pointers, so both strings must stay alive until XSetClassHint
    // returns.
    hint.res_name = instance.data();
    hint.res_class = look.class_name.data();
    XSetClassHint(d, w, &hint);
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, w, m_impl->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    // Mapped last, so whoever reacts to the window appearing already finds its title, class and
    // process id.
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
    // The window must be viewable: after unmap() the server answers BadMatch, which Xlib's default
    // error handler turns into an exit.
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
    // A second call while the thread exists, or a call after close(), changes nothing.
    if (m_impl->frames.joinable() || m_impl->window == None)
        return;
    m_impl->stopping = false;
    m_impl->drawn = false;
    m_impl->frames = std::thread([impl = m_impl.get()] { impl->draw_frames(); });
    // The window shows a frame before this returns: a capture right after never sees it empty.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline keeps a drawing thread that never shows a frame from blocking the caller
    // forever.
    while (!m_impl->drawn && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::uint32_t FakeX11Window::frame() const { return m_impl->frame.load(); }

void FakeX11Window::resize(std::int32_t width, std::int32_t height)
{
    XResizeWindow(m_impl->display, m_impl->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(m_impl->display, False);
    // Stored after the server has resized the window. The drawing thread picks the size up on its
    // next turn, so this can return before a frame of the new size is shown.
    m_impl->width = width;
    m_impl->height = height;
}

// The drawing thread keeps running while the window is hidden, so frame() goes on counting.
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
        // Makes a second close() and the destructor skip the destroyed window; id() returns 0 from
        // here on, while frame() keeps the last number.
        m_impl->window = None;
    }
}

}
