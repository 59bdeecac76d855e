// SPDX-License-Identifier: MIT
// The runtime's flat interface tables: each asked for by its versioned name and kept with
// the number of slots the program assumes for that version; every method is called by its
// slot number. A call through a missing table, a slot at or past the count, or a null entry
// is skipped and gives the caller's fixed failure value.
#pragma once

#include "app/vr/openvr/records.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmarin::openvr {

/// A table entry as stored; cast to the method's own type before the call.
using Slot = void (*)();

/// A table pointer and the slot count the program assumes for its version. A table with
/// no pointer is absent: every call through it is skipped.
struct FnTable {
    Slot const* entries { nullptr };
    std::size_t slot_count { 0 };
    bool present() const { return entries != nullptr; }
};

/// An interface version: the name passed to the library and the assumed slot count.
struct Interface {
    char const* name;
    std::size_t slot_count;
};

inline constexpr Interface system_interface { "FnTable:IVRSystem_026", 51 };
inline constexpr Interface overlay_interface { "FnTable:IVROverlay_028", 82 };
inline constexpr Interface applications_interface { "FnTable:IVRApplications_008", 31 };
inline constexpr Interface input_interface { "FnTable:IVRInput_011", 34 };
inline constexpr Interface settings_interface { "FnTable:IVRSettings_003", 11 };
inline constexpr Interface compositor_interface { "FnTable:IVRCompositor_029", 50 };

/// What asking for a table gives: the table, or an error code (the library's own, -2 when
/// it gave no table without an error, -1 when it has no VR_GetGenericInterface).
struct TableRequest {
    FnTable table;
    ErrorCode error { 0 };
};

/// Asks the library for a table by `interface`'s name, with the error preset to 0; a table
/// only when the error stayed 0 and the pointer is not null.
TableRequest load_fn_table(GetGenericInterfaceFn get_generic_interface, Interface interface);
TableRequest load_compositor_table(GetGenericInterfaceFn get_generic_interface);

/// The text as the library takes it: its bytes and a NUL; a text that holds a NUL byte
/// becomes the empty string.
std::string to_c_string(std::string_view text);
/// A path as UTF-8 text (bytes that are not UTF-8 replaced), then as `to_c_string`.
std::string path_to_c_string(std::filesystem::path const& path);

/// A method of a table: its slot and its type.
template<typename Signature>
struct Method;

template<typename R, typename... Args>
struct Method<R(Args...)> {
    using Pointer = R (*)(Args...);
    std::size_t slot;
};

/// The entry for `method` when the table is present, longer than the slot and the entry
/// is filled; otherwise null.
template<typename R, typename... Args>
typename Method<R(Args...)>::Pointer entry(FnTable const& table, Method<R(Args...)> method)
{
    if (!table.present() || table.slot_count <= method.slot)
        return nullptr;
    Slot const slot = table.entries[method.slot];
    if (slot == nullptr)
        return nullptr;
    return reinterpret_cast<typename Method<R(Args...)>::Pointer>(slot);
}

/// How many calls into the runtime library the calling thread is inside. What the library
/// allocates there is its own: the VR loop's allocation count leaves it out.
inline thread_local int runtime_call_depth = 0;

/// Marks the calling thread as inside the runtime library while it lives.
class InRuntimeCall {
public:
    InRuntimeCall() { ++runtime_call_depth; }
    ~InRuntimeCall() { --runtime_call_depth; }
    InRuntimeCall(InRuntimeCall const&) = delete;
    InRuntimeCall& operator=(InRuntimeCall const&) = delete;
};

/// Calls `method` with `args`, or gives `failure` when the call rule skips it.
template<typename R, typename... Args, typename... Given>
R call(FnTable const& table, Method<R(Args...)> method, R failure, Given&&... args)
{
    auto const fn = entry(table, method);
    if (fn == nullptr)
        return failure;
    InRuntimeCall const inside;
    return fn(std::forward<Given>(args)...);
}

/// Calls a method without a result; gives whether it was called.
template<typename... Args, typename... Given>
bool call_void(FnTable const& table, Method<void(Args...)> method, Given&&... args)
{
    auto const fn = entry(table, method);
    if (fn == nullptr)
        return false;
    InRuntimeCall const inside;
    fn(std::forward<Given>(args)...);
    return true;
}

/// The failure value of a skipped method that returns an error code.
inline constexpr ErrorCode skipped = -1;

namespace sys {
inline constexpr Method<void(std::int32_t*)> get_dxgi_output_info { 8 };
inline constexpr Method<void(std::int32_t, float, TrackedDevicePose*, std::uint32_t)> get_device_to_absolute_tracking_pose { 12 };
inline constexpr Method<std::int32_t(std::uint32_t)> get_tracked_device_activity_level { 16 };
inline constexpr Method<std::uint32_t(std::int32_t)> get_tracked_device_index_for_controller_role { 18 };
inline constexpr Method<std::int32_t(std::uint32_t)> get_controller_role_for_tracked_device_index { 19 };
inline constexpr Method<std::uint32_t(std::uint32_t, std::int32_t, char*, std::uint32_t, ErrorCode*)> get_string_tracked_device_property { 28 };
inline constexpr Method<bool(Event*, std::uint32_t)> poll_next_event { 30 };
inline constexpr Method<char const*()> get_runtime_version { 49 };
}

namespace overlay {
inline constexpr Method<ErrorCode(char const*, Handle*)> find_overlay { 0 };
inline constexpr Method<ErrorCode(char const*, char const*, Handle*)> create_overlay { 1 };
inline constexpr Method<ErrorCode(Handle)> destroy_overlay { 3 };
inline constexpr Method<ErrorCode(Handle, std::int32_t, bool)> set_overlay_flag { 11 };
inline constexpr Method<ErrorCode(Handle, float)> set_overlay_alpha { 16 };
inline constexpr Method<ErrorCode(Handle, std::uint32_t)> set_overlay_sort_order { 20 };
inline constexpr Method<ErrorCode(Handle, float)> set_overlay_width_in_meters { 22 };
inline constexpr Method<ErrorCode(Handle, float*)> get_overlay_width_in_meters { 23 };
inline constexpr Method<ErrorCode(Handle, std::int32_t*)> get_overlay_transform_type { 32 };
inline constexpr Method<ErrorCode(Handle, std::int32_t, Matrix34 const*)> set_overlay_transform_absolute { 33 };
inline constexpr Method<ErrorCode(Handle, std::int32_t*, Matrix34*)> get_overlay_transform_absolute { 34 };
inline constexpr Method<ErrorCode(Handle, std::uint32_t, Matrix34 const*)> set_overlay_transform_tracked_device_relative { 35 };
inline constexpr Method<ErrorCode(Handle, std::uint32_t*, Matrix34*)> get_overlay_transform_tracked_device_relative { 36 };
inline constexpr Method<ErrorCode(Handle)> show_overlay { 43 };
inline constexpr Method<ErrorCode(Handle)> hide_overlay { 44 };
inline constexpr Method<bool(Handle)> is_overlay_visible { 45 };
inline constexpr Method<bool(Handle, Event*, std::uint32_t)> poll_next_overlay_event { 48 };
inline constexpr Method<ErrorCode(Handle, std::int32_t)> set_overlay_input_method { 50 };
inline constexpr Method<ErrorCode(Handle, Vector2 const*)> set_overlay_mouse_scale { 52 };
inline constexpr Method<bool(Handle, IntersectionParams const*, IntersectionResults*)> compute_overlay_intersection { 53 };
inline constexpr Method<ErrorCode(Handle, Texture const*)> set_overlay_texture { 60 };
inline constexpr Method<ErrorCode(Handle, void*, std::uint32_t, std::uint32_t, std::uint32_t)> set_overlay_raw { 62 };
inline constexpr Method<ErrorCode(Handle, char const*)> set_overlay_from_file { 63 };
inline constexpr Method<ErrorCode(Handle, std::uint32_t*, std::uint32_t*)> get_overlay_texture_size { 66 };
inline constexpr Method<ErrorCode(char const*, char const*, Handle*, Handle*)> create_dashboard_overlay { 67 };
inline constexpr Method<bool()> is_dashboard_visible { 68 };
/// The flag that keeps the runtime's laser from hitting an overlay.
inline constexpr std::int32_t flag_hide_laser_intersection = 0x80000;
}

namespace applications {
inline constexpr Method<ErrorCode(char const*, bool)> add_application_manifest { 0 };
inline constexpr Method<ErrorCode(std::uint32_t, char const*)> identify_application { 11 };
}

namespace input {
inline constexpr Method<ErrorCode(char const*)> set_action_manifest_path { 0 };
inline constexpr Method<ErrorCode(char const*, Handle*)> get_action_set_handle { 1 };
inline constexpr Method<ErrorCode(char const*, Handle*)> get_action_handle { 2 };
inline constexpr Method<ErrorCode(char const*, Handle*)> get_input_source_handle { 3 };
inline constexpr Method<ErrorCode(ActiveActionSet*, std::uint32_t, std::uint32_t)> update_action_state { 4 };
inline constexpr Method<ErrorCode(Handle, DigitalActionData*, std::uint32_t, Handle)> get_digital_action_data { 5 };
inline constexpr Method<ErrorCode(Handle, AnalogActionData*, std::uint32_t, Handle)> get_analog_action_data { 6 };
inline constexpr Method<ErrorCode(Handle, std::int32_t, PoseActionData*, std::uint32_t, Handle)> get_pose_action_data_for_next_frame { 8 };
inline constexpr Method<ErrorCode(Handle, float, float, float, float, Handle)> trigger_haptic_vibration_action { 23 };
}

namespace settings {
inline constexpr Method<void(char const*, char const*, bool, ErrorCode*)> set_bool { 1 };
inline constexpr Method<bool(char const*, char const*, ErrorCode*)> get_bool { 5 };
}

namespace compositor {
inline constexpr Method<void(CompositorStats*, std::uint32_t)> get_cumulative_stats { 13 };
}

/// A handle or the error code that kept it from being made.
struct HandleResult {
    Handle handle { 0 };
    ErrorCode error { 0 };
};

struct DashboardHandles {
    Handle main { 0 };
    Handle thumbnail { 0 };
    ErrorCode error { 0 };
};

struct DeviceTransform {
    std::uint32_t device { 0 };
    Matrix34 transform {};
};

struct OverlayHit {
    float u { 0 };
    float v { 0 };
    float distance { 0 };
};

struct TextureSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

/// A digital action's state: pressed, released, or unknown (inactive, or the read failed).
enum class DigitalState : std::uint8_t {
    Released = 0,
    Pressed = 1,
    Unknown = 2,
};

struct AnalogX {
    bool ok { false };
    float x { 0 };
};

/// An analog action's x as read: present when the call succeeded and the action is active;
/// the value may then still be not finite.
struct AnalogReading {
    bool present { false };
    float x { 0 };
    bool usable() const;
};

struct BoolSetting {
    bool value { false };
    ErrorCode error { 0 };
};

HandleResult create_overlay(FnTable const& overlay_table, std::string_view key, std::string_view name);
std::optional<Handle> find_overlay(FnTable const& overlay_table, std::string_view key);
/// The same for a key that is already a C text (no copy is made).
std::optional<Handle> find_overlay(FnTable const& overlay_table, char const* key);
DashboardHandles create_dashboard_overlay(FnTable const& overlay_table, std::string_view key, std::string_view name);
/// A width only when positive and finite.
std::optional<float> get_overlay_width(FnTable const& overlay_table, Handle handle);
/// A size only when both sides are non-zero.
std::optional<TextureSize> get_overlay_texture_size(FnTable const& overlay_table, Handle handle);
/// A transform only when the overlay is placed in the standing universe.
std::optional<Matrix34> get_overlay_transform_absolute(FnTable const& overlay_table, Handle handle);
/// A transform only when the device index names a device.
std::optional<DeviceTransform> get_overlay_transform_device(FnTable const& overlay_table, Handle handle);
std::optional<OverlayHit> compute_overlay_intersection(FnTable const& overlay_table, Handle handle, float const (&source)[3], float const (&direction)[3]);
HandleResult get_action_set_handle(FnTable const& input_table, std::string_view name);
HandleResult get_action_handle(FnTable const& input_table, std::string_view name);
std::optional<Handle> get_input_source_handle(FnTable const& input_table, std::string_view path);
DigitalState get_digital_action(FnTable const& input_table, Handle action);
/// x and y only when the action is active and both are finite.
std::optional<std::pair<float, float>> get_analog_action(FnTable const& input_table, Handle action);
AnalogX get_analog_x(FnTable const& input_table, Handle action);
AnalogReading get_analog_reading(FnTable const& input_table, Handle action);
/// The device-to-absolute transform when the action is active and its pose valid.
std::optional<Matrix34> get_pose_action(FnTable const& input_table, Handle action);
/// SteamVR's "steamvr"/"globalActionSetPriority" setting.
BoolSetting get_global_action_set_priority(FnTable const& settings_table);
/// The runtime's version text; empty when the call is skipped or gives no text.
std::string get_runtime_version(FnTable const& system_table);

}
