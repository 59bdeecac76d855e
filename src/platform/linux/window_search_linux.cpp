// SPDX-License-Identifier: MIT
// The desktop's windows under X11 through Xlib and the EWMH/ICCCM properties: the client
// list or the root's children for the top-level windows, _NET_WM_NAME / WM_NAME, WM_CLASS,
// _NET_WM_PID, _NET_ACTIVE_WINDOW (the input focus when no window manager runs), WM_STATE
// and _NET_WM_STATE for minimised windows, and XTranslateCoordinates for screen positions.
#include "platform/window_search.h"

#include "platform/env.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>

static_assert(__linux__, "the X11 window search is built for Linux");

namespace velmarin::platform {

namespace {

// Xlib's default error handler ends the process on any protocol error, and a window that
// closes while we read it gives one. Our handler notes the error on the calling thread's
// connection and hands errors of other connections (a toolkit's) to the handler it found.
thread_local Display* t_trapping = nullptr;
thread_local int t_error_code = 0;
std::atomic<XErrorHandler> g_previous_handler { nullptr };

int note_x_error(Display* display, XErrorEvent* event)
{
    if (display == t_trapping) {
        t_error_code = event->error_code;
        return 0;
    }
    if (auto previous = g_previous_handler.load())
        return previous(display, event);
    return 0;
}

void install_error_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        g_previous_handler.store(XSetErrorHandler(note_x_error));
    });
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const
    {
        if (data)
            XFree(data);
    }
};
template<typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Collects protocol errors of one connection for the lifetime of the scope.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display)
        : m_display(display)
        , m_outer(t_trapping)
    {
        t_trapping = display;
        t_error_code = 0;
    }
    ~ErrorTrap() { t_trapping = m_outer; }
    ErrorTrap(ErrorTrap const&) = delete;
    ErrorTrap& operator=(ErrorTrap const&) = delete;

    /// Waits for the server's answers to every request made so far; whether none failed.
    bool ok()
    {
        XSync(m_display, False);
        return t_error_code == 0;
    }

private:
    Display* m_display;
    Display* m_outer;
};

// One property of a window, of any type.
struct Property {
    Atom type { None };
    int format { 0 };
    XPtr<unsigned char> data;
    unsigned long count { 0 };
};

class X11WindowSystem final : public WindowSystem {
public:
    explicit X11WindowSystem(DisplayPtr display)
        : m_display(std::move(display))
        , m_root(DefaultRootWindow(m_display.get()))
    {
        auto atom = [&](char const* name) { return XInternAtom(m_display.get(), name, False); };
        m_net_client_list_stacking = atom("_NET_CLIENT_LIST_STACKING");
        m_net_active_window = atom("_NET_ACTIVE_WINDOW");
        m_net_wm_name = atom("_NET_WM_NAME");
        m_net_wm_pid = atom("_NET_WM_PID");
        m_net_wm_state = atom("_NET_WM_STATE");
        m_net_wm_state_hidden = atom("_NET_WM_STATE_HIDDEN");
        m_utf8_string = atom("UTF8_STRING");
        m_wm_state = atom("WM_STATE");
    }

    Result<std::vector<TopWindow>> top_level_windows() override
    {
        ErrorTrap trap(m_display.get());
        std::vector<Window> bottom_up = stacked_clients();
        std::vector<TopWindow> out;
        out.reserve(bottom_up.size());
        for (auto it = bottom_up.rbegin(); it != bottom_up.rend(); ++it) {
            TopWindow window;
            window.handle = *it;
            window.title = title_of(*it);
            window.class_name = class_of(*it);
            window.pid = pid_of(*it);
            out.push_back(std::move(window));
        }
        // Windows that closed while they were read answer with errors; the rest stands.
        (void)trap.ok();
        return out;
    }

    bool is_foreground(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        auto const window = static_cast<Window>(handle);
        if (auto active = property(m_root, m_net_active_window); active && active->format == 32 && active->count >= 1) {
            auto value = static_cast<Window>(reinterpret_cast<unsigned long const*>(active->data.get())[0]);
            if (value != None)
                return value == window || top_of(value) == top_of(window);
        }
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display.get(), &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == m_root)
            return false;
        Window const focus_top = top_of(focus);
        return trap.ok() && focus_top != None && focus_top == top_of(window);
    }

    bool is_minimized(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        auto const window = static_cast<Window>(handle);
        if (auto state = property(window, m_wm_state); state && state->format == 32 && state->count >= 1) {
            if (reinterpret_cast<long const*>(state->data.get())[0] == IconicState)
                return true;
        }
        if (auto states = property(window, m_net_wm_state); states && states->format == 32) {
            std::span atoms(reinterpret_cast<unsigned long const*>(states->data.get()), states->count);
            if (std::ranges::find(atoms, m_net_wm_state_hidden) != atoms.end())
                return true;
        }
        return false;
    }

    Result<ClientSize> client_size(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(m_display.get(), static_cast<Window>(handle), &attributes) || !trap.ok())
            return fail("XGetWindowAttributes failed");
        return ClientSize { attributes.width, attributes.height };
    }

    Result<ClientPoint> client_origin(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        int x = 0;
        int y = 0;
        Window child = None;
        if (!XTranslateCoordinates(m_display.get(), static_cast<Window>(handle), m_root, 0, 0, &x, &y, &child) || !trap.ok())
            return fail("XTranslateCoordinates failed");
        return ClientPoint { x, y };
    }

private:
    DisplayPtr m_display;
    Window m_root;
    Atom m_net_client_list_stacking;
    Atom m_net_active_window;
    Atom m_net_wm_name;
    Atom m_net_wm_pid;
    Atom m_net_wm_state;
    Atom m_net_wm_state_hidden;
    Atom m_utf8_string;
    Atom m_wm_state;

    std::optional<Property> property(Window window, Atom name, Atom type = AnyPropertyType)
    {
        Property p;
        int format = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        int rc = XGetWindowProperty(m_display.get(), window, name, 0, 1 << 16, False, type, &p.type, &format, &p.count,
            &after, &data);
        p.data.reset(data);
        p.format = format;
        if (rc != Success || p.type == None || !p.data)
            return std::nullopt;
        return p;
    }

    std::vector<Window> children_of(Window window)
    {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display.get(), window, &root, &parent, &children, &count))
            return {};
        XPtr<Window> owned(children);
        return std::vector<Window>(children, children + count);
    }

    // The client window inside a top-level one: the window itself or, under a window
    // manager that frames its clients, the descendant that carries WM_STATE.
    Window client_in(Window top, int depth = 0)
    {
        if (property(top, m_wm_state))
            return top;
        if (depth < 3) {
            for (Window child : children_of(top)) {
                if (Window client = client_in(child, depth + 1); client != None)
                    return client;
            }
        }
        return depth == 0 ? top : None;
    }

    // The top-level windows' clients, bottom-most first.
    std::vector<Window> stacked_clients()
    {
        if (auto list = property(m_root, m_net_client_list_stacking, XA_WINDOW); list && list->format == 32 && list->count > 0) {
            auto const* ids = reinterpret_cast<unsigned long const*>(list->data.get());
            return std::vector<Window>(ids, ids + list->count);
        }
        std::vector<Window> clients;
        for (Window top : children_of(m_root))
            clients.push_back(client_in(top));
        return clients;
    }

    // The child of the root that holds `window`.
    Window top_of(Window window)
    {
        Window current = window;
        for (int guard = 0; guard < 64; ++guard) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display.get(), current, &root, &parent, &children, &count))
                return None;
            XPtr<Window> owned(children);
            if (parent == root || parent == None)
                return current;
            current = parent;
        }
        return None;
    }

    std::string title_of(Window window)
    {
        if (auto name = property(window, m_net_wm_name, m_utf8_string); name && name->format == 8)
            return std::string(reinterpret_cast<char const*>(name->data.get()), name->count);
        if (auto name = property(window, XA_WM_NAME); name && name->format == 8)
            return std::string(reinterpret_cast<char const*>(name->data.get()), name->count);
        return {};
    }

    std::string class_of(Window window)
    {
        XClassHint hint {};
        if (!XGetClassHint(m_display.get(), window, &hint))
            return {};
        XPtr<char> name(hint.res_name);
        XPtr<char> klass(hint.res_class);
        return klass ? std::string(klass.get()) : std::string();
    }

    std::optional<std::uint32_t> pid_of(Window window)
    {
        auto pid = property(window, m_net_wm_pid, XA_CARDINAL);
        if (!pid || pid->format != 32 || pid->count < 1)
            return std::nullopt;
        auto value = reinterpret_cast<unsigned long const*>(pid->data.get())[0];
        if (value == 0 || value > 0xFFFF'FFFFul)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
};

}

Result<std::unique_ptr<WindowSystem>> open_window_system()
{
    auto name = env_var("DISPLAY");
    if (!name || name->empty())
        return fail("X ディスプレイがありません（DISPLAY が設定されていません）");
    install_error_handler();
    DisplayPtr display(XOpenDisplay(name->c_str()));
    if (!display)
        return fail("X ディスプレイ " + *name + " に接続できません");
    return std::unique_ptr<WindowSystem>(std::make_unique<X11WindowSystem>(std::move(display)));
}

}
