// SPDX-License-Identifier: MIT
// Cue windows on X11: override-redirect windows on a 32-bit ARGB visual (the compositing
// manager blends their premultiplied pixels), an empty input shape so the mouse passes
// through, a window-type and state that ask to stay above, and the picture kept in a
// pixmap set as the window's background, so the server repaints it without us. Monitors
// come from RandR, the work area from _NET_WORKAREA, the DPI from the Xft.dpi resource or
// the monitor's physical size.
#include "platform/cue_windows.h"

#include "platform/linux/x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmarin::platform {

namespace {

using x11::DisplayPtr;
using x11::ErrorTrap;
using x11::XPtr;

// Draws cue windows on an X connection and answers where they may be placed. `open_cue_desktop`
// opens the connection, `X11CueDesktop` owns it, and `create_window` hands out `X11CueWindow`
// objects that borrow it, so they must be destroyed before the desktop. A picture travels in two
// steps: `set_pixels` copies it into memory, and `present` scales it by the opacity, uploads it to
// the server and shows the window. The placement queries share `monitor_near`, which picks a
// monitor by overlap and falls back to the primary one.
struct Monitor {
    ScreenBox box;
    std::int32_t width_mm { 0 };
    bool primary { false };
};

// The shared area in pixels, 0 when the boxes don't meet. A window {1800, 100, 400, 300} on a
// monitor {0, 0, 1920, 1080} gives w = 1920 - 1800 = 120 and h = 400 - 100 = 300, so 36000. Both
// sides are tested because two negative ones would multiply to a positive area.
std::int64_t overlap(ScreenBox a, ScreenBox b)
{
    auto const w = std::min<std::int64_t>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    auto const h = std::min<std::int64_t>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Takes over the window and the colormap it is given and frees both in its destructor; the display
// and the visual stay borrowed.
class X11CueWindow final : public CueWindow {
public:
    X11CueWindow(Display* display, Window window, Visual* visual, Colormap colormap)
        : m_display(display)
        , m_window(window)
        , m_visual(visual)
        , m_colormap(colormap)
    {
    }
    ~X11CueWindow() override
    {
        ErrorTrap trap(m_display);
        if (m_pixmap != None)
            XFreePixmap(m_display, m_pixmap);
        if (m_gc != nullptr)
            XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XFreeColormap(m_display, m_colormap);
        // Xlib buffers requests, so without a flush the destroyed window could stay on the screen
        // until the connection is used again.
        XFlush(m_display);
        (void)trap.ok();
    }
    X11CueWindow(X11CueWindow const&) = delete;
    X11CueWindow& operator=(X11CueWindow const&) = delete;

    WindowHandle handle() const override { return m_window; }

    void place(ScreenBox box) override
    {
        // X refuses a window with a zero side.
        box.width = std::max(box.width, 1);
        box.height = std::max(box.height, 1);
        // `m_box` starts as the 1 × 1 box at 0, 0 that `create_window` uses, so the comparison
        // holds from the first call. Moving leaves the picture's size alone: a window larger than
        // its picture shows it tiled, as X does with background pixmaps.
        if (box == m_box)
            return;
        m_box = box;
        XMoveResizeWindow(m_display, m_window, box.x, box.y, static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
        XFlush(m_display);
    }

    bool set_pixels(std::span<std::uint8_t const> bgra, std::int32_t width, std::int32_t height) override
    {
        // The sides are widened before multiplying so that the product is not computed in 32 bits.
        // A 200 × 50 picture needs 40000 bytes; a longer buffer is accepted and its tail ignored.
        if (width <= 0 || height <= 0 || bgra.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
            return false;
        m_pixels.assign(bgra.begin(), bgra.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(width) * height * 4));
        m_width = width;
        m_height = height;
        // No opacity step equals -1, so the next `present` uploads the new picture even at an
        // unchanged alpha.
        m_presented_alpha = -1;
        return true;
    }

    Result<void> present(float alpha) override
    {
        if (m_pixels.empty())
            return {};
        // Opacity becomes a step from 0 to 255, so 0.5 gives 127.5 and rounds to 128. Calls whose
        // alpha lands on the same step skip the upload below and just raise the window.
        int const a = static_cast<int>(std::lround(std::clamp(alpha, 0.0F, 1.0F) * 255.0F));
        ErrorTrap trap(m_display);
        if (a != m_presented_alpha) {
            // The pixmap is replaced when the picture's size changes, and a new one must be set as
            // the background again. At the same size the existing pixmap is drawn over.
            if (m_pixmap == None || m_pixmap_width != m_width || m_pixmap_height != m_height) {
                if (m_pixmap != None)
                    XFreePixmap(m_display, m_pixmap);
                m_pixmap = XCreatePixmap(m_display, m_window, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), 32);
                m_pixmap_width = m_width;
                m_pixmap_height = m_height;
                if (m_gc == nullptr)
                    m_gc = XCreateGC(m_display, m_pixmap, 0, nullptr);
                XSetWindowBackgroundPixmap(m_display, m_window, m_pixmap);
            }
            m_scaled.resize(m_pixels.size());
            // Full opacity leaves the bytes as they are, so a plain copy does.
            if (a == 255) {
                std::memcpy(m_scaled.data(), m_pixels.data(), m_pixels.size());
            } else {
                // All four channels are scaled alike, which keeps the colours premultiplied.
                // Adding 127 before the division rounds to nearest: 200 at step 128 is (25600 +
                // 127) / 255 = 100.
                auto const factor = static_cast<std::uint32_t>(a);
                for (std::size_t i = 0; i < m_pixels.size(); ++i)
                    m_scaled[i] = static_cast<std::uint8_t>((m_pixels[i] * factor + 127) / 255);
            }
            // The image lives on the stack and points into `m_scaled`, so it must not go to
            // `XDestroyImage`, which would free both. Bytes in B, G, R, A order read as one
            // little-endian 32-bit pixel put alpha in the top byte, hence LSBFirst whatever this
            // machine's own order is.
            XImage image {};
            image.width = m_width;
            image.height = m_height;
            image.format = ZPixmap;
            image.data = reinterpret_cast<char*>(m_scaled.data());
            image.byte_order = LSBFirst;
            image.bitmap_unit = 32;
            image.bitmap_bit_order = LSBFirst;
            image.bitmap_pad = 32;
            image.depth = 32;
            image.bytes_per_line = m_width * 4;
            image.bits_per_pixel = 32;
            image.red_mask = m_visual->red_mask;
            image.green_mask = m_visual->green_mask;
            image.blue_mask = m_visual->blue_mask;
            // Checks the fields and fills in the functions that `XPutImage` calls through the
            // image.
            if (XInitImage(&image) == 0)
                return fail("XInitImage failed");
            XPutImage(m_display, m_pixmap, m_gc, &image, 0, 0, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
            // Changing a background does not repaint a window by itself; clearing it draws the
            // pixmap now.
            XClearWindow(m_display, m_window);
            m_presented_alpha = a;
        }
        // The picture is uploaded before the first map, so the window does not appear empty.
        if (!m_shown) {
            XMapRaised(m_display, m_window);
            m_shown = true;
        } else {
            // Windows opened later would cover it: stay on top.
            XRaiseWindow(m_display, m_window);
        }
        // X reports errors after the fact, so one check at the end covers the requests made since
        // the trap was set.
        if (!trap.ok())
            return fail("the X server refused the cue window's picture");
        return {};
    }

    void hide() override
    {
        if (!m_shown)
            return;
        // The pixmap and `m_presented_alpha` are kept, so showing the same picture again at the
        // same opacity needs no upload.
        XUnmapWindow(m_display, m_window);
        // Synced like a present: once hidden, the X server's answers say so to everyone.
        XSync(m_display, False);
        m_shown = false;
    }

    bool shown() const override { return m_shown; }

private:
    Display* m_display;
    Window m_window;
    Visual* m_visual;
    Colormap m_colormap;
    Pixmap m_pixmap { None };
    GC m_gc { nullptr };
    // Size of the pixmap on the server. It differs from `m_width` and `m_height` between a
    // `set_pixels` with a new size and the next `present`.
    std::int32_t m_pixmap_width { 0 };
    std::int32_t m_pixmap_height { 0 };
    std::vector<std::uint8_t> m_pixels;
    // Scratch copy of `m_pixels` at the current opacity, kept between calls to reuse its memory;
    // the original stays unscaled so that repeated fades don't lose precision.
    std::vector<std::uint8_t> m_scaled;
    std::int32_t m_width { 0 };
    std::int32_t m_height { 0 };
    // Opacity step (0 to 255) of the uploaded picture, or -1 when an upload is due.
    int m_presented_alpha { -1 };
    ScreenBox m_box { 0, 0, 1, 1 };
    bool m_shown { false };
};

class X11CueDesktop final : public CueDesktop {
public:
    explicit X11CueDesktop(DisplayPtr display)
        : m_display(std::move(display))
        , m_root(DefaultRootWindow(m_display.get()))
    {
        // Passing False creates a name the server does not know yet, so the atoms can be used
        // without a check for None.
        auto atom = [&](char const* name) { return XInternAtom(m_display.get(), name, False); };
        m_net_active_window = atom("_NET_ACTIVE_WINDOW");
        m_net_workarea = atom("_NET_WORKAREA");
        m_net_current_desktop = atom("_NET_CURRENT_DESKTOP");
        m_net_wm_name = atom("_NET_WM_NAME");
        m_net_wm_window_type = atom("_NET_WM_WINDOW_TYPE");
        m_net_wm_window_type_notification = atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
        m_net_wm_state = atom("_NET_WM_STATE");
        m_net_wm_state_above = atom("_NET_WM_STATE_ABOVE");
        m_utf8_string = atom("UTF8_STRING");
        m_resource_manager = atom("RESOURCE_MANAGER");
        int event_base = 0;
        int error_base = 0;
        m_randr = XRRQueryExtension(m_display.get(), &event_base, &error_base) != 0;
        int shape_event = 0;
        int shape_error = 0;
        // Remembered rather than treated as a failure: the placement queries work without SHAPE,
        // and `create_window` refuses.
        m_shape = XShapeQueryExtension(m_display.get(), &shape_event, &shape_error) != 0;
    }

    Result<std::unique_ptr<CueWindow>> create_window(std::string const& title) override
    {
        Display* d = m_display.get();
        XVisualInfo info {};
        if (XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &info) == 0)
            return fail("the X server has no 32-bit visual with alpha");
        if (!m_shape)
            return fail("the X server has no SHAPE extension for click-through windows");
        ErrorTrap trap(d);
        // The window's visual may differ from the root's, and X then demands a colormap made for
        // that visual.
        Colormap const colormap = XCreateColormap(d, m_root, info.visual, AllocNone);
        XSetWindowAttributes attributes {};
        attributes.colormap = colormap;
        // An explicit border value is needed because the default copies the parent's border, which
        // X refuses when the depths differ.
        attributes.border_pixel = 0;
        // Zero in all four channels is fully transparent, so nothing shows before the first
        // picture.
        attributes.background_pixel = 0;
        // Keeps the window manager from placing, decorating or focusing the window.
        attributes.override_redirect = True;
        Window const window = XCreateWindow(d, m_root, 0, 0, 1, 1, 0, 32, InputOutput, info.visual,
            CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect, &attributes);
        // `XCreateWindow` returns an id chosen on the client's side even when the server refuses
        // the request, so the trap has to be asked as well.
        if (!trap.ok() || window == None) {
            if (window != None)
                XDestroyWindow(d, window);
            XFreeColormap(d, colormap);
            return fail("XCreateWindow failed");
        }
        // The title is stored twice: the older property for clients that read just that, and
        // `_NET_WM_NAME` as UTF-8 for text beyond Latin-1.
        XStoreName(d, window, title.c_str());
        XChangeProperty(d, window, m_net_wm_name, m_utf8_string, 8, PropModeReplace, reinterpret_cast<unsigned char const*>(title.data()),
            static_cast<int>(title.size()));
        XClassHint hint { const_cast<char*>("velmarin"), const_cast<char*>("VelmarinDeskCue") };
        XSetClassHint(d, window, &hint);
        XWMHints wm_hints {};
        wm_hints.flags = InputHint;
        wm_hints.input = False;
        XSetWMHints(d, window, &wm_hints);
        // Xlib takes format 32 data as an array of longs, which is what an `Atom` is, so the
        // member's address can be passed directly.
        XChangeProperty(d, window, m_net_wm_window_type, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(&m_net_wm_window_type_notification), 1);
        XChangeProperty(d, window, m_net_wm_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(&m_net_wm_state_above), 1);
        // No input region at all: every click goes to the window below.
        XShapeCombineRectangles(d, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        if (!trap.ok()) {
            XDestroyWindow(d, window);
            XFreeColormap(d, colormap);
            return fail("the X server refused the cue window's properties");
        }
        return std::unique_ptr<CueWindow>(std::make_unique<X11CueWindow>(d, window, info.visual, colormap));
    }

    void pump() override
    {
        Display* d = m_display.get();
        // Events are read and dropped. The server repaints the windows from their background
        // pixmaps, so no redraw depends on them, but the queue would grow if nobody emptied it.
        while (XPending(d) > 0) {
            XEvent event {};
            XNextEvent(d, &event);
        }
    }

    // The Xft.dpi resource wins and is the same for every monitor, so `window` matters just for
    // the fallback. That one divides pixels by inches: 2560 pixels over 600 mm give 2560 * 25.4 /
    // 600 = 108.4, so 108. A monitor reporting no physical width gives nothing.
    std::optional<std::int32_t> dpi_near(WindowHandle window) override
    {
        ErrorTrap trap(m_display.get());
        if (auto resources = x11::read_property(m_display.get(), m_root, m_resource_manager, XA_STRING); resources && resources->format == 8) {
            std::string_view const text(reinterpret_cast<char const*>(resources->data.get()), resources->count);
            if (auto dpi = x11::xft_dpi(text))
                return dpi;
        }
        auto const monitor = monitor_near(window);
        if (!monitor || monitor->width_mm <= 0 || monitor->box.width <= 0)
            return std::nullopt;
        return static_cast<std::int32_t>(std::lround(monitor->box.width * 25.4 / monitor->width_mm));
    }

    // The desktop's work area can span several monitors, so it is cut down to the chosen one. A
    // monitor {1920, 0, 1920, 1080} and a work area {0, 32, 3840, 1048} give {1920, 32, 1920,
    // 1048}. Without a usable property, or when the two don't meet, the whole monitor is returned.
    std::optional<ScreenBox> work_area_near(WindowHandle window) override
    {
        ErrorTrap trap(m_display.get());
        auto const monitor = monitor_near(window);
        if (!monitor)
            return std::nullopt;
        ScreenBox area = monitor->box;
        if (auto work = x11::read_property(m_display.get(), m_root, m_net_workarea, XA_CARDINAL); work && work->format == 32 && work->count >= 4) {
            unsigned long desktop = 0;
            if (auto current = x11::read_property(m_display.get(), m_root, m_net_current_desktop, XA_CARDINAL);
                current && current->format == 32 && current->count >= 1)
                desktop = reinterpret_cast<unsigned long const*>(current->data.get())[0];
            // The property holds four numbers per desktop, but a window manager may publish fewer
            // sets than desktops. With 8 numbers, desktop 2 would need 12, so the first set is
            // used.
            if ((desktop + 1) * 4 > work->count)
                desktop = 0;
            // Format 32 properties arrive as longs, even where a long has 64 bits.
            auto const* v = reinterpret_cast<long const*>(work->data.get()) + desktop * 4;
            ScreenBox const desk { static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]), static_cast<std::int32_t>(v[2]),
                static_cast<std::int32_t>(v[3]) };
            auto const left = std::max(area.x, desk.x);
            auto const top = std::max(area.y, desk.y);
            auto const right = std::min(area.x + area.width, desk.x + desk.width);
            auto const bottom = std::min(area.y + area.height, desk.y + desk.height);
            if (right > left && bottom > top)
                area = { left, top, right - left, bottom - top };
        }
        return area;
    }

    WindowHandle foreground() override
    {
        ErrorTrap trap(m_display.get());
        // The window manager's answer comes first; the input focus is asked when the property is
        // missing or names no window.
        if (auto active = x11::read_property(m_display.get(), m_root, m_net_active_window, XA_WINDOW); active && active->format == 32 && active->count >= 1) {
            auto const value = reinterpret_cast<unsigned long const*>(active->data.get())[0];
            if (value != None)
                return value;
        }
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display.get(), &focus, &revert);
        // None, PointerRoot and the root window all mean that no particular window has the focus.
        if (!trap.ok() || focus == None || focus == PointerRoot || focus == m_root)
            return 0;
        return focus;
    }

private:
    // The result holds at least one monitor: without RandR, or when it lists none, the whole
    // screen stands in as the primary. `monitor_near` relies on this when it takes the front of
    // the list.
    std::vector<Monitor> monitors()
    {
        Display* d = m_display.get();
        std::vector<Monitor> out;
        if (m_randr) {
            int count = 0;
            XRRMonitorInfo* list = XRRGetMonitors(d, m_root, True, &count);
            for (int i = 0; list != nullptr && i < count; ++i)
                out.push_back({ { list[i].x, list[i].y, list[i].width, list[i].height }, list[i].mwidth, list[i].primary != 0 });
            if (list != nullptr)
                XRRFreeMonitors(list);
        }
        if (out.empty()) {
            int const screen = DefaultScreen(d);
            out.push_back({ { 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen) }, DisplayWidthMM(d, screen), true });
        }
        return out;
    }

    // Callers must hold an `ErrorTrap`: the window belongs to another program and can vanish at
    // any moment, and Xlib's default handler ends the process on such an error.
    std::optional<ScreenBox> window_box(WindowHandle handle)
    {
        Display* d = m_display.get();
        XWindowAttributes attributes {};
        if (handle == 0 || !XGetWindowAttributes(d, static_cast<Window>(handle), &attributes))
            return std::nullopt;
        int x = 0;
        int y = 0;
        Window child = None;
        // The attributes give a position relative to the parent, often a window manager's frame,
        // so the window's own corner is translated to the root instead.
        if (!XTranslateCoordinates(d, static_cast<Window>(handle), m_root, 0, 0, &x, &y, &child))
            return std::nullopt;
        return ScreenBox { x, y, attributes.width, attributes.height };
    }

    // A window {1800, 100, 400, 300} across two monitors of width 1920 covers 36000 pixels of the
    // left one and 84000 of the right one, which wins. On a tie the earlier monitor stays. No
    // window, a vanished one or one off every monitor leads to the primary monitor, or to the
    // first when none is marked.
    std::optional<Monitor> monitor_near(WindowHandle window)
    {
        auto const list = monitors();
        auto const box = window_box(window);
        Monitor const* best = nullptr;
        std::int64_t best_overlap = 0;
        for (auto const& m : list) {
            auto const o = box ? overlap(m.box, *box) : 0;
            if (o > best_overlap) {
                best = &m;
                best_overlap = o;
            }
        }
        if (best == nullptr) {
            auto primary = std::ranges::find_if(list, [](Monitor const& m) { return m.primary; });
            best = primary != list.end() ? &*primary : &list.front();
        }
        return *best;
    }

    // Declared before `m_root`, which is initialised from it.
    DisplayPtr m_display;
    Window m_root;
    Atom m_net_active_window { None };
    Atom m_net_workarea { None };
    Atom m_net_current_desktop { None };
    Atom m_net_wm_name { None };
    Atom m_net_wm_window_type { None };
    Atom m_net_wm_window_type_notification { None };
    Atom m_net_wm_state { None };
    Atom m_net_wm_state_above { None };
    Atom m_utf8_string { None };
    Atom m_resource_manager { None };
    bool m_randr { false };
    bool m_shape { false };
};

}

Result<std::unique_ptr<CueDesktop>> open_cue_desktop()
{
    auto display = TRY(x11::open_display());
    return std::unique_ptr<CueDesktop>(std::make_unique<X11CueDesktop>(std::move(display)));
}

// Reads the user's file first, then the system folders in their order of preference; the first
// file with a readable value decides. A missing file, a missing key or a malformed value moves on
// to the next.
bool client_area_animations()
{
    // GTK reads the same key from these files when no settings daemon answers.
    std::vector<std::string> files;
    files.emplace_back(std::string(g_get_user_config_dir()) + "/gtk-3.0/settings.ini");
    for (auto const* const* dir = g_get_system_config_dirs(); *dir != nullptr; ++dir)
        files.emplace_back(std::string(*dir) + "/gtk-3.0/settings.ini");
    for (auto const& file : files) {
        GKeyFile* keys = g_key_file_new();
        GError* error = nullptr;
        bool found = false;
        bool value = true;
        if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
            // The getter returns FALSE on failure too, so `error` is what tells a missing key from
            // animations switched off.
            value = g_key_file_get_boolean(keys, "Settings", "gtk-enable-animations", &error) != FALSE;
            found = error == nullptr;
        }
        if (error != nullptr)
            g_error_free(error);
        g_key_file_free(keys);
        if (found)
            return value;
    }
    return true;
}

}
