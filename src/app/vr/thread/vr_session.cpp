// SPDX-License-Identifier: MIT
#include "app/vr/thread/vr_session.h"

#include "app/engine/vr_shared.h"
#include "app/vr/preview/test_aids.h"
#include "app/vr/steamvr/steamvr_app.h"
#include "app/vr/thread/vr_thread.h"
#include "base/gcc_warnings.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/draw/png_file.h"
#include "core/messages.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/system_info.h"
#include "platform/window_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace velmarin::vr {

namespace {

using openvr::ErrorCode;
using openvr::FnTable;
using openvr::Handle;
using openvr::HandleResult;

// The runtime's property that names the tracking system, read from the headset.
constexpr std::int32_t tracking_system_property = 1000;
// Also passed to the runtime as the buffer's size, so the array in tracking_system and this number
// have to stay the same.
constexpr std::uint32_t property_buffer_bytes = 256;
// The OpenVR overlay input method that turns the laser into mouse events.
constexpr std::int32_t input_method_mouse = 1;
// OpenVR gives the headset device index 0.
constexpr std::uint32_t headset_device = 0;
// The dashboard page's picture size, in which the runtime reports the mouse.
constexpr openvr::Vector2 dashboard_mouse_scale { { 1024.0F, 740.0F } };

// The two set names and the action paths below are looked up in the registered action manifest, so
// a change here needs the same change there and in the bindings.
constexpr std::string_view main_action_set = "/actions/velmarin";
constexpr std::string_view priority_action_set = "/actions/velmarin_priority";

using Optional = std::optional<Handle> VrActionHandles::*;
// Ties an action's path to the field that receives its handle, so one loop in take_actions can
// fill them all through the member pointer.
struct OptionalAction {
    std::string_view path;
    Optional member;
    // Asked for only while the spatial panel is on, because only then are these actions added to
    // the manifest.
    bool spatial_only;
};

// The optional actions in the order they are asked for.
constexpr std::array<OptionalAction, 20> optional_actions { {
    { "/actions/velmarin/in/grab_left", &VrActionHandles::grab_left, false },
    { "/actions/velmarin/in/grab_right", &VrActionHandles::grab_right, false },
    { "/actions/velmarin/in/grab_left_value", &VrActionHandles::grab_value_left, false },
    { "/actions/velmarin/in/grab_right_value", &VrActionHandles::grab_value_right, false },
    { "/actions/velmarin/in/capture", &VrActionHandles::capture, false },
    { "/actions/velmarin/in/phone_left", &VrActionHandles::phone_left, false },
    { "/actions/velmarin/in/phone_right", &VrActionHandles::phone_right, false },
    { "/actions/velmarin/in/trigger_left", &VrActionHandles::trigger_left, false },
    { "/actions/velmarin/in/trigger_right", &VrActionHandles::trigger_right, false },
    { "/actions/velmarin/in/trigger_left_value", &VrActionHandles::trigger_value_left, false },
    { "/actions/velmarin/in/trigger_right_value", &VrActionHandles::trigger_value_right, false },
    { "/actions/velmarin/in/panel_right", &VrActionHandles::panel_right, true },
    { "/actions/velmarin/in/panel_scroll", &VrActionHandles::panel_scroll, true },
    { "/actions/velmarin/in/panel_a_left", &VrActionHandles::panel_a_left, true },
    { "/actions/velmarin/in/panel_b_left", &VrActionHandles::panel_b_left, true },
    { "/actions/velmarin/in/panel_a_right", &VrActionHandles::panel_a_right, true },
    { "/actions/velmarin/in/panel_b_right", &VrActionHandles::panel_b_right, true },
    { "/actions/velmarin/in/panel_custom", &VrActionHandles::panel_custom, true },
    { "/actions/velmarin/in/palm_custom", &VrActionHandles::palm_custom, true },
    { "/actions/velmarin/in/hand_notify_custom", &VrActionHandles::hand_notify_custom, true },
} };

// The registration calls through the applications and input tables; an absent table
// leaves its calls empty.
SteamVrRegistrar steamvr_registrar(FnTable const& applications, FnTable const& input)
{
    // Starts with empty functions, which is how register_with_steamvr sees that an interface is
    // absent.
    SteamVrRegistrar registrar;
    if (applications.present()) {
        // The table is captured by value, so the function does not depend on the caller's table
        // staying alive.
        registrar.add_application_manifest = [applications](std::string const& path, bool temporary) {
            // The terminated copy needs a name: it has to live until the call that takes its
            // pointer returns.
            auto const text = openvr::to_c_string(path);
            return openvr::call(applications, openvr::applications::add_application_manifest, openvr::skipped, text.c_str(), temporary);
        };
        registrar.identify_application = [applications](std::uint32_t pid, std::string const& key) {
            auto const text = openvr::to_c_string(key);
            return openvr::call(applications, openvr::applications::identify_application, openvr::skipped, pid, text.c_str());
        };
    }
    if (input.present()) {
        registrar.set_action_manifest_path = [input](std::string const& path) {
            auto const text = openvr::to_c_string(path);
            return openvr::call(input, openvr::input::set_action_manifest_path, openvr::skipped, text.c_str());
        };
    }
    return registrar;
}

// Returns the headset's tracking system for the connection's log line, or an empty text when the
// runtime does not tell it.
std::string tracking_system(FnTable const& system)
{
    std::array<char, property_buffer_bytes> buffer {};
    ErrorCode error = 0;
    auto const length = openvr::call(system, openvr::sys::get_string_tracked_device_property, std::uint32_t { 0 }, headset_device,
        tracking_system_property, buffer.data(), property_buffer_bytes, &error);
    if (length == 0 || error != 0)
        return {};
    // The runtime's length includes the closing zero, so 11 means 10 characters. The cap at 255
    // keeps the view inside the buffer whatever length is reported.
    auto const bytes = std::min<std::uint32_t>(length - 1, property_buffer_bytes - 1);
    return utf8::decode_lossy(std::string_view(buffer.data(), bytes));
}

// The input handles, when registration left the actions usable.
void take_actions(VrConnection& connection, bool spatial)
{
    // The handles are gathered in a local record and handed to the connection only once every
    // required one is there. The connection therefore has either a usable set or none.
    auto const& input = connection.input_table;
    VrActionHandles actions;
    auto const set = openvr::get_action_set_handle(input, main_action_set);
    // Holds the first error of the required handles; a failed set means that none of the actions
    // is asked for.
    ErrorCode failed = set.error;
    actions.main_set = set.handle;
    for (auto [path, member] : { std::pair { "/actions/velmarin/in/pointer_left", &VrActionHandles::pointer_left },
             std::pair { "/actions/velmarin/in/pointer_right", &VrActionHandles::pointer_right },
             std::pair { "/actions/velmarin/out/haptic", &VrActionHandles::haptic } }) {
        // Stops at the first failure, so the log line below names the error that caused it.
        if (failed != 0)
            break;
        auto const action = openvr::get_action_handle(input, path);
        failed = action.error;
        actions.*member = action.handle;
    }
    if (failed != 0) {
        diag_log(fmt::format("[vr] 操作のハンドルを取れませんでした（{}）。装置の姿勢で代用します", failed));
        // Leaves `connection.actions`, the hand sources and the priority actions untouched.
        return;
    }
    for (auto const& optional : optional_actions) {
        if (optional.spatial_only && !spatial)
            continue;
        auto const action = openvr::get_action_handle(input, optional.path);
        // A missing optional action just stays empty, without a log line and without stopping the
        // others.
        if (action.error == 0)
            actions.*optional.member = action.handle;
    }
    connection.actions = actions;
    connection.left_hand = openvr::get_input_source_handle(input, "/user/hand/left");
    connection.right_hand = openvr::get_input_source_handle(input, "/user/hand/right");

    // The priority set is an extra. If it cannot be had, the main actions stored above stay in use
    // and only `connection.priority` remains unset.
    auto const priority_set = openvr::get_action_set_handle(input, priority_action_set);
    if (priority_set.error != 0) {
        diag_log(fmt::format("[vr] 入力の優先: 操作の組を取れませんでした（{}）。トリガーは今までどおり VRChat にも届きます", priority_set.error));
        return;
    }
    VrPriorityActions priority { .set = priority_set.handle };
    // Builds the path from set and hand, for example
    // "/actions/velmarin_priority/in/trigger_left_value". A failed look-up leaves the field empty.
    auto take = [&](std::optional<Handle>& into, std::string_view format_text, std::string_view hand) {
        auto const action = openvr::get_action_handle(input, fmt::format(fmt::runtime(format_text), priority_action_set, hand));
        if (action.error == 0)
            into = action.handle;
    };
    take(priority.trigger_left, "{}/in/trigger_{}", "left");
    take(priority.trigger_right, "{}/in/trigger_{}", "right");
    take(priority.trigger_value_left, "{}/in/trigger_{}_value", "left");
    take(priority.trigger_value_right, "{}/in/trigger_{}_value", "right");
    connection.priority = priority;
}

// The overlays made so far, destroyed again unless the set-up completes.
class CreatedOverlays {
public:
    // Keeps its own copy of the function table, so the clean-up does not rely on the connection's
    // table.
    explicit CreatedOverlays(FnTable const& overlays)
        : m_overlays(overlays)
    {
    }
    // Runs on every early return and on an exception, unless keep() has emptied the list before.
    ~CreatedOverlays()
    {
        for (auto const handle : m_handles)
            (void)openvr::call(m_overlays, openvr::overlay::destroy_overlay, openvr::skipped, handle);
    }
    // A copy would destroy the same overlays a second time.
    CreatedOverlays(CreatedOverlays const&) = delete;
    CreatedOverlays& operator=(CreatedOverlays const&) = delete;

    // Notes the handle for the clean-up and passes it through, so creating and storing fit in one
    // expression.
    Handle add(Handle handle)
    {
        m_handles.push_back(handle);
        return handle;
    }
    // Hands the overlays over to the connection for good; from then on release_vr_overlays has to
    // destroy them.
    void keep() { m_handles.clear(); }

private:
    FnTable m_overlays;
    std::vector<Handle> m_handles;
};

// An optional overlay: its handle, or nothing after the failure's log line.
std::optional<Handle> create_optional(FnTable const& overlays, CreatedOverlays& created, std::string_view key, std::string_view name,
    std::string_view failure_line)
{
    // Goes through the same recovery of a key in use as the required overlays.
    auto const made = create_or_replace_overlay(overlays, key, name);
    if (made.error != 0) {
        // `failure_line` is a format text known only at run time and is given one argument, the
        // error code. A text that asks for more arguments would throw here.
        diag_log(fmt::format(fmt::runtime(failure_line), made.error));
        return std::nullopt;
    }
    return created.add(made.handle);
}

// A higher order is drawn over a lower one. In this set-up the wrist and cue overlays get 2, the
// popup and the lasers 1, and the guide, panel, window board and their bars 0.
void set_sort_order(FnTable const& overlays, Handle handle, std::uint32_t order)
{
    (void)openvr::call(overlays, openvr::overlay::set_overlay_sort_order, openvr::skipped, handle, order);
}

void set_width(FnTable const& overlays, Handle handle, float width)
{
    (void)openvr::call(overlays, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, handle, width);
}

void set_alpha(FnTable const& overlays, Handle handle, float alpha)
{
    (void)openvr::call(overlays, openvr::overlay::set_overlay_alpha, openvr::skipped, handle, alpha);
}

void hide_laser_mark(FnTable const& overlays, Handle handle)
{
    (void)openvr::call(overlays, openvr::overlay::set_overlay_flag, openvr::skipped, handle, openvr::overlay::flag_hide_laser_intersection, true);
}

// The dashboard overlay, with the same recovery of a key in use as the other overlays.
openvr::DashboardHandles create_dashboard(FnTable const& overlays)
{
    // The name is picked once, at creation, from the language of that moment.
    auto const name = current_lang() == Lang::Ja ? "ヴェルマ" : "Velmarin";
    auto made = openvr::create_dashboard_overlay(overlays, dashboard_key, name);
    // Success and every other error go straight back; only a key in use is worth another try.
    if (made.error != overlay_key_in_use)
        return made;
    if (auto const leftover = openvr::find_overlay(overlays, dashboard_key)) {
        auto const destroyed = openvr::call(overlays, openvr::overlay::destroy_overlay, openvr::skipped, *leftover);
        diag_log(fmt::format("[vr] ダッシュボードの名前 {} が使用中: 残っていた板を消しました（{}）", dashboard_key, destroyed));
    }
    // Tried again even when no leftover was found, since the key may have become free in the
    // meantime.
    made = openvr::create_dashboard_overlay(overlays, dashboard_key, name);
    if (made.error != overlay_key_in_use)
        return made;
    // The last resort appends the process id to the key, as in "key.4321". Whatever this attempt
    // returns is final.
    return openvr::create_dashboard_overlay(overlays, fmt::format("{}.{}", dashboard_key, platform::current_process_id()), name);
}

bool is_ascii(std::string_view text)
{
    // The cast matters where `char` is signed: bytes from 0x80 up would be negative there and pass
    // the comparison as ASCII.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}

// Gathers what the set-up takes from the environment and the platform, so open_vr_session itself
// reads these values only through its `system` argument.
VrSessionSystem real_vr_session_system()
{
    VrSessionSystem system;
    system.spatial = spatial_ui_enabled();
    // May hold an error instead of a path. It is passed on as it is and becomes part of the inputs
    // for the SteamVR files.
    system.executable = platform::executable_path();
    system.capture_supported = [] { return platform::capture_is_supported(); };
    system.create_gpu = [](std::optional<std::int32_t> adapter) { return openvr::create_vr_gpu(adapter); };
    return system;
}

// Tries the key, then the key again after destroying the overlay that holds it, then a key of its
// own with the process id. An error other than a key in use ends the attempts at once and is
// returned to the caller.
HandleResult create_or_replace_overlay(FnTable const& overlay_table, std::string_view key, std::string_view name)
{
    auto made = openvr::create_overlay(overlay_table, key, name);
    if (made.error != overlay_key_in_use)
        return made;
    if (auto const leftover = openvr::find_overlay(overlay_table, key)) {
        // The result is only logged. Whether the key is free is decided by the next attempt to
        // create the overlay.
        auto const destroyed = openvr::call(overlay_table, openvr::overlay::destroy_overlay, openvr::skipped, *leftover);
        diag_log(fmt::format("[vr] 板の名前 {} が使用中: 残っていた板を消しました（{}）", key, destroyed));
    }
    made = openvr::create_overlay(overlay_table, key, name);
    if (made.error != overlay_key_in_use)
        return made;
    // For process 4321 this gives "key.4321", which differs from the name that another running
    // process would build here.
    auto const own_key = fmt::format("{}.{}", key, platform::current_process_id());
    diag_log(fmt::format("[vr] 板の名前 {} が使用中のままなので {} で作ります", key, own_key));
    return openvr::create_overlay(overlay_table, own_key, name);
}

// Lets the runtime load the picture by path when the path is plain ASCII, and otherwise, or when
// that fails, decodes the file here and sends the pixels. A failure of both is logged and leaves
// the set-up running.
void set_dashboard_icon(FnTable const& overlay_table, Handle thumbnail, std::filesystem::path const& path)
{
    auto const& native = path.native();
    // Any other path skips the load by name and goes straight to the pixels.
    if (utf8::is_valid(native) && is_ascii(native)) {
        auto const text = openvr::to_c_string(native);
        auto const result = openvr::call(overlay_table, openvr::overlay::set_overlay_from_file, openvr::skipped, thumbnail, text.c_str());
        if (result == 0)
            return;
        diag_log(fmt::format("[vr] ダッシュボードのタブの絵: SetOverlayFromFile が失敗しました（{}）。画素で渡します", result));
    }
    auto const file = platform::read_file(path);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // An unreadable file gives an empty vector, so a read failure and a decoding failure share the
    // check below.
    auto pixels = file ? draw::decode_png_rgba(std::span(reinterpret_cast<unsigned char const*>(file->data()), file->size()), width, height) : std::vector<std::uint8_t> {};
    if (pixels.empty()) {
        diag_log("[vr] ダッシュボードのタブの絵を読めませんでした");
        return;
    }
    // The 4 is the number of bytes per pixel and matches the RGBA output of the decoder.
    auto const result = openvr::call(overlay_table, openvr::overlay::set_overlay_raw, openvr::skipped, thumbnail,
        static_cast<void*>(pixels.data()), width, height, std::uint32_t { 4 });
    if (result != 0)
        diag_log(fmt::format("[vr] ダッシュボードのタブの絵: SetOverlayRaw が失敗しました（{}）", result));
}

std::variant<VrConnection, VrOpenFailure> open_vr_session(openvr::OpenVrRuntime runtime, std::span<std::filesystem::path const> resource_dirs,
    std::filesystem::path const& target_dir, std::uint32_t server_pid, VrSessionSystem const& system)
{
    // Fetched before `runtime` is moved into the connection; afterwards the parameter must not be
    // used.
    auto const get_interface = runtime.get_generic_interface();
    // The record's members are made in order; GCC 12 at -O3 takes the clean-up of the
    // dashboard page's presses, on the way out of a later member's initializer that throws,
    // for a read of a vector that was never made.
    VELMARIN_GCC_WARNING_OFF("-Wmaybe-uninitialized")
    VrConnection connection { .runtime = std::move(runtime), .server_pid = server_pid };
    VELMARIN_GCC_WARNING_ON
    auto failed = [&](std::string error) { return VrOpenFailure { std::move(connection.runtime), std::move(error) }; };

    auto const system_table = openvr::load_fn_table(get_interface, openvr::system_interface);
    // The system and overlay interfaces are required, and without either the session does not
    // open. The applications, input and settings interfaces may be absent.
    if (!system_table.table.present())
        return failed(fmt::format("no_system_{}", system_table.error));
    connection.system_table = system_table.table;
    auto const overlay_table = openvr::load_fn_table(get_interface, openvr::overlay_interface);
    if (!overlay_table.table.present())
        return failed(fmt::format("no_overlay_{}", overlay_table.error));
    connection.overlay_table = overlay_table.table;
    // Refers to the table inside the connection, which is why the connection must stay in place
    // until the function returns.
    auto const& overlays = connection.overlay_table;
    auto const applications = openvr::load_fn_table(get_interface, openvr::applications_interface).table;
    connection.input_table = openvr::load_fn_table(get_interface, openvr::input_interface).table;
    auto const settings = openvr::load_fn_table(get_interface, openvr::settings_interface);
    if (!settings.table.present())
        diag_log(fmt::format("[vr] 入力の優先: SteamVR の設定を読めません（IVRSettings {}）", settings.error));
    // Stored even when absent, so later users have to expect a table that is not present.
    connection.settings_table = settings.table;

    // Read now, logged once the whole set-up has succeeded: an attempt that fails later is
    // no connection.
    auto const connected_line = fmt::format("[vr] connected (SteamVR {} / {})",
        utf8::decode_lossy(openvr::get_runtime_version(connection.system_table)), tracking_system(connection.system_table));
    if (system.spatial)
        diag_log("[vr] 試験用: 空間のパネルを動かします（VELMARIN_VR_SPATIAL=1）");

    // Each connection places the SteamVR files afresh and registers them.
    auto const files = register_steamvr_app(resource_dirs, target_dir, SteamVrFileInputs { system.spatial, system.executable });
    // Without usable actions the session still opens; `connection.actions` simply stays unset.
    if (register_with_steamvr(files, steamvr_registrar(applications, connection.input_table), platform::current_process_id()))
        take_actions(connection, system.spatial);

    // Declared after the connection, so on a failed return it is destroyed first. By then the
    // runtime sits in the returned failure and is still alive for the destroy calls.
    CreatedOverlays created(overlays);
    // The popup, the HUD and the dashboard are required: a failure of one ends the set-up, and
    // `created` removes those made before it.
    auto const popup = create_or_replace_overlay(overlays, popup_key, "Velmarin");
    if (popup.error != 0)
        return failed(fmt::format("create_popup_{}", popup.error));
    connection.popup = created.add(popup.handle);
    auto const hud = create_or_replace_overlay(overlays, hud_key, "Velmarin HUD");
    if (hud.error != 0)
        return failed(fmt::format("create_hud_{}", hud.error));
    connection.hud = created.add(hud.handle);
    auto const dashboard = create_dashboard(overlays);
    if (dashboard.error != 0)
        return failed(fmt::format("create_dashboard_{}", dashboard.error));
    // Only the main handle is noted for the clean-up; the thumbnail comes from the same creation
    // call and is just stored.
    connection.dashboard = created.add(dashboard.main);
    connection.dashboard_thumbnail = dashboard.thumbnail;

    // From here on an overlay that cannot be made costs only its own feature. The matching member
    // of the connection stays empty and the set-up goes on.
    if (auto const wrist = create_optional(overlays, created, wrist_key, "Velmarin wrist card", "[vr] 手首の札の板を作れませんでした（{}）")) {
        set_sort_order(overlays, *wrist, 2);
        connection.wrist = vr_test_sequence(*wrist, vr_assume_worn());
    }
    if (auto const cue = create_optional(overlays, created, cue_key, "Velmarin cue", "[vr] 合図: 目の前の合図の板を作れませんでした（{}）")) {
        set_sort_order(overlays, *cue, 2);
        // The cue is only looked at, so the laser's hit mark is switched off on it.
        hide_laser_mark(overlays, *cue);
        connection.cue = VrCueOverlay { .overlay = *cue };
    }
    if (auto const guide = create_optional(overlays, created, guide_key, "Velmarin guide", "[vr] 鳥のナビの板を作れませんでした（{}）")) {
        set_sort_order(overlays, *guide, 0);
        hide_laser_mark(overlays, *guide);
        connection.guide = guide;
    }

    // Widths are in metres; the runtime derives the height from the picture's proportions.
    set_width(overlays, connection.popup, 0.42F);
    set_width(overlays, connection.hud, 0.16F);
    set_width(overlays, connection.dashboard, 1.5F);
    set_alpha(overlays, connection.popup, 0.97F);
    set_alpha(overlays, connection.hud, 0.85F);
    set_sort_order(overlays, connection.popup, 1);
    (void)openvr::call(overlays, openvr::overlay::set_overlay_mouse_scale, openvr::skipped, connection.dashboard, &dashboard_mouse_scale);
    (void)openvr::call(overlays, openvr::overlay::set_overlay_input_method, openvr::skipped, connection.dashboard, input_method_mouse);

    // `files` has to be tested first: when placing the files failed there is no record to look
    // into, and the missing picture is logged instead.
    if (files && files->thumbnail_path)
        set_dashboard_icon(overlays, connection.dashboard_thumbnail, *files->thumbnail_path);
    else
        diag_log("[vr] ダッシュボードのタブの絵（velmarin-thumb.png）がありません");

    (void)openvr::call(overlays, openvr::overlay::set_overlay_transform_tracked_device_relative, openvr::skipped, connection.hud, headset_device,
        &hud_placement);

    // Stays -1 when the call cannot be made or no adapter is known. create_gpu then gets no
    // adapter index rather than a negative one.
    std::int32_t adapter = -1;
    (void)openvr::call_void(connection.system_table, openvr::sys::get_dxgi_output_info, &adapter);
    auto gpu = system.create_gpu(adapter >= 0 ? std::optional(adapter) : std::nullopt);
    // A failed set-up of the GPU does not end the session. `connection.gpu` stays empty, which
    // also rules out the window board further down.
    if (auto* error = std::get_if<std::string>(&gpu))
        diag_log(fmt::format("[vr] OpenGL を使えません。SetOverlayRaw に落とします: {}", *error));
    else
        connection.gpu.emplace(std::move(std::get<openvr::VrGpu>(gpu)));

    if (system.spatial) {
        if (auto const panel = create_optional(overlays, created, panel_key, "Velmarin panel", "[vr] 空間のパネルを作れませんでした（{}）")) {
            set_width(overlays, *panel, 1.2F);
            set_sort_order(overlays, *panel, 0);
            // The bar may be missing: the panel is then set up with an empty bar handle.
            auto const bar
                = create_optional(overlays, created, panel_bar_key, "Velmarin panel bar", "[vr] パネルの掴むバーを作れませんでした（{}）");
            if (bar) {
                set_sort_order(overlays, *bar, 0);
                hide_laser_mark(overlays, *bar);
            }
            connection.panel = webpanel_env(*panel, bar);
        }
    }

    // The spatial panel and the window board exclude each other. If the panel was wanted but could
    // not be made, the board gets its chance here.
    if (connection.panel) {
        diag_log("[vr] 空間のパネルがあるので、ツールの窓の板は作りません");
    } else if (connection.gpu && system.capture_supported()) {
        if (auto const board = create_optional(overlays, created, board_key, "Velmarin window", "[vr] ツールの窓の板を作れませんでした（{}）")) {
            set_width(overlays, *board, 0.8F);
            set_sort_order(overlays, *board, 0);
            VrWindowBoard record { .overlay = *board };
            // Created directly and not through create_optional, so a failing bar has no failure
            // line of its own here. The board is kept without it.
            auto const bar = create_or_replace_overlay(overlays, board_bar_key, "Velmarin window bar");
            if (bar.error == 0) {
                // Noted in `created` like the others, so an exception later in the set-up still
                // removes the bar.
                record.bar_overlay = created.add(bar.handle);
                set_width(overlays, bar.handle, 0.42F);
                set_sort_order(overlays, bar.handle, 0);
            }
            connection.board = std::move(record);
        }
    } else {
        diag_log("[vr] ツールの窓の板は使えません（OpenGL か X11 の Composite が無い）");
    }

    // Each pair carries a pointer to the connection's field, so both lasers are made by the same
    // lines and one may exist without the other.
    for (auto [key, into] : { std::pair { laser_left_key, &connection.laser_left }, std::pair { laser_right_key, &connection.laser_right } }) {
        *into = create_optional(overlays, created, key, "Velmarin laser", "[vr] 自前のレーザーの板を作れませんでした（{}）。線は出しません");
        if (*into) {
            set_sort_order(overlays, **into, 1);
            hide_laser_mark(overlays, **into);
        }
    }

    // The compositor's table is loaded only for the panel, in step with vr_loop, which checks for
    // dropped frames only while a panel exists.
    if (connection.panel) {
        auto const compositor = openvr::load_compositor_table(get_interface);
        if (!compositor.table.present())
            diag_log(fmt::format("[vr] コンポジターの表を取れません（{}）。落としたコマは見ません", compositor.error));
        connection.compositor_table = compositor.table;
    }

    // The reader that server_present uses; if it were left empty, the first liveness check would
    // report the server as gone.
    connection.process_name = platform::read_process_name;
    // Must come after the last step that can fail and before the return, or the clean-up would
    // destroy the overlays that the connection has just been given.
    created.keep();
    diag_log(connected_line);
    return connection;
}

// Destroys the overlays that the connection records, the optional ones only where they exist. The
// handles are not cleared, so the connection's overlays must not be used after this call.
void release_vr_overlays(VrConnection& connection)
{
    std::vector<Handle> handles { connection.popup, connection.hud, connection.dashboard };
    if (connection.board) {
        handles.push_back(connection.board->overlay);
        if (connection.board->bar_overlay)
            handles.push_back(*connection.board->bar_overlay);
    }
    // The panel may own several overlays, and its own helper lists them.
    if (connection.panel)
        std::ranges::copy(spatial_panel_overlays(*connection.panel), std::back_inserter(handles));
    if (connection.wrist)
        handles.push_back(connection.wrist->overlay);
    if (connection.cue)
        handles.push_back(connection.cue->overlay);
    for (auto const& handle : { connection.guide, connection.laser_left, connection.laser_right }) {
        if (handle)
            handles.push_back(*handle);
    }
    // A handle of 0 is OpenVR's invalid overlay handle and is left out.
    for (auto const handle : handles) {
        if (handle != 0)
            (void)openvr::call(connection.overlay_table, openvr::overlay::destroy_overlay, openvr::skipped, handle);
    }
}

}
