// SPDX-License-Identifier: MIT
// The fake SteamVR runtime library, built as "libopenvr_api.so": the runtime's four entry
// points and its flat interface tables, each method at its slot, backed by a scripted
// SteamVR (devices and poses, input actions, events, settings, the dashboard and an overlay
// registry that keeps what the program hands over, pixels included). Every call is
// recorded as one text line with its arguments: kept in memory only while a test in the
// same process asks for it (fake_openvr_record_calls), written to a file when
// VELMARIN_FAKE_OPENVR_LOG names one, and not made at all when neither wants it.
//
// It is written apart from the program's own declarations of the tables, from the slot
// numbers and record layouts alone, so that a slot or layout the program gets wrong shows.
//
// Tests in the same process drive it through the exported "fake_openvr_*" functions
// (tests/fakes/openvr/fake_openvr.h binds them). A whole program is driven through files
// named in its environment:
//   VELMARIN_FAKE_OPENVR_SCRIPT  read at every VR_IsRuntimeInstalled and VR_InitInternal2
//                                call, one setting a line: "installed 0|1",
//                                "init_error N", "version TEXT", "leftover KEY" (an
//                                overlay an earlier run left, made when missing),
//                                "fail CALL KEY ERROR" (as fake_openvr_fail)
//   VELMARIN_FAKE_OPENVR_LOG     every call appended as "<monotonic ms> <call line>"
//   VELMARIN_FAKE_OPENVR_CONTROL a folder through which another process drives the running
//                                fake (see follow_control below), and in which it writes
//                                the record of the program's ticks when asked (see ticks)
#include "fake_textures.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Slot = void (*)();
using Handle = std::uint64_t;

std::int64_t clock_ns(clockid_t clock)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How long the calling thread has spent inside the fake's calls in all, from a method's
// entry to its return, and when it last left one: a whole program's benchmark takes the
// fake's own time out of the VR thread's figures. The reading of the control folder, which
// waits for the file system, counts by the thread's processor time instead (its wall time
// apart).
struct HeldTime {
    std::int64_t total_ns { 0 };
    std::int64_t since_ns { 0 };
    std::int64_t last_release_ns { 0 };
    std::int64_t control_wall_ns { 0 };
    std::int64_t control_cpu_ns { 0 };
    // How deep the thread is in the fake: a method's call, and its lock within it.
    int depth { 0 };
    // The fake's own time so far: the calls, the control folder's by processor time.
    std::int64_t own_ns() const { return total_ns - control_wall_ns + control_cpu_ns; }
};
// In the static TLS block each thread is given at its start, not in dynamic TLS made on the
// first use in each thread: this library is loaded with dlopen, and LeakSanitizer's record
// of dynamic TLS blocks goes wrong for such a library (its scan of the threads at exit then
// crashed). The block is small, well within what glibc keeps for libraries loaded later.
thread_local HeldTime t_held __attribute__((tls_model("initial-exec")));

// The calling thread's time in the fake, outermost entry to outermost exit.
void enter_fake()
{
    if (t_held.depth++ == 0)
        t_held.since_ns = clock_ns(CLOCK_MONOTONIC);
}
void leave_fake()
{
    if (--t_held.depth == 0) {
        auto const now = clock_ns(CLOCK_MONOTONIC);
        t_held.total_ns += now - t_held.since_ns;
        t_held.last_release_ns = now;
    }
}

// The state's lock, timing each hold of a thread not already timed by the method it is in
// (the library's own entry points).
class TimedMutex {
public:
    void lock()
    {
        m_mutex.lock();
        enter_fake();
    }
    void unlock()
    {
        leave_fake();
        m_mutex.unlock();
    }

private:
    std::mutex m_mutex;
};

// One tick of the program's VR loop as the fake sees it: from the first PollNextEvent of a
// tick to the first of the next. The thread's processor time is the kernel's figure for it
// (CLOCK_THREAD_CPUTIME_ID); the fake's part is the time spent holding its lock.
struct Tick {
    std::int64_t start_ns { 0 };
    std::int64_t interval_ns { 0 };
    std::int64_t cpu_ns { 0 };
    std::int64_t fake_ns { 0 };
    // From the tick's start to the end of its last call into the fake.
    std::int64_t span_ns { 0 };
};

// The record of ticks, kept only while asked for and at most `limit` ticks long.
struct TickRecord {
    static constexpr std::size_t limit = 400'000;
    bool on { false };
    std::vector<Tick> ticks;
    std::uint64_t dropped { 0 };
    // The tick under way: its start, and the thread's processor time and held time then.
    bool open { false };
    std::int64_t start_ns { 0 };
    std::int64_t cpu_start_ns { 0 };
    std::int64_t held_start_ns { 0 };
};

struct Overlay {
    Handle handle { 0 };
    std::string key;
    std::string name;
    bool foreign { false };
    float width { 1.0F };
    float alpha { 1.0F };
    std::uint32_t sort_order { 0 };
    std::int32_t flags { 0 };
    bool visible { false };
    // 0 absolute, 1 relative to a device (the runtime's own numbering is not read).
    std::int32_t transform_type { 0 };
    std::int32_t universe { 1 };
    std::uint32_t device { 0 };
    float transform[12] {};
    std::int32_t input_method { 0 };
    float mouse_scale[2] {};
    std::uint32_t raw_width { 0 };
    std::uint32_t raw_height { 0 };
    std::uint32_t raw_depth { 0 };
    std::vector<unsigned char> raw;
    std::uint64_t raw_count { 0 };
    std::string file;
    std::uint32_t texture_width { 0 };
    std::uint32_t texture_height { 0 };
    std::deque<std::uint32_t> events;
    // Mouse events (type, device, x, y, button), handed out before the plain ones.
    std::deque<std::array<std::uint32_t, 5>> mouse_events;
    // Scripted intersection: hit, u, v, distance.
    bool hit { false };
    float hit_uv[2] {};
    float hit_distance { 0 };
};

struct Action {
    Handle handle { 0 };
    bool active { false };
    bool state { false };
    float x { 0 };
    float y { 0 };
    bool pose_valid { false };
    float pose[12] {};
};

struct Device {
    bool valid { false };
    bool connected { false };
    float pose[12] {};
    std::int32_t activity { 0 };
    std::int32_t role { 0 };
};

struct Setting {
    bool value { false };
    std::int32_t error { 0 };
};

struct Interface {
    std::size_t length { 0 };
    std::unique_ptr<Slot[]> entries;
    bool missing { false };
    std::int32_t error { 0 };
};

// What an overlay shows from the pictures handed to it: the last texture or raw picture,
// rows top-down as the headset shows them.
struct Shown {
    // 0 nothing, 1 a texture, 2 a raw picture.
    std::int32_t kind { 0 };
    std::uint32_t texture { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t format { 0 };
    std::vector<unsigned char> pixels;
    std::set<std::uint32_t> names;
};

struct State {
    TimedMutex lock;
    bool installed { true };
    std::int32_t init_error { 0 };
    bool initialised { false };
    std::string version { "2.5.1" };
    std::string tracking_system { "lighthouse" };
    std::int32_t adapter { 0 };
    bool dashboard_visible { false };
    std::uint32_t stats_process_id { 0 };
    // The compositor's dropped frames so far (the statistics' third field).
    std::uint32_t stats_dropped { 0 };
    std::deque<std::uint32_t> events;
    std::map<std::string, Overlay> overlays;
    Handle next_handle { 0x1000 };
    std::map<std::string, Handle> action_sets;
    std::map<std::string, Action> actions;
    std::map<std::string, Handle> sources;
    std::map<std::string, Setting> settings;
    Device devices[64];
    std::map<std::string, Interface> interfaces;
    // Scripted refusals: (call name, overlay key or input path) -> error code.
    std::map<std::pair<std::string, std::string>, std::int32_t> failures;
    // The calls, kept while a test asks (fake_openvr_record_calls).
    bool record_calls { false };
    std::vector<std::string> calls;
    // Whether the last call was PollNextEvent: the program drains the events at the start
    // of each tick, so a tick starts at a PollNextEvent that follows another call.
    bool last_call_polled { false };
    TickRecord tick_record;
    // Whether the pixels of pictures handed over are read back and kept (the control
    // command "pixels").
    bool keep_pixels { true };
    std::map<Handle, Shown> shown;
    // Every texture name handed over, with its context.
    std::set<fake_textures::TextureName> handed_textures;
    // What SetOverlayTexture answers to a known overlay (0: it takes the texture).
    std::int32_t texture_error { 0 };
    // The same for SetOverlayRaw.
    std::int32_t raw_error { 0 };
    // Input priority: SetBool refusals by "section/key" (GetBool still reads), and what
    // UpdateActionState answers (0: it takes the sets).
    std::map<std::string, std::int32_t> setting_write_errors;
    std::int32_t update_state_error { 0 };
    // Whether ComputeOverlayIntersection answers from where the overlays are when no hit
    // was scripted for one (the control command "hits").
    bool computed_hits { false };
};

State& state()
{
    static State the;
    return the;
}

std::int64_t monotonic_ms() { return clock_ns(CLOCK_MONOTONIC) / 1'000'000; }

// Under the lock.
void keep_record(State& s, std::string line, char const* path)
{
    if (path) {
        if (std::FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%lld %s\n", static_cast<long long>(monotonic_ms()), line.c_str());
            std::fclose(file);
        }
    }
    if (s.record_calls)
        s.calls.push_back(std::move(line));
}

// A call's line is made only when the calls are kept or logged: a benchmark of the
// program's own time runs with neither, and making the text of every call of every tick
// would weigh on the very thread it measures. `line` is the text, or what makes it.
template<typename Line>
void record(State& s, Line const& line)
{
    s.last_call_polled = false;
    char const* path = std::getenv("VELMARIN_FAKE_OPENVR_LOG");
    if (!path && !s.record_calls)
        return;
    if constexpr (std::is_invocable_v<Line const&>)
        keep_record(s, line(), path);
    else
        keep_record(s, std::string(line), path);
}

std::string text(char const* value) { return value ? std::string(value) : std::string("(null)"); }

std::string number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

Overlay& add_overlay(State& s, std::string const& key, std::string const& name);

// Under the lock: the error a test scripted for `call` on `key`, 0 for none.
std::int32_t scripted_failure(State const& s, std::string const& call, std::string const& key)
{
    auto found = s.failures.find({ call, key });
    return found == s.failures.end() ? 0 : found->second;
}

// Under the lock: the settings of the whole-program script.
void read_script(State& s)
{
    char const* path = std::getenv("VELMARIN_FAKE_OPENVR_SCRIPT");
    if (!path)
        return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "installed")
            words >> s.installed;
        else if (key == "init_error")
            words >> s.init_error;
        else if (key == "version")
            std::getline(words >> std::ws, s.version);
        else if (key == "leftover") {
            std::string overlay;
            words >> overlay;
            if (!overlay.empty() && !s.overlays.contains(overlay))
                add_overlay(s, overlay, "left over").foreign = true;
        } else if (key == "fail") {
            std::string call;
            std::string target;
            std::int32_t error = 0;
            if (words >> call >> target >> error)
                s.failures[{ call, target }] = error;
        }
    }
}

Overlay* overlay_of(State& s, Handle handle)
{
    for (auto& [key, overlay] : s.overlays) {
        if (overlay.handle == handle)
            return &overlay;
    }
    return nullptr;
}

Action* action_of(State& s, Handle handle)
{
    for (auto& [name, action] : s.actions) {
        if (action.handle == handle)
            return &action;
    }
    return nullptr;
}

std::string action_name(State& s, Handle handle)
{
    for (auto& [name, action] : s.actions) {
        if (action.handle == handle)
            return name;
    }
    return std::to_string(handle);
}

template<typename T>
void put(void* base, std::size_t offset, T value)
{
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

// The event record as SteamVR for Linux lays it out (packed to 4 bytes): 60 bytes, the
// type at 0, the device at 4, the data from 12; a mouse event's x, y and button at 12, 16
// and 20. A call that gives another size is refused, as the runtime may.
constexpr std::uint32_t event_record_size = 60;
constexpr std::size_t event_type_at = 0;
constexpr std::size_t event_device_at = 4;
constexpr std::size_t mouse_x_at = 12;
constexpr std::size_t mouse_y_at = 16;
constexpr std::size_t mouse_button_at = 20;

constexpr std::int32_t overlay_error_unknown = 10;
constexpr std::int32_t overlay_error_key_in_use = 17;
constexpr std::int32_t overlay_error_wrong_transform_type = 21;
constexpr std::int32_t input_error_bad_size = 5;

// Methods, in the order of their tables. Each locks the state, records itself and answers.

// IVRSystem
void system_dxgi_output_info(std::int32_t* adapter)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, "GetDXGIOutputInfo");
    *adapter = s.adapter;
}

void system_device_poses(std::int32_t universe, float prediction, void* poses, std::uint32_t count)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetDeviceToAbsoluteTrackingPose " + std::to_string(universe) + " " + number(prediction) + " " + std::to_string(count); });
    for (std::uint32_t i = 0; i < count && i < 64; ++i) {
        auto* pose = static_cast<unsigned char*>(poses) + i * 80;
        std::memset(pose, 0, 80);
        std::memcpy(pose, s.devices[i].pose, 48);
        put<std::int32_t>(pose, 72, s.devices[i].valid ? 200 : 1);
        put<bool>(pose, 76, s.devices[i].valid);
        put<bool>(pose, 77, s.devices[i].connected);
    }
}

std::int32_t system_activity_level(std::uint32_t device)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetTrackedDeviceActivityLevel " + std::to_string(device); });
    return device < 64 ? s.devices[device].activity : 0;
}

std::uint32_t system_index_for_role(std::int32_t role)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetTrackedDeviceIndexForControllerRole " + std::to_string(role); });
    for (std::uint32_t i = 0; i < 64; ++i) {
        if (s.devices[i].role == role && role != 0)
            return i;
    }
    return 0xFFFFFFFF;
}

std::int32_t system_role_for_index(std::uint32_t device)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetControllerRoleForTrackedDeviceIndex " + std::to_string(device); });
    return device < 64 ? s.devices[device].role : 0;
}

std::uint32_t system_string_property(std::uint32_t device, std::int32_t property, char* buffer, std::uint32_t size, std::int32_t* error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetStringTrackedDeviceProperty " + std::to_string(device) + " " + std::to_string(property) + " " + std::to_string(size); });
    if (device != 0 || property != 1000) {
        *error = 1;
        return 0;
    }
    auto const needed = static_cast<std::uint32_t>(s.tracking_system.size() + 1);
    if (size < needed) {
        *error = 2;
        return needed;
    }
    std::memcpy(buffer, s.tracking_system.c_str(), needed);
    *error = 0;
    return needed;
}

void follow_control(State& s);

bool system_poll_event(void* event, std::uint32_t size)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    follow_control(s);
    record(s, [&] { return "PollNextEvent " + std::to_string(size); });
    s.last_call_polled = true;
    if (s.events.empty() || size != event_record_size)
        return false;
    std::memset(event, 0, size);
    put<std::uint32_t>(event, event_type_at, s.events.front());
    s.events.pop_front();
    return true;
}

char const* system_runtime_version()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, "GetRuntimeVersion");
    return s.version.c_str();
}

// IVROverlay
std::int32_t overlay_find(char const* key, Handle* handle)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "FindOverlay " + text(key); });
    if (auto const error = scripted_failure(s, "FindOverlay", text(key)))
        return error;
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return overlay_error_unknown;
    *handle = found->second.handle;
    return 0;
}

Overlay& add_overlay(State& s, std::string const& key, std::string const& name)
{
    auto& overlay = s.overlays[key];
    overlay.handle = s.next_handle++;
    overlay.key = key;
    overlay.name = name;
    return overlay;
}

std::int32_t overlay_create(char const* key, char const* name, Handle* handle)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto const error = scripted_failure(s, "CreateOverlay", text(key));
    if (error != 0 || s.overlays.contains(text(key))) {
        auto const refused = error != 0 ? error : overlay_error_key_in_use;
        record(s, [&] { return "CreateOverlay " + text(key) + " " + text(name) + " -> error " + std::to_string(refused); });
        return refused;
    }
    *handle = add_overlay(s, text(key), text(name)).handle;
    record(s, [&] { return "CreateOverlay " + text(key) + " " + text(name) + " -> " + std::to_string(*handle); });
    return 0;
}

std::int32_t overlay_destroy(Handle handle)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "DestroyOverlay " + std::to_string(handle); });
    Overlay const* overlay = overlay_of(s, handle);
    if (!overlay)
        return overlay_error_unknown;
    auto const key = overlay->key;
    if (auto const error = scripted_failure(s, "DestroyOverlay", key))
        return error;
    // A dashboard overlay takes its thumbnail with it.
    s.overlays.erase(key);
    s.overlays.erase(key + "#thumbnail");
    return 0;
}

// The common body of the overlay setters: record, find, apply.
template<typename Line, typename Apply>
std::int32_t overlay_change(Line const& line, Handle handle, Apply apply)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, line);
    Overlay* overlay = overlay_of(s, handle);
    if (!overlay)
        return overlay_error_unknown;
    apply(*overlay);
    return 0;
}

std::string matrix_text(float const* m)
{
    std::string out;
    for (int i = 0; i < 12; ++i)
        out += (i ? "," : "") + number(m[i]);
    return out;
}

std::int32_t overlay_set_flag(Handle handle, std::int32_t flag, bool on)
{
    auto const line = [&] { return "SetOverlayFlag " + std::to_string(handle) + " " + std::to_string(flag) + " " + std::to_string(on); };
    return overlay_change(line, handle,
        [&](Overlay& o) { o.flags = on ? (o.flags | flag) : (o.flags & ~flag); });
}

std::int32_t overlay_set_alpha(Handle handle, float alpha)
{
    return overlay_change([&] { return "SetOverlayAlpha " + std::to_string(handle) + " " + number(alpha); }, handle, [&](Overlay& o) { o.alpha = alpha; });
}

std::int32_t overlay_set_sort_order(Handle handle, std::uint32_t order)
{
    auto const line = [&] { return "SetOverlaySortOrder " + std::to_string(handle) + " " + std::to_string(order); };
    return overlay_change(line, handle,
        [&](Overlay& o) { o.sort_order = order; });
}

std::int32_t overlay_set_width(Handle handle, float width)
{
    return overlay_change([&] { return "SetOverlayWidthInMeters " + std::to_string(handle) + " " + number(width); }, handle, [&](Overlay& o) { o.width = width; });
}

std::int32_t overlay_get_width(Handle handle, float* width)
{
    return overlay_change([&] { return "GetOverlayWidthInMeters " + std::to_string(handle); }, handle, [&](Overlay& o) { *width = o.width; });
}

std::int32_t overlay_get_transform_type(Handle handle, std::int32_t* type)
{
    return overlay_change([&] { return "GetOverlayTransformType " + std::to_string(handle); }, handle, [&](Overlay& o) { *type = o.transform_type; });
}

std::int32_t overlay_set_absolute(Handle handle, std::int32_t universe, float const* matrix)
{
    auto const line = [&] { return "SetOverlayTransformAbsolute " + std::to_string(handle) + " " + std::to_string(universe) + " " + matrix_text(matrix); };
    return overlay_change(line, handle, [&](Overlay& o) {
        o.transform_type = 0;
        o.universe = universe;
        std::memcpy(o.transform, matrix, sizeof o.transform);
    });
}

std::int32_t overlay_get_absolute(Handle handle, std::int32_t* universe, float* matrix)
{
    auto const line = [&] { return "GetOverlayTransformAbsolute " + std::to_string(handle); };
    return overlay_change(line, handle, [&](Overlay& o) {
        *universe = o.universe;
        std::memcpy(matrix, o.transform, sizeof o.transform);
    });
}

std::int32_t overlay_set_relative(Handle handle, std::uint32_t device, float const* matrix)
{
    auto const line = [&] { return "SetOverlayTransformTrackedDeviceRelative " + std::to_string(handle) + " " + std::to_string(device) + " " + matrix_text(matrix); };
    return overlay_change(line, handle, [&](Overlay& o) {
        o.transform_type = 1;
        o.device = device;
        std::memcpy(o.transform, matrix, sizeof o.transform);
    });
}

std::int32_t overlay_get_relative(Handle handle, std::uint32_t* device, float* matrix)
{
    // Like the runtime, only an overlay that follows a device answers with one.
    bool follows = true;
    auto const line = [&] { return "GetOverlayTransformTrackedDeviceRelative " + std::to_string(handle); };
    auto const error = overlay_change(line, handle, [&](Overlay& o) {
        follows = o.transform_type == 1;
        if (!follows)
            return;
        *device = o.device;
        std::memcpy(matrix, o.transform, sizeof o.transform);
    });
    if (error != 0)
        return error;
    return follows ? 0 : overlay_error_wrong_transform_type;
}

std::int32_t overlay_show(Handle handle)
{
    return overlay_change([&] { return "ShowOverlay " + std::to_string(handle); }, handle, [](Overlay& o) { o.visible = true; });
}

std::int32_t overlay_hide(Handle handle)
{
    return overlay_change([&] { return "HideOverlay " + std::to_string(handle); }, handle, [](Overlay& o) { o.visible = false; });
}

bool overlay_is_visible(Handle handle)
{
    bool visible = false;
    overlay_change([&] { return "IsOverlayVisible " + std::to_string(handle); }, handle, [&](Overlay& o) { visible = o.visible; });
    return visible;
}

bool overlay_poll_event(Handle handle, void* event, std::uint32_t size)
{
    bool got = false;
    auto const line = [&] { return "PollNextOverlayEvent " + std::to_string(handle) + " " + std::to_string(size); };
    overlay_change(line, handle, [&](Overlay& o) {
        if (size != event_record_size)
            return;
        if (!o.mouse_events.empty()) {
            auto const& mouse = o.mouse_events.front();
            std::memset(event, 0, size);
            put<std::uint32_t>(event, event_type_at, mouse[0]);
            put<std::uint32_t>(event, event_device_at, mouse[1]);
            put<std::uint32_t>(event, mouse_x_at, mouse[2]);
            put<std::uint32_t>(event, mouse_y_at, mouse[3]);
            put<std::uint32_t>(event, mouse_button_at, mouse[4]);
            o.mouse_events.pop_front();
            got = true;
            return;
        }
        if (o.events.empty())
            return;
        std::memset(event, 0, size);
        put<std::uint32_t>(event, event_type_at, o.events.front());
        o.events.pop_front();
        got = true;
    });
    return got;
}

std::int32_t overlay_set_input_method(Handle handle, std::int32_t method)
{
    auto const line = [&] { return "SetOverlayInputMethod " + std::to_string(handle) + " " + std::to_string(method); };
    return overlay_change(line, handle,
        [&](Overlay& o) { o.input_method = method; });
}

std::int32_t overlay_set_mouse_scale(Handle handle, float const* scale)
{
    auto const line = [&] { return "SetOverlayMouseScale " + std::to_string(handle) + " " + number(scale[0]) + " " + number(scale[1]); };
    return overlay_change(line, handle,
        [&](Overlay& o) { std::memcpy(o.mouse_scale, scale, sizeof o.mouse_scale); });
}

// Under the lock: where a ray from `source` along `direction` crosses the face of a shown
// overlay, as the runtime reports it: u across from the left edge (0 to 1), v up from the
// centre in widths plus 0.5, the distance along the ray; the picture's height over its
// width (1 before a picture) bounds it. The overlay's pose is its transform, in the room
// or on its device.
bool computed_hit(State const& s, Overlay const& o, float const (&source)[3], float const (&direction)[3], float (&uv)[2], float& distance)
{
    auto const shown = s.shown.find(o.handle);
    if (!o.visible || !(o.width > 0) || (o.transform_type == 1 && o.device >= 64))
        return false;
    float pose[12];
    std::memcpy(pose, o.transform, sizeof pose);
    if (o.transform_type == 1) {
        float const* device = s.devices[o.device].pose;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                float value = c == 3 ? device[r * 4 + 3] : 0.0F;
                for (int k = 0; k < 3; ++k)
                    value += device[r * 4 + k] * o.transform[k * 4 + c];
                pose[r * 4 + c] = value;
            }
        }
    }
    // Into the overlay's frame: x right, y up, z out of its face.
    float local_source[3] {};
    float local_direction[3] {};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            local_source[c] += pose[r * 4 + c] * (source[r] - pose[r * 4 + 3]);
            local_direction[c] += pose[r * 4 + c] * direction[r];
        }
    }
    if (std::fabs(local_direction[2]) < 1e-6F)
        return false;
    float const along = -local_source[2] / local_direction[2];
    if (!std::isfinite(along) || !(along > 0))
        return false;
    float const x = local_source[0] + along * local_direction[0];
    float const y = local_source[1] + along * local_direction[1];
    float const aspect = shown != s.shown.end() && shown->second.width > 0 ? static_cast<float>(shown->second.height) / static_cast<float>(shown->second.width) : 1.0F;
    if (!(std::fabs(x) <= o.width / 2) || !(std::fabs(y) <= o.width * aspect / 2))
        return false;
    uv[0] = x / o.width + 0.5F;
    uv[1] = y / o.width + 0.5F;
    distance = along * std::hypot(direction[0], direction[1], direction[2]);
    return true;
}

bool overlay_intersection(Handle handle, void const* params, void* results)
{
    float source[3];
    float direction[3];
    std::int32_t universe = 0;
    std::memcpy(source, params, sizeof source);
    std::memcpy(direction, static_cast<unsigned char const*>(params) + 12, sizeof direction);
    std::memcpy(&universe, static_cast<unsigned char const*>(params) + 24, sizeof universe);
    bool hit = false;
    auto const line = [&] { return "ComputeOverlayIntersection " + std::to_string(handle) + " " + number(source[0]) + "," + number(source[1]) + "," + number(source[2]) + " " + number(direction[0]) + "," + number(direction[1]) + "," + number(direction[2]) + " " + std::to_string(universe); };
    overlay_change(line,
        handle, [&](Overlay& o) {
            float uv[2] { o.hit_uv[0], o.hit_uv[1] };
            float distance = o.hit_distance;
            auto const& s = state();
            if (!o.hit && !(s.computed_hits && computed_hit(s, o, source, direction, uv, distance)))
                return;
            std::memset(results, 0, 36);
            put<float>(results, 24, uv[0]);
            put<float>(results, 28, uv[1]);
            put<float>(results, 32, distance);
            hit = true;
        });
    return hit;
}

// The texture types the fake reads; others are recorded only.
constexpr std::int32_t texture_type_opengl = 1;

std::int32_t overlay_set_texture(Handle handle, void const* texture)
{
    void* name_field = nullptr;
    std::int32_t type = 0;
    std::memcpy(&name_field, texture, sizeof name_field);
    std::memcpy(&type, static_cast<unsigned char const*>(texture) + 8, sizeof type);
    auto const name = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(name_field));
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "SetOverlayTexture " + std::to_string(handle) + " " + std::to_string(type) + " " + std::to_string(name); });
    if (!overlay_of(s, handle))
        return overlay_error_unknown;
    if (s.texture_error != 0)
        return s.texture_error;
    auto& shown = s.shown[handle];
    shown.kind = 1;
    shown.texture = name;
    shown.names.insert(name);
    if (type != texture_type_opengl) {
        shown.pixels.clear();
        shown.width = shown.height = 0;
        return 0;
    }
    s.handed_textures.insert(fake_textures::current(name));
    if (!s.keep_pixels) {
        // The size stays the one last read.
        shown.pixels.clear();
        return 0;
    }
    auto picture = fake_textures::read(name);
    shown.width = picture.width;
    shown.height = picture.height;
    shown.format = picture.format;
    shown.pixels = std::move(picture.pixels);
    return 0;
}

std::int32_t overlay_set_raw(Handle handle, void* buffer, std::uint32_t width, std::uint32_t height, std::uint32_t depth)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "SetOverlayRaw " + std::to_string(handle) + " " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(depth); });
    Overlay* o = overlay_of(s, handle);
    if (!o)
        return overlay_error_unknown;
    if (s.raw_error != 0)
        return s.raw_error;
    auto const* bytes = static_cast<unsigned char const*>(buffer);
    if (s.keep_pixels)
        o->raw.assign(bytes, bytes + std::size_t { width } * height * depth);
    else
        o->raw.clear();
    o->raw_width = width;
    o->raw_height = height;
    o->raw_depth = depth;
    o->texture_width = width;
    o->texture_height = height;
    ++o->raw_count;
    auto& shown = s.shown[handle];
    shown.kind = 2;
    shown.texture = 0;
    shown.width = width;
    shown.height = height;
    shown.format = static_cast<std::int32_t>(depth);
    shown.pixels = o->raw;
    return 0;
}

std::int32_t overlay_set_from_file(Handle handle, char const* path)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "SetOverlayFromFile " + std::to_string(handle) + " " + text(path); });
    Overlay* overlay = overlay_of(s, handle);
    if (!overlay)
        return overlay_error_unknown;
    if (auto const error = scripted_failure(s, "SetOverlayFromFile", overlay->key))
        return error;
    overlay->file = text(path);
    return 0;
}

std::int32_t overlay_texture_size(Handle handle, std::uint32_t* width, std::uint32_t* height)
{
    auto const line = [&] { return "GetOverlayTextureSize " + std::to_string(handle); };
    return overlay_change(line, handle, [&](Overlay& o) {
        *width = o.texture_width;
        *height = o.texture_height;
    });
}

std::int32_t overlay_create_dashboard(char const* key, char const* name, Handle* main, Handle* thumbnail)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto const error = scripted_failure(s, "CreateDashboardOverlay", text(key));
    if (error != 0 || s.overlays.contains(text(key))) {
        auto const refused = error != 0 ? error : overlay_error_key_in_use;
        record(s, [&] { return "CreateDashboardOverlay " + text(key) + " " + text(name) + " -> error " + std::to_string(refused); });
        return refused;
    }
    *main = add_overlay(s, text(key), text(name)).handle;
    *thumbnail = add_overlay(s, text(key) + "#thumbnail", text(name)).handle;
    record(s, [&] { return "CreateDashboardOverlay " + text(key) + " " + text(name) + " -> " + std::to_string(*main) + " " + std::to_string(*thumbnail); });
    return 0;
}

bool overlay_dashboard_visible()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, "IsDashboardVisible");
    return s.dashboard_visible;
}

// IVRApplications
std::int32_t applications_add_manifest(char const* path, bool temporary)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "AddApplicationManifest " + text(path) + " " + std::to_string(temporary); });
    return 0;
}

std::int32_t applications_identify(std::uint32_t pid, char const* key)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "IdentifyApplication " + std::to_string(pid) + " " + text(key); });
    return 0;
}

// IVRInput
std::int32_t input_set_manifest(char const* path)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "SetActionManifestPath " + text(path); });
    return 0;
}

std::int32_t input_action_set(char const* name, Handle* handle)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetActionSetHandle " + text(name); });
    if (auto const error = scripted_failure(s, "GetActionSetHandle", text(name)))
        return error;
    auto [it, added] = s.action_sets.try_emplace(text(name), 0);
    if (added)
        it->second = s.next_handle++;
    *handle = it->second;
    return 0;
}

std::int32_t input_action(char const* name, Handle* handle)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetActionHandle " + text(name); });
    if (auto const error = scripted_failure(s, "GetActionHandle", text(name)))
        return error;
    auto& action = s.actions[text(name)];
    if (action.handle == 0)
        action.handle = s.next_handle++;
    *handle = action.handle;
    return 0;
}

std::int32_t input_source(char const* path, Handle* handle)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetInputSourceHandle " + text(path); });
    if (auto const error = scripted_failure(s, "GetInputSourceHandle", text(path)))
        return error;
    auto [it, added] = s.sources.try_emplace(text(path), 0);
    if (added)
        it->second = s.next_handle++;
    *handle = it->second;
    return 0;
}

std::string set_name(State& s, Handle handle)
{
    for (auto const& [name, set] : s.action_sets) {
        if (set == handle)
            return name;
    }
    return std::to_string(handle);
}

std::int32_t input_update_state(void const* sets, std::uint32_t size, std::uint32_t count)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] {
        std::string line = "UpdateActionState " + std::to_string(size) + " " + std::to_string(count);
        for (std::uint32_t i = 0; size == 32 && i < count; ++i) {
            auto const* entry = static_cast<unsigned char const*>(sets) + i * 32;
            Handle set = 0;
            Handle device = 0;
            Handle secondary = 0;
            std::int32_t priority = 0;
            std::memcpy(&set, entry, 8);
            std::memcpy(&device, entry + 8, 8);
            std::memcpy(&secondary, entry + 16, 8);
            std::memcpy(&priority, entry + 28, 4);
            line += " " + set_name(s, set) + ":" + std::to_string(device) + ":" + std::to_string(secondary) + ":" + std::to_string(priority);
        }
        return line;
    });
    if (size != 32)
        return input_error_bad_size;
    return s.update_state_error;
}

std::int32_t input_digital(Handle handle, void* data, std::uint32_t size, Handle restrict_to)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetDigitalActionData " + action_name(s, handle) + " " + std::to_string(size) + " " + std::to_string(restrict_to); });
    if (size != 24)
        return input_error_bad_size;
    std::memset(data, 0, size);
    if (Action* action = action_of(s, handle)) {
        put<bool>(data, 0, action->active);
        put<bool>(data, 16, action->state);
    }
    return 0;
}

std::int32_t input_analog(Handle handle, void* data, std::uint32_t size, Handle restrict_to)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetAnalogActionData " + action_name(s, handle) + " " + std::to_string(size) + " " + std::to_string(restrict_to); });
    if (size != 48)
        return input_error_bad_size;
    std::memset(data, 0, size);
    if (Action* action = action_of(s, handle)) {
        put<bool>(data, 0, action->active);
        put<float>(data, 16, action->x);
        put<float>(data, 20, action->y);
    }
    return 0;
}

std::int32_t input_pose(Handle handle, std::int32_t universe, void* data, std::uint32_t size, Handle restrict_to)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetPoseActionDataForNextFrame " + action_name(s, handle) + " " + std::to_string(universe) + " " + std::to_string(size) + " " + std::to_string(restrict_to); });
    if (size != 96)
        return input_error_bad_size;
    std::memset(data, 0, size);
    if (Action* action = action_of(s, handle)) {
        put<bool>(data, 0, action->active);
        std::memcpy(static_cast<unsigned char*>(data) + 16, action->pose, 48);
        put<bool>(data, 16 + 76, action->pose_valid);
        put<bool>(data, 16 + 77, action->pose_valid);
    }
    return 0;
}

std::int32_t input_haptic(Handle handle, float delay, float duration, float frequency, float amplitude, Handle source)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "TriggerHapticVibrationAction " + action_name(s, handle) + " " + number(delay) + " " + number(duration) + " " + number(frequency) + " " + number(amplitude) + " " + std::to_string(source); });
    return 0;
}

// IVRSettings
void settings_set_bool(char const* section, char const* key, bool value, std::int32_t* error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "SetBool " + text(section) + " " + text(key) + " " + std::to_string(value); });
    auto& setting = s.settings[text(section) + "/" + text(key)];
    *error = setting.error;
    if (auto const refused = s.setting_write_errors.find(text(section) + "/" + text(key)); refused != s.setting_write_errors.end())
        *error = refused->second;
    if (*error == 0)
        setting.value = value;
}

bool settings_get_bool(char const* section, char const* key, std::int32_t* error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetBool " + text(section) + " " + text(key); });
    auto const& setting = s.settings[text(section) + "/" + text(key)];
    *error = setting.error;
    return setting.value;
}

// IVRCompositor
void compositor_stats(void* stats, std::uint32_t size)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "GetCumulativeStats " + std::to_string(size); });
    std::memset(stats, 0, size);
    if (size >= 4)
        put<std::uint32_t>(stats, 0, s.stats_process_id);
    if (size >= 12)
        put<std::uint32_t>(stats, 8, s.stats_dropped);
}

// A method as its table holds it: called through a thunk that times the whole call.
template<auto Function>
struct TimedCall;
template<typename R, typename... Args, R (*Function)(Args...)>
struct TimedCall<Function> {
    static R call(Args... args)
    {
        enter_fake();
        struct Leave {
            ~Leave() { leave_fake(); }
        } const leave;
        return Function(args...);
    }
};

template<auto Function>
Slot slot()
{
    return reinterpret_cast<Slot>(&TimedCall<Function>::call);
}

struct TableShape {
    char const* name;
    std::size_t length;
    std::vector<std::pair<std::size_t, Slot>> methods;
};

std::vector<TableShape> const& table_shapes()
{
    static std::vector<TableShape> const shapes {
        { "FnTable:IVRSystem_026", 51,
            { { 8, slot<system_dxgi_output_info>() }, { 12, slot<system_device_poses>() }, { 16, slot<system_activity_level>() },
                { 18, slot<system_index_for_role>() }, { 19, slot<system_role_for_index>() }, { 28, slot<system_string_property>() },
                { 30, slot<system_poll_event>() }, { 49, slot<system_runtime_version>() } } },
        { "FnTable:IVROverlay_028", 82,
            { { 0, slot<overlay_find>() }, { 1, slot<overlay_create>() }, { 3, slot<overlay_destroy>() }, { 11, slot<overlay_set_flag>() },
                { 16, slot<overlay_set_alpha>() }, { 20, slot<overlay_set_sort_order>() }, { 22, slot<overlay_set_width>() },
                { 23, slot<overlay_get_width>() }, { 32, slot<overlay_get_transform_type>() }, { 33, slot<overlay_set_absolute>() },
                { 34, slot<overlay_get_absolute>() }, { 35, slot<overlay_set_relative>() }, { 36, slot<overlay_get_relative>() },
                { 43, slot<overlay_show>() }, { 44, slot<overlay_hide>() }, { 45, slot<overlay_is_visible>() }, { 48, slot<overlay_poll_event>() },
                { 50, slot<overlay_set_input_method>() }, { 52, slot<overlay_set_mouse_scale>() }, { 53, slot<overlay_intersection>() },
                { 60, slot<overlay_set_texture>() }, { 62, slot<overlay_set_raw>() }, { 63, slot<overlay_set_from_file>() },
                { 66, slot<overlay_texture_size>() }, { 67, slot<overlay_create_dashboard>() }, { 68, slot<overlay_dashboard_visible>() } } },
        { "FnTable:IVRApplications_008", 31, { { 0, slot<applications_add_manifest>() }, { 11, slot<applications_identify>() } } },
        { "FnTable:IVRInput_011", 34,
            { { 0, slot<input_set_manifest>() }, { 1, slot<input_action_set>() }, { 2, slot<input_action>() }, { 3, slot<input_source>() },
                { 4, slot<input_update_state>() }, { 5, slot<input_digital>() }, { 6, slot<input_analog>() }, { 8, slot<input_pose>() },
                { 23, slot<input_haptic>() } } },
        { "FnTable:IVRSettings_003", 11, { { 1, slot<settings_set_bool>() }, { 5, slot<settings_get_bool>() } } },
        { "FnTable:IVRCompositor_029", 50, { { 13, slot<compositor_stats>() } } },
    };
    return shapes;
}

// Under the lock: (re)builds a table `length` slots long (its own length when 0).
Interface& build_table(State& s, TableShape const& shape, std::size_t length)
{
    auto& table = s.interfaces[shape.name];
    table.length = length ? length : shape.length;
    // Exactly as long as asked, so a read past it is a read past the allocation.
    table.entries = std::make_unique<Slot[]>(table.length);
    for (auto const& [index, function] : shape.methods) {
        if (index < table.length)
            table.entries[index] = function;
    }
    return table;
}

// Under the lock.
void build_tables(State& s)
{
    s.interfaces.clear();
    for (auto const& shape : table_shapes())
        build_table(s, shape, 0);
}

TableShape const* shape_of(std::string const& name)
{
    for (auto const& shape : table_shapes()) {
        if (name == shape.name)
            return &shape;
    }
    return nullptr;
}

// Another process's control of a whole program's fake (VELMARIN_FAKE_OPENVR_CONTROL=DIR).
// It appends commands to DIR/commands, one a line; the fake takes the whole lines that
// arrived at each PollNextEvent (once a tick of the program's VR loop), before it answers,
// and then writes how many it has taken to DIR/taken, rewritten in place as a line of the
// count twice, 20 digits each ("N N"): a reader takes the count only when both agree (a
// read that met the rewrite halfway sees them differ). Replacing the file by a rename
// instead would free the old file's blocks each tick, which on a file system mounted with
// discard waits for the disk inside PollNextEvent. Commands:
//   device INDEX VALID ACTIVITY ROLE [12 pose floats]   as fake_openvr_set_device
//   action NAME ACTIVE STATE X Y [12 pose floats]       as fake_openvr_set_action
//   dump NAME    writes DIR/NAME/overlays.txt, one line an overlay of the program ("KEY
//                VISIBLE WIDTH TRANSFORM_TYPE DEVICE T0..T11 KIND PICTURE_WIDTH
//                PICTURE_HEIGHT FORMAT"), and DIR/NAME/KEY.rgba, the pixels it shows
//                (R, G, B, A rows top-down; a raw picture as it was given); the folder
//                appears whole (written aside, then renamed).
//   hits computed|scripted   how ComputeOverlayIntersection answers an overlay for which
//                no hit was scripted: from where the overlay is shown (its transform in the
//                room or on its device, its width and picture; a laser aimed at a button
//                meets it) or not at all (scripted, the start)
//   dashboard VISIBLE   SteamVR's dashboard opened (1) or closed (0)
//   mouse KEY TYPE DEVICE X Y BUTTON   as fake_openvr_push_overlay_mouse_event
//   ticks start  starts a fresh record of the program's ticks (see Tick)
//   ticks write NAME   writes the ticks recorded since the last "ticks" command to
//                DIR/NAME (written aside, then renamed) and goes on with a fresh record:
//                a line "ticks N dropped D", then one line a tick, "START_NS INTERVAL_NS
//                CPU_NS FAKE_NS SPAN_NS"
//   ticks stop   ends the record
//   pixels kept|dropped   whether the pixels of the pictures handed over from now on are
//                read back and kept (kept, the start) or only their kinds and sizes
//                (dropped: a benchmark of the program's own time, which the reading back
//                of a texture would swamp; a dump then holds no pixels)
namespace control {

struct Follow {
    std::uintmax_t offset { 0 };
    std::uint64_t taken { 0 };
    std::string partial;
    // DIR/commands, kept open once it is there: the driver only appends to it, and the
    // program's VR thread asks for it every tick.
    int commands_fd { -1 };
    // DIR/taken, kept open for its rewrites.
    int taken_fd { -1 };
};

Follow& follow()
{
    static Follow the;
    return the;
}

bool read_floats(std::istringstream& words, float (&out)[12])
{
    for (auto& value : out) {
        if (!(words >> value))
            return false;
    }
    return true;
}

void dump(State& s, std::string const& folder, std::string const& name)
{
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
        return;
    std::string const aside = folder + "/." + name;
    std::string const final_path = folder + "/" + name;
    if (::mkdir(aside.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    std::ofstream list(aside + "/overlays.txt");
    for (auto const& [key, o] : s.overlays) {
        if (o.foreign)
            continue;
        auto const shown = s.shown.find(o.handle);
        std::int32_t kind = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::int32_t format = 0;
        if (shown != s.shown.end()) {
            kind = shown->second.kind;
            width = shown->second.width;
            height = shown->second.height;
            format = shown->second.format;
            if (!shown->second.pixels.empty()) {
                std::ofstream pixels(aside + "/" + key + ".rgba", std::ios::binary);
                pixels.write(reinterpret_cast<char const*>(shown->second.pixels.data()), static_cast<std::streamsize>(shown->second.pixels.size()));
            }
        }
        list << key << " " << (o.visible ? 1 : 0) << " " << o.width << " " << o.transform_type << " " << o.device;
        for (float const value : o.transform)
            list << " " << value;
        list << " " << kind << " " << width << " " << height << " " << format << "\n";
    }
    list.close();
    std::rename(aside.c_str(), final_path.c_str());
}

void write_ticks(State& s, std::string const& folder, std::string const& name)
{
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
        return;
    auto& record = s.tick_record;
    std::string const aside = folder + "/." + name;
    std::string const final_path = folder + "/" + name;
    if (std::FILE* file = std::fopen(aside.c_str(), "w")) {
        std::fprintf(file, "ticks %zu dropped %llu\n", record.ticks.size(), static_cast<unsigned long long>(record.dropped));
        for (auto const& tick : record.ticks)
            std::fprintf(file, "%lld %lld %lld %lld %lld\n", static_cast<long long>(tick.start_ns), static_cast<long long>(tick.interval_ns),
                static_cast<long long>(tick.cpu_ns), static_cast<long long>(tick.fake_ns), static_cast<long long>(tick.span_ns));
        std::fclose(file);
        std::rename(aside.c_str(), final_path.c_str());
    }
    record.ticks.clear();
    record.dropped = 0;
}

void take_ticks(State& s, std::string const& folder, std::istringstream& words)
{
    std::string what;
    words >> what;
    auto& record = s.tick_record;
    if (what == "start") {
        record.on = true;
        record.open = false;
        record.ticks.clear();
        record.dropped = 0;
    } else if (what == "write") {
        std::string name;
        words >> name;
        write_ticks(s, folder, name);
    } else if (what == "stop") {
        record = TickRecord {};
    }
}

// Under the lock, at the first PollNextEvent of a tick: closes the tick under way and opens
// the next while the record is on.
void tick_starts(State& s)
{
    auto& record = s.tick_record;
    if (!record.on)
        return;
    auto const start = t_held.since_ns;
    auto const cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    if (record.open) {
        if (record.ticks.size() < TickRecord::limit) {
            record.ticks.push_back(Tick { record.start_ns, start - record.start_ns, cpu - record.cpu_start_ns,
                t_held.own_ns() - record.held_start_ns, t_held.last_release_ns - record.start_ns });
        } else {
            ++record.dropped;
        }
    }
    record.open = true;
    record.start_ns = start;
    record.cpu_start_ns = cpu;
    record.held_start_ns = t_held.own_ns();
}

void take(State& s, std::string const& folder, std::string const& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "device") {
        std::uint32_t index = 0;
        bool valid = false;
        std::int32_t activity = 0;
        std::int32_t role = 0;
        float pose[12] {};
        if (!(words >> index >> valid >> activity >> role) || index >= 64)
            return;
        auto& device = s.devices[index];
        device.valid = valid;
        device.connected = valid;
        if (read_floats(words, pose))
            std::memcpy(device.pose, pose, sizeof pose);
        device.activity = activity;
        device.role = role;
    } else if (command == "action") {
        std::string name;
        Action changed;
        if (!(words >> name >> changed.active >> changed.state >> changed.x >> changed.y))
            return;
        auto& action = s.actions[name];
        if (action.handle == 0)
            action.handle = s.next_handle++;
        action.active = changed.active;
        action.state = changed.state;
        action.x = changed.x;
        action.y = changed.y;
        action.pose_valid = read_floats(words, action.pose);
    } else if (command == "dump") {
        std::string name;
        words >> name;
        dump(s, folder, name);
    } else if (command == "hits") {
        std::string how;
        words >> how;
        s.computed_hits = how == "computed";
    } else if (command == "dashboard") {
        bool visible = false;
        if (words >> visible)
            s.dashboard_visible = visible;
    } else if (command == "mouse") {
        std::string key;
        std::uint32_t type = 0;
        std::uint32_t device = 0;
        float x = 0;
        float y = 0;
        std::uint32_t button = 0;
        auto const found = (words >> key >> type >> device >> x >> y >> button) ? s.overlays.find(key) : s.overlays.end();
        if (found != s.overlays.end()) {
            std::uint32_t x_bits = 0;
            std::uint32_t y_bits = 0;
            std::memcpy(&x_bits, &x, sizeof x);
            std::memcpy(&y_bits, &y, sizeof y);
            found->second.mouse_events.push_back({ type, device, x_bits, y_bits, button });
        }
    } else if (command == "ticks") {
        take_ticks(s, folder, words);
    } else if (command == "pixels") {
        std::string how;
        words >> how;
        s.keep_pixels = how != "dropped";
    }
}

}

// Under the lock.
void follow_control(State& s)
{
    char const* folder = std::getenv("VELMARIN_FAKE_OPENVR_CONTROL");
    if (!folder)
        return;
    if (!s.last_call_polled)
        control::tick_starts(s);
    // Timed by the thread's processor time only while the record of ticks is on (reading
    // that clock costs a system call).
    struct Timed {
        bool on;
        std::int64_t wall_ns { on ? clock_ns(CLOCK_MONOTONIC) : 0 };
        std::int64_t cpu_ns { on ? clock_ns(CLOCK_THREAD_CPUTIME_ID) : 0 };
        ~Timed()
        {
            if (!on)
                return;
            t_held.control_cpu_ns += clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_ns;
            t_held.control_wall_ns += clock_ns(CLOCK_MONOTONIC) - wall_ns;
        }
    } const timed { s.tick_record.on };
    auto& f = control::follow();
    if (f.commands_fd < 0)
        f.commands_fd = ::open((std::string(folder) + "/commands").c_str(), O_RDONLY | O_CLOEXEC);
    if (f.commands_fd < 0)
        return;
    std::string arrived;
    char chunk[4096];
    for (;;) {
        auto const got = ::pread(f.commands_fd, chunk, sizeof chunk, static_cast<off_t>(f.offset + arrived.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        arrived.append(chunk, static_cast<std::size_t>(got));
    }
    if (arrived.empty())
        return;
    f.offset += arrived.size();
    f.partial += arrived;
    std::size_t start = 0;
    for (auto end = f.partial.find('\n'); end != std::string::npos; end = f.partial.find('\n', start)) {
        control::take(s, folder, f.partial.substr(start, end - start));
        ++f.taken;
        start = end + 1;
    }
    f.partial.erase(0, start);
    if (f.taken_fd < 0)
        f.taken_fd = ::open((std::string(folder) + "/taken").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (f.taken_fd >= 0) {
        char line[64];
        auto const count = static_cast<unsigned long long>(f.taken);
        int const length = std::snprintf(line, sizeof line, "%020llu %020llu\n", count, count);
        (void)!::pwrite(f.taken_fd, line, static_cast<std::size_t>(length), 0);
    }
}

}

// The runtime's entry points.

FAKE_EXPORT bool VR_IsRuntimeInstalled()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    read_script(s);
    record(s, "VR_IsRuntimeInstalled");
    return s.installed;
}

FAKE_EXPORT std::uint32_t VR_InitInternal2(std::int32_t* error, std::int32_t application_type, char const* startup_info)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    read_script(s);
    record(s, [&] { return "VR_InitInternal2 " + std::to_string(application_type) + " " + text(startup_info); });
    *error = s.init_error;
    if (s.init_error != 0)
        return 0;
    s.initialised = true;
    if (s.interfaces.empty())
        build_tables(s);
    return 1;
}

FAKE_EXPORT void VR_ShutdownInternal()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, "VR_ShutdownInternal");
    s.initialised = false;
}

#ifndef FAKE_OPENVR_WITHOUT_GET_INTERFACE
FAKE_EXPORT void* VR_GetGenericInterface(char const* name, std::int32_t* error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    record(s, [&] { return "VR_GetGenericInterface " + text(name); });
    if (s.interfaces.empty())
        build_tables(s);
    auto found = s.interfaces.find(text(name));
    if (found == s.interfaces.end()) {
        *error = 105;
        return nullptr;
    }
    if (found->second.error != 0) {
        *error = found->second.error;
        return nullptr;
    }
    if (found->second.missing)
        return nullptr;
    return found->second.entries.get();
}
#endif

// Control of the fake, for tests in the same process.

FAKE_EXPORT void fake_openvr_reset()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.installed = true;
    s.init_error = 0;
    s.initialised = false;
    s.version = "2.5.1";
    s.tracking_system = "lighthouse";
    s.adapter = 0;
    s.dashboard_visible = false;
    s.stats_process_id = 0;
    s.stats_dropped = 0;
    s.events.clear();
    s.overlays.clear();
    s.next_handle = 0x1000;
    s.action_sets.clear();
    s.actions.clear();
    s.sources.clear();
    s.settings.clear();
    s.failures.clear();
    for (auto& device : s.devices)
        device = Device {};
    build_tables(s);
    s.calls.clear();
    s.shown.clear();
    s.handed_textures.clear();
    s.texture_error = 0;
    s.raw_error = 0;
    s.setting_write_errors.clear();
    s.update_state_error = 0;
}

FAKE_EXPORT void fake_openvr_set_runtime_installed(bool installed)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.installed = installed;
}

FAKE_EXPORT void fake_openvr_set_init_error(std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.init_error = error;
}

FAKE_EXPORT bool fake_openvr_initialised()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.initialised;
}

FAKE_EXPORT void fake_openvr_set_runtime_version(char const* version)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.version = text(version);
}

/// Rebuilds the table `name` `length` slots long (0: its full length); unknown names are
/// ignored.
FAKE_EXPORT void fake_openvr_set_table_length(char const* name, std::size_t length)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (auto const* shape = shape_of(text(name)))
        build_table(s, *shape, length);
}

/// Empties one slot of the table `name`.
FAKE_EXPORT void fake_openvr_set_slot_null(char const* name, std::size_t index)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.interfaces.empty())
        build_tables(s);
    auto found = s.interfaces.find(text(name));
    if (found != s.interfaces.end() && index < found->second.length)
        found->second.entries[index] = nullptr;
}

/// The table `name` is given with `error` (or, with 0, as no table and no error).
FAKE_EXPORT void fake_openvr_set_table_missing(char const* name, std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.interfaces.empty())
        build_tables(s);
    auto found = s.interfaces.find(text(name));
    if (found == s.interfaces.end())
        return;
    found->second.missing = error == 0;
    found->second.error = error;
}

/// The table `name` as the library hands it out (null when it is not known).
FAKE_EXPORT void* fake_openvr_table(char const* name)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.interfaces.empty())
        build_tables(s);
    auto found = s.interfaces.find(text(name));
    return found == s.interfaces.end() ? nullptr : found->second.entries.get();
}

FAKE_EXPORT std::size_t fake_openvr_call_count()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.calls.size();
}

/// Copies call `index` (NUL-terminated, cut to `capacity`); gives its full length.
FAKE_EXPORT std::size_t fake_openvr_call(std::size_t index, char* out, std::size_t capacity)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (index >= s.calls.size())
        return 0;
    auto const& line = s.calls[index];
    if (capacity > 0) {
        auto const n = std::min(capacity - 1, line.size());
        std::memcpy(out, line.data(), n);
        out[n] = '\0';
    }
    return line.size();
}

FAKE_EXPORT void fake_openvr_push_event(std::uint32_t type)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.events.push_back(type);
}

FAKE_EXPORT void fake_openvr_push_overlay_event(char const* key, std::uint32_t type)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found != s.overlays.end())
        found->second.events.push_back(type);
}

/// An overlay of another program, known by `key`; gives its handle.
FAKE_EXPORT Handle fake_openvr_add_foreign_overlay(char const* key, char const* name)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto& overlay = add_overlay(s, text(key), text(name));
    overlay.foreign = true;
    return overlay.handle;
}

/// The handle of the overlay `key`, 0 when there is none.
FAKE_EXPORT Handle fake_openvr_overlay_handle(char const* key)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    return found == s.overlays.end() ? 0 : found->second.handle;
}

/// What the overlay `key` holds: width, alpha, visibility, transform type, device, the
/// transform (12 floats), and the last raw picture's size; false when there is no such
/// overlay.
FAKE_EXPORT bool fake_openvr_overlay_state(char const* key, float* width, float* alpha, bool* visible, std::int32_t* transform_type,
    std::uint32_t* device, float* transform, std::uint32_t* raw_width, std::uint32_t* raw_height)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return false;
    auto const& o = found->second;
    *width = o.width;
    *alpha = o.alpha;
    *visible = o.visible;
    *transform_type = o.transform_type;
    *device = o.device;
    std::memcpy(transform, o.transform, sizeof o.transform);
    *raw_width = o.raw_width;
    *raw_height = o.raw_height;
    return true;
}

/// Copies the last raw picture of the overlay `key`; gives its length in bytes.
FAKE_EXPORT std::size_t fake_openvr_overlay_pixels(char const* key, unsigned char* out, std::size_t capacity)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return 0;
    auto const& raw = found->second.raw;
    if (!raw.empty())
        std::memcpy(out, raw.data(), std::min(capacity, raw.size()));
    return raw.size();
}

FAKE_EXPORT void fake_openvr_set_overlay_hit(char const* key, bool hit, float u, float v, float distance)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return;
    found->second.hit = hit;
    found->second.hit_uv[0] = u;
    found->second.hit_uv[1] = v;
    found->second.hit_distance = distance;
}

FAKE_EXPORT void fake_openvr_set_dashboard_visible(bool visible)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.dashboard_visible = visible;
}

/// A device's pose (12 floats, row-major 3x4), validity, activity level and hand role.
FAKE_EXPORT void fake_openvr_set_device(std::uint32_t index, bool valid, float const* pose, std::int32_t activity, std::int32_t role)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (index >= 64)
        return;
    auto& device = s.devices[index];
    device.valid = valid;
    device.connected = valid;
    if (pose)
        std::memcpy(device.pose, pose, sizeof device.pose);
    device.activity = activity;
    device.role = role;
}

/// The input action `name`'s state: whether it is active, its digital state, its analog
/// x and y, and its pose (12 floats, or null for no valid pose).
FAKE_EXPORT void fake_openvr_set_action(char const* name, bool active, bool state_on, float x, float y, float const* pose)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto& action = s.actions[text(name)];
    if (action.handle == 0)
        action.handle = s.next_handle++;
    action.active = active;
    action.state = state_on;
    action.x = x;
    action.y = y;
    action.pose_valid = pose != nullptr;
    if (pose)
        std::memcpy(action.pose, pose, sizeof action.pose);
}

FAKE_EXPORT void fake_openvr_set_setting_bool(char const* section, char const* key, bool value, std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.settings[text(section) + "/" + text(key)] = Setting { value, error };
}

FAKE_EXPORT bool fake_openvr_setting_bool(char const* section, char const* key)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.settings[text(section) + "/" + text(key)].value;
}

FAKE_EXPORT void fake_openvr_set_stats_process(std::uint32_t pid)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.stats_process_id = pid;
}

/// Forgets the calls recorded so far (a long run's record would only grow).
FAKE_EXPORT void fake_openvr_clear_calls()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.calls.clear();
}

/// Keeps every call from now on in memory for fake_openvr_call (true), or no longer (false,
/// as a whole program's fake starts: nothing there reads them).
FAKE_EXPORT void fake_openvr_record_calls(bool on)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.record_calls = on;
}

/// The compositor's dropped frames so far.
FAKE_EXPORT void fake_openvr_set_stats_dropped(std::uint32_t dropped)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.stats_dropped = dropped;
}

/// Refuses `call` ("CreateOverlay", "CreateDashboardOverlay", "FindOverlay",
/// "DestroyOverlay", "SetOverlayFromFile", "GetActionSetHandle", "GetActionHandle",
/// "GetInputSourceHandle") on the overlay key or input path `key` with `error` from now on
/// (0: no longer).
FAKE_EXPORT void fake_openvr_fail(char const* call, char const* key, std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (error == 0)
        s.failures.erase({ text(call), text(key) });
    else
        s.failures[{ text(call), text(key) }] = error;
}

/// The keys of every overlay the fake holds, its own, the program's and other programs',
/// each followed by a newline; gives the length of the whole text.
FAKE_EXPORT std::size_t fake_openvr_overlay_keys(char* out, std::size_t capacity)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    std::string keys;
    for (auto const& [key, overlay] : s.overlays)
        keys += key + "\n";
    if (capacity > 0) {
        auto const n = std::min(capacity - 1, keys.size());
        std::memcpy(out, keys.data(), n);
        out[n] = '\0';
    }
    return keys.size();
}

/// The settings of the overlay `key` that the state above leaves out: sort order, flags,
/// input method, mouse scale (2 floats) and the file it was given; false when there is no
/// such overlay.
FAKE_EXPORT bool fake_openvr_overlay_settings(char const* key, std::uint32_t* sort_order, std::int32_t* flags, std::int32_t* input_method,
    float* mouse_scale, char* file, std::size_t file_capacity)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return false;
    auto const& o = found->second;
    *sort_order = o.sort_order;
    *flags = o.flags;
    *input_method = o.input_method;
    std::memcpy(mouse_scale, o.mouse_scale, sizeof o.mouse_scale);
    if (file_capacity > 0) {
        auto const n = std::min(file_capacity - 1, o.file.size());
        std::memcpy(file, o.file.data(), n);
        file[n] = '\0';
    }
    return true;
}

// The pictures handed over.

FAKE_EXPORT void fake_openvr_set_texture_error(std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.texture_error = error;
}

FAKE_EXPORT void fake_openvr_set_raw_error(std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.raw_error = error;
}

/// What the overlay `key` shows: kind (0 nothing, 1 texture, 2 raw), the texture name, the
/// size, the texture's internal format (raw: bytes per pixel), and its pixels top-down
/// copied into `out`; gives the pixels' length in bytes.
FAKE_EXPORT std::size_t fake_openvr_overlay_shown(char const* key, std::int32_t* kind, std::uint32_t* texture, std::uint32_t* width,
    std::uint32_t* height, std::int32_t* format, unsigned char* out, std::size_t capacity)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    *kind = 0;
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return 0;
    auto shown = s.shown.find(found->second.handle);
    if (shown == s.shown.end())
        return 0;
    *kind = shown->second.kind;
    *texture = shown->second.texture;
    *width = shown->second.width;
    *height = shown->second.height;
    *format = shown->second.format;
    auto const& pixels = shown->second.pixels;
    if (out != nullptr)
        std::memcpy(out, pixels.data(), std::min(capacity, pixels.size()));
    return pixels.size();
}

/// The distinct texture names the overlay `key` was handed.
FAKE_EXPORT std::size_t fake_openvr_texture_names(char const* key)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return 0;
    auto shown = s.shown.find(found->second.handle);
    return shown == s.shown.end() ? 0 : shown->second.names.size();
}

/// Of the texture names handed over since the reset, those that still exist (read through
/// the calling thread's current context).
FAKE_EXPORT std::size_t fake_openvr_live_textures()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    std::vector<fake_textures::TextureName> names(s.handed_textures.begin(), s.handed_textures.end());
    return fake_textures::live(names);
}

// Overlays as another program places them, and their removal.

/// Places the overlay `key` as its own program would: shown or hidden, its width, its
/// texture's size (0 x 0: none), and its transform (12 floats): relative to `device` when
/// it is 0 or more, else absolute in the standing universe.
FAKE_EXPORT void fake_openvr_place_overlay(char const* key, bool visible, float width, std::uint32_t texture_width,
    std::uint32_t texture_height, std::int32_t device, float const* matrix)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return;
    auto& o = found->second;
    o.visible = visible;
    o.width = width;
    o.texture_width = texture_width;
    o.texture_height = texture_height;
    o.transform_type = device >= 0 ? 1 : 0;
    o.universe = 1;
    o.device = device >= 0 ? static_cast<std::uint32_t>(device) : 0;
    std::memcpy(o.transform, matrix, sizeof o.transform);
}

/// Takes the overlay `key` away, as its program does when it closes it.
FAKE_EXPORT void fake_openvr_remove_overlay(char const* key)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.overlays.erase(text(key));
}

// Input priority.

/// SetBool of `section`/`key` refused with `error` from now on (0: taken again); GetBool
/// is not affected.
FAKE_EXPORT void fake_openvr_fail_setting_write(char const* section, char const* key, std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (error == 0)
        s.setting_write_errors.erase(text(section) + "/" + text(key));
    else
        s.setting_write_errors[text(section) + "/" + text(key)] = error;
}

/// What UpdateActionState answers from now on (it still records the sets).
FAKE_EXPORT void fake_openvr_set_update_action_state_error(std::int32_t error)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.update_state_error = error;
}

// Mouse events.

/// A mouse event on the overlay `key`: its type, the pointing device, the point (x, y) in
/// the overlay's mouse units and the button.
FAKE_EXPORT void fake_openvr_push_overlay_mouse_event(char const* key, std::uint32_t type, std::uint32_t device, float x, float y,
    std::uint32_t button)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.overlays.find(text(key));
    if (found == s.overlays.end())
        return;
    std::uint32_t x_bits = 0;
    std::uint32_t y_bits = 0;
    std::memcpy(&x_bits, &x, sizeof x);
    std::memcpy(&y_bits, &y, sizeof y);
    found->second.mouse_events.push_back({ type, device, x_bits, y_bits, button });
}
