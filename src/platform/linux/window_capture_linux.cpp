// SPDX-License-Identifier: MIT
// Window capture under X11: the top-level frame around the window is redirected with
// Composite (so covered parts still have their picture) and its pixmap read with
// XShmGetImage into a shared segment; without Composite the window itself is read, and
// without MIT-SHM plain XGetImage copies the picture over the connection.
#include "platform/window_capture.h"

#include "platform/linux/x11_support.h"
#include "platform/time.h"
#include "platform/window_tools.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include <fmt/format.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <thread>

// Reads the pictures of an X11 window in two ways that share WindowGrabber::State and open_state.
// capture_window paces WindowGrabber::grab in a loop and hands each whole frame to a handler until
// the window closes, a stop is asked for or an error ends it. create_capture_frame_pool and
// read_capture_frame are polled by the caller instead: Damage tells whether the window was drawn
// on, and just its client area is read and converted. The connection, the redirection and the
// image buffers are kept between reads and replaced when the window's size, frame or visibility
// changes.
static_assert(__linux__, "X11 window capture for Linux");

namespace velmarin::platform {

namespace {

using x11::ErrorTrap;

// About 62 reads a second when the caller sets no interval.
constexpr auto default_interval = std::chrono::milliseconds(16);
// Reads that fail while the window is still there are skipped; this many in a row end
// the capture.
constexpr int max_failed_reads = 30;

std::atomic<bool> g_border_unavailable { false };
std::atomic<bool> g_interval_unavailable { false };
// How many of the next takes are to fail; take_window counts it down.
std::atomic<int> g_failing_items { 0 };

constexpr std::uint32_t format_bgra = 87;
constexpr std::uint32_t format_rgba = 28;

}

// Owns the connection and what was made on it. The destructor's body runs before the members go,
// so the buffers and the redirection are given back while the display is still open.
struct WindowGrabber::State {
    x11::DisplayPtr display;
    Window client { None };
    // The top-level window that is redirected and read; `client` is the one asked for and may lie
    // inside it. Window managers can replace this one during the client's life.
    Window target { None };
    Visual* visual { nullptr };
    int depth { 0 };
    bool composite { false };
    bool shm { false };
    Pixmap pixmap { None };
    // The shared image keeps a pointer to this structure, so State must stay at one address while
    // the image exists; its owners hold it by unique_ptr.
    XShmSegmentInfo segment {};
    XImage* shm_image { nullptr };
    XImage* plain_image { nullptr };
    // The size the image buffers were made for; -1 means that no read has set one yet.
    std::int32_t width { -1 };
    std::int32_t height { -1 };
    // Its pixels point into one of the images above, so a view is good until the next grab or
    // until the buffers are released.
    CapturedFrame frame;

    ~State()
    {
        release_buffers();
        if (composite && display && target != None) {
            ErrorTrap trap(display.get());
            // Must use the same mode as the redirect request. `composite` is set just when that
            // request succeeded, so nothing is undone that was not done.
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
            // Cleared so that source() names a new pixmap at the next read.
            pixmap = None;
        }
    }

    void release_buffers()
    {
        release_pixmap();
        release_images();
    }

    void release_images()
    {
        if (plain_image) {
            XDestroyImage(plain_image);
            plain_image = nullptr;
        }
        if (shm_image) {
            ErrorTrap trap(display.get());
            // The server lets go of the segment first, then the image that points into it is
            // destroyed, and last this process unmaps the memory.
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
        // Created without data, because the segment's size depends on bytes_per_line, which Xlib
        // works out here.
        shm_image = XShmCreateImage(display.get(), visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!shm_image)
            return false;
        // Rows may be padded, so the length comes from the row pitch and not from width times
        // pixel size.
        std::size_t const bytes = std::size_t(shm_image->bytes_per_line) * static_cast<std::size_t>(height);
        segment.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(shm_image);
            shm_image = nullptr;
            return false;
        }
        // shmat reports failure as -1, not null. The image and the segment description must both
        // point to this mapping.
        segment.shmaddr = shm_image->data = static_cast<char*>(::shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        bool attached = segment.shmaddr != reinterpret_cast<char*>(-1);
        if (attached) {
            ErrorTrap trap(display.get());
            // The request returns before the server has tried it, so a refusal shows up through
            // the trap and not in the return value.
            XShmAttach(display.get(), &segment);
            attached = trap.ok();
        }
        // Marked for removal now: it goes once both sides have let go of it.
        ::shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (segment.shmaddr != reinterpret_cast<char*>(-1))
                ::shmdt(segment.shmaddr);
            // The mapping is gone by now, so the image must not keep a pointer to it when it is
            // destroyed.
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
        // The pixmap is named at the first read that needs it and then kept. It shows one size and
        // one shown period of the window, which is why the callers release it on a resize or when
        // the window is hidden.
        if (composite && pixmap == None) {
            ErrorTrap trap(display.get());
            Pixmap named = XCompositeNameWindowPixmap(display.get(), target);
            if (trap.ok())
                pixmap = named;
        }
        // Without a pixmap the window itself is read, which gives no picture of its covered parts.
        return pixmap != None ? pixmap : target;
    }

    // The byte order of the window's visual: a pixmap's image carries no colour masks.
    Result<std::uint32_t> pixel_format(XImage const& image) const
    {
        // The masks below are compared as numbers, and they say something about the order in
        // memory just for 32-bit pixels with the low byte first.
        if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst)
            return fail(fmt::format("未対応の画素形式です（{} ビット）", image.bits_per_pixel));
        // With red in bits 16 to 23 and the low byte first, memory holds blue, green, red and then
        // the fourth byte.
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
        // Asks about the client and not the frame, since a window manager may drop the frame while
        // the window lives on.
        return !XGetWindowAttributes(display.get(), client, &attributes) || !trap.ok();
    }
};

WindowGrabber::WindowGrabber(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it.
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
    // Version 0.2 is the first that can name a window's pixmap, which source() depends on.
    return XCompositeQueryExtension(d, &event_base, &error_base) && XCompositeQueryVersion(d, &major, &minor)
        && (major > 0 || minor >= 2);
}

}

bool capture_is_supported()
{
    auto display = x11::open_display();
    return display && has_composite(display->get());
}

namespace {

// Connects, finds the frame around `window` and redirects it where Composite is offered.
Result<std::unique_ptr<WindowGrabber::State>> open_state(WindowHandle window)
{
    auto state = std::make_unique<WindowGrabber::State>();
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
        // In automatic mode the server goes on painting the window to the screen. A refusal is no
        // failure: `composite` stays false and the window is read directly.
        XCompositeRedirectWindow(d, state->target, CompositeRedirectAutomatic);
        state->composite = trap.ok();
    }
    state->shm = XShmQueryExtension(d);
    return state;
}

}

Result<WindowGrabber> WindowGrabber::open(WindowHandle window)
{
    return WindowGrabber(TRY(open_state(window)));
}

Result<GrabOutcome> WindowGrabber::grab()
{
    State& s = *m_state;
    Display* d = s.display.get();
    // In units of 100 ns, taken before the requests, so the stamp is never later than the picture.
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
        // The first grab sets the size and goes on to read. Later changes return SizeChanged
        // without a picture, with the new buffers ready for the next grab.
        bool const first = s.width < 0;
        // Comes before the new size is stored, since both images and the pixmap belong to the old
        // one.
        s.release_buffers();
        s.width = attributes.width;
        s.height = attributes.height;
        // One failure turns shared memory off for the rest of this grabber's life; later sizes use
        // plain reads.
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
                // XGetImage allocates a new image per call, so the previous one is freed here; the
                // last frame's pixels end with it.
                XDestroyImage(s.plain_image);
                s.plain_image = nullptr;
            }
            s.plain_image = XGetImage(d, source, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
            // The image is stored before the trap is asked, so it is freed later even when the
            // read counts as failed.
            if (s.plain_image && trap.ok())
                image = s.plain_image;
        }
        if (!image) {
            // The code is fetched before release_pixmap and window_gone send requests of their
            // own.
            int const code = trap.error_code();
            // A stale pixmap may be the cause, so the next grab names a fresh one.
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
    // A view of the image buffer, not a copy; the length uses the row pitch and so includes any
    // padding.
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
    // Names the path in use now. A failed shared image can change the answer after the first grab,
    // for example from Composite+MIT-SHM to Composite.
    return m_state->shm ? "MIT-SHM" : "XGetImage";
}

// Runs on the calling thread. A closed window and a requested stop both count as success; an
// unsupported setting, a failed opening, too many failed reads in a row or an error from the
// handler is returned.
Result<void> capture_window(WindowHandle window, CaptureSettings const& settings, FrameHandler const& handler,
    CaptureControl& control)
{
    // X11 never draws a capture border or the cursor into a window's picture, and the
    // pacing is ours: only the opposite requests cannot be honoured.
    if (settings.cursor_capture.value_or(false))
        return fail("Capturing the cursor is not supported by the window capture on this system.");
    // Asking for a border is refused outright; asking for none is what X11 gives anyway and fails
    // just when the flag is set.
    if (settings.border_required && (*settings.border_required || g_border_unavailable.load()))
        return fail("Toggling the capture border is not supported by the window capture on this system.");
    if (settings.min_update_interval && g_interval_unavailable.load())
        return fail("Setting a minimum update interval is not supported by the window capture on this system.");
    if (settings.include_secondary_windows)
        return fail("Including secondary windows is not supported by the window capture on this system.");
    if (settings.dirty_region_mode)
        return fail("Setting the dirty region mode is not supported by the window capture on this system.");

    auto grabber = TRY(WindowGrabber::open(window));
    std::int64_t const interval_ns = std::chrono::nanoseconds(settings.min_update_interval.value_or(default_interval)).count();
    int failed_reads = 0;
    while (!control.stop_requested()) {
        // A minimum interval: the next read starts no sooner than this one plus the interval.
        // A delivered frame paces from its own stamp, so two frames' times are never closer
        // than the interval even when this thread is held up between the start and the read.
        std::int64_t next_read = monotonic_ns() + interval_ns;
        auto outcome = grabber.grab();
        if (!outcome) {
            // At the default interval, 30 failures in a row take about half a second. The last
            // one's error is returned.
            if (++failed_reads >= max_failed_reads)
                return fail(std::move(outcome).error());
        } else {
            // An answer without a picture, such as a hidden window or a new size, also breaks the
            // row of failures.
            failed_reads = 0;
            if (*outcome == GrabOutcome::Closed)
                return {};
            if (*outcome == GrabOutcome::Frame) {
                // The stamp is in 100-ns units: 50,000 is 5,000,000 ns, so with 16 ms the next
                // read is due at 21,000,000 ns.
                next_read = grabber.frame().time * 100 + interval_ns;
                auto handled = handler(grabber.frame(), control);
                if (!handled)
                    return fail(std::move(handled).error().context("Frame handler error"));
            }
        }
        // The handler may have asked for the stop; this saves waiting out the interval.
        if (control.stop_requested())
            break;
        // The clock is read again for the sleep, and a difference that has meanwhile reached zero
        // or less returns at once.
        while (monotonic_ns() < next_read)
            std::this_thread::sleep_for(std::chrono::nanoseconds(next_read - monotonic_ns()));
    }
    return {};
}

// ---- The mirror of one window for a board in the headset ----

namespace {

// A window that cannot be taken at first is given a taskbar button and tried this many
// more times, this far apart.
constexpr int item_retries = 8;
// Eight tries at this distance add about 400 ms before the window is given up.
constexpr auto item_retry_delay = std::chrono::milliseconds(50);

std::string x_error_text(Display* d, int code)
{
    char text[160] {};
    if (d)
        XGetErrorText(d, code, text, sizeof text);
    // An empty text, or no connection to ask, leaves the bare number.
    if (text[0] == 0)
        return fmt::format("X のエラー {}", code);
    return fmt::format("{} (X のエラー {})", text, code);
}

std::string x_error_text(int code)
{
    // The core protocol's error names (Xlib's own texts need a connection).
    static constexpr char const* names[] = { "", "BadRequest", "BadValue", "BadWindow", "BadPixmap", "BadAtom", "BadCursor",
        "BadFont", "BadMatch", "BadDrawable", "BadAccess", "BadAlloc", "BadColor", "BadGC", "BadIDChoice", "BadName",
        "BadLength", "BadImplementation" };
    // Index 0 is no error and 17 is the last core code; extension errors lie beyond the table and
    // get the number alone. Code 3 gives BadWindow followed by the number.
    if (code > 0 && code < static_cast<int>(std::size(names)))
        return fmt::format("{} (X のエラー {})", names[code], code);
    return fmt::format("X のエラー {}", code);
}

std::int32_t at_least_one(std::int32_t side) { return side < 2 ? 1 : side; }

}

// Adds change tracking and the client area's position to the grabber's state. It may be torn down
// half built, when create_capture_frame_pool fails midway, so the destructor checks what exists.
struct WindowCapture::State {
    WindowHandle window { 0 };
    std::unique_ptr<WindowGrabber::State> x; // the connection, the redirection and the buffers
    std::unique_ptr<WindowSystem> windows;   // where the client area lies
    Damage damage { None };
    // The extension's first event number, assigned by the server; notices are recognised by their
    // offset from it.
    int damage_event { 0 };
    bool changed { true }; // the first read after the start takes a picture
    // When a change not yet read was first seen (monotonic clock, 100-ns units).
    std::int64_t changed_at { monotonic_ns() / 100 };
    std::int32_t pool_width { 1 };
    std::int32_t pool_height { 1 };
    bool in_taskbar { false };

    ~State()
    {
        // The watch has to go before x.reset() closes the connection it was made on. `x` is still
        // null when the window could not be taken.
        if (x && damage != None) {
            ErrorTrap trap(x->display.get());
            XDamageDestroy(x->display.get(), damage);
            (void)trap.ok(); // gone with its window
        }
        x.reset();
        windows.reset();
        if (in_taskbar)
            set_taskbar_presence(window, false);
    }

    // Whether the window was drawn on since the last look; re-arms the report.
    bool take_damage()
    {
        Display* d = x->display.get();
        bool damaged = false;
        // Empties the queue, so that many notices count as one change and none is left to trigger
        // a second picture.
        while (XPending(d) > 0) {
            XEvent event {};
            XNextEvent(d, &event);
            if (event.type == damage_event + XDamageNotify)
                damaged = true;
        }
        if (damaged) {
            ErrorTrap trap(d);
            // With the non-empty report level, a notice is sent when the damage goes from none to
            // some. Clearing it here, before the picture is read, lets drawing that happens during
            // the read raise a new notice.
            XDamageSubtract(d, damage, None, None);
            (void)trap.ok();
        }
        return damaged;
    }
};

WindowCapture::WindowCapture(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}
WindowCapture::WindowCapture(WindowCapture&&) noexcept = default;
WindowCapture& WindowCapture::operator=(WindowCapture&&) noexcept = default;
WindowCapture::~WindowCapture() = default;
WindowHandle WindowCapture::window() const { return m_state->window; }
std::int32_t WindowCapture::pool_width() const { return m_state->pool_width; }
std::int32_t WindowCapture::pool_height() const { return m_state->pool_height; }
// The size is -1 before the first picture, which is reported as 0.
std::uint32_t WindowCapture::staging_width() const { return static_cast<std::uint32_t>(std::max(m_state->x->width, 0)); }
std::uint32_t WindowCapture::staging_height() const { return static_cast<std::uint32_t>(std::max(m_state->x->height, 0)); }
bool WindowCapture::in_taskbar() const { return m_state->in_taskbar; }

std::optional<ClientRect> client_rect_in_frame(ScreenRect frame, ScreenRect client, std::int32_t frame_width,
    std::int32_t frame_height)
{
    // Cuts one axis of the client area to the frame. Offset 8, size 100 and frame 100 give start 8
    // and length 92. Offset -8, size 100 and frame 80 give start 0 and length 80, since 92 would
    // remain after the lost left part but just 80 fit.
    auto const axis = [](std::int64_t offset, std::int64_t size, std::int64_t frame_size, std::int32_t& at, std::int32_t& length) {
        frame_size = std::max<std::int64_t>(frame_size, 0);
        std::int64_t const start = std::clamp<std::int64_t>(offset, 0, frame_size);
        std::int64_t const kept = std::clamp<std::int64_t>(size + std::min<std::int64_t>(offset, 0), 0, frame_size - start);
        at = static_cast<std::int32_t>(start);
        length = static_cast<std::int32_t>(kept);
    };
    ClientRect rect;
    // The differences are taken in 64 bits, as two 32-bit screen coordinates can lie further apart
    // than 32 bits hold.
    axis(std::int64_t { client.left } - frame.left, std::int64_t { client.right } - client.left, frame_width, rect.x, rect.width);
    axis(std::int64_t { client.top } - frame.top, std::int64_t { client.bottom } - client.top, frame_height, rect.y, rect.height);
    // An area below the minimum on either side, one wholly outside the frame included, counts as
    // none.
    if (rect.width < min_client_side || rect.height < min_client_side)
        return std::nullopt;
    return rect;
}

std::optional<ClientRect> window_client_rect_on_screen(WindowSystem& windows, WindowHandle window, std::int32_t frame_width,
    std::int32_t frame_height)
{
    auto frame = windows.frame_bounds(window);
    auto origin = windows.client_origin(window);
    auto size = windows.client_size(window);
    // Without all three the client area cannot be placed, for instance when the window has just
    // closed.
    if (!frame || !origin || !size)
        return std::nullopt;
    ScreenRect const client { origin->x, origin->y, origin->x + size->width, origin->y + size->height };
    return client_rect_in_frame(*frame, client, frame_width, frame_height);
}

std::optional<ClientRect> window_client_rect_on_screen(WindowHandle window, std::int32_t frame_width, std::int32_t frame_height)
{
    // Opens a window system for this one question; read_capture_frame uses the other overload with
    // the one it holds.
    auto windows = open_window_system();
    if (!windows)
        return std::nullopt;
    return window_client_rect_on_screen(**windows, window, frame_width, frame_height);
}

std::optional<std::string> hresult_context_text(std::int32_t code)
{
    // Zero is success and has no text, which lets the caller supply its own. Other values are
    // looked up as X error numbers.
    if (code == 0)
        return std::nullopt;
    return "StartCapture: " + x_error_text(code);
}

namespace {

// Takes the window for capture; the text of the failure otherwise.
Result<std::unique_ptr<WindowGrabber::State>> take_window(WindowHandle window)
{
    // Uses up one planned failure: with the count at 2, two calls in a row fail here and the third
    // opens the window. The exchange keeps two threads from using up the same one.
    if (int left = g_failing_items.load(); left > 0 && g_failing_items.compare_exchange_strong(left, left - 1))
        return fail("このウィンドウは写せません");
    return open_state(window);
}

}

// Builds the state step by step, and the prefix of an error names the step that failed. What is
// already in the state is undone by its destructor on an early return.
Result<WindowCapture> create_capture_frame_pool(WindowHandle window)
{
    auto state = std::make_unique<WindowCapture::State>();
    state->window = window;
    {
        auto display = x11::open_display();
        if (!display)
            return fail("GraphicsCaptureItem: " + display.error().full_text());
        // Composite is required here, unlike for WindowGrabber. The connection used for this
        // question closes at the end of the block, before the lasting one is opened.
        if (!has_composite(display->get()))
            return fail("GraphicsCaptureItem: X サーバーに Composite がありません");
    }
    auto taken = take_window(window);
    if (!taken) {
        // The first reason is the one reported, whatever the retries fail with.
        std::string const first = taken.error().full_text();
        set_taskbar_presence(window, true);
        state->in_taskbar = true; // taken away again when `state` goes
        for (int attempt = 0; attempt < item_retries && !taken; ++attempt) {
            std::this_thread::sleep_for(item_retry_delay);
            taken = take_window(window);
        }
        if (!taken)
            return fail("CreateForWindow: " + first + "（タスクバーに出しても写せません）");
    }
    state->x = std::move(*taken);
    Display* d = state->x->display.get();
    Window const client = state->x->client;

    XWindowAttributes attributes {};
    {
        ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, state->x->target, &attributes) || !trap.ok())
            return fail("Size: " + x_error_text(d, trap.error_code()));
    }
    // The sides are held at 1 or more, the same way read_capture_frame treats the sizes it
    // compares with these.
    state->pool_width = at_least_one(attributes.width);
    state->pool_height = at_least_one(attributes.height);

    auto windows = open_window_system();
    if (!windows)
        return fail("CreateCaptureSession: " + windows.error().full_text());
    state->windows = std::move(*windows);
    int damage_error = 0;
    if (!XDamageQueryExtension(d, &state->damage_event, &damage_error))
        return fail("CreateCaptureSession: X サーバーに Damage がありません");

    ErrorTrap trap(d);
    // The watch is placed on the client, so it stays valid when a window manager replaces the
    // frame around it.
    state->damage = XDamageCreate(d, client, XDamageReportNonEmpty);
    if (!trap.ok()) {
        // Creation failed on the server, so the destructor must not try to destroy this watch.
        state->damage = None;
        return fail(hresult_context_text(trap.error_code()).value_or("StartCapture"));
    }
    return WindowCapture(std::move(state));
}

// Yields a picture, an error text, or monostate when there is nothing new to show: no capture, a
// hidden window, no change since the last picture, or no usable client area.
CaptureFrame read_capture_frame(std::optional<WindowCapture>& capture)
{
    if (!capture)
        return std::monostate {};
    WindowCapture::State& c = *capture->m_state;
    WindowGrabber::State& s = *c.x;
    Display* d = s.display.get();
    auto const mark_changed = [&c] {
        // The stamp stays that of the first change not yet shown. Changes at 100 and 105 read in
        // one go give a picture stamped 100.
        if (!c.changed)
            c.changed_at = monotonic_ns() / 100;
        c.changed = true;
    };
    if (c.take_damage())
        mark_changed();

    // The frame around the window changes when a window manager takes the window over,
    // lets it go (hidden) or starts anew: the redirection follows it.
    {
        ErrorTrap trap(d);
        Window const top = x11::top_of(d, s.client);
        // top_of can find nothing without an X error having been raised; BadWindow then stands in
        // for the code 0.
        if (top == None || !trap.ok())
            return "ContentSize: " + x_error_text(d, trap.error_code() != 0 ? trap.error_code() : BadWindow);
        if (top != s.target) {
            s.release_pixmap();
            if (s.composite) {
                // The redirection moves with the target, because the destructor undoes it on
                // whatever `target` names at the end.
                XCompositeUnredirectWindow(d, s.target, CompositeRedirectAutomatic);
                XCompositeRedirectWindow(d, top, CompositeRedirectAutomatic);
            }
            s.target = top;
            mark_changed();
            (void)trap.ok(); // the old frame may be gone
        }
    }

    XWindowAttributes attributes {};
    {
        ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, s.target, &attributes) || !trap.ok())
            return "ContentSize: " + x_error_text(d, trap.error_code());
    }
    // `changed` is left alone here, so a change noted while the window is hidden still gives a
    // picture once it is shown.
    if (attributes.map_state != IsViewable) {
        s.release_pixmap(); // named again when the window is shown
        return std::monostate {};
    }
    // Tested after the frame and visibility checks, so those follow the window on calls that take
    // no picture too.
    if (!c.changed)
        return std::monostate {};
    std::int32_t const content_width = at_least_one(attributes.width);
    std::int32_t const content_height = at_least_one(attributes.height);
    if (content_width != c.pool_width || content_height != c.pool_height) {
        c.pool_width = content_width;
        c.pool_height = content_height;
        s.release_pixmap(); // a resized window has a new pixmap
    }
    Drawable const source = s.source();
    // No fallback to the window itself here. `changed` stays set, so the next call tries again.
    if (s.composite && s.pixmap == None)
        return std::string("Surface: ウィンドウの絵を取れません");

    auto const rect = window_client_rect_on_screen(*c.windows, c.window, std::max(attributes.width, 0), std::max(attributes.height, 0));
    // The change counts as taken from here on, even when no client area results; the next picture
    // waits for new damage.
    c.changed = false;
    if (!rect)
        return std::monostate {};

    // The images fit the client area and not the frame as in grab(), and just they are replaced:
    // the pixmap in `source` is about to be read.
    if (s.width != rect->width || s.height != rect->height) {
        s.release_images();
        s.width = rect->width;
        s.height = rect->height;
        // Shared memory is tried anew for each size, so one failure does not rule it out for later
        // ones.
        s.shm = XShmQueryExtension(d) && s.make_shm_image();
    }
    // A pixmap includes the window's border; the window's own coordinates start inside it.
    int const border = source == s.pixmap ? attributes.border_width : 0;
    XImage* image = nullptr;
    {
        ErrorTrap trap(d);
        if (s.shm) {
            if (XShmGetImage(d, source, s.shm_image, rect->x + border, rect->y + border, AllPlanes) && trap.ok())
                image = s.shm_image;
        } else {
            if (s.plain_image) {
                XDestroyImage(s.plain_image);
                s.plain_image = nullptr;
            }
            s.plain_image = XGetImage(d, source, rect->x + border, rect->y + border, static_cast<unsigned>(rect->width),
                static_cast<unsigned>(rect->height), AllPlanes, ZPixmap);
            if (s.plain_image && trap.ok())
                image = s.plain_image;
        }
        if (!image) {
            // Fetched before release_pixmap sends its own request.
            int const code = trap.error_code();
            s.release_pixmap();
            return "Map: " + x_error_text(d, code);
        }
    }
    auto format = s.pixel_format(*image);
    if (!format)
        return "Map: " + format.error().full_text();
    // pixel_format also accepts the R, G, B order, but the conversion below expects blue first.
    if (*format != format_bgra)
        return std::string("Map: 未対応の画素形式です（R, G, B の並び）");
    CapturePicture picture;
    std::span<std::uint8_t const> const bytes(reinterpret_cast<std::uint8_t const*>(image->data),
        std::size_t(image->bytes_per_line) * static_cast<std::size_t>(rect->height));
    // The pitch is passed apart from the width because rows may be padded. A refused conversion
    // gives no picture and no error text.
    if (!frame_bgra_to_rgba_into(bytes, static_cast<std::uint32_t>(image->bytes_per_line), static_cast<std::uint32_t>(rect->width),
            static_cast<std::uint32_t>(rect->height), picture.rgba))
        return std::monostate {};
    picture.width = static_cast<std::uint32_t>(rect->width);
    picture.height = static_cast<std::uint32_t>(rect->height);
    // The time of the change, not of the read.
    picture.time = c.changed_at;
    return picture;
}

namespace testing_hooks {
void set_capture_settings_unavailable(bool border, bool min_update_interval)
{
    // Applies to the whole process until it is set again; capture_window reads both flags before
    // it opens the window.
    g_border_unavailable.store(border);
    g_interval_unavailable.store(min_update_interval);
}
// Retries count as well: create_capture_frame_pool makes one attempt and up to eight more, so a
// count of 9 makes it fail.
void fail_capture_items(int count) { g_failing_items.store(count); }
}

}
