// SPDX-License-Identifier: MIT
// The desktop's windows under X11 through Xlib and the EWMH/ICCCM properties: the client
// list or the root's children for the top-level windows, _NET_WM_NAME / WM_NAME, WM_CLASS,
// _NET_WM_PID, _NET_ACTIVE_WINDOW (the input focus when no window manager runs), WM_STATE
// and _NET_WM_STATE for minimised windows, and XTranslateCoordinates for screen positions.
#include "platform/window_search.h"

#include "platform/linux/x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <span>

// Answers questions about desktop windows, and raises them, by asking the X server afresh on each
// call; between calls only the connection, the root window and the interned atoms are kept.
// open_window_system connects and hands the display to the one implementation, whose public
// methods each set up an ErrorTrap before their first request. The private helpers set up none and
// count on their caller's. Handles are X window ids, usually of client windows, so methods that
// deal with stacking or frames first climb to the root's child with top_of.
static_assert(__linux__, "the X11 window search is built for Linux");

namespace velmarin::platform {

namespace {

using x11::DisplayPtr;
using x11::ErrorTrap;
using x11::Property;
using x11::XPtr;

class X11WindowSystem final : public WindowSystem {
public:
    explicit X11WindowSystem(DisplayPtr display)
        : m_display(std::move(display))
        , m_root(DefaultRootWindow(m_display.get()))
    {
        // False makes the server create a missing atom, so each one is valid even when no window
        // manager has ever used it; reading such a property then simply finds nothing.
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
        // Xlib's default error handler ends the process, so the trap has to be in place before the
        // first request that names a window another program may already have destroyed.
        ErrorTrap trap(m_display.get());
        std::vector<Window> bottom_up = stacked_clients();
        std::vector<TopWindow> out;
        out.reserve(bottom_up.size());
        // Walking backwards puts the topmost window first: a stack of A, B, C from the bottom up
        // is returned as C, B, A.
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
            // Xlib delivers format 32 items as an array of unsigned long, 8 bytes each on 64-bit
            // Linux, so reading them through a 32-bit type would pick up the wrong values.
            auto value = static_cast<Window>(reinterpret_cast<unsigned long const*>(active->data.get())[0]);
            // Comparing the root's children as well lets a handle match when it is another window
            // in the same tree: with the active client 0x20 and the handle 0x21 both under frame
            // 0x10, the answer is true. A value of None falls through to the input focus.
            if (value != None)
                return value == window || top_of(value) == top_of(window);
        }
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display.get(), &focus, &revert);
        // PointerRoot is a special constant and no window id, so it must be sorted out before
        // top_of sends it to the server.
        if (focus == None || focus == PointerRoot || focus == m_root)
            return false;
        // The None check below keeps two failed lookups from comparing equal.
        Window const focus_top = top_of(focus);
        return trap.ok() && focus_top != None && focus_top == top_of(window);
    }

    bool is_minimized(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        auto const window = static_cast<Window>(handle);
        // The first item of WM_STATE is the state itself. Any value other than IconicState still
        // leaves the second property to be checked.
        if (auto state = property(window, m_wm_state); state && state->format == 32 && state->count >= 1) {
            if (reinterpret_cast<long const*>(state->data.get())[0] == IconicState)
                return true;
        }
        // This property is a list of atoms in no fixed order, hence the search. A window with
        // neither property counts as not minimised.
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
        // A window that exists but isn't shown gives a successful 0 by 0, while a failure means it
        // could not be queried. IsViewable also requires all ancestors to be mapped. is_minimized
        // sets up its own trap inside this one, so traps have to nest.
        if (attributes.map_state != IsViewable || is_minimized(handle))
            return ClientSize { 0, 0 };
        return ClientSize { attributes.width, attributes.height };
    }

    Result<ClientPoint> client_origin(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        int x = 0;
        int y = 0;
        Window child = None;
        // Translating the window's own (0, 0) gives its place on the root whatever lies between: a
        // client at (5, 30) in a borderless frame at (100, 200) yields (105, 230). The return
        // value only tells whether both windows share a screen; a vanished window shows up through
        // the trap.
        if (!XTranslateCoordinates(m_display.get(), static_cast<Window>(handle), m_root, 0, 0, &x, &y, &child) || !trap.ok())
            return fail("XTranslateCoordinates failed");
        return ClientPoint { x, y };
    }

    Result<ScreenRect> frame_bounds(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        // Under a window manager that frames its clients this is the frame, so the rectangle takes
        // in the decorations; otherwise it is the window itself.
        Window const top = top_of(static_cast<Window>(handle));
        XWindowAttributes attributes {};
        int x = 0;
        int y = 0;
        Window child = None;
        if (top == None || !XGetWindowAttributes(m_display.get(), top, &attributes)
            || !XTranslateCoordinates(m_display.get(), top, m_root, 0, 0, &x, &y, &child) || !trap.ok())
            return fail("XGetWindowAttributes failed");
        // Right and bottom are exclusive: x = 100 with a width of 800 gives a right edge of 900.
        return ScreenRect { x, y, x + attributes.width, y + attributes.height };
    }

    Result<void> raise(WindowHandle handle) override
    {
        ErrorTrap trap(m_display.get());
        auto const window = static_cast<Window>(handle);
        Window const top = top_of(window);
        if (top == None)
            return fail("the window is gone");
        // A window manager acts on the request; without one we raise and focus ourselves.
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_net_active_window;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: asked for by the user
        event.xclient.data.l[1] = CurrentTime;
        // The message goes to the root with these two masks because that is where a window manager
        // listens for such requests.
        XSendEvent(m_display.get(), m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // Stacking only orders siblings, so the root's child is raised; raising a framed client
        // would merely restack it inside its frame. The focus goes to the client itself, and the
        // server answers with an error if that window isn't viewable.
        XRaiseWindow(m_display.get(), top);
        XSetInputFocus(m_display.get(), window, RevertToParent, CurrentTime);
        if (!trap.ok())
            return fail("the window cannot be raised");
        return {};
    }

private:
    // Must stay declared before m_root, whose initialiser reads the display from it.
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
        return x11::read_property(m_display.get(), window, name, type);
    }

    std::vector<Window> children_of(Window window) { return x11::children_of(m_display.get(), window); }

    // The client window inside a top-level one: the window itself or, under a window
    // manager that frames its clients, the descendant that carries WM_STATE.
    Window client_in(Window top, int depth = 0)
    {
        if (property(top, m_wm_state))
            return top;
        // Looks at most three levels below the top-level window, depth first, and the first match
        // wins.
        if (depth < 3) {
            for (Window child : children_of(top)) {
                if (Window client = client_in(child, depth + 1); client != None)
                    return client;
            }
        }
        // Only the outermost call falls back to the window itself. Deeper calls return None so
        // that the search moves on to the next sibling.
        return depth == 0 ? top : None;
    }

    // The top-level windows' clients, bottom-most first.
    std::vector<Window> stacked_clients()
    {
        if (auto list = property(m_root, m_net_client_list_stacking, XA_WINDOW); list && list->format == 32 && list->count > 0) {
            auto const* ids = reinterpret_cast<unsigned long const*>(list->data.get());
            // Copies the ids, since the property's buffer goes away with `list`.
            return std::vector<Window>(ids, ids + list->count);
        }
        std::vector<Window> clients;
        // The order is passed on unchanged, so children_of has to list the windows from bottom to
        // top, as XQueryTree does.
        for (Window top : children_of(m_root))
            clients.push_back(client_in(top));
        return clients;
    }

    // The child of the root that holds `window`.
    Window top_of(Window window) { return x11::top_of(m_display.get(), window); }

    std::string title_of(Window window)
    {
        // The length comes from the item count, not from a terminator. A missing name or one of
        // another type falls back to WM_NAME.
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
        // XGetClassHint allocates both strings for the caller, so the unused name is wrapped too,
        // or it would leak.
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
        // Zero means no usable process id, and the upper bound keeps the cast from cutting off
        // bits: 4242 passes, 4294967296 would turn into 0.
        if (value == 0 || value > 0xFFFF'FFFFul)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
};

}

Result<std::unique_ptr<WindowSystem>> open_window_system()
{
    // A failed connection returns its error from here, before any window system is built.
    auto display = TRY(x11::open_display());
    return std::unique_ptr<WindowSystem>(std::make_unique<X11WindowSystem>(std::move(display)));
}

}
