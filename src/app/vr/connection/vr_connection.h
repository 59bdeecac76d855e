// SPDX-License-Identifier: MIT
// vr/connection: one connection to SteamVR (this record) and what it keeps from one tick to
// the next (the records of the loop, the pointing, the HUD cards, the popup, the wrist),
// with the parts whose records and operations meet in it: the hands' input (hand_input),
// the vibrations (haptics), input priority and the bindings' buttons (shortcut_input).
// No folder below it in the VR side's layers takes the connection.
//
// One open connection to SteamVR, as the set-up fills it: the runtime and its tables, the
// program's overlays with the records built around them, the input handles and the GPU
// record. The VR thread owns it from the set-up to the release; the VR loop's parts keep
// their own state in it.
#pragma once

#include "app/vr/common/foreign_overlays.h"
#include "app/vr/common/page_point.h"
#include "app/vr/common/vr_status_view.h"
#include "app/vr/connection/hand_input.h"
#include "app/vr/connection/haptics.h"
#include "app/vr/connection/hud_cards_state.h"
#include "app/vr/connection/input_priority.h"
#include "app/vr/connection/panel_state.h"
#include "app/vr/connection/pointing_state.h"
#include "app/vr/connection/vr_loop_state.h"
#include "app/vr/connection/wrist_links.h"
#include "app/vr/cue/cue_state.h"
#include "app/vr/openvr/runtime.h"
#include "app/vr/openvr/tables.h"
#include "app/vr/openvr/vr_gpu.h"
#include "app/vr/services/video_services.h"
#include "app/vr/spatial/panel_control.h"
#include "app/vr/spatial/spatial_panel.h"
#include "app/vr/steamvr/steamvr_processes.h"
#include "app/vr/web_panel/web_panel.h"
#include "app/vr/wrist/wrist_state.h"
#include "platform/window_capture.h"
#include "platform/window_tools.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin {

/// The handles of the program's input actions. The set and the three essential actions
/// are there whenever the record is; each other handle on its own (the panel's only with
/// the spatial panel on).
struct VrActionHandles {
    openvr::Handle main_set { 0 };
    openvr::Handle pointer_left { 0 };
    openvr::Handle pointer_right { 0 };
    openvr::Handle haptic { 0 };
    std::optional<openvr::Handle> grab_left {};
    std::optional<openvr::Handle> grab_right {};
    std::optional<openvr::Handle> grab_value_left {};
    std::optional<openvr::Handle> grab_value_right {};
    std::optional<openvr::Handle> capture {};
    std::optional<openvr::Handle> phone_left {};
    std::optional<openvr::Handle> phone_right {};
    std::optional<openvr::Handle> trigger_left {};
    std::optional<openvr::Handle> trigger_right {};
    std::optional<openvr::Handle> trigger_value_left {};
    std::optional<openvr::Handle> trigger_value_right {};
    std::optional<openvr::Handle> panel_right {};
    std::optional<openvr::Handle> panel_scroll {};
    std::optional<openvr::Handle> panel_a_left {};
    std::optional<openvr::Handle> panel_b_left {};
    std::optional<openvr::Handle> panel_a_right {};
    std::optional<openvr::Handle> panel_b_right {};
    std::optional<openvr::Handle> panel_custom {};
    std::optional<openvr::Handle> palm_custom {};
    std::optional<openvr::Handle> hand_notify_custom {};
};

/// The action set that takes the triggers ahead of VRChat, with its trigger actions.
struct VrPriorityActions {
    openvr::Handle set { 0 };
    std::optional<openvr::Handle> trigger_left {};
    std::optional<openvr::Handle> trigger_right {};
    std::optional<openvr::Handle> trigger_value_left {};
    std::optional<openvr::Handle> trigger_value_right {};
};

/// The in-front cue's overlay and what it shows.
struct VrCueOverlay {
    openvr::Handle overlay { 0 };
    CueState state {};
};

/// What the board's bar picture was last drawn from.
struct WindowBarInputs {
    bool moving { false };
    Lang lang { Lang::Ja };
    vr::PanelAction pointed {};
    vr::PanelAction pressed {};
    std::uint8_t pressed_hand { 0 };
    bool operator==(WindowBarInputs const& other) const
    {
        return moving == other.moving && lang == other.lang && pointed.value == other.pointed.value && pressed.value == other.pressed.value
            && pressed_hand == other.pressed_hand;
    }
};

/// The board that mirrors a tool window, with the bar under it; it starts hidden.
struct VrWindowBoard {
    openvr::Handle overlay { 0 };
    std::optional<openvr::Handle> bar_overlay {};
    bool shown { false };
    /// The first frame has arrived and the overlays are shown.
    bool visible { false };
    /// When it was shown (connection clock, ms).
    std::int64_t shown_at { 0 };
    /// The mirrored window ("main"), once found.
    bool window_known { false };
    platform::WindowHandle window { 0 };
    /// The window's state when the board opened, given back when it closes unless the
    /// player hid the window meanwhile.
    platform::WindowFlags host_was {};
    bool user_hid { false };
    std::optional<platform::WindowCapture> capture {};
    /// The window's client size and the desktop's scale, read with each capture poll.
    std::uint32_t client_width { 0 };
    std::uint32_t client_height { 0 };
    double dpi_scale { 1.0 };
    bool poll_armed { false };
    std::int64_t polled_at { 0 };
    /// Where the last injected event happened; wheel turns go there.
    PagePoint last_page_point {};
    std::optional<PagePoint> hover_point {};
    /// Per hand: the page point of a press, and its drag.
    std::array<std::optional<PagePoint>, 2> press_points {};
    std::array<vr::DragTracker, 2> drags {};
    /// The bar picture's inputs of its last drawing (none before the first).
    std::optional<WindowBarInputs> bar_drawn {};
    /// The desktop's windows, for the foreground window when the board closes.
    std::unique_ptr<platform::WindowSystem> desktop {};
    /// The board picture's size in pixels, its place in the room once known, and the bar's
    /// buttons as last drawn.
    std::uint32_t width_px { 0 };
    std::uint32_t height_px { 0 };
    std::optional<vr::Mat34> transform {};
    std::vector<vr::HitZone> bar_zones {};
};

/// An open connection to SteamVR.
struct VrConnection {
    openvr::OpenVrRuntime runtime;
    /// The server process it was opened with.
    std::uint32_t server_pid { 0 };
    openvr::FnTable system_table {};
    openvr::FnTable overlay_table {};
    /// Absent tables are simply not present.
    openvr::FnTable input_table {};
    openvr::FnTable settings_table {};
    openvr::FnTable compositor_table {};
    /// When it was opened (the engine's monotonic milliseconds).
    std::int64_t opened_ms { 0 };

    openvr::Handle popup { 0 };
    openvr::Handle hud { 0 };
    openvr::Handle dashboard { 0 };
    /// The dashboard's tab icon; it goes with the dashboard overlay.
    openvr::Handle dashboard_thumbnail { 0 };
    std::optional<openvr::Handle> guide {};
    std::optional<openvr::Handle> laser_left {};
    std::optional<openvr::Handle> laser_right {};
    std::optional<vr::WristState> wrist {};
    std::optional<VrCueOverlay> cue {};
    std::optional<vr::SpatialPanel> panel {};
    std::optional<VrWindowBoard> board {};

    std::optional<VrActionHandles> actions {};
    std::optional<VrPriorityActions> priority {};
    std::optional<openvr::Handle> left_hand {};
    std::optional<openvr::Handle> right_hand {};

    /// Without it pictures go through SetOverlayRaw.
    std::optional<openvr::VrGpu> gpu {};
    /// The VR loop's reader of a process's short name, for the server's liveness.
    std::function<std::size_t(std::uint32_t pid, std::span<char> out)> process_name {};

    /// The overlays of another VR program that the program keeps clear of.
    vr::ForeignOverlays foreign_overlays {};

    /// The VR loop's own state, the hands and the vibrations.
    vr::VrLoopState loop {};
    std::array<vr::HandInput, 2> hands {};
    vr::HapticState haptics {};
    /// The lasers, presses and button actions; the small window; the grab of a picture.
    vr::PointingState pointing {};
    vr::SmallWindowState small_window {};
    vr::GrabState grab {};

    /// The tick's status view, which the popup model, the dashboard page, the spatial
    /// panel's model and the wrist card read.
    vr::VrStatusView status {};
    /// The small window's popup model and this tick's popup state; the dashboard page; the
    /// calls the small window's buttons make into other parts of the loop.
    vr::PanelState popup_model {};
    vr::PopupView popup_view {};
    std::optional<vr::PopupStateInputs<vr::PanelState, vr::VrStatusView>> popup_view_inputs {};
    vr::DashboardPage dashboard_page {};
    vr::PopupCalls popup_calls { vr::loop_popup_calls() };

    /// The HUD line, the cue card, the guide card and the controller shortcuts.
    vr::HudState hud_state {};
    vr::CueCardState cue_card {};
    vr::GuideCardState guide_card {};
    vr::ControllerShortcutState shortcut_state {};
    /// The keys of the lines logged at most once per connection.
    openvr::OnceKeys once_keys {};
    /// SteamVR's input-priority setting as last read and the hands' trigger holds.
    vr::InputPriorityState input_priority {};
    /// The wrist card's links to the popup's panel state, the cue, the banner and the feed.
    vr::WristLinks wrist_links {};
    /// The spatial panel's step: the services its pictures need (the feed, the video
    /// decoders, the live cues), how its drawing thread draws and its pointer events.
    VideoServices panel_services {};
    vr::PanelDrawing panel_drawing {};
    std::vector<vr::PanelPointerEvent> panel_events {};
    /// The program's shell as the mirrors of its own windows reach it, taken from the
    /// engine on first use.
    std::optional<WebPanelApp> web_app {};
    /// The spatial panel's web session while the panel mirrors the hidden web view
    /// "vrpanel" instead of its drawn picture; it ends (and the window goes) when it is
    /// dropped.
    std::optional<WebPanelSession> web_session {};
};

/// A set-up that failed hands the runtime back, for the thread to shut it down.
struct VrOpenFailure {
    openvr::OpenVrRuntime runtime;
    std::string error;
};

}
