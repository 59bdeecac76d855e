// SPDX-License-Identifier: MIT
#include "fakes/openvr/fake_openvr.h"

#include <dlfcn.h>

#include <stdexcept>

namespace velmarin::fakes {

// The path is fixed at compile time by a macro this source expects to be defined for it, not
// looked up at run time.
std::filesystem::path FakeOpenVr::library_dir() { return VELMARIN_FAKE_OPENVR_DIR; }

std::filesystem::path FakeOpenVr::library_without_interface_dir() { return VELMARIN_FAKE_OPENVR_WITHOUT_INTERFACE_DIR; }

// The scripted state lives in the library, not in this object. Every instance in the process
// drives that one state, so constructing a second one also resets what the first had set up.
FakeOpenVr::FakeOpenVr()
{
    auto const path = library_dir() / "libopenvr_api.so";
    // Kept loaded to the end of the process, as the program keeps the runtime library.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // The message from dlerror describes the latest failure only, so it is read before any other
    // dl call.
    if (!m_handle)
        throw std::runtime_error("the fake runtime library cannot be opened: " + std::string(::dlerror()));
    // The reset empties the recorded calls but leaves the recording switch as it was, and a
    // freshly loaded library starts with it off. Recording is therefore switched on separately.
    reset();
    record_calls(true);
}

// With RTLD_NODELETE the close only gives back this object's reference. The library and its state
// stay, so pointers the program took from it remain mapped.
FakeOpenVr::~FakeOpenVr()
{
    if (m_handle)
        ::dlclose(m_handle);
}

// Looks the function up by its unmangled name on every call. Nothing checks F against the exported
// signature, so the two must be changed together: a wrong parameter type still compiles and links.
template<typename F>
F FakeOpenVr::bind(char const* name)
{
    void* symbol = ::dlsym(m_handle, name);
    if (!symbol)
        throw std::runtime_error(std::string("the fake runtime has no ") + name);
    return reinterpret_cast<F>(symbol);
}

void FakeOpenVr::reset() { bind<void (*)()>("fake_openvr_reset")(); }

void FakeOpenVr::record_calls(bool on) { bind<void (*)(bool)>("fake_openvr_record_calls")(on); }

void FakeOpenVr::set_runtime_installed(bool installed) { bind<void (*)(bool)>("fake_openvr_set_runtime_installed")(installed); }

void FakeOpenVr::set_init_error(std::int32_t error) { bind<void (*)(std::int32_t)>("fake_openvr_set_init_error")(error); }

bool FakeOpenVr::initialised() { return bind<bool (*)()>("fake_openvr_initialised")(); }

void FakeOpenVr::set_runtime_version(std::string const& version)
{
    bind<void (*)(char const*)>("fake_openvr_set_runtime_version")(version.c_str());
}

// The rebuild allocates a new array, so a pointer taken earlier from table() no longer holds. It
// also refills slots emptied by set_slot_null, but leaves a refusal from set_table_missing in
// force.
void FakeOpenVr::set_table_length(std::string const& name, std::size_t length)
{
    bind<void (*)(char const*, std::size_t)>("fake_openvr_set_table_length")(name.c_str(), length);
}

void FakeOpenVr::set_slot_null(std::string const& name, std::size_t slot)
{
    bind<void (*)(char const*, std::size_t)>("fake_openvr_set_slot_null")(name.c_str(), slot);
}

// No value of the error brings the table back; reset() does. Meanwhile table() still returns it,
// since only VR_GetGenericInterface looks at the refusal.
void FakeOpenVr::set_table_missing(std::string const& name, std::int32_t error)
{
    bind<void (*)(char const*, std::int32_t)>("fake_openvr_set_table_missing")(name.c_str(), error);
}

void* FakeOpenVr::table(std::string const& name) { return bind<void* (*)(char const*)>("fake_openvr_table")(name.c_str()); }

void FakeOpenVr::push_event(std::uint32_t type) { bind<void (*)(std::uint32_t)>("fake_openvr_push_event")(type); }

// A null pose marks the pose invalid but keeps the stored floats. An action the program has not
// asked for yet is created here, and its later GetActionHandle gets the same handle.
void FakeOpenVr::set_action(std::string const& name, bool active, bool state, float x, float y, float const* pose)
{
    bind<void (*)(char const*, bool, bool, float, float, float const*)>("fake_openvr_set_action")(name.c_str(), active, state, x, y, pose);
}

// Replaces value and error together. A nonzero error is reported to both GetBool and SetBool,
// whereas fail_setting_write touches writes alone.
void FakeOpenVr::set_setting_bool(std::string const& section, std::string const& key, bool value, std::int32_t error)
{
    bind<void (*)(char const*, char const*, bool, std::int32_t)>("fake_openvr_set_setting_bool")(section.c_str(), key.c_str(), value, error);
}

void FakeOpenVr::fail(std::string const& call, std::string const& key, std::int32_t error)
{
    bind<void (*)(char const*, char const*, std::int32_t)>("fake_openvr_fail")(call.c_str(), key.c_str(), error);
}

std::uint64_t FakeOpenVr::add_foreign_overlay(std::string const& key, std::string const& name)
{
    return bind<std::uint64_t (*)(char const*, char const*)>("fake_openvr_add_foreign_overlay")(key.c_str(), name.c_str());
}

std::uint64_t FakeOpenVr::overlay_handle(std::string const& key)
{
    return bind<std::uint64_t (*)(char const*)>("fake_openvr_overlay_handle")(key.c_str());
}

std::vector<std::string> FakeOpenVr::overlay_keys()
{
    auto const read = bind<std::size_t (*)(char*, std::size_t)>("fake_openvr_overlay_keys");
    // The first read, with no room, gives the length without the closing NUL. Keys a and b make 4
    // characters, so 5 are allocated and the NUL is dropped afterwards. The lock is released
    // between the reads, so the overlays must not change meanwhile.
    std::string text(read(nullptr, 0) + 1, '\0');
    read(text.data(), text.size());
    text.pop_back();
    std::vector<std::string> keys;
    // Every key ends in a newline, so the search finds a at 0 to 1 and b at 2 to 3, then stops at
    // 4 without adding an empty key.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        keys.push_back(text.substr(start, end - start));
    return keys;
}

std::optional<FakeOpenVr::OverlaySettings> FakeOpenVr::overlay_settings(std::string const& key)
{
    OverlaySettings o;
    // The export writes through all its pointers unchecked, so visibility and raw size need
    // somewhere to go although they are not handed on.
    bool visible = false;
    std::uint32_t raw_width = 0;
    std::uint32_t raw_height = 0;
    auto const state = bind<bool (*)(char const*, float*, float*, bool*, std::int32_t*, std::uint32_t*, float*, std::uint32_t*, std::uint32_t*)>(
        "fake_openvr_overlay_state");
    if (!state(key.c_str(), &o.width, &o.alpha, &visible, &o.transform_type, &o.device, o.transform, &raw_width, &raw_height))
        return std::nullopt;
    // A path longer than 4095 bytes arrives cut, as the last byte is kept for the NUL.
    char file[4096] {};
    bind<bool (*)(char const*, std::uint32_t*, std::int32_t*, std::int32_t*, float*, char*, std::size_t)>("fake_openvr_overlay_settings")(
        key.c_str(), &o.sort_order, &o.flags, &o.input_method, o.mouse_scale, file, sizeof file);
    o.file = file;
    return o;
}

std::vector<unsigned char> FakeOpenVr::last_raw_picture(std::string const& key)
{
    auto const read = bind<std::size_t (*)(char const*, unsigned char*, std::size_t)>("fake_openvr_overlay_pixels");
    // The size query passes a real address because the library calls memcpy even for zero bytes
    // when a picture exists, and memcpy must not be given null.
    unsigned char none = 0;
    std::vector<unsigned char> pixels(read(key.c_str(), &none, 0));
    if (!pixels.empty())
        read(key.c_str(), pixels.data(), pixels.size());
    return pixels;
}

std::vector<std::string> FakeOpenVr::calls()
{
    auto const count = bind<std::size_t (*)()>("fake_openvr_call_count")();
    auto const read = bind<std::size_t (*)(std::size_t, char*, std::size_t)>("fake_openvr_call");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line(read(i, nullptr, 0) + 1, '\0');
        read(i, line.data(), line.size());
        line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::string> FakeOpenVr::calls_of(std::string const& prefix)
{
    std::vector<std::string> out;
    for (auto& line : calls()) {
        // The match is plain text: "SetOverlay" also picks up SetOverlayAlpha lines. End the
        // prefix with a space to mean one whole call name.
        if (line.starts_with(prefix))
            out.push_back(std::move(line));
    }
    return out;
}

FakeOpenVr::Shown FakeOpenVr::shown(std::string const& key)
{
    using Read = std::size_t (*)(char const*, std::int32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*, std::int32_t*, unsigned char*,
        std::size_t);
    auto const read = bind<Read>("fake_openvr_overlay_shown");
    Shown shown;
    std::int32_t kind = 0;
    // A null buffer asks for the length alone. For an unknown overlay only the kind is written, so
    // the other fields keep their zero defaults.
    std::size_t const length = read(key.c_str(), &kind, &shown.texture, &shown.width, &shown.height, &shown.format, nullptr, 0);
    shown.pixels.resize(length);
    read(key.c_str(), &kind, &shown.texture, &shown.width, &shown.height, &shown.format, shown.pixels.data(), shown.pixels.size());
    shown.kind = static_cast<Shown::Kind>(kind);
    return shown;
}

// A refused texture is still recorded as a call, but the overlay goes on showing its previous
// picture and the name is not counted by texture_names.
void FakeOpenVr::set_texture_error(std::int32_t error) { bind<void (*)(std::int32_t)>("fake_openvr_set_texture_error")(error); }

void FakeOpenVr::set_raw_error(std::int32_t error) { bind<void (*)(std::int32_t)>("fake_openvr_set_raw_error")(error); }

std::size_t FakeOpenVr::texture_names(std::string const& key)
{
    return bind<std::size_t (*)(char const*)>("fake_openvr_texture_names")(key.c_str());
}

std::size_t FakeOpenVr::live_textures() { return bind<std::size_t (*)()>("fake_openvr_live_textures")(); }

// The library copies 12 floats unconditionally, which the array reference guarantees. The overlay
// must already exist, for instance through add_foreign_overlay; an unknown key changes nothing.
void FakeOpenVr::place_overlay(std::string const& key, bool visible, float width, std::uint32_t texture_width,
    std::uint32_t texture_height, std::int32_t device, float const (&transform)[12])
{
    bind<void (*)(char const*, bool, float, std::uint32_t, std::uint32_t, std::int32_t, float const*)>("fake_openvr_place_overlay")(
        key.c_str(), visible, width, texture_width, texture_height, device, transform);
}

void FakeOpenVr::remove_overlay(std::string const& key) { bind<void (*)(char const*)>("fake_openvr_remove_overlay")(key.c_str()); }

// A scripted hit wins over one computed from the overlay's placement.
void FakeOpenVr::set_overlay_hit(std::string const& key, bool hit, float u, float v, float distance)
{
    bind<void (*)(char const*, bool, float, float, float)>("fake_openvr_set_overlay_hit")(key.c_str(), hit, u, v, distance);
}

// An index of 64 or more is ignored. Validity also sets whether the device counts as connected.
void FakeOpenVr::set_device(std::uint32_t index, bool valid, float const* pose, std::int32_t activity, std::int32_t role)
{
    bind<void (*)(std::uint32_t, bool, float const*, std::int32_t, std::int32_t)>("fake_openvr_set_device")(index, valid, pose, activity, role);
}

void FakeOpenVr::set_dashboard_visible(bool visible) { bind<void (*)(bool)>("fake_openvr_set_dashboard_visible")(visible); }

void FakeOpenVr::set_compositor_stats(std::uint32_t process_id, std::uint32_t dropped)
{
    bind<void (*)(std::uint32_t)>("fake_openvr_set_stats_process")(process_id);
    bind<void (*)(std::uint32_t)>("fake_openvr_set_stats_dropped")(dropped);
}

// The event is dropped when the overlay does not exist yet, so create it first.
void FakeOpenVr::push_overlay_event(std::string const& key, std::uint32_t type)
{
    bind<void (*)(char const*, std::uint32_t)>("fake_openvr_push_overlay_event")(key.c_str(), type);
}

void FakeOpenVr::push_overlay_mouse_event(std::string const& key, std::uint32_t type, std::uint32_t device, float x, float y, std::uint32_t button)
{
    bind<void (*)(char const*, std::uint32_t, std::uint32_t, float, float, std::uint32_t)>("fake_openvr_push_overlay_mouse_event")(
        key.c_str(), type, device, x, y, button);
}

void FakeOpenVr::clear_calls() { bind<void (*)()>("fake_openvr_clear_calls")(); }

// A refused write leaves the stored value unchanged, and this error replaces any that
// set_setting_bool gave for writes.
void FakeOpenVr::fail_setting_write(std::string const& section, std::string const& key, std::int32_t error)
{
    bind<void (*)(char const*, char const*, std::int32_t)>("fake_openvr_fail_setting_write")(section.c_str(), key.c_str(), error);
}

// Reads the store directly, so no GetBool line is recorded; a setting never written reads false.
bool FakeOpenVr::setting_bool(std::string const& section, std::string const& key)
{
    return bind<bool (*)(char const*, char const*)>("fake_openvr_setting_bool")(section.c_str(), key.c_str());
}

// A call with the wrong set size gets the size error whatever is set here.
void FakeOpenVr::set_update_action_state_error(std::int32_t error)
{
    bind<void (*)(std::int32_t)>("fake_openvr_set_update_action_state_error")(error);
}

}
