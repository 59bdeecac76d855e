// SPDX-License-Identifier: MIT
// Window capture under X11: the top-level frame around the window is redirected with
// Composite (so covered parts still have their picture) and its pixmap read with
// XShmGetImage into a shared segment; without Composite the window itself is read, and
// without MIT-SHM plain XGetImage copies the picture over the connection.
#include "platform/window_capture.h"

#include "platform/linux/x11_support.h"
#include "platform/time.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>

#include <fmt/format.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <thread>

static_assert(__linux__, "X11 window capture for Linux");

namespace velmarin::platform {

namespace {

using x11::ErrorTrap;

constexpr auto default_interval = std::chrono::milliseconds(16);
// Reads that fail while the window is still there are skipped; this many in a row end
// the capture.
constexpr int max_failed_reads = 30;

std::atomic<bool> g_border_unavailable { false };
std::atomic<bool> g_interval_unavailable { false };

constexpr std::uint32_t format_bgra = 87;
constexpr std::uint32_t format_rgba = 28;

}

struct WindowGrabber::State {
    x11::DisplayPtr display;
    Window client { None };
    Window target { None };
    Visual* visual { nullptr };
    int depth { 0 };
    bool composite { false };
    bool shm { false };
    Pixmap pixmap { None };
    XShmSegmentInfo segment {};
    XImage* shm_image { nullptr };
    XImage* plain_image { nullptr };
    std::int32_t width { -1 };
    std::int32_t height { -1 };
    CapturedFrame frame;

    ~State()
    {
        release_buffers();
        if (composite && display && target != None) {
            ErrorTrap trap(display.get());
            XCompositeUnredirectWindow(display.get(), target, CompositeRedirectAutomatic);
            (void)trap.ok(); // the window may be gone
        }
    }

    void release_pixmap()
    {
        if (pixmap != None) {
            ErrorTrap trap(display.get());
            XFreePixmap(display.get(), pixmap);
            (void)trap.ok(); // freed with its window already
            pixmap = None;
        }
    }

    void release_buffers()
    {
        release_pixmap();
        if (plain_image) {
            XDestroyImage(plain_image);
            plain_image = nullptr;
        }
        if (shm_image) {
            ErrorTrap trap(display.get());
            XShmDetach(display.get(), &segment);
            (void)trap.ok();
            XDestroyImage(shm_image);
            shm_image = nullptr;
            ::shmdt(segment.shmaddr);
            segment = {};
        }
    }

    // A shared segment for pictures of the current size; false when MIT-SHM fails here
    // (a remote display, or no SysV shared memory), after which plain reads are used.
    bool make_shm_image()
    {
        shm_image = XShmCreateImage(display.get(), visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!shm_image)
            return false;
        std::size_t const bytes = std::size_t(shm_image->bytes_per_line) * static_cast<std::size_t>(height);
        segment.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(shm_image);
            shm_image = nullptr;
            return false;
        }
        segment.shmaddr = shm_image->data = static_cast<char*>(::shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        bool attached = segment.shmaddr != reinterpret_cast<char*>(-1);
        if (attached) {
            ErrorTrap trap(display.get());
            XShmAttach(display.get(), &segment);
            attached = trap.ok();
        }
        // Marked for removal now: it goes once both sides have let go of it.
        ::shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (segment.shmaddr != reinterpret_cast<char*>(-1))
                ::shmdt(segment.shmaddr);
            shm_image->data = nullptr;
            XDestroyImage(shm_image);
            shm_image = nullptr;
            segment = {};
            return false;
        }
        return true;
    }

    Drawable source()
    {
        if (composite && pixmap == None) {
            ErrorTrap trap(display.get());
            Pixmap named = XCompositeNameWindowPixmap(display.get(), target);
            if (trap.ok())
                pixmap = named;
        }
        return pixmap != None ? pixmap : target;
    }

    // The byte order of the window's visual: a pixmap's image carries no colour masks.
    Result<std::uint32_t> pixel_format(XImage const& image) const
    {
        if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst)
            return fail(fmt::format("未対応の画素形式です（{} ビット）", image.bits_per_pixel));
        if (visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF)
            return format_bgra;
        if (visual->red_mask == 0xFF && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF0000)
            return format_rgba;
        return fail(fmt::format("未対応の画素形式です（色の並び 0x{:x} 0x{:x} 0x{:x}）", visual->red_mask, visual->green_mask,
            visual->blue_mask));
    }

    bool window_gone()
    {
        ErrorTrap trap(display.get());
        XWindowAttributes attributes {};
        return !XGetWindowAttributes(display.get(), client, &attributes) || !trap.ok();
    }
};

WindowGrabber::WindowGrabber(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

WindowGrabber::WindowGrabber(WindowGrabber&&) noexcept = default;
WindowGrabber& WindowGrabber::operator=(WindowGrabber&&) noexcept = default;
WindowGrabber::~WindowGrabber() = default;

namespace {

bool has_composite(Display* d)
{
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XCompositeQueryExtension(d, &event_base, &error_base) && XCompositeQueryVersion(d, &major, &minor)
        && (major > 0 || minor >= 2);
}

}

bool capture_is_supported()
{
    auto display = x11::open_display();
    return display && has_composite(display->get());
}

Result<WindowGrabber> WindowGrabber::open(WindowHandle window)
{
    auto state = std::make_unique<State>();
    state->display = TRY(x11::open_display());
    Display* d = state->display.get();
    state->client = static_cast<Window>(window);
    ErrorTrap trap(d);
    state->target = x11::top_of(d, state->client);
    XWindowAttributes attributes {};
    if (state->target == None || !XGetWindowAttributes(d, state->target, &attributes) || !trap.ok())
        return fail("ウィンドウがありません");
    state->visual = attributes.visual;
    state->depth = attributes.depth;

    if (has_composite(d)) {
        trap.reset();
        XCompositeRedirectWindow(d, state->target, CompositeRedirectAutomatic);
        state->composite = trap.ok();
    }
    state->shm = XShmQueryExtension(d);
    return WindowGrabber(std::move(state));
}

Result<GrabOutcome> WindowGrabber::grab()
{
    State& s = *m_state;
    Display* d = s.display.get();
    std::int64_t const taken = monotonic_ns() / 100;
    XWindowAttributes attributes {};
    {
        ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, s.target, &attributes) || !trap.ok())
            return GrabOutcome::Closed;
    }
    if (attributes.map_state != IsViewable) {
        // The named pixmap belongs to the window's shown state; it is named again later.
        s.release_pixmap();
        return GrabOutcome::NotShown;
    }
    if (attributes.width != s.width || attributes.height != s.height) {
        bool const first = s.width < 0;
        s.release_buffers();
        s.width = attributes.width;
        s.height = attributes.height;
        if (s.shm && !s.make_shm_image())
            s.shm = false;
        if (!first)
            return GrabOutcome::SizeChanged;
    }

    Drawable const source = s.source();
    XImage* image = nullptr;
    {
        ErrorTrap trap(d);
        if (s.shm) {
            bool const read = XShmGetImage(d, source, s.shm_image, 0, 0, AllPlanes);
            if (read && trap.ok())
                image = s.shm_image;
        } else {
            if (s.plain_image) {
                XDestroyImage(s.plain_image);
                s.plain_image = nullptr;
            }
            s.plain_image = XGetImage(d, source, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
            if (s.plain_image && trap.ok())
                image = s.plain_image;
        }
        if (!image) {
            int const code = trap.error_code();
            s.release_pixmap();
            if (s.window_gone())
                return GrabOutcome::Closed;
            return fail(fmt::format("ウィンドウの絵を読めません（X のエラー {}）", code));
        }
    }
    s.frame.format = TRY(s.pixel_format(*image));
    s.frame.width = static_cast<std::uint32_t>(s.width);
    s.frame.height = static_cast<std::uint32_t>(s.height);
    s.frame.row_pitch = static_cast<std::uint32_t>(image->bytes_per_line);
    s.frame.pixels = std::span(reinterpret_cast<std::uint8_t const*>(image->data),
        std::size_t(image->bytes_per_line) * static_cast<std::size_t>(s.height));
    s.frame.time = taken;
    return GrabOutcome::Frame;
}

CapturedFrame const& WindowGrabber::frame() const { return m_state->frame; }

char const* WindowGrabber::method() const
{
    if (m_state->composite)
        return m_state->shm ? "Composite+MIT-SHM" : "Composite";
    return m_state->shm ? "MIT-SHM" : "XGetImage";
}

Result<void> capture_window(WindowHandle window, CaptureSettings const& settings, FrameHandler const& handler,
    CaptureControl& control)
{
    // X11 never draws a capture border or the cursor into a window's picture, and the
    // pacing is ours: only the opposite requests cannot be honoured.
    if (settings.cursor_capture.value_or(false))
        return fail("Capturing the cursor is not supported by the window capture on this system.");
    if (settings.border_required && (*settings.border_required || g_border_unavailable.load()))
        return fail("Toggling the capture border is not supported by the window capture on this system.");
    if (settings.min_update_interval && g_interval_unavailable.load())
        return fail("Setting a minimum update interval is not supported by the window capture on this system.");
    if (settings.include_secondary_windows)
        return fail("Including secondary windows is not supported by the window capture on this system.");
    if (settings.dirty_region_mode)
        return fail("Setting the dirty region mode is not supported by the window capture on this system.");

    auto grabber = TRY(WindowGrabber::open(window));
    auto const interval = settings.min_update_interval.value_or(default_interval);
    int failed_reads = 0;
    while (!control.stop_requested()) {
        // A minimum interval: the next read starts no sooner than this one plus the interval.
        auto const started = std::chrono::steady_clock::now();
        auto outcome = grabber.grab();
        if (!outcome) {
            if (++failed_reads >= max_failed_reads)
                return fail(std::move(outcome).error());
        } else {
            failed_reads = 0;
            if (*outcome == GrabOutcome::Closed)
                return {};
            if (*outcome == GrabOutcome::Frame) {
                auto handled = handler(grabber.frame(), control);
                if (!handled)
                    return fail(std::move(handled).error().context("Frame handler error"));
            }
        }
        if (control.stop_requested())
            break;
        std::this_thread::sleep_until(started + interval);
    }
    return {};
}

namespace testing_hooks {
void set_capture_settings_unavailable(bool border, bool min_update_interval)
{
    g_border_unavailable.store(border);
    g_interval_unavailable.store(min_update_interval);
}
}

}
