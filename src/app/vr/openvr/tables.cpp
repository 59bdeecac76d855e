// SPDX-License-Identifier: MIT
#include "app/vr/openvr/tables.h"

#include "base/utf8.h"

#include <cmath>

namespace velmarin::openvr {

namespace {

// The size arguments of the action records, as the library checks them.
constexpr std::uint32_t digital_record_bytes = sizeof(DigitalActionData);
constexpr std::uint32_t analog_record_bytes = sizeof(AnalogActionData);
constexpr std::uint32_t pose_record_bytes = sizeof(PoseActionData);
// No restriction of an action read to one device.
constexpr Handle any_device = 0;

// The shared path of the three lookups by name. `text` is a named local because the library reads
// its characters during the call. A skipped call leaves the handle 0 with error -1; a name holding
// a NUL byte is still looked up, as the empty string.
HandleResult handle_by_name(FnTable const& table, Method<ErrorCode(char const*, Handle*)> method, std::string_view name)
{
    HandleResult result;
    auto const text = to_c_string(name);
    result.error = call(table, method, skipped, text.c_str(), &result.handle);
    return result;
}

}

// The library gives only a pointer, so the slot count in the result is the one assumed in
// `interface`; `entry` relies on it as its bound.
TableRequest load_fn_table(GetGenericInterfaceFn get_generic_interface, Interface interface)
{
    if (get_generic_interface == nullptr)
        return { {}, -1 };
    auto const name = to_c_string(std::string_view(interface.name));
    ErrorCode error = 0;
    void* table = get_generic_interface(name.c_str(), &error);
    // Tested before the pointer, so the library's own code wins over -2, and a pointer that comes
    // along with an error is dropped.
    if (error != 0)
        return { {}, error };
    if (table == nullptr)
        return { {}, -2 };
    return { FnTable { static_cast<Slot const*>(table), interface.slot_count }, 0 };
}

TableRequest load_compositor_table(GetGenericInterfaceFn get_generic_interface)
{
    return load_fn_table(get_generic_interface, compositor_interface);
}

// A C reader would stop at an inner NUL and take "ab\0cd" for "ab", a different name; the empty
// string avoids passing on such a shortened one.
std::string to_c_string(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return {};
    return std::string(text);
}

// Linux paths are plain bytes, so one that is not valid UTF-8 reaches the library with replaced
// characters and no longer spells the same file.
std::string path_to_c_string(std::filesystem::path const& path)
{
    return to_c_string(utf8::decode_lossy(path.native()));
}

HandleResult create_overlay(FnTable const& overlay_table, std::string_view key, std::string_view name)
{
    HandleResult result;
    auto const key_text = to_c_string(key);
    auto const name_text = to_c_string(name);
    result.error = call(overlay_table, overlay::create_overlay, skipped, key_text.c_str(), name_text.c_str(), &result.handle);
    return result;
}

// The temporary string lives until the end of the full expression, which covers the lookup. Its
// `c_str()` selects the `char const*` overload, so this does not call itself.
std::optional<Handle> find_overlay(FnTable const& overlay_table, std::string_view key)
{
    return find_overlay(overlay_table, to_c_string(key).c_str());
}

std::optional<Handle> find_overlay(FnTable const& overlay_table, char const* key)
{
    Handle handle = 0;
    // A skipped call, an error from the library and a zero handle all end as "not found"; the
    // caller cannot tell them apart.
    if (call(overlay_table, overlay::find_overlay, skipped, key, &handle) != 0 || handle == 0)
        return std::nullopt;
    return handle;
}

// One call fills both handles, and the single error stands for the pair.
DashboardHandles create_dashboard_overlay(FnTable const& overlay_table, std::string_view key, std::string_view name)
{
    DashboardHandles result;
    auto const key_text = to_c_string(key);
    auto const name_text = to_c_string(name);
    result.error = call(overlay_table, overlay::create_dashboard_overlay, skipped, key_text.c_str(), name_text.c_str(), &result.main,
        &result.thumbnail);
    return result;
}

std::optional<float> get_overlay_width(FnTable const& overlay_table, Handle handle)
{
    float width = 0;
    if (call(overlay_table, overlay::get_overlay_width_in_meters, skipped, handle, &width) != 0)
        return std::nullopt;
    // Written as a negated comparison so that NaN, for which `width > 0` is false, is rejected
    // too; `isfinite` then removes infinity.
    if (!(width > 0) || !std::isfinite(width))
        return std::nullopt;
    return width;
}

std::optional<TextureSize> get_overlay_texture_size(FnTable const& overlay_table, Handle handle)
{
    TextureSize size;
    if (call(overlay_table, overlay::get_overlay_texture_size, skipped, handle, &size.width, &size.height) != 0)
        return std::nullopt;
    if (size.width == 0 || size.height == 0)
        return std::nullopt;
    return size;
}

std::optional<Matrix34> get_overlay_transform_absolute(FnTable const& overlay_table, Handle handle)
{
    // Starts at a value other than `standing_universe` (1), so a call that reports success without
    // writing it still gives nothing.
    std::int32_t universe = -1;
    Matrix34 transform {};
    if (call(overlay_table, overlay::get_overlay_transform_absolute, skipped, handle, &universe, &transform) != 0)
        return std::nullopt;
    if (universe != standing_universe)
        return std::nullopt;
    return transform;
}

std::optional<DeviceTransform> get_overlay_transform_device(FnTable const& overlay_table, Handle handle)
{
    DeviceTransform result;
    if (call(overlay_table, overlay::get_overlay_transform_tracked_device_relative, skipped, handle, &result.device, &result.transform) != 0)
        return std::nullopt;
    // Index 63 is the last one accepted; 64 and above mean no device, so the transform would be
    // relative to nothing.
    if (result.device >= max_tracked_devices)
        return std::nullopt;
    return result;
}

// The ray is given in the standing universe. A skipped call and a ray that misses look the same to
// the caller, and the hit's point and normal are dropped.
std::optional<OverlayHit> compute_overlay_intersection(
    FnTable const& overlay_table, Handle handle, float const (&source)[3], float const (&direction)[3])
{
    IntersectionParams const params {
        { source[0], source[1], source[2] },
        { direction[0], direction[1], direction[2] },
        standing_universe,
    };
    IntersectionResults results {};
    if (!call(overlay_table, overlay::compute_overlay_intersection, false, handle, &params, &results))
        return std::nullopt;
    return OverlayHit { results.uv[0], results.uv[1], results.distance };
}

HandleResult get_action_set_handle(FnTable const& input_table, std::string_view name)
{
    return handle_by_name(input_table, input::get_action_set_handle, name);
}

HandleResult get_action_handle(FnTable const& input_table, std::string_view name)
{
    return handle_by_name(input_table, input::get_action_handle, name);
}

// Unlike the two lookups above, this drops the error code and also treats a zero handle as a
// failure.
std::optional<Handle> get_input_source_handle(FnTable const& input_table, std::string_view path)
{
    auto const found = handle_by_name(input_table, input::get_input_source_handle, path);
    if (found.error != 0 || found.handle == 0)
        return std::nullopt;
    return found.handle;
}

// An inactive action is Unknown, not Released, so a caller can tell a button let go from one that
// cannot be read. The record starts zeroed, so `active` is false unless the library sets it.
DigitalState get_digital_action(FnTable const& input_table, Handle action)
{
    DigitalActionData data {};
    if (call(input_table, input::get_digital_action_data, skipped, action, &data, digital_record_bytes, any_device) != 0 || !data.active)
        return DigitalState::Unknown;
    return data.state ? DigitalState::Pressed : DigitalState::Released;
}

std::optional<std::pair<float, float>> get_analog_action(FnTable const& input_table, Handle action)
{
    AnalogActionData data {};
    if (call(input_table, input::get_analog_action_data, skipped, action, &data, analog_record_bytes, any_device) != 0 || !data.active)
        return std::nullopt;
    if (!std::isfinite(data.x) || !std::isfinite(data.y))
        return std::nullopt;
    return std::pair { data.x, data.y };
}

// Looks at x alone. On failure x is 0, so only `ok` separates that from a real reading of 0.
AnalogX get_analog_x(FnTable const& input_table, Handle action)
{
    AnalogActionData data {};
    bool const ok = call(input_table, input::get_analog_action_data, skipped, action, &data, analog_record_bytes, any_device) == 0
        && data.active && std::isfinite(data.x);
    return { ok, ok ? data.x : 0.0F };
}

bool AnalogReading::usable() const { return present && std::isfinite(x); }

// Passes x on without testing that it is finite: a NaN from an active action comes back as
// present, and `usable` then says false. This keeps an absent action distinguishable from a bad
// value.
AnalogReading get_analog_reading(FnTable const& input_table, Handle action)
{
    AnalogActionData data {};
    if (call(input_table, input::get_analog_action_data, skipped, action, &data, analog_record_bytes, any_device) != 0 || !data.active)
        return {};
    return { true, data.x };
}

// The action being active is not enough, since its pose carries a validity flag of its own. The
// transform is relative to the standing universe; the velocities are dropped.
std::optional<Matrix34> get_pose_action(FnTable const& input_table, Handle action)
{
    PoseActionData data {};
    if (call(input_table, input::get_pose_action_data_for_next_frame, skipped, action, standing_universe, &data, pose_record_bytes, any_device)
            != 0
        || !data.active || !data.pose.pose_valid)
        return std::nullopt;
    return data.pose.device_to_absolute;
}

BoolSetting get_global_action_set_priority(FnTable const& settings_table)
{
    BoolSetting result;
    // Looked up beforehand because `get_bool` returns a plain bool: a skipped call would give
    // false with error 0, just like a setting that is off.
    if (entry(settings_table, settings::get_bool) == nullptr) {
        result.error = skipped;
        return result;
    }
    result.value = call(settings_table, settings::get_bool, false, "steamvr", "globalActionSetPriority", &result.error);
    return result;
}

std::string get_runtime_version(FnTable const& system_table)
{
    // The failure argument also fixes the result type of `call`; a bare `nullptr` has its own type
    // and would conflict with `char const*` in the deduction.
    char const* version = call(system_table, sys::get_runtime_version, static_cast<char const*>(nullptr));
    // Copied into a string, so the result does not depend on the library's memory; the null test
    // is needed because a `std::string` cannot be built from a null pointer.
    return version ? std::string(version) : std::string();
}

}
