// SPDX-License-Identifier: MIT
// The spatial panel's control on the VR thread, one call a tick: showing and hiding it (its
// shortcut, the dashboard's tab and button, other parts of the program), what happens when
// the SteamVR dashboard opens or the headset comes off and back on, the three reasons that
// make it see-through, the first-picture watchdog, placing it in the room or on a hand,
// following the head, grabbing it by its bar to move or resize it, and the hands' lasers on
// it. What the tick brings comes in `PanelTick`; what reaches past the panel (the
// connection's vibrations and laser records, the settings, the requests) goes through
// `PanelHost`, which the VR loop fills from its connection.
#pragma once

#include "app/settings.h"
#include "app/vr/common/foreign_overlays.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/common/shortcut_press.h"
#include "app/vr/openvr/records.h"
#include "app/vr/openvr/tables.h"
#include "app/vr/spatial/spatial_panel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// The panel picture's size in pixels, and its height over its width.
inline constexpr float panel_aspect = 0.625F;
/// Width limits in metres: before the head, and on a hand.
inline constexpr float panel_min_width = 0.3F;
inline constexpr float panel_max_width = 1.4F;
inline constexpr float hand_panel_min_width = 0.2F;
inline constexpr float hand_panel_max_width = 0.55F;

/// The first picture is waited for this long before the drawing is started again.
inline constexpr std::uint64_t first_picture_wait_ms = 1999;
/// A grab ends by itself after a minute.
inline constexpr std::uint64_t grab_limit_ms = 60'000;
/// Presses this soon after the panel was shown are dropped.
inline constexpr std::uint64_t press_guard_ms = 300;

/// The panel hangs on a hand; which (0 left, 1 right); a hand's name in the logs.
inline bool panel_follows_hand(PanelFollow follow) { return follow == PanelFollow::Right || follow == PanelFollow::Left; }
inline std::uint8_t panel_followed_hand(PanelFollow follow) { return follow == PanelFollow::Right ? 1 : 0; }
inline std::string_view panel_hand_name(std::uint8_t hand) { return hand == 1 ? "右手" : "左手"; }

/// One hand as the tick sees it (left 0, right 1).
struct PanelHand {
    /// The controller's device index; 64 or more: none.
    std::uint32_t device { openvr::max_tracked_devices };
    /// The controller's tracked pose, when valid this tick.
    std::optional<Pose34> pose;
    PointerRay ray {};
    bool grip_held { false };
    /// The grip went down this tick and nothing has used the press yet.
    bool grip_pressed { false };
    bool trigger_held { false };
    /// The hand's laser is on the panel overlay this tick, at (x, y) in picture pixels.
    bool on_panel { false };
    float x { 0 };
    float y { 0 };
};

enum class PanelPointerKind : std::uint8_t { Press = 0,
    Move = 1,
    Release = 2,
    Cancel = 3 };

/// A pointer event of the panel overlay.
struct PanelPointerEvent {
    std::uint8_t hand { 0 };
    PanelPointerKind kind { PanelPointerKind::Press };
    /// The trigger made it (a release counts as a click only then).
    bool button { true };
    float x { 0 };
    float y { 0 };
};

/// What one tick brings to the panel.
struct PanelTick {
    /// The headset is in use.
    bool worn { true };
    bool dashboard_visible { false };
    /// The panel's shortcut and its button's reading (`button_state`).
    CaptureShortcut shortcut { 0 };
    std::uint8_t shortcut_state { button_state::unavailable };
    PanelFollow follow_setting { PanelFollow::Fixed };
    PanelSlots const* slots { nullptr };
    std::optional<Pose34> head;
    /// This tick's device poses by index.
    std::span<openvr::TrackedDevicePose const> device_poses;
    std::array<PanelHand, 2> hands {};
    /// The pointer events of the panel overlay this tick, in order.
    std::span<PanelPointerEvent const> events;
    /// The panel scroll stick's vertical axis, when it reads.
    std::optional<float> stick;
    std::uint64_t now_ms { 0 };
};

/// What the panel reaches beyond itself.
class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual openvr::FnTable const& overlays() = 0;
    virtual openvr::FnTable const& system() = 0;
    virtual ForeignOverlays& foreign() = 0;
    /// The program's other overlays that may stand in front of the panel.
    virtual std::span<openvr::Handle const> other_overlays() = 0;
    /// Drops every hand's pointing record on the overlay.
    virtual void forget_overlay_handle(openvr::Handle overlay) = 0;
    virtual void pulse_haptic(std::uint8_t hand, float seconds, float amplitude) = 0;
    /// Pictures can go as textures (a texture cache exists).
    virtual bool has_texture_cache() = 0;
    /// The overlay's picture is to be handed over again.
    virtual void mark_textures_stale(openvr::Handle overlay) = 0;
    /// The drawing thread; none when it cannot be started.
    virtual std::optional<PanelDrawerHandle> spawn_drawer() = 0;
    /// The grab bar's picture for a look (0 idle, 1 pointed at, 2 held).
    virtual void update_grab_bar(SpatialPanel& panel, std::uint8_t look) = 0;
    // The settings.
    virtual void set_panel_slot(PanelFollow target, PanelSlot slot) = 0;
    virtual void store_follow(PanelFollow follow) = 0;
    /// The VR loop builds its view of the settings again on the next tick.
    virtual void drop_status_view() = 0;
    /// Counts a shortcut toggle in the VR status and pushes the status.
    virtual void count_panel_toggle() = 0;
    /// The Japanese label of a shortcut, and the log of its binding.
    virtual std::string shortcut_label_ja(CaptureShortcut shortcut) = 0;
    virtual void log_shortcut_binding(CaptureShortcut shortcut, std::uint8_t state) = 0;
    // The panel's outcomes.
    virtual void dispatch(SpatialPanel& panel, PanelRequests requests) = 0;
    virtual void run_panel_action(PanelAction action) = 0;
    /// The actions that change the staged clip, told to the small window's model first.
    virtual void apply_panel_action(PanelAction action) = 0;
    /// The connection's clock (ms), for the scans of the other program's boards.
    virtual std::uint64_t connection_ms() = 0;
    // The hidden web page while the panel mirrors it; points in its CSS pixels. None of
    // them waits, and each does nothing without the page's window (a host without web
    // pages keeps these).
    /// Calls the page's own pointer hook.
    virtual void web_pointer(VrPointerKind, PagePoint, std::uint8_t) { }
    /// The mouse moved there (no button held), as the pointer's own.
    virtual void web_mouse_move(PagePoint) { }
    /// The wheel turned by `delta` CSS pixels (positive: down the page) there.
    virtual void web_wheel(PagePoint, double) { }
    /// A click there: moved, pressed, released.
    virtual void web_click(PagePoint) { }
    /// Runs a script made of fixed texts in the page.
    virtual void web_script(std::string) { } // NOLINT(performance-unnecessary-value-param): the web panel's host keeps the text
};

/// One tick of the panel's control. Called while the panel exists, before its model is
/// rebuilt.
void spatial_panel_update(PanelHost& host, SpatialPanel& panel, PanelTick const& tick);

/// Shows the panel (nothing when shown and placed already); `reason` goes to the log.
void show_panel(PanelHost& host, bool dashboard_open, SpatialPanel& panel, std::string_view reason, std::uint64_t now_ms);
/// Hides the panel and forgets its hover, drags, grab and head follow.
void hide_panel(PanelHost& host, SpatialPanel& panel, std::string_view reason);
/// Takes the overlays off SteamVR without changing whether the panel is wanted.
void hide_panel_overlays(PanelHost& host, SpatialPanel& panel);
/// Applies the see-through reasons to the overlays' alpha.
void panel_transparency_toggle(PanelHost& host, SpatialPanel& panel);

// Placement and grab.

/// The width limits of a follow target.
struct WidthLimits {
    float min { panel_min_width };
    float max { panel_max_width };
};
WidthLimits panel_width_limits(PanelFollow follow);
/// The follow word of the logs: "fixed", "head", "right", "left".
std::string_view follow_word(PanelFollow follow);

/// Places the panel for the follow in effect; false when the pose it needs is missing.
bool place_panel(PanelHost& host, SpatialPanel& panel, PanelTick const& tick);
/// Switches the follow target, storing it in the settings; falls back to fixed when the
/// new target cannot be placed.
void apply_panel_follow(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, PanelFollow follow);
void set_panel_width(openvr::FnTable const& overlays, SpatialPanel& panel, float width);
void set_panel_relative_pose(openvr::FnTable const& overlays, SpatialPanel& panel, std::uint32_t device, Pose34 const& pose);
void set_panel_world_pose(openvr::FnTable const& overlays, SpatialPanel& panel, Pose34 const& pose);
/// Where the panel is in the room now: on its device, or where it was put.
std::optional<Pose34> panel_world_pose(SpatialPanel const& panel, std::span<openvr::TrackedDevicePose const> device_poses);
/// Ends a running grab, remembering the place where the follow target allows.
void release_panel_grab(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, std::string_view reason);
/// A grab start by a hand on the bar, or one frame of the running grab.
void panel_grab_step(PanelHost& host, SpatialPanel& panel, PanelTick const& tick);
/// The panel's own buttons: recenter, follow, width.
void panel_place_button(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, PanelAction action);

// Pointer input.

/// The hands' hover on the bar and the panel, clicks, swipes, scrolling and the actions
/// they make, carried out in order.
void panel_pointer_step(PanelHost& host, SpatialPanel& panel, PanelTick const& tick);
/// Carries out one action of the panel's buttons.
void dispatch_panel_action(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, PanelAction action);

}
