// SPDX-License-Identifier: MIT
#include "fakes/fake_x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace velmarin::fakes {

struct FakeX11Window::Impl {
    Display* display { nullptr };
    Window window { None };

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
    if (m_impl->display) {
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
