// SPDX-License-Identifier: MIT
// Window state under X11: shown is "not withdrawn" (WM_STATE, or the map state without a
// window manager), minimised is WM_STATE Iconic or _NET_WM_STATE_HIDDEN, topmost is
// _NET_WM_STATE_ABOVE, the taskbar button is the absence of _NET_WM_STATE_SKIP_TASKBAR.
// Changes go to the window manager as EWMH and ICCCM requests; without one the properties
// are written directly. Each call uses a connection of its own and waits only for the X
// server (to learn of a window that is gone), never for the window manager.
#include "platform/window_tools.h"

#include "platform/linux/x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

static_assert(__linux__, "X11 window tools for Linux");
static_assert(std::endian::native == std::endian::little, "pixels are swapped as little-endian words");

namespace velmarin::platform {

namespace {

using x11::ErrorTrap;

struct Atoms {
    Atom wm_state;
    Atom net_wm_state;
    Atom above;
    Atom hidden;
    Atom skip_taskbar;
    Atom user_time;
    Atom supporting_wm;
    Atom resource_manager;
    Atom kept_state;

    explicit Atoms(Display* d)
        : wm_state(XInternAtom(d, "WM_STATE", False))
        , net_wm_state(XInternAtom(d, "_NET_WM_STATE", False))
        , above(XInternAtom(d, "_NET_WM_STATE_ABOVE", False))
        , hidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False))
        , skip_taskbar(XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False))
        , user_time(XInternAtom(d, "_NET_WM_USER_TIME", False))
        , supporting_wm(XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False))
        , resource_manager(XInternAtom(d, "RESOURCE_MANAGER", False))
        , kept_state(XInternAtom(d, "_VELMARIN_NET_WM_STATE", False))
    {
    }
};

// ICCCM WM_STATE values.
constexpr long withdrawn_state = 0;
constexpr long normal_state = 1;
constexpr long iconic_state = 3;

std::optional<long> wm_state_of(Display* d, Window w, Atoms const& atoms)
{
    auto p = x11::read_property(d, w, atoms.wm_state, atoms.wm_state);
    if (!p || p->format != 32 || p->count < 1)
        return std::nullopt;
    return reinterpret_cast<long const*>(p->data.get())[0];
}

std::vector<Atom> net_states_of(Display* d, Window w, Atoms const& atoms)
{
    auto p = x11::read_property(d, w, atoms.net_wm_state, XA_ATOM);
    if (!p || p->format != 32)
        return {};
    auto const* first = reinterpret_cast<Atom const*>(p->data.get());
    return std::vector<Atom>(first, first + p->count);
}

bool window_manager_runs(Display* d, Atoms const& atoms)
{
    return x11::read_property(d, DefaultRootWindow(d), atoms.supporting_wm, XA_WINDOW).has_value();
}

// A window the window manager looks after: mapped, or with a WM_STATE other than
// withdrawn.
bool managed(Display* d, Window w, Atoms const& atoms)
{
    if (!window_manager_runs(d, atoms))
        return false;
    auto const state = wm_state_of(d, w, atoms);
    return state && *state != withdrawn_state;
}

// Adds or removes one _NET_WM_STATE atom: a request to the window manager for a window it
// manages, else the property itself (read by the window manager when the window is shown).
void change_net_state(Display* d, Window w, Atoms const& atoms, Atom state, bool add)
{
    if (managed(d, w, atoms)) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = atoms.net_wm_state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = add ? 1 : 0;
        event.xclient.data.l[1] = static_cast<long>(state);
        event.xclient.data.l[3] = 1; // from an application
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        return;
    }
    auto states = net_states_of(d, w, atoms);
    std::erase(states, state);
    if (add)
        states.push_back(state);
    XChangeProperty(d, w, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(states.data()),
        static_cast<int>(states.size()));
    if (state == atoms.above && add)
        XRaiseWindow(d, w);
}

void set_initial_state(Display* d, Window w, int state)
{
    x11::XPtr<XWMHints> hints(XGetWMHints(d, w));
    XWMHints fresh {};
    XWMHints* h = hints ? hints.get() : &fresh;
    h->flags |= StateHint;
    h->initial_state = state;
    XSetWMHints(d, w, h);
}

// Maps the window without giving it the focus: a user time of 0 asks the window manager
// not to activate it.
void map_without_focus(Display* d, Window w, Atoms const& atoms, int initial_state)
{
    long const zero = 0;
    XChangeProperty(d, w, atoms.user_time, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(&zero), 1);
    set_initial_state(d, w, initial_state);
    XMapWindow(d, w);
}

// The window manager drops a window's _NET_WM_STATE when it is withdrawn; a hidden window
// keeps it (above all, staying on top) in a property of ours until it is shown again.
// What earlier commands of one list asked for, which the window manager may not have
// carried out yet.
struct Pending {
    bool withdrawn { false };
    std::optional<bool> above;
};

void keep_states_while_hidden(Display* d, Window w, Atoms const& atoms, Pending const& pending)
{
    auto states = net_states_of(d, w, atoms);
    std::erase(states, atoms.hidden);
    if (pending.above) {
        std::erase(states, atoms.above);
        if (*pending.above)
            states.push_back(atoms.above);
    }
    XChangeProperty(d, w, atoms.kept_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(states.data()),
        static_cast<int>(states.size()));
}

void restore_kept_states(Display* d, Window w, Atoms const& atoms)
{
    auto kept = x11::read_property(d, w, atoms.kept_state, XA_ATOM);
    if (!kept || kept->format != 32)
        return;
    auto const* first = reinterpret_cast<Atom const*>(kept->data.get());
    std::vector<Atom> states = net_states_of(d, w, atoms);
    for (Atom const a : std::vector<Atom>(first, first + kept->count))
        if (std::find(states.begin(), states.end(), a) == states.end())
            states.push_back(a);
    XChangeProperty(d, w, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(states.data()),
        static_cast<int>(states.size()));
    XDeleteProperty(d, w, atoms.kept_state);
}

void apply_one(Display* d, Window w, Atoms const& atoms, std::uint8_t command, Pending& pending)
{
    auto const state = [&]() -> long {
        if (pending.withdrawn)
            return withdrawn_state;
        if (window_manager_runs(d, atoms))
            return wm_state_of(d, w, atoms).value_or(withdrawn_state);
        XWindowAttributes attributes {};
        return XGetWindowAttributes(d, w, &attributes) && attributes.map_state != IsUnmapped ? normal_state : withdrawn_state;
    };
    switch (command) {
    case window_command::make_topmost:
        change_net_state(d, w, atoms, atoms.above, true);
        pending.above = true;
        break;
    case window_command::remove_topmost:
        change_net_state(d, w, atoms, atoms.above, false);
        pending.above = false;
        break;
    case window_command::hide:
        keep_states_while_hidden(d, w, atoms, pending);
        XWithdrawWindow(d, w, DefaultScreen(d));
        pending.withdrawn = true;
        break;
    case window_command::show_minimised_no_activate: {
        long const now = state();
        if (now == normal_state) {
            XIconifyWindow(d, w, DefaultScreen(d));
        } else if (now != iconic_state) {
            restore_kept_states(d, w, atoms);
            map_without_focus(d, w, atoms, IconicState);
        }
        pending.withdrawn = false;
        break;
    }
    default: {
        long const now = state();
        if (now == iconic_state) {
            // Taken out of the minimised state as a taskbar would: mapping it again would
            // also activate it.
            change_net_state(d, w, atoms, atoms.hidden, false);
        } else if (now != normal_state) {
            restore_kept_states(d, w, atoms);
            map_without_focus(d, w, atoms, NormalState);
        }
        pending.withdrawn = false;
        break;
    }
    }
}

}

WindowFlags window_state_flags(WindowHandle window)
{
    auto display = x11::open_display();
    if (!display)
        return {};
    Display* d = display->get();
    Atoms const atoms(d);
    auto const w = static_cast<Window>(window);
    ErrorTrap trap(d);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(d, w, &attributes) || !trap.ok())
        return {};
    auto const wm_state = wm_state_of(d, w, atoms);
    auto const states = net_states_of(d, w, atoms);
    auto const has = [&](Atom a) { return std::find(states.begin(), states.end(), a) != states.end(); };
    WindowFlags flags;
    // A window manager unmaps a minimised window; WM_STATE says it is still shown.
    flags.visible = wm_state ? *wm_state != withdrawn_state : attributes.map_state != IsUnmapped;
    flags.minimised = wm_state == iconic_state || (flags.visible && has(atoms.hidden));
    flags.topmost = has(atoms.above);
    (void)trap.ok();
    return flags;
}

bool window_exists(WindowHandle window)
{
    if (window == 0)
        return false;
    auto display = x11::open_display();
    if (!display)
        return false;
    Display* d = display->get();
    ErrorTrap trap(d);
    XWindowAttributes attributes {};
    return XGetWindowAttributes(d, static_cast<Window>(window), &attributes) && trap.ok();
}

void window_apply_commands(WindowHandle window, std::span<std::uint8_t const> commands)
{
    if (commands.empty())
        return;
    auto display = x11::open_display();
    if (!display)
        return;
    Display* d = display->get();
    Atoms const atoms(d);
    auto const w = static_cast<Window>(window);
    Pending pending;
    // A hide that a later command of the list shows again is left out: the window would
    // end shown either way, and a window manager that carries the withdrawal out after the
    // new map (as a busy one does) would drop the states the show restores.
    auto const shows = [](std::uint8_t command) {
        return command != window_command::make_topmost && command != window_command::remove_topmost && command != window_command::hide;
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i] == window_command::hide && std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(i) + 1, commands.end(), shows))
            continue;
        ErrorTrap trap(d);
        apply_one(d, w, atoms, commands[i], pending);
        (void)trap.ok(); // a refused request leaves the window as it was
    }
}

void set_taskbar_presence(WindowHandle window, bool shown)
{
    auto display = x11::open_display();
    if (!display)
        return;
    Display* d = display->get();
    Atoms const atoms(d);
    ErrorTrap trap(d);
    change_net_state(d, static_cast<Window>(window), atoms, atoms.skip_taskbar, !shown);
    (void)trap.ok();
}

ClientSizeDpi window_client_size_dpi(WindowHandle window)
{
    ClientSizeDpi out;
    auto display = x11::open_display();
    if (!display)
        return out;
    Display* d = display->get();
    Atoms const atoms(d);
    ErrorTrap trap(d);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(d, static_cast<Window>(window), &attributes) && trap.ok()) {
        out.width = std::max(attributes.width, 0);
        out.height = std::max(attributes.height, 0);
    }
    if (auto resources = x11::read_property(d, DefaultRootWindow(d), atoms.resource_manager, XA_STRING);
        resources && resources->format == 8) {
        std::string_view const text(reinterpret_cast<char const*>(resources->data.get()), resources->count);
        if (auto dpi = x11::xft_dpi(text))
            out.scale = static_cast<double>(*dpi) / 96.0;
    }
    (void)trap.ok();
    return out;
}

bool frame_bgra_to_rgba_into(std::span<std::uint8_t const> bytes, std::uint32_t pitch, std::uint32_t width,
    std::uint32_t height, std::vector<std::uint8_t>& out)
{
    std::uint64_t const row = std::uint64_t { width } * 4;
    if (width == 0 || height == 0 || pitch < row || bytes.size() < row + std::uint64_t { pitch } * (height - 1))
        return false;
    out.resize(static_cast<std::size_t>(row) * height);
    std::uint8_t* to = out.data();
    for (std::uint32_t r = 0; r < height; ++r) {
        std::uint8_t const* from = bytes.data() + std::size_t { pitch } * r;
        for (std::uint32_t c = 0; c < width; ++c, from += 4, to += 4) {
            // Whole pixels at a time: the compiler turns this into a byte shuffle.
            std::uint32_t v = 0;
            std::memcpy(&v, from, 4);
            v = ((v & 0x00FF0000u) >> 16) | (v & 0x0000FF00u) | ((v & 0x000000FFu) << 16) | 0xFF000000u;
            std::memcpy(to, &v, 4);
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> frame_bgra_to_rgba(std::span<std::uint8_t const> bytes, std::uint32_t pitch,
    std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> out;
    if (!frame_bgra_to_rgba_into(bytes, pitch, width, height, out))
        return std::nullopt;
    return out;
}

}
