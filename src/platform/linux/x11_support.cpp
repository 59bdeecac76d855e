// SPDX-License-Identifier: MIT
#include "platform/linux/x11_support.h"

#include "platform/env.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

// Opens X connections and reads properties, the window tree and the DPI resource through them,
// returning protocol errors to the caller. Opening a connection installs one process-wide error
// handler, so it comes before the other helpers. A trap marks its connection in thread-local
// state, the handler records errors against that mark, and syncing the connection brings in those
// still on their way.
static_assert(__linux__, "Xlib helpers for Linux");

namespace velmarin::platform::x11 {

namespace {

thread_local Display* t_trapping = nullptr;
thread_local int t_error_code = 0;
std::atomic<XErrorHandler> g_previous_handler { nullptr };

int note_x_error(Display* display, XErrorEvent* event)
{
    if (display == t_trapping) {
        // Later errors often follow from the first, so only the first code is kept.
        if (t_error_code == 0)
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
        // Xlib wants this before its other calls in a program that uses it from several threads.
        XInitThreads();
        g_previous_handler.store(XSetErrorHandler(note_x_error));
    });
}

}

Result<DisplayPtr> open_display()
{
    auto name = env_var("DISPLAY");
    if (!name || name->empty())
        return fail("X ディスプレイがありません（DISPLAY が設定されていません）");
    install_error_handler();
    DisplayPtr display(XOpenDisplay(name->c_str()));
    if (!display)
        return fail("X ディスプレイ " + *name + " に接続できません");
    return display;
}

ErrorTrap::ErrorTrap(Display* display)
    : m_display(display)
    , m_outer(t_trapping)
{
    t_trapping = display;
    t_error_code = 0;
}

// Does not wait for the server: an error that arrives after this goes to the outer trap or the
// previous handler, so call ok() last in the scope.
ErrorTrap::~ErrorTrap() { t_trapping = m_outer; }

bool ErrorTrap::ok()
{
    // Requests are buffered and their errors arrive later; the round trip delivers them to the
    // handler before the code is read.
    XSync(m_display, False);
    return t_error_code == 0;
}

int ErrorTrap::error_code() const { return t_error_code; }

void ErrorTrap::reset() { t_error_code = 0; }

std::optional<Property> read_property(Display* display, Window window, Atom name, Atom type)
{
    Property p;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts four-byte units, so at most 262144 bytes are read.
    int rc = XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &p.type, &format, &p.count, &after, &data);
    p.data.reset(data);
    p.format = format;
    // A property of a type other than the one asked for passes this check with a count of 0, so
    // callers test the count before reading items.
    if (rc != Success || p.type == None || !p.data)
        return std::nullopt;
    return p;
}

std::vector<Window> children_of(Display* display, Window window)
{
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return {};
    XPtr<Window> owned(children);
    return std::vector<Window>(children, children + count);
}

Window top_of(Display* display, Window window)
{
    Window current = window;
    for (int guard = 0; guard < 64; ++guard) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return None;
        XPtr<Window> owned(children);
        // For a client inside a frame, the first pass moves to the frame, whose parent is the
        // root, and the second returns it.
        if (parent == root || parent == None)
            return current;
        current = parent;
    }
    return None;
}

std::optional<std::int32_t> xft_dpi(std::string_view resources)
{
    while (!resources.empty()) {
        auto const end = resources.find('\n');
        auto line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view {} : resources.substr(end + 1);
        if (!line.starts_with("Xft.dpi:"))
            continue;
        line.remove_prefix(8);
        // from_chars does not skip leading blanks itself.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        double dpi = 0;
        auto const [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        // "Xft.dpi: 143.6" gives 144; a value out of range or unreadable lets the search go on to
        // later lines.
        if (ec == std::errc {} && dpi >= 1 && dpi < 10000)
            return static_cast<std::int32_t>(std::lround(dpi));
    }
    return std::nullopt;
}

}
