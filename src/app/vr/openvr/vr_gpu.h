// SPDX-License-Identifier: MIT
// The VR connection's graphics device: an OpenGL context on EGL (no window surface), made
// current on the thread that owns the connection, and the textures it hands to the runtime's
// SetOverlayTexture as OpenGL textures. Whole pictures go into two textures per overlay
// used in turn; the spatial panel's 1440 x 900 picture is patched by tiles into a private
// texture and copied into one of two handed-over textures behind a fence. Beside the
// uploads the pump keeps the compositor supplied (re-sends, the settle re-submit, the
// panel's re-copy). Without a device, or when a hand-over fails, pictures go through
// SetOverlayRaw.
//
// Textures are made once per overlay and size and then reused: the runtime imports every
// new texture name at a high cost. They hold RGBA8 (a texture without alpha is not shown),
// and their first row is the picture's bottom row, as an OpenGL consumer reads them.
//
// Everything here runs on one thread, the one that created the device.
#pragma once

#include "app/vr/openvr/records.h"
#include "app/vr/openvr/tables.h"
#include "core/draw/pixels.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin::openvr {

using draw::PixelTile;

/// The texture type of the runtime's texture record for an OpenGL texture name.
inline constexpr std::int32_t texture_type_opengl = 1;
/// The colour space the runtime picks itself.
inline constexpr std::int32_t color_space_auto = 0;

/// The spatial panel's picture size.
inline constexpr std::uint32_t panel_width = 1440;
inline constexpr std::uint32_t panel_height = 900;

/// One finished panel hand-over attempt.
struct SubmitRecord {
    Handle handle { 0 };
    /// Microseconds from issuing the copy to the hand-over attempt.
    std::uint64_t waited_us { 0 };
    /// SetOverlayTexture's result, or -1 when the call could not be made.
    ErrorCode result { 0 };
    /// The fence had not signalled in time.
    bool timed_out { false };
};

/// What a test may make the device do wrong.
struct GpuFaults {
    /// Fences are made but never report done.
    bool fences_never_signal { false };
};

/// A look at one overlay's whole-picture entry, for tests and the self test.
struct FrameEntryView {
    bool has_submitted { false };
    std::uint64_t last_slot { 0 };
    std::uint8_t resend_count { 0 };
    bool pending { false };
    /// The texture names of slot 0 and 1 (0: none).
    std::uint32_t textures[2] {};
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

/// A look at one overlay's panel entry.
struct PanelEntryView {
    bool has_submitted { false };
    std::uint64_t last_slot { 0 };
    /// 0 copying, 1 re-copying, 2 idle.
    std::uint8_t state { 2 };
    bool dirty { false };
    bool recopy_scheduled { false };
    std::uint8_t resend_count { 0 };
    std::uint32_t shared[2] {};
    /// Pixels copied from the base into the handed-over textures since the entry was made.
    std::uint64_t copied_pixels { 0 };
};

/// The graphics device of one VR connection and its texture caches. Dropping it (on the
/// thread that uses it) deletes every texture and fence and the context, releases the
/// thread's EGL state, and terminates the display when a device initialised it and no
/// other device still uses it (a display some other part of the process had initialised
/// first is left as it is).
class VrGpu {
public:
    struct State;

    explicit VrGpu(std::unique_ptr<State> state);
    VrGpu(VrGpu&& other) noexcept;
    VrGpu& operator=(VrGpu&& other) noexcept;
    VrGpu(VrGpu const&) = delete;
    VrGpu& operator=(VrGpu const&) = delete;
    ~VrGpu();

    State& state() { return *m_state; }
    State const& state() const { return *m_state; }

    /// GPU waits that ran out of time (whole pictures and panel).
    std::uint32_t wait_timeouts() const;
    /// Takes the panel hand-over records out into `into` (emptied first), leaving none; the
    /// two lists trade their storage, so a caller that keeps its list does not allocate.
    void take_submit_results(std::vector<SubmitRecord>& into);
    std::optional<FrameEntryView> frame_entry(Handle handle) const;
    std::optional<PanelEntryView> panel_entry(Handle handle) const;
    void set_faults(GpuFaults faults);
    /// The clock of the settle, re-copy and panel fence times (the monotonic clock unless
    /// set); times count from the moment it is set.
    void set_clock(std::function<std::chrono::steady_clock::time_point()> clock);

private:
    std::unique_ptr<State> m_state;
};

/// Texture names held by the devices of this process, all together.
std::uint64_t live_gpu_textures();

/// Makes the device: an EGL display (the device numbered `adapter_index` among the
/// system's EGL devices when given and there, else the default one without a window
/// system), an OpenGL context on it, current on the calling thread. The EGL library
/// ("libEGL.so.1") is loaded on the first call. The error text says which step failed
/// (the library's text when it cannot be loaded).
std::variant<VrGpu, std::string> create_vr_gpu(std::optional<std::int32_t> adapter_index);
/// The same with the EGL library named `egl_library` (tests).
std::variant<VrGpu, std::string> create_vr_gpu(std::optional<std::int32_t> adapter_index, std::string_view egl_library);

/// Uploads a whole picture (R, G, B, A bytes, rows top-down) and hands it to the overlay:
/// SetOverlayTexture's result (0 accepted, -1 not called), or an error text
/// ("画素の大きさが合いません" when the bytes are not width x height x 4).
std::variant<ErrorCode, std::string> upload_texture_frame(
    VrGpu& gpu, FnTable const& overlay_table, Handle handle, std::span<std::uint8_t const> pixels, std::uint32_t width, std::uint32_t height);

/// Patches the spatial panel of `handle` with `base_tiles` (B, G, R, A bytes) and shows
/// `overlay_tiles` over it until the next call; gives the microseconds spent before the
/// closing pump, or an error text.
std::variant<std::uint64_t, std::string> upload_texture_rects(VrGpu& gpu, FnTable const& overlay_table, Handle handle,
    std::span<PixelTile const> base_tiles, std::span<PixelTile const> overlay_tiles);

/// Once per VR loop tick: settle re-submits, re-sends and the panel's pump.
void pump_overlay_textures(VrGpu& gpu, FnTable const& overlay_table);

/// The last accepted texture of `handle` is sent again in the next three pump passes.
void resend_overlay_texture(VrGpu& gpu, Handle handle);

/// The connection's keys of lines logged at most once.
using OnceKeys = std::set<std::string>;

/// Hands a whole picture (R, G, B, A, rows top-down, `width` x `height`) to the overlay:
/// as a texture when there is a device and the hand-over works, else through
/// SetOverlayRaw. Failures are logged once per connection.
void submit_overlay_pixels(VrGpu* gpu, FnTable const& overlay_table, OnceKeys& once_keys, Handle handle,
    std::span<std::uint8_t const> pixels, std::uint32_t width, std::uint32_t height);

}
