// SPDX-License-Identifier: MIT
// The fake SteamVR runtime library ("libopenvr_api.so", tests/fakes/openvr/runtime/) as a
// test in the same process drives it: the library opened by its path (the program's own
// loading of that path reaches the same copy), its control functions bound by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::fakes {

class FakeOpenVr {
public:
    /// The folder that holds the fake library.
    static std::filesystem::path library_dir();
    /// The folder of a build of the fake that lacks the entry point VR_GetGenericInterface.
    static std::filesystem::path library_without_interface_dir();

    /// Opens the fake library and resets it: runtime installed, no init error, every table
    /// whole, nothing recorded yet, and every call recorded from now on (`calls`). Throws
    /// when the library cannot be opened.
    FakeOpenVr();
    ~FakeOpenVr();
    FakeOpenVr(FakeOpenVr const&) = delete;
    FakeOpenVr& operator=(FakeOpenVr const&) = delete;

    void reset();
    /// Keeps the calls in memory from now on, or no longer (a benchmark that reads none).
    /// A whole program's fake keeps none.
    void record_calls(bool on);
    void set_runtime_installed(bool installed);
    void set_init_error(std::int32_t error);
    bool initialised();
    void set_runtime_version(std::string const& version);
    /// The table `name` made `length` slots long (0: whole).
    void set_table_length(std::string const& name, std::size_t length);
    void set_slot_null(std::string const& name, std::size_t slot);
    /// The table `name` refused with `error` (0: no table and no error).
    void set_table_missing(std::string const& name, std::int32_t error);
    /// The table as the library hands it out.
    void* table(std::string const& name);
    void push_event(std::uint32_t type);
    void set_action(std::string const& name, bool active, bool state, float x, float y, float const* pose);
    void set_setting_bool(std::string const& section, std::string const& key, bool value, std::int32_t error);

    /// Refuses `call` on the overlay key or input path `key` with `error` from now on (0: no
    /// longer): "CreateOverlay", "CreateDashboardOverlay", "FindOverlay", "DestroyOverlay",
    /// "SetOverlayFromFile", "GetActionSetHandle", "GetActionHandle" or
    /// "GetInputSourceHandle".
    void fail(std::string const& call, std::string const& key, std::int32_t error);
    /// An overlay of another program (or one an earlier run left behind); gives its handle.
    std::uint64_t add_foreign_overlay(std::string const& key, std::string const& name);
    /// The handle of the overlay `key`, 0 when there is none.
    std::uint64_t overlay_handle(std::string const& key);
    /// The keys of every overlay the fake holds, in key order.
    std::vector<std::string> overlay_keys();

    /// What the fake holds of one overlay.
    struct OverlaySettings {
        float width { 0 };
        float alpha { 0 };
        std::uint32_t sort_order { 0 };
        std::int32_t flags { 0 };
        std::int32_t input_method { 0 };
        float mouse_scale[2] {};
        std::int32_t transform_type { 0 };
        std::uint32_t device { 0 };
        float transform[12] {};
        std::string file;
    };
    /// Nothing when there is no overlay `key`.
    std::optional<OverlaySettings> overlay_settings(std::string const& key);
    /// The bytes of the last raw picture the overlay `key` was given.
    std::vector<unsigned char> last_raw_picture(std::string const& key);

    /// Every call so far, one text line each ("CreateOverlay KEY NAME -> HANDLE", ...).
    std::vector<std::string> calls();
    /// The calls that start with `prefix`.
    std::vector<std::string> calls_of(std::string const& prefix);

    /// What an overlay shows from the pictures handed to it.
    struct Shown {
        enum class Kind : std::int32_t { Nothing = 0,
            Texture = 1,
            Raw = 2 };
        Kind kind { Kind::Nothing };
        /// The texture name (a raw picture: 0).
        std::uint32_t texture { 0 };
        std::uint32_t width { 0 };
        std::uint32_t height { 0 };
        /// A texture's internal format; a raw picture's bytes per pixel.
        std::int32_t format { 0 };
        /// Rows top-down as the headset shows them, R, G, B, A.
        std::vector<unsigned char> pixels;
    };
    Shown shown(std::string const& key);
    /// SetOverlayTexture refuses every texture with `error` (0: takes them).
    void set_texture_error(std::int32_t error);
    /// SetOverlayRaw refuses every picture with `error` (0: takes them).
    void set_raw_error(std::int32_t error);
    /// The distinct texture names the overlay `key` was handed.
    std::size_t texture_names(std::string const& key);
    /// Of the texture names handed over since the reset, those that still exist, seen
    /// through the calling thread's current context.
    std::size_t live_textures();

    /// Places the overlay `key` as its own program would (see fake_openvr_place_overlay):
    /// `device` 0 or more follows that device, -1 stands in the room.
    void place_overlay(std::string const& key, bool visible, float width, std::uint32_t texture_width, std::uint32_t texture_height,
        std::int32_t device, float const (&transform)[12]);
    /// Takes the overlay `key` away.
    void remove_overlay(std::string const& key);
    /// What ComputeOverlayIntersection reports for the overlay `key`.
    void set_overlay_hit(std::string const& key, bool hit, float u, float v, float distance);
    /// A tracked device: its pose (12 floats, row-major 3x4; null keeps the one it has),
    /// whether the pose is valid, its activity level and its controller role (1 left, 2
    /// right, 0 none).
    void set_device(std::uint32_t index, bool valid, float const* pose, std::int32_t activity, std::int32_t role);
    void set_dashboard_visible(bool visible);
    /// The compositor's statistics: the process they are about (0: none) and the frames it
    /// dropped so far.
    void set_compositor_stats(std::uint32_t process_id, std::uint32_t dropped);
    void push_overlay_event(std::string const& key, std::uint32_t type);
    /// A mouse event on the overlay `key` (handed out before its plain events): the type,
    /// the pointing device, the point in the overlay's mouse units and the button.
    void push_overlay_mouse_event(std::string const& key, std::uint32_t type, std::uint32_t device, float x, float y, std::uint32_t button);
    /// Forgets the calls recorded so far.
    void clear_calls();

    // Input priority.
    /// SetBool of `section`/`key` refused with `error` from now on (0: taken again); GetBool
    /// still reads the stored value.
    void fail_setting_write(std::string const& section, std::string const& key, std::int32_t error);
    /// The stored value of a bool setting.
    bool setting_bool(std::string const& section, std::string const& key);
    /// What UpdateActionState answers from now on (0: it takes the sets).
    void set_update_action_state_error(std::int32_t error);

private:
    void* m_handle { nullptr };
    template<typename F>
    F bind(char const* name);
};

}
