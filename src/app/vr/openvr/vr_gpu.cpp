// SPDX-License-Identifier: MIT
#include "app/vr/openvr/vr_gpu.h"

#include "app/vr/openvr/gl_functions.h"
#include "core/diag.h"
#include "platform/shared_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <immintrin.h>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace velmarin::openvr {

namespace {

using Clock = std::chrono::steady_clock;
using draw::PixelRect;

// How long an accepted whole picture must stay unchanged before it is sent once more.
constexpr auto settle_delay = std::chrono::milliseconds(100);
// The longest a whole-picture upload waits for its fence.
constexpr auto frame_fence_limit = std::chrono::milliseconds(40);
// The panel: how long a copy's fence may stay undone, and the delay of the second copy.
constexpr std::uint64_t panel_fence_limit_us = 100'000;
constexpr std::uint64_t recopy_delay_us = 100'000;
// Pump passes in which an accepted texture is sent again.
constexpr std::uint8_t resend_passes = 3;

constexpr std::uint8_t state_copying = 0;
constexpr std::uint8_t state_recopying = 1;
constexpr std::uint8_t state_idle = 2;

// Texture names the devices hold now, over every device of the process.
std::atomic<std::uint64_t> live_texture_count { 0 };

struct FrameTextureEntry {
    bool has_submitted { false };
    std::uint64_t last_slot { 0 };
    std::uint8_t resend_count { 0 };
    std::vector<std::uint8_t> spare_buffer;
    std::optional<std::vector<std::uint8_t>> pending_pixels;
    Clock::time_point pending_since {};
    GLuint textures[2] {};
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

struct PanelTextureEntry {
    bool has_submitted { false };
    std::uint64_t last_slot { 0 };
    bool recopy_scheduled { false };
    std::uint64_t recopy_due_us { 0 };
    std::uint64_t inflight_slot { 0 };
    std::uint64_t copy_started_us { 0 };
    std::uint8_t state { state_idle };
    bool dirty { false };
    std::uint8_t resend_count { 0 };
    std::vector<PixelTile> overlay_tiles;
    // Per shared texture, the part that may differ from the base: the base's patches since
    // the texture's last copy and the overlay tiles drawn into it then. A copy renews only
    // that part, less what the overlay tiles it draws cover.
    std::vector<PixelRect> stale[2];
    std::uint64_t copied_pixels { 0 };
    GLuint base { 0 };
    GLuint shared[2] {};
    GLsync fences[2] {};
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

std::string egl_error_text(EGLint error)
{
    char const* name = "EGL_UNKNOWN";
    switch (error) {
    case EGL_SUCCESS: name = "EGL_SUCCESS"; break;
    case EGL_NOT_INITIALIZED: name = "EGL_NOT_INITIALIZED"; break;
    case EGL_BAD_ACCESS: name = "EGL_BAD_ACCESS"; break;
    case EGL_BAD_ALLOC: name = "EGL_BAD_ALLOC"; break;
    case EGL_BAD_ATTRIBUTE: name = "EGL_BAD_ATTRIBUTE"; break;
    case EGL_BAD_CONFIG: name = "EGL_BAD_CONFIG"; break;
    case EGL_BAD_CONTEXT: name = "EGL_BAD_CONTEXT"; break;
    case EGL_BAD_CURRENT_SURFACE: name = "EGL_BAD_CURRENT_SURFACE"; break;
    case EGL_BAD_DISPLAY: name = "EGL_BAD_DISPLAY"; break;
    case EGL_BAD_MATCH: name = "EGL_BAD_MATCH"; break;
    case EGL_BAD_NATIVE_PIXMAP: name = "EGL_BAD_NATIVE_PIXMAP"; break;
    case EGL_BAD_NATIVE_WINDOW: name = "EGL_BAD_NATIVE_WINDOW"; break;
    case EGL_BAD_PARAMETER: name = "EGL_BAD_PARAMETER"; break;
    case EGL_BAD_SURFACE: name = "EGL_BAD_SURFACE"; break;
    case EGL_CONTEXT_LOST: name = "EGL_CONTEXT_LOST"; break;
    default: break;
    }
    return fmt::format("{} (0x{:04X})", name, error);
}

std::string gl_error_name(GLenum error)
{
    char const* name = "GL_UNKNOWN";
    switch (error) {
    case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
    case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
    case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
    case GL_INVALID_FRAMEBUFFER_OPERATION: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
    case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
    case GL_STACK_UNDERFLOW: name = "GL_STACK_UNDERFLOW"; break;
    case GL_STACK_OVERFLOW: name = "GL_STACK_OVERFLOW"; break;
    default: break;
    }
    return fmt::format("{} (0x{:X})", name, error);
}

// The first error GL holds, as text, with every held error taken; nothing when none.
std::optional<std::string> take_gl_error(GlFunctions const& gl)
{
    GLenum const first = gl.glGetError();
    if (first == GL_NO_ERROR)
        return std::nullopt;
    // A lost context keeps reporting; a bounded drain keeps this from spinning.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) { }
    return gl_error_name(first);
}

// The displays the devices of this process use. EGL keeps one display per platform and
// native display in a process, handed to everyone in it who asks for the same one, and
// eglTerminate ends it for all of them (this EGL has no reference-counted displays). A
// display that was already initialised when a device first asked for it has another user
// (WebKit or a GL toolkit in the same process): it is never terminated. One that a device
// initialised is terminated when the last device on it goes, so its driver objects and
// threads go with the devices; a user that took it up only after that is not seen by EGL.
struct DisplayUse {
    std::uint32_t devices { 0 };
    bool initialised_by_us { false };
};

struct DisplayUses {
    std::mutex mutex;
    std::map<EGLDisplay, DisplayUse> uses;
};

// Never destroyed: a device may go while the process exits.
DisplayUses& display_uses()
{
    static auto* const uses = new DisplayUses;
    return *uses;
}

// Initialises `display` for one more device.
bool acquire_display(GlFunctions const& gl, EGLDisplay display)
{
    auto& all = display_uses();
    std::lock_guard const lock(all.mutex);
    auto& use = all.uses[display];
    if (use.devices == 0) {
        // An uninitialised display answers no query.
        bool const in_use = gl.eglQueryString(display, EGL_VENDOR) != nullptr;
        (void)gl.eglGetError();
        EGLint major = 0;
        EGLint minor = 0;
        auto const loaded_before = platform::loaded_library_files();
        if (!gl.eglInitialize(display, &major, &minor)) {
            all.uses.erase(display);
            return false;
        }
        use.initialised_by_us = !in_use;
        // The driver the display loaded stays when the display is terminated: a driver keeps
        // some of its memory only in its own variables, lost with every unload, and it is
        // loaded again at the next connection anyway.
        platform::keep_loaded_until_exit(platform::library_files_loaded_since(loaded_before));
    }
    ++use.devices;
    return true;
}

// One device less on `display`; the last one terminates a display it initialised.
void release_display(GlFunctions const& gl, EGLDisplay display)
{
    auto& all = display_uses();
    std::lock_guard const lock(all.mutex);
    auto found = all.uses.find(display);
    if (found == all.uses.end() || --found->second.devices > 0)
        return;
    if (found->second.initialised_by_us)
        gl.eglTerminate(display);
    all.uses.erase(found);
}

// The EGL device numbered `index` as a display (not yet initialised), when there is one.
EGLDisplay device_display(GlFunctions const& gl, std::int32_t index)
{
    if (gl.eglQueryDevicesEXT == nullptr || !gl.client_extension("EGL_EXT_platform_device"))
        return EGL_NO_DISPLAY;
    EGLint count = 0;
    if (!gl.eglQueryDevicesEXT(0, nullptr, &count) || index >= count)
        return EGL_NO_DISPLAY;
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    if (!gl.eglQueryDevicesEXT(count, devices.data(), &count) || index >= count)
        return EGL_NO_DISPLAY;
    return gl.eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[static_cast<std::size_t>(index)], nullptr);
}

void pause_processor() { _mm_pause(); }

}

struct VrGpu::State {
    GlFunctions const* functions { nullptr };
    EGLDisplay display { EGL_NO_DISPLAY };
    EGLContext context { EGL_NO_CONTEXT };
    Clock::time_point created {};
    std::function<Clock::time_point()> clock;
    std::unordered_map<Handle, FrameTextureEntry> frame_textures;
    std::unordered_map<Handle, PanelTextureEntry> panel_textures;
    std::vector<SubmitRecord> submit_results;
    std::uint32_t wait_timeouts { 0 };
    GpuFaults faults;
    // The framebuffer through which the panel's base is copied.
    GLuint copy_framebuffer { 0 };
    // Rows turned upside down on their way into a texture; kept between uploads.
    std::vector<std::uint8_t> flipped;
    // Handles due for a settle re-submit in this pump; kept between pumps.
    std::vector<Handle> due;

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }

    std::uint64_t now_us() const
    {
        auto const elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now() - created).count();
        return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    }

    // The device's context current on this thread.
    bool make_current() const
    {
        auto const& gl = *functions;
        if (gl.eglGetCurrentContext() == context)
            return true;
        return gl.eglBindAPI(EGL_OPENGL_API) == EGL_TRUE && gl.eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }

    bool fence_done(GLsync fence) const
    {
        if (faults.fences_never_signal)
            return false;
        GLenum const status = functions->glClientWaitSync(fence, 0, 0);
        return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
    }
};

namespace {

using State = VrGpu::State;

void delete_texture(GlFunctions const& gl, GLuint& name)
{
    if (name == 0)
        return;
    gl.glDeleteTextures(1, &name);
    live_texture_count.fetch_sub(1, std::memory_order_relaxed);
    name = 0;
}

void delete_fence(GlFunctions const& gl, GLsync& fence)
{
    if (fence == nullptr)
        return;
    gl.glDeleteSync(fence);
    fence = nullptr;
}

void release_frame_entry(GlFunctions const& gl, FrameTextureEntry& entry)
{
    delete_texture(gl, entry.textures[0]);
    delete_texture(gl, entry.textures[1]);
}

void release_panel_entry(GlFunctions const& gl, PanelTextureEntry& entry)
{
    delete_texture(gl, entry.base);
    delete_texture(gl, entry.shared[0]);
    delete_texture(gl, entry.shared[1]);
    delete_fence(gl, entry.fences[0]);
    delete_fence(gl, entry.fences[1]);
}

// An RGBA8 texture of one level, its contents undefined.
std::variant<GLuint, std::string> create_texture(GlFunctions const& gl, std::uint32_t width, std::uint32_t height)
{
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    if (name == 0) {
        (void)take_gl_error(gl);
        return std::string("テクスチャを作れません");
    }
    live_texture_count.fetch_add(1, std::memory_order_relaxed);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
        nullptr);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    if (auto error = take_gl_error(gl)) {
        delete_texture(gl, name);
        return fmt::format("glTexImage2D: {}", *error);
    }
    return name;
}

// A new panel texture starts transparent: its contents are otherwise undefined.
void clear_texture(State& state, GLuint texture)
{
    auto const& gl = *state.functions;
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, state.copy_framebuffer);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl.glClearColor(0, 0, 0, 0);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Writes `rows` rows of `row_bytes` each into `state.flipped`, last row first.
std::uint8_t const* flip_rows(State& state, std::uint8_t const* pixels, std::size_t row_bytes, std::size_t rows)
{
    std::size_t const bytes = row_bytes * rows;
    if (state.flipped.size() < bytes)
        state.flipped.resize(bytes);
    for (std::size_t row = 0; row < rows; ++row)
        std::memcpy(state.flipped.data() + (rows - 1 - row) * row_bytes, pixels + row * row_bytes, row_bytes);
    return state.flipped.data();
}

// Writes a rectangle given top-down (its top-left corner at `x`, `y` of the picture) into
// a texture whose first row is the picture's bottom row.
void write_rect(State& state, GLuint texture, std::uint32_t texture_height, std::int32_t x, std::int32_t y, std::int32_t w,
    std::int32_t h, GLenum format, std::uint8_t const* pixels)
{
    auto const& gl = *state.functions;
    auto const* rows = flip_rows(state, pixels, static_cast<std::size_t>(w) * 4, static_cast<std::size_t>(h));
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, x, static_cast<GLint>(texture_height) - y - h, w, h, format, GL_UNSIGNED_BYTE, rows);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

ErrorCode hand_over(FnTable const& overlay_table, Handle handle, GLuint texture)
{
    // The record's handle field carries an OpenGL texture's name as a number, not an address.
    Texture record { nullptr, texture_type_opengl, color_space_auto };
    std::uintptr_t const name = texture;
    static_assert(sizeof name == sizeof record.handle);
    std::memcpy(static_cast<void*>(&record.handle), &name, sizeof name);
    return call(overlay_table, overlay::set_overlay_texture, skipped, handle, &record);
}

// The most rectangles a region is kept as; past it the two that grow least are joined. A
// highlight's ring is four thin rectangles: the region keeps the ring it leaves and the
// patches beside it apart, rather than boxes over the tiles they surround.
constexpr std::size_t region_rects = 16;

// The smallest rectangle holding both (neither empty).
PixelRect joined(PixelRect a, PixelRect b)
{
    std::int32_t const left = std::min(a.x, b.x);
    std::int32_t const top = std::min(a.y, b.y);
    std::int32_t const right = std::max(a.x + a.w, b.x + b.w);
    std::int32_t const bottom = std::max(a.y + a.h, b.y + b.h);
    return { left, top, right - left, bottom - top };
}

bool overlap(PixelRect a, PixelRect b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool contains(PixelRect outer, PixelRect inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}

std::int64_t area_of(PixelRect r) { return std::int64_t { r.w } * r.h; }

// Adds `rect` to a region kept as a few rectangles that do not overlap one another, each
// covering what it stands for and maybe more.
void add_to_region(std::vector<PixelRect>& region, PixelRect rect)
{
    if (rect.w <= 0 || rect.h <= 0)
        return;
    for (;;) {
        auto const met = std::ranges::find_if(region, [&](PixelRect r) { return overlap(r, rect); });
        if (met == region.end())
            break;
        rect = joined(rect, *met);
        region.erase(met);
    }
    if (region.size() < region_rects) {
        region.push_back(rect);
        return;
    }
    auto const growth = [&](PixelRect r) { return area_of(joined(r, rect)) - area_of(r) - area_of(rect); };
    auto const nearest = std::ranges::min_element(region, {}, growth);
    PixelRect const both = joined(*nearest, rect);
    region.erase(nearest);
    add_to_region(region, both);
}

// A tile goes in only when it lies wholly inside the texture and its buffer holds it.
bool tile_fits(PixelTile const& tile, std::uint32_t texture_width, std::uint32_t texture_height)
{
    auto const& r = tile.rect;
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1)
        return false;
    if (std::int64_t { r.x } + r.w > texture_width || std::int64_t { r.y } + r.h > texture_height)
        return false;
    return tile.pixels.size() >= static_cast<std::size_t>(r.w) * 4 * static_cast<std::size_t>(r.h);
}

// One tile (B, G, R, A bytes) into a panel texture; a tile that does not fit is skipped.
void update_texture_rect(State& state, GLuint texture, PixelTile const& tile, std::uint32_t texture_width, std::uint32_t texture_height)
{
    if (!tile_fits(tile, texture_width, texture_height))
        return;
    write_rect(state, texture, texture_height, tile.rect.x, tile.rect.y, tile.rect.w, tile.rect.h, GL_BGRA, tile.pixels.data());
}

// The base into the shared texture of `slot` (where it may differ), the overlay tiles over
// it, then its fence.
std::optional<std::string> copy_panel_slot(State& state, PanelTextureEntry& entry, std::uint64_t slot)
{
    auto const& gl = *state.functions;
    // The places of the overlay tiles that go in, and the region they make.
    std::vector<PixelRect> drawn;
    std::vector<PixelRect> overlays;
    for (auto const& tile : entry.overlay_tiles) {
        if (tile_fits(tile, entry.width, entry.height)) {
            drawn.push_back(tile.rect);
            add_to_region(overlays, tile.rect);
        }
    }
    std::vector<PixelRect>& area = entry.stale[slot];
    bool bound = false;
    for (PixelRect const rect : area) {
        // An overlay tile replaces every pixel under it: a part of the region lying wholly
        // under one is not copied first.
        if (std::ranges::any_of(drawn, [&](PixelRect place) { return contains(place, rect); }))
            continue;
        if (!bound) {
            bound = true;
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, state.copy_framebuffer);
            gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, entry.base, 0);
            gl.glBindTexture(GL_TEXTURE_2D, entry.shared[slot]);
        }
        // Rows are bottom-up in the textures.
        GLint const y = static_cast<GLint>(entry.height) - rect.y - rect.h;
        gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, y, rect.x, y, rect.w, rect.h);
        entry.copied_pixels += static_cast<std::uint64_t>(area_of(rect));
    }
    if (bound) {
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    for (auto const& tile : entry.overlay_tiles)
        update_texture_rect(state, entry.shared[slot], tile, entry.width, entry.height);
    delete_fence(gl, entry.fences[slot]);
    entry.fences[slot] = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The copy and the fence after it must reach the GPU, or the fence never signals.
    gl.glFlush();
    auto error = take_gl_error(gl);
    // After a failure nothing of the texture is known to match.
    if (error)
        area = { PixelRect { 0, 0, static_cast<std::int32_t>(entry.width), static_cast<std::int32_t>(entry.height) } };
    else
        area = std::move(overlays);
    return error;
}

std::uint64_t next_slot(bool has_submitted, std::uint64_t last_slot) { return has_submitted && last_slot == 0 ? 1 : 0; }

std::optional<std::string> start_panel_copy(State& state, PanelTextureEntry& entry, std::uint8_t copy_state)
{
    std::uint64_t const slot = next_slot(entry.has_submitted, entry.last_slot);
    entry.inflight_slot = slot;
    entry.copy_started_us = state.now_us();
    entry.state = copy_state;
    if (copy_state == state_copying) {
        entry.recopy_scheduled = false;
        entry.dirty = false;
    }
    return copy_panel_slot(state, entry, slot);
}

void pump_panel_textures(State& state, FnTable const& overlay_table, bool allow_repeats)
{
    auto const& gl = *state.functions;
    for (auto& [handle, entry] : state.panel_textures) {
        std::uint64_t const now = state.now_us();
        if (entry.state == state_copying || entry.state == state_recopying) {
            std::uint64_t const slot = entry.inflight_slot;
            bool timed_out = false;
            if (GLsync fence = entry.fences[slot]) {
                if (!state.fence_done(fence)) {
                    if (now < entry.copy_started_us + panel_fence_limit_us)
                        continue;
                    ++state.wait_timeouts;
                    timed_out = true;
                }
                delete_fence(gl, entry.fences[slot]);
            }
            ErrorCode const result = hand_over(overlay_table, handle, entry.shared[slot]);
            bool const fresh = entry.state == state_copying;
            if (!fresh && result == 0) {
                entry.state = state_idle;
            } else {
                std::uint64_t const waited = now > entry.copy_started_us ? now - entry.copy_started_us : 0;
                state.submit_results.push_back(SubmitRecord { handle, waited, result, timed_out });
                entry.state = state_idle;
            }
            if (result == 0) {
                entry.has_submitted = true;
                entry.last_slot = slot;
                entry.resend_count = resend_passes;
                entry.recopy_scheduled = fresh;
                entry.recopy_due_us = now + recopy_delay_us;
            }
            if (entry.dirty) {
                entry.dirty = false;
                // A failed follow-up copy is left to the next upload.
                (void)start_panel_copy(state, entry, state_copying);
            }
        } else if (allow_repeats) {
            if (entry.recopy_scheduled && now >= entry.recopy_due_us) {
                entry.recopy_scheduled = false;
                (void)start_panel_copy(state, entry, state_recopying);
            } else if (entry.resend_count > 0) {
                --entry.resend_count;
                if (entry.has_submitted)
                    (void)hand_over(overlay_table, handle, entry.shared[entry.last_slot]);
            }
        }
    }
}

// The shared core of a whole-picture upload: into the next slot, then handed over.
std::variant<ErrorCode, std::string> upload_frame_to_overlay(
    State& state, FnTable const& overlay_table, Handle handle, FrameTextureEntry& entry, std::uint8_t const* pixels)
{
    auto const& gl = *state.functions;
    std::uint64_t const slot = next_slot(entry.has_submitted, entry.last_slot);
    if (entry.textures[slot] == 0) {
        auto made = create_texture(gl, entry.width, entry.height);
        if (auto* error = std::get_if<std::string>(&made))
            return std::move(*error);
        entry.textures[slot] = std::get<GLuint>(made);
    }
    write_rect(state, entry.textures[slot], entry.height, 0, 0, static_cast<std::int32_t>(entry.width), static_cast<std::int32_t>(entry.height),
        GL_RGBA, pixels);
    if (auto error = take_gl_error(gl))
        return fmt::format("glTexSubImage2D: {}", *error);
    if (GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) {
        gl.glFlush();
        auto const started = Clock::now();
        while (!state.fence_done(fence)) {
            if (Clock::now() - started >= frame_fence_limit) {
                ++state.wait_timeouts;
                break;
            }
            pause_processor();
        }
        gl.glDeleteSync(fence);
    }
    (void)take_gl_error(gl);
    ErrorCode const result = hand_over(overlay_table, handle, entry.textures[slot]);
    if (result == 0) {
        entry.has_submitted = true;
        entry.last_slot = slot;
        entry.resend_count = resend_passes;
    }
    return result;
}

}

VrGpu::VrGpu(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

VrGpu::VrGpu(VrGpu&& other) noexcept = default;

VrGpu& VrGpu::operator=(VrGpu&& other) noexcept
{
    if (this != &other) {
        VrGpu dropped(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

VrGpu::~VrGpu()
{
    if (!m_state)
        return;
    auto& s = *m_state;
    auto const& gl = *s.functions;
    if (s.context != EGL_NO_CONTEXT) {
        if (s.make_current()) {
            for (auto& [handle, entry] : s.frame_textures)
                release_frame_entry(gl, entry);
            for (auto& [handle, entry] : s.panel_textures)
                release_panel_entry(gl, entry);
            if (s.copy_framebuffer != 0)
                gl.glDeleteFramebuffers(1, &s.copy_framebuffer);
            (void)take_gl_error(gl);
            gl.eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        } else {
            // The context is going with its textures.
            for (auto& [handle, entry] : s.frame_textures)
                live_texture_count.fetch_sub((entry.textures[0] != 0) + (entry.textures[1] != 0), std::memory_order_relaxed);
            for (auto& [handle, entry] : s.panel_textures)
                live_texture_count.fetch_sub((entry.base != 0) + (entry.shared[0] != 0) + (entry.shared[1] != 0), std::memory_order_relaxed);
        }
        gl.eglDestroyContext(s.display, s.context);
    }
    // This thread's own EGL state (its bound API, its last error) goes with the context.
    gl.eglReleaseThread();
    release_display(gl, s.display);
}

std::uint32_t VrGpu::wait_timeouts() const { return m_state->wait_timeouts; }

void VrGpu::take_submit_results(std::vector<SubmitRecord>& into)
{
    into.clear();
    std::swap(into, m_state->submit_results);
}

std::optional<FrameEntryView> VrGpu::frame_entry(Handle handle) const
{
    auto found = m_state->frame_textures.find(handle);
    if (found == m_state->frame_textures.end())
        return std::nullopt;
    auto const& e = found->second;
    return FrameEntryView { e.has_submitted, e.last_slot, e.resend_count, e.pending_pixels.has_value(), { e.textures[0], e.textures[1] },
        e.width, e.height };
}

std::optional<PanelEntryView> VrGpu::panel_entry(Handle handle) const
{
    auto found = m_state->panel_textures.find(handle);
    if (found == m_state->panel_textures.end())
        return std::nullopt;
    auto const& e = found->second;
    return PanelEntryView { e.has_submitted, e.last_slot, e.state, e.dirty, e.recopy_scheduled, e.resend_count, { e.shared[0], e.shared[1] },
        e.copied_pixels };
}

void VrGpu::set_faults(GpuFaults faults) { m_state->faults = faults; }

void VrGpu::set_clock(std::function<std::chrono::steady_clock::time_point()> clock)
{
    m_state->clock = std::move(clock);
    m_state->created = m_state->now();
}

std::uint64_t live_gpu_textures() { return live_texture_count.load(std::memory_order_relaxed); }

std::variant<VrGpu, std::string> create_vr_gpu(std::optional<std::int32_t> adapter_index)
{
    return create_vr_gpu(adapter_index, egl_library_name);
}

std::variant<VrGpu, std::string> create_vr_gpu(std::optional<std::int32_t> adapter_index, std::string_view egl_library)
{
    auto functions = gl_functions(egl_library);
    if (!functions)
        return functions.error().full_text();
    auto const& gl = **functions;
    auto state = std::make_unique<State>();
    state->functions = &gl;
    // Any failure on the adapter's road falls back to the default display.
    if (adapter_index && *adapter_index >= 0) {
        EGLDisplay const device = device_display(gl, *adapter_index);
        if (device != EGL_NO_DISPLAY && acquire_display(gl, device))
            state->display = device;
    }
    if (state->display == EGL_NO_DISPLAY) {
        // Without Mesa's display of no window system, the first device stands in for it.
        bool const surfaceless = gl.client_extension("EGL_MESA_platform_surfaceless");
        EGLDisplay const display
            = surfaceless ? gl.eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : device_display(gl, 0);
        if (display == EGL_NO_DISPLAY)
            return std::string("EGL のディスプレイがありません");
        if (!acquire_display(gl, display)) {
            if (!surfaceless)
                return std::string("EGL のディスプレイがありません");
            return fmt::format("eglInitialize: {}", egl_error_text(gl.eglGetError()));
        }
        state->display = display;
    }
    // From here on a failure drops the device, which gives its display back.
    auto fail_with = [&](std::string text) -> std::variant<VrGpu, std::string> {
        VrGpu dropped(std::move(state));
        return text;
    };
    if (!gl.eglBindAPI(EGL_OPENGL_API))
        return fail_with(fmt::format("eglBindAPI: {}", egl_error_text(gl.eglGetError())));
    EGLint const attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,
        3,
        EGL_CONTEXT_MINOR_VERSION,
        3,
        EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE,
    };
    state->context = gl.eglCreateContext(state->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (state->context == EGL_NO_CONTEXT)
        return fail_with(fmt::format("OpenGL のコンテキストがありません: {}", egl_error_text(gl.eglGetError())));
    if (!gl.eglMakeCurrent(state->display, EGL_NO_SURFACE, EGL_NO_SURFACE, state->context))
        return fail_with(fmt::format("eglMakeCurrent: {}", egl_error_text(gl.eglGetError())));
    state->created = state->now();
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glGenFramebuffers(1, &state->copy_framebuffer);
    if (auto error = take_gl_error(gl))
        return fail_with(fmt::format("glGenFramebuffers: {}", *error));
    return VrGpu(std::move(state));
}

std::variant<ErrorCode, std::string> upload_texture_frame(
    VrGpu& gpu, FnTable const& overlay_table, Handle handle, std::span<std::uint8_t const> pixels, std::uint32_t width, std::uint32_t height)
{
    // In 64 bits: a product that wraps in 32 would let a wrong buffer through.
    if (pixels.size() != std::uint64_t { width } * height * 4)
        return std::string("画素の大きさが合いません");
    auto& s = gpu.state();
    auto const& gl = *s.functions;
    if (!s.make_current())
        return fmt::format("eglMakeCurrent: {}", egl_error_text(gl.eglGetError()));
    (void)take_gl_error(gl);
    auto& entry = s.frame_textures[handle];
    if (entry.width != width || entry.height != height) {
        release_frame_entry(gl, entry);
        entry = FrameTextureEntry {};
        entry.width = width;
        entry.height = height;
    }
    auto result = upload_frame_to_overlay(s, overlay_table, handle, entry, pixels.data());
    if (auto* code = std::get_if<ErrorCode>(&result); code && *code == 0) {
        if (!entry.pending_pixels)
            entry.pending_pixels = std::move(entry.spare_buffer);
        entry.pending_pixels->assign(pixels.begin(), pixels.end());
        entry.pending_since = s.now();
    }
    return result;
}

std::variant<std::uint64_t, std::string> upload_texture_rects(VrGpu& gpu, FnTable const& overlay_table, Handle handle,
    std::span<PixelTile const> base_tiles, std::span<PixelTile const> overlay_tiles)
{
    auto& s = gpu.state();
    auto const& gl = *s.functions;
    auto const started = Clock::now();
    if (!s.make_current())
        return fmt::format("eglMakeCurrent: {}", egl_error_text(gl.eglGetError()));
    (void)take_gl_error(gl);
    auto found = s.panel_textures.find(handle);
    if (found == s.panel_textures.end() || found->second.width != panel_width || found->second.height != panel_height) {
        PanelTextureEntry fresh;
        fresh.width = panel_width;
        fresh.height = panel_height;
        for (GLuint* slot : { &fresh.base, &fresh.shared[0], &fresh.shared[1] }) {
            auto made = create_texture(gl, panel_width, panel_height);
            if (auto* error = std::get_if<std::string>(&made)) {
                release_panel_entry(gl, fresh);
                return std::move(*error);
            }
            *slot = std::get<GLuint>(made);
            clear_texture(s, *slot);
        }
        if (auto error = take_gl_error(gl)) {
            release_panel_entry(gl, fresh);
            return fmt::format("glClear: {}", *error);
        }
        if (found != s.panel_textures.end()) {
            release_panel_entry(gl, found->second);
            found->second = std::move(fresh);
        } else {
            found = s.panel_textures.emplace(handle, std::move(fresh)).first;
        }
    }
    auto& entry = found->second;
    for (auto const& tile : base_tiles) {
        if (!tile_fits(tile, entry.width, entry.height))
            continue;
        update_texture_rect(s, entry.base, tile, entry.width, entry.height);
        for (auto& stale : entry.stale)
            add_to_region(stale, tile.rect);
    }
    if (auto error = take_gl_error(gl))
        return fmt::format("glTexSubImage2D: {}", *error);
    entry.overlay_tiles.resize(overlay_tiles.size());
    for (std::size_t i = 0; i < overlay_tiles.size(); ++i) {
        entry.overlay_tiles[i].rect = overlay_tiles[i].rect;
        entry.overlay_tiles[i].pixels.assign(overlay_tiles[i].pixels.begin(), overlay_tiles[i].pixels.end());
    }
    if (entry.state == state_idle) {
        if (auto error = start_panel_copy(s, entry, state_copying))
            return fmt::format("glCopyTexSubImage2D: {}", *error);
    } else {
        entry.dirty = true;
    }
    auto const elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    pump_panel_textures(s, overlay_table, false);
    (void)take_gl_error(gl);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
}

namespace {

// Whether a pass of the pump would do anything: a picture waiting to settle, a copy in
// flight or due again, or a hand-over to repeat.
bool pump_has_work(State const& s)
{
    bool const frames = std::ranges::any_of(s.frame_textures, [](auto const& item) {
        return item.second.pending_pixels.has_value() || item.second.resend_count > 0;
    });
    return frames || std::ranges::any_of(s.panel_textures, [](auto const& item) {
        auto const& entry = item.second;
        return entry.state == state_copying || entry.state == state_recopying || entry.recopy_scheduled || entry.resend_count > 0;
    });
}

}

void pump_overlay_textures(VrGpu& gpu, FnTable const& overlay_table)
{
    auto& s = gpu.state();
    // Most ticks have nothing to pump: the context is not even made current for them.
    if (!pump_has_work(s))
        return;
    auto const& gl = *s.functions;
    if (!s.make_current())
        return;
    (void)take_gl_error(gl);
    auto const now = s.now();
    s.due.clear();
    for (auto const& [handle, entry] : s.frame_textures) {
        if (entry.pending_pixels && now - entry.pending_since >= settle_delay)
            s.due.push_back(handle);
    }
    for (Handle handle : s.due) {
        auto& entry = s.frame_textures[handle];
        auto pending = std::move(*entry.pending_pixels);
        entry.pending_pixels.reset();
        (void)upload_frame_to_overlay(s, overlay_table, handle, entry, pending.data());
        entry.spare_buffer = std::move(pending);
    }
    for (auto& [handle, entry] : s.frame_textures) {
        if (entry.resend_count == 0)
            continue;
        --entry.resend_count;
        if (entry.has_submitted && entry.textures[entry.last_slot] != 0)
            (void)hand_over(overlay_table, handle, entry.textures[entry.last_slot]);
    }
    pump_panel_textures(s, overlay_table, true);
    (void)take_gl_error(gl);
}

void resend_overlay_texture(VrGpu& gpu, Handle handle)
{
    auto& s = gpu.state();
    if (auto found = s.frame_textures.find(handle); found != s.frame_textures.end() && found->second.has_submitted)
        found->second.resend_count = resend_passes;
    if (auto found = s.panel_textures.find(handle); found != s.panel_textures.end() && found->second.has_submitted)
        found->second.resend_count = resend_passes;
}

void submit_overlay_pixels(VrGpu* gpu, FnTable const& overlay_table, OnceKeys& once_keys, Handle handle,
    std::span<std::uint8_t const> pixels, std::uint32_t width, std::uint32_t height)
{
    auto log_once = [&](char const* key, std::string const& line) {
        if (once_keys.insert(key).second)
            diag_log(line);
    };
    // Neither road may hand the runtime a buffer that does not hold the picture.
    if (pixels.size() != std::uint64_t { width } * height * 4) {
        log_once("pixelsize", "[vr] 絵を送れません: 画素の大きさが合いません");
        return;
    }
    if (gpu != nullptr) {
        auto result = upload_texture_frame(*gpu, overlay_table, handle, pixels, width, height);
        if (auto* code = std::get_if<ErrorCode>(&result)) {
            if (*code == 0)
                return;
            log_once("settexture", fmt::format("[vr] SetOverlayTexture が失敗しました（{}）。SetOverlayRaw に切り替えます", *code));
        } else {
            log_once("d3dsubmit",
                fmt::format("[vr] OpenGL のテクスチャを作れません（{}）。SetOverlayRaw に切り替えます", std::get<std::string>(result)));
        }
    }
    // The runtime only reads the buffer.
    ErrorCode const result = call(overlay_table, overlay::set_overlay_raw, skipped, handle,
        static_cast<void*>(const_cast<std::uint8_t*>(pixels.data())), width, height, std::uint32_t { 4 });
    if (result != 0)
        log_once("setraw", fmt::format("[vr] SetOverlayRaw が失敗しました（{}）", result));
}

}
