// SPDX-License-Identifier: MIT
// The records the program hands to the SteamVR runtime library and reads back from it,
// byte for byte as SteamVR for Linux lays them out (little-endian, natural alignment; the
// event record packed to 4 bytes), and the library's exported entry points.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmarin::openvr {

/// A handle the runtime gives out (overlays, actions, action sets, input sources).
using Handle = std::uint64_t;
/// An error code of the runtime: 0 is no error.
using ErrorCode = std::int32_t;

/// The runtime's 3x4 row-major transform: rotation in the first three columns, the
/// translation in the fourth.
struct Matrix34 {
    float m[3][4];
};
static_assert(sizeof(Matrix34) == 48);

struct Vector2 {
    float v[2];
};
static_assert(sizeof(Vector2) == 8);

/// The tracking universe in which the program places everything.
inline constexpr std::int32_t standing_universe = 1;
/// Devices the runtime tracks at most; a device index at or past it is none.
inline constexpr std::uint32_t max_tracked_devices = 64;

/// One tracked device's pose.
struct TrackedDevicePose {
    Matrix34 device_to_absolute;
    float velocity[3];
    float angular_velocity[3];
    std::int32_t tracking_result;
    bool pose_valid;
    bool device_connected;
};
static_assert(sizeof(TrackedDevicePose) == 80);
static_assert(offsetof(TrackedDevicePose, velocity) == 48);
static_assert(offsetof(TrackedDevicePose, angular_velocity) == 60);
static_assert(offsetof(TrackedDevicePose, tracking_result) == 72);
static_assert(offsetof(TrackedDevicePose, pose_valid) == 76);
static_assert(offsetof(TrackedDevicePose, device_connected) == 77);

/// One entry of the action sets passed to UpdateActionState.
struct ActiveActionSet {
    Handle action_set;
    Handle restricted_to_device;
    Handle secondary_action_set;
    std::uint32_t padding;
    std::int32_t priority;
};
static_assert(sizeof(ActiveActionSet) == 32);
static_assert(offsetof(ActiveActionSet, padding) == 24);
static_assert(offsetof(ActiveActionSet, priority) == 28);

struct DigitalActionData {
    bool active;
    Handle active_origin;
    bool state;
    bool changed;
    float update_time;
};
static_assert(sizeof(DigitalActionData) == 24);
static_assert(offsetof(DigitalActionData, active_origin) == 8);
static_assert(offsetof(DigitalActionData, state) == 16);
static_assert(offsetof(DigitalActionData, changed) == 17);
static_assert(offsetof(DigitalActionData, update_time) == 20);

struct AnalogActionData {
    bool active;
    Handle active_origin;
    float x, y, z;
    float delta_x, delta_y, delta_z;
    float update_time;
};
static_assert(sizeof(AnalogActionData) == 48);
static_assert(offsetof(AnalogActionData, x) == 16);
static_assert(offsetof(AnalogActionData, update_time) == 40);

struct PoseActionData {
    bool active;
    Handle active_origin;
    TrackedDevicePose pose;
};
static_assert(sizeof(PoseActionData) == 96);
static_assert(offsetof(PoseActionData, pose) == 16);

struct IntersectionParams {
    float source[3];
    float direction[3];
    std::int32_t universe;
};
static_assert(sizeof(IntersectionParams) == 28);

struct IntersectionResults {
    float point[3];
    float normal[3];
    float uv[2];
    float distance;
};
static_assert(sizeof(IntersectionResults) == 36);
static_assert(offsetof(IntersectionResults, uv) == 24);

/// The texture record of SetOverlayTexture.
struct Texture {
    void* handle;
    std::int32_t type;
    std::int32_t color_space;
};
static_assert(sizeof(Texture) == 16);

/// The runtime's event record as SteamVR for Linux lays it out, packed to 4 bytes: the
/// type, the device it is about and its age, then the data whose meaning the type gives.
/// The record's size is what PollNextEvent and PollNextOverlayEvent are given.
struct Event {
    std::uint32_t event_type;
    std::uint32_t tracked_device_index;
    float age_seconds;
    std::byte data[48];
};
static_assert(sizeof(Event) == 60);
static_assert(alignof(Event) == 4);
static_assert(offsetof(Event, tracked_device_index) == 4);
static_assert(offsetof(Event, data) == 12);

/// The data of a mouse event on an overlay: the point in the overlay's mouse units (rows
/// counted from the bottom) and the button.
struct MouseEventData {
    float x;
    float y;
    std::uint32_t button;
};
static_assert(offsetof(Event, data) + offsetof(MouseEventData, x) == 12);
static_assert(offsetof(Event, data) + offsetof(MouseEventData, y) == 16);
static_assert(offsetof(Event, data) + offsetof(MouseEventData, button) == 20);

/// The event SteamVR sends when it quits.
inline constexpr std::uint32_t event_quit = 700;

/// The compositor's cumulative statistics; the first field is the process id they are
/// about (0: none), the third the frames it dropped so far.
struct CompositorStats {
    std::uint32_t process_id;
    std::uint32_t frames_presented;
    std::uint32_t frames_dropped;
    std::byte rest[100];
};
static_assert(sizeof(CompositorStats) == 112);
static_assert(offsetof(CompositorStats, frames_dropped) == 8);

/// The application type the program connects as: an overlay application.
inline constexpr std::int32_t application_type_overlay = 2;

/// The library's exported entry points, by name.
inline constexpr char const* init_entry_name = "VR_InitInternal2";
inline constexpr char const* shutdown_entry_name = "VR_ShutdownInternal";
inline constexpr char const* get_interface_entry_name = "VR_GetGenericInterface";
inline constexpr char const* runtime_installed_entry_name = "VR_IsRuntimeInstalled";

using InitInternal2Fn = std::uint32_t (*)(ErrorCode* error, std::int32_t application_type, char const* startup_info);
using ShutdownInternalFn = void (*)();
using GetGenericInterfaceFn = void* (*)(char const* name, ErrorCode* error);
using IsRuntimeInstalledFn = bool (*)();

}
