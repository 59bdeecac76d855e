// SPDX-License-Identifier: MIT
#include "app/vr/panel_step/panel_requests.h"

#include "app/engine/engine_settings.h"
#include "app/engine/status.h"
#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/connection/haptics.h"
#include "app/vr/connection/shortcut_input.h"
#include "app/vr/panel_step/web_panel_mirror.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/spatial/drawn_frame.h"
#include "app/vr/spatial/grab_bar.h"
#include "app/vr/spatial/panel_dispatch.h"
#include "app/vr/spatial/panel_feed_upkeep.h"
#include "app/vr/spatial/panel_media_wants.h"
#include "app/vr/spatial/panel_screen_model.h"
#include "app/vr/web_panel/web_pointer.h"
#include "app/vr/window_board/tool_window_board.h"
#include "core/api/client.h"
#include "core/api/web_url.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace velmarin::vr {

namespace {

// Runs the spatial panel's share of one VR tick. The entry point takes the mailbox's requests,
// builds the panel's input from the connection's hands, pointing and poses, updates the panel, and
// then feeds and shows either the drawn picture or the mirror of the web view. ConnectionPanelHost
// is how the panel code reaches the connection and the engine during that tick. The lasting state
// sits in the connection and its panel, so the order matters: requests and the mode switch come
// before the update, drawing comes after it, and the shown state is published last.
std::uint8_t panel_grip_code(GripState const& grip)
{
    // Availability is tested first, so a grip that cannot be read does not pass for a released
    // one, whatever `held` says.
    if (!grip.available)
        return button_state::unreadable;
    return grip.held ? button_state::pressed : button_state::released;
}

/// The connection's side of the panel for one tick.
class ConnectionPanelHost final : public PanelHost {
public:
    // Notes the other overlays once, as they stand when the host is made; one that appears later
    // in the tick is not in the list.
    ConnectionPanelHost(VrConnection& connection, Engine& engine, VrShared& shared, std::int64_t now)
        : m_c(connection)
        , m_engine(engine)
        , m_shared(shared)
        , m_now(now)
    {
        // Zero handles are skipped, so the list has no gaps. At most three of the four places are
        // filled: the small window, the wrist and the board.
        auto const add = [this](openvr::Handle handle) {
            if (handle != 0 && m_other_count < m_others.size())
                m_others[m_other_count++] = handle;
        };
        if (m_c.small_window.shown)
            add(m_c.popup);
        if (m_c.wrist)
            add(m_c.wrist->overlay);
        if (m_c.board && m_c.board->shown)
            add(m_c.board->overlay);
    }

    openvr::FnTable const& overlays() override { return m_c.overlay_table; }
    openvr::FnTable const& system() override { return m_c.system_table; }
    ForeignOverlays& foreign() override { return m_c.foreign_overlays; }
    std::span<openvr::Handle const> other_overlays() override { return { m_others.data(), m_other_count }; }
    // The qualifier is needed here and in the similar methods below: inside the class the plain
    // name finds the method itself and hides the free function.
    void forget_overlay_handle(openvr::Handle overlay) override { vr::forget_overlay_handle(m_c, overlay); }
    void pulse_haptic(std::uint8_t hand, float seconds, float amplitude) override
    {
        ::velmarin::vr::pulse_haptic(m_c, hand, seconds, amplitude, m_now);
    }
    bool has_texture_cache() override { return m_c.gpu.has_value(); }
    void mark_textures_stale(openvr::Handle overlay) override
    {
        // Only a texture can be sent again, so without a device there is nothing to do.
        if (m_c.gpu)
            openvr::resend_overlay_texture(*m_c.gpu, overlay);
    }
    std::optional<PanelDrawerHandle> spawn_drawer() override { return spawn_panel_drawer(m_c.panel_drawing); }
    void update_grab_bar(SpatialPanel& panel, std::uint8_t look) override
    {
        vr::update_grab_bar(m_c.gpu ? &*m_c.gpu : nullptr, m_c.overlay_table, panel.logged_once, panel, look);
    }
    void set_panel_slot(PanelFollow target, PanelSlot slot) override { velmarin::set_panel_slot(m_engine, target, slot); }
    void store_follow(PanelFollow follow) override { store_vr_panel_follow(m_engine, follow); }
    void drop_status_view() override { m_c.loop.has_view = false; }
    void count_panel_toggle() override
    {
        {
            // The inner block lets go of the status lock before emit_status runs, so the status is
            // not sent out with the lock still held by this method.
            auto status = lock_vr_status(m_shared);
            // The counter stops at its largest value; one more toggle leaves it there where a
            // plain increment would wrap to 0.
            if (status->panel_button_toggles < std::numeric_limits<std::uint32_t>::max())
                ++status->panel_button_toggles;
        }
        emit_status(m_engine);
    }
    std::string shortcut_label_ja(CaptureShortcut shortcut) override { return capture_shortcut_label_ja(shortcut); }
    void log_shortcut_binding(CaptureShortcut shortcut, std::uint8_t state) override
    {
        shortcut_binding_text("パネル: 出し入れ", shortcut, state);
    }
    void dispatch(SpatialPanel& panel, PanelRequests requests) override { panel_request_dispatch(*this, panel, std::move(requests)); }
    void run_panel_action(PanelAction action) override
    {
        // The tick's button-action step carries them out (with the small window's model).
        m_c.pointing.actions.push_back(ButtonAction { action, ActionSource::Laser, 0 });
    }
    void apply_panel_action(PanelAction) override { }
    // A negative time becomes 0 before the cast: -5 gives 0, where a bare cast to unsigned would
    // give a huge time.
    std::uint64_t connection_ms() override { return static_cast<std::uint64_t>(std::max<std::int64_t>(m_now, 0)); }
    void web_pointer(VrPointerKind kind, PagePoint at, std::uint8_t hand) override
    {
        if (auto const* app = web_app())
            send_pointer_to_vrpanel(*app, kind, at.x, at.y, hand);
    }
    void web_mouse_move(PagePoint at) override { forward(devtools_mouse_event(0, at.x, at.y, false)); }
    void web_wheel(PagePoint at, double delta) override { forward(devtools_mouse_event(3, at.x, at.y, false, delta)); }
    void web_click(PagePoint at) override
    {
        if (auto const* app = web_app())
            click_webview(*app, vrpanel_label, at.x, at.y);
    }
    void web_script(std::string script) override
    {
        if (auto const* app = web_app())
            run_in_vrpanel(*app, std::move(script));
    }

private:
    // Null both without a session and for a session that was made without a window. The web calls
    // above test the result and drop their event when it is null.
    WebPanelApp const* web_app() const { return m_c.web_session ? m_c.web_session->app() : nullptr; }
    void forward(DevtoolsMouseEvent const& event)
    {
        if (auto const* app = web_app())
            forward_pointer_to_webview(*app, vrpanel_label, event);
    }

    // These are references, so the host must not outlive the tick's connection, engine and shared
    // state; it is made on the stack for one call of handle_panel_requests.
    VrConnection& m_c;
    Engine& m_engine;
    VrShared& m_shared;
    std::int64_t m_now;
    std::array<openvr::Handle, 4> m_others {};
    std::size_t m_other_count { 0 };
};

PanelPointerKind panel_pointer_kind(PointerEventKind kind)
{
    switch (kind) {
    case PointerEventKind::Down:
        return PanelPointerKind::Press;
    case PointerEventKind::Move:
        return PanelPointerKind::Move;
    case PointerEventKind::Up:
        return PanelPointerKind::Release;
    // Cancel leaves the switch and shares the last return with any value outside the listed kinds,
    // so an unknown event ends a press and does not start one.
    case PointerEventKind::Cancel:
        break;
    }
    return PanelPointerKind::Cancel;
}

// Gathers the panel's input without changing the panel. The result points into `view` for the
// slots, so it must not be kept beyond the tick. Fields whose source is missing, such as an
// invalid head pose or an unusable controller, keep their default values.
PanelTick panel_tick(VrConnection& c, VrEngineView const& view, SpatialPanel const& panel, std::int64_t now)
{
    auto& loop = c.loop;
    PanelTick tick;
    tick.worn = view.worn;
    tick.dashboard_visible = loop.dashboard_open;
    tick.shortcut = view.panel_toggle;
    // Both grips are coded before the shortcut is judged, so the shortcut code can tell an
    // unreadable grip from a released one.
    std::array<std::uint8_t, 2> const grips { panel_grip_code(c.hands[0].grip), panel_grip_code(c.hands[1].grip) };
    tick.shortcut_state = shortcut_button_state(c, view.panel_toggle, shortcut_custom_panel, grips);
    tick.follow_setting = view.panel_follow;
    tick.slots = &view.vr_panel_slots;
    if (loop.head_valid)
        tick.head = mat34_from(loop.head);
    tick.device_poses = loop.poses;
    for (std::size_t hand = 0; hand < 2; ++hand) {
        auto const& input = c.hands[hand];
        auto& out = tick.hands[hand];
        out.device = input.device;
        if (input.controller_usable)
            out.pose = mat34_from(input.controller);
        out.ray = input.ray;
        out.grip_held = input.grip.held;
        out.grip_pressed = input.grip.pressed;
        out.trigger_held = input.trigger.held;
        auto const& press = c.pointing.presses[hand];
        // A hand may be hovering over another overlay; its position then belongs to that overlay's
        // picture and must not be taken as a point on the panel.
        if (press.hovering && press.hovered == panel.overlay) {
            out.on_panel = true;
            out.x = press.hover_x;
            out.y = press.hover_y;
        }
    }
    // The connection's list is emptied and refilled, which reuses its storage from tick to tick.
    // Events for other overlays are passed over but stay in `pending` for their own readers.
    c.panel_events.clear();
    for (auto const& pending : c.pointing.pending) {
        if (pending.event.overlay != panel.overlay)
            continue;
        c.panel_events.push_back(PanelPointerEvent { pending.hand, panel_pointer_kind(pending.event.kind), true, pending.event.x, pending.event.y });
    }
    tick.events = c.panel_events;
    // The scroll action is optional and its read can fail; in both cases the tick keeps its
    // default stick value. Only the second component of the stick is used.
    if (c.actions && c.actions->panel_scroll) {
        if (auto const stick = openvr::get_analog_action(c.input_table, *c.actions->panel_scroll))
            tick.stick = stick->second;
    }
    tick.now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    return tick;
}

/// The send sheet on the web panel: the panel shown (for the sheet when it was hidden) and
/// its page moved to the sheet by "vr-webpanel-send".
void open_web_send_sheet(PanelHost& host, VrConnection& c, Engine& engine, SpatialPanel& panel, std::uint64_t now_ms)
{
    // Read before show_panel, because the log line below must tell how the panel stood when the
    // request came.
    bool const hidden = !panel.shown;
    if (hidden) {
        show_panel(host, c.loop.dashboard_open, panel, "送り先のシート", now_ms);
        // Set only when the sheet brought the panel out. Closing the sheet later hides such a
        // panel, while one that was already showing stays.
        panel.shown_for_sheet = true;
    }
    diag_log(fmt::format("[vr] 送り先: パネルの Web の画面で送り先のシートを開きます（{}・{}）", hidden ? "隠していたので出す" : "出している",
        c.web_session ? "Web の画面あり" : "これから Web の画面を作る"));
    auto const* app = connection_web_app(c, engine);
    if (!app) {
        diag_log("[vr] 送り先: 窓の仕組みが無いので、パネルで送り先のシートを開けません");
        return;
    }
    spawn_webpanel_goto_send_sheet(*app, server_url(engine));
}

/// The address the hidden web view opens: the service's desktop page started for VR.
Result<std::string> webpanel_page_url(std::string const& server)
{
    // No page of a server the program would not take (see `grant_remote_ui`).
    auto const checked = TRY(checked_server_url(server));
    auto url = TRY(desktop_page_url(checked, true, std::nullopt));
    // Keeps a query the page already has: "a=1" becomes "a=1&vr=1", while a missing or empty one
    // becomes "vr=1" with no stray "&" in front.
    url.query = url.query && !url.query->empty() ? *url.query + "&vr=1" : std::string("vr=1");
    return url.text();
}

/// Switches the panel between its drawn picture and the mirror of the hidden web view.
void switch_panel_mode(PanelHost& host, VrConnection& c, Engine& engine, SpatialPanel& panel, std::int64_t now)
{
    // Cleared in both directions. If it stayed set after the switch back, the next shown tick
    // would find it without a session and switch to the web panel again.
    panel.web_panel_enabled = false;
    host.forget_overlay_handle(panel.overlay);
    // Whether a session exists is what tells the direction: none means going to the web panel, one
    // means going back to the drawn picture.
    if (!c.web_session) {
        auto const* app = connection_web_app(c, engine);
        if (!app) {
            // The session stays without a window: the panel shows nothing until the switch back.
            diag_log("[vr] webpanel: 見えない WebView を作れません（窓の仕組みがありません）");
            c.web_session.emplace();
        } else {
            std::string const server = server_url(engine);
            // Raised before the creator is started, so a close of the earlier session that runs
            // late finds the window wanted.
            webpanel_wanted().store(true);
            // A window of the session before whose close has not run is replaced by the
            // creator (the close leaves a window that a session wants).
            if (auto page = webpanel_page_url(server); !page) {
                diag_log(fmt::format("[vr] webpanel: URL を作れません（{}）", page.error().full_text()));
            } else {
                // A creator that cannot start lets the next switch try again.
                (void)spawn_webpanel_open(*app, std::move(*page), server);
            }
            // Made even when the page address failed: the session marks the mode, so the next
            // toggle takes the way back.
            c.web_session.emplace(*app);
        }
        c.web_session->mirror.started_at = now;
        panel.web_pointer.emplace();
        // The web panel shows itself through the panel's show request: a dashboard still
        // open, or the headset off, holds it back as it holds the tab's request.
        if (!panel.shown)
            panel.tab_opened = true;
        diag_log("[vr] webpanel: 中身を試作（見えない WebView の Web の画面）にします");
        return;
    }
    c.web_session.reset();
    panel.web_pointer.reset();
    // The old drawer is dropped before the new one is asked for. A plain assignment would start
    // the new one while the old one still exists.
    if (panel.drawer) {
        panel.drawer.reset();
        panel.drawer = host.spawn_drawer();
    }
    // The overlay last showed the mirror, so what was remembered of the drawn picture no longer
    // holds. A kept `last_view` could make an equal view count as unchanged and leave the mirror's
    // picture standing.
    panel.last_view.reset();
    panel.full_picture.reset();
    panel.frame_rects.clear();
    panel.picture_layers.clear();
    panel.video_last_frames.clear();
    diag_log("[vr] webpanel: 中身をいつもの描いた中身に戻しました");
}

// The panel reads the running services' feed and decoded clips, whichever step started
// them; services started anew (`started`) replace what it read before.
void attach_panel_services(SpatialPanel& panel, VideoServices const& services, bool started)
{
    if (!services.engine)
        return;
    // Services already running are attached only where the panel has nothing yet. With `started`
    // false and a feed present the feed is kept; with `started` true it is replaced, since it
    // belongs to the services before.
    if (started || !panel.feed)
        panel.feed = services.feed;
    if (started || !panel.decoded_clips) {
        if (auto const& shared_video = services.video.shared()) {
            // The handle is captured by value, so the callback keeps its own copy and no reference
            // into `services`.
            panel.decoded_clips = [shared_video](std::string const& path, std::uint32_t width, std::uint32_t height) {
                return use_video(*shared_video, path, width, height);
            };
        }
    }
}

void open_send_sheet(PanelHost& host, VrConnection& c, Engine& engine, SpatialPanel& panel, std::uint64_t now_ms)
{
    // The flag counts as well as the session: requests are handled before the mode switch, so a
    // web panel that is about to get its first session has only the flag so far.
    if (c.web_session || panel.web_panel_enabled) {
        open_web_send_sheet(host, c, engine, panel, now_ms);
        return;
    }
    bool const hidden = !panel.shown;
    if (hidden)
        show_panel(host, c.loop.dashboard_open, panel, "送り先のシート", now_ms);
    // The services must be started and attached before the feed is read below; with no feed the
    // unsent mark stays 0.
    bool const started = spawn_video_thread(c.panel_services, engine);
    attach_panel_services(panel, c.panel_services, started);
    panel.engine = &engine;
    std::uint64_t unsent_mark = 0;
    if (panel.feed)
        unsent_mark = lock_feed_state(*panel.feed)->data.unsent_version;
    host.dispatch(panel, home_open_sheet(panel.home, unsent_mark, hidden));
    diag_log(fmt::format("[vr] パネル: 送り先のシートを開きます（{}）", hidden ? "隠していたので出す" : "出している中身の上に"));
}

}

void handle_panel_requests(VrConnection& c, Engine& engine, VrShared& shared, VrEngineView const& view, std::int64_t now)
{
    // Returns before the mailbox is read, so requests made while there is no panel stay there for
    // the first tick that has one. The empty value published here is distinct from a panel that
    // exists but is hidden.
    if (!c.panel) {
        if (set_vr_state(shared, std::nullopt))
            emit_status(engine);
        return;
    }
    auto& panel = *c.panel;
    ConnectionPanelHost host(c, engine, shared, now);
    auto const now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    if (panel.engine == nullptr)
        panel.engine = &engine;

    // The requests of the rest of the program, each read and cleared under the mailbox's lock.
    bool const sheet = std::exchange(shared.main.lock()->spatial_send_requested, false);
    // Each line takes the lock anew, so a request that arrives between two of them is seen either
    // in this tick or in the next, and is not lost.
    bool const reset = std::exchange(shared.main.lock()->panel_place_reset_requested, false);
    auto const hide = std::exchange(shared.main.lock()->hide_request, HideRequest::None);

    // A request with the headset off is only remembered; the first worn tick opens the sheet.
    // Several requests before that open it once, because one flag holds them all, and a request
    // while worn clears the flag too.
    if (sheet && !view.worn) {
        diag_log("[vr] パネル: 送り先のシートの頼みが来ましたが、被っていないので、被ったら開きます");
        panel.sheet_pending = true;
    } else if (sheet || (panel.sheet_pending && view.worn)) {
        panel.sheet_pending = false;
        open_send_sheet(host, c, engine, panel, now_ms);
    }

    // Handled after the sheet, so when both arrive in one tick the hide has the last word. A panel
    // still waiting to be shown counts as well, or it would come out after being closed. With
    // neither, the request is simply used up.
    if (hide != HideRequest::None && (panel.shown || panel.show_pending)) {
        if (hide == HideRequest::ClosePanel)
            hide_panel(host, panel, "パネルの［✕ パネルを閉じる］");
        else if (panel.shown_for_sheet)
            hide_panel(host, panel, "送り先のシートを閉じた（撮り終えて自動で出していた）");
        else
            diag_log("[vr] パネル: 送り先のシートを閉じましたが、利用者が出したパネルなので出したままにします");
    }

    auto tick = panel_tick(c, view, panel, now);
    if (reset) {
        // Places the panel from a copy of the tick whose slots are empty, so no stored place is
        // found. The original tick keeps the real slots for the update below, and `none` outlives
        // the call that reads it. A panel not yet placed has nothing to move.
        if (panel.placed) {
            PanelSlots const none {};
            auto defaults = tick;
            defaults.slots = &none;
            (void)place_panel(host, panel, defaults);
            diag_log("[vr] パネル: 位置を既定に戻しました");
        }
        c.loop.has_view = false;
    }

    // The switch between the drawn and the web panel: the web panel's first shown tick, or
    // the dashboard's button.
    bool const toggled = std::exchange(panel.web_toggle, false);
    // An enabled web panel that is hidden waits here until it is shown, so its web view is not
    // made before it is needed.
    if (toggled || (panel.web_panel_enabled && panel.shown && !c.web_session))
        switch_panel_mode(host, c, engine, panel, now);

    // Comes after the mode switch, so the update sees the new mode, and before the loop below,
    // which asks who holds the panel as a result of it.
    spatial_panel_update(host, panel, tick);
    // A grab of the panel holds the hand's grip and uses up its press.
    for (std::size_t hand = 0; hand < 2; ++hand) {
        bool const holding = panel_held_by(panel) == hand;
        // Clearing the press keeps later steps of this tick from starting a second action with the
        // same grip.
        if (holding)
            c.hands[hand].grip.pressed = false;
        // Worked out anew for both hands each tick from the panel's hold and the connection's own
        // grab. With the panel in hand 0 and another grab in hand 1, both are marked.
        c.hands[hand].grabbing = holding || (c.grab.mode != GrabMode::None && c.grab.hand == hand);
    }

    if (panel.drawer_started) {
        // Asked again on each tick with a started drawer; the result tells attach_panel_services
        // whether the panel's old feed and clips must be replaced.
        bool const started = spawn_video_thread(c.panel_services, engine);
        attach_panel_services(panel, c.panel_services, started);
    }
    panel_screen_model(panel, c.status, now_ms);
    if (panel.drawer_started && panel.feed) {
        PanelLiveTake live;
        // `present` is set only when there is a live state, so the upkeep can tell a missing live
        // service from one that is there but not connected.
        if (auto const& state = c.panel_services.live.state()) {
            auto taken = state->take();
            live.present = true;
            live.connected = taken.connected;
            for (auto const& cue : taken.cues)
                note_live_signal(live, cue.t);
        }
        panel_feed_upkeep(host, panel, live, now_ms);
    }
    if (panel.drawer_started)
        panel_media_wants(panel, c.panel_services.video.shared());
    // Only one of the two shows its picture on the overlay in a tick. Without a session, nothing
    // is drawn until the drawer has started.
    if (c.web_session) {
        web_panel_step(c, *c.web_session, panel, now);
    } else if (panel.drawer_started) {
        PanelFrameSession session { c.gpu ? &*c.gpu : nullptr, c.overlay_table, panel.logged_once };
        // The hand number is also the index into the two hovers, so a value of 2 or more means no
        // hand and must not reach the array.
        if (panel.highlight && panel.hovered_hand < 2)
            session.hovers[panel.hovered_hand] = HandOnPanel { panel.overlay, panel.highlight };
        drawn_frame_step(session, panel, c.status, now_ms);
    }
    // Published last, because the requests and the update above can both change whether the panel
    // is shown. The status goes out only when set_vr_state returns true.
    if (set_vr_state(shared, panel.shown))
        emit_status(engine);
}

}
