// SPDX-License-Identifier: MIT
#include "app/vr/cue_desk.h"

#include "app/engine/guide.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <chrono>

namespace velmarin {

namespace {

// Runs the desktop cue thread, which shows prompt texts in a centre window and capture states in a
// corner badge. desk_cue_loop waits for requests, gathers those already queued, takes a snapshot
// of the engine and hands both to DeskCue::pass. There a text starts the centre animation, while
// the other cues go through the shared CueState machine, whose frame decides the badge. Each
// window is created when first needed and afterwards only hidden, and wait_limit_ms sets the pace
// of the next round from what is still active.
constexpr char const* centre_label = "真ん中の合図の窓";
constexpr char const* corner_label = "画面の隅の小窓";
constexpr std::uint64_t centre_in_ms = 200;
constexpr std::uint64_t centre_out_from_ms = 1200;
constexpr std::uint64_t centre_end_ms = 1600;
constexpr float centre_alpha = 0.85F;

constexpr std::uint64_t animating_wait_ms = 33;
constexpr std::uint64_t idle_wait_ms = 250;

// Why the centre cue is not shown at all now, in the order checked.
std::optional<std::string_view> centre_skip_reason(DeskCueView const& view)
{
    // A running capture is not tested here but in show_text, so a recording that begins later does
    // not cut off a centre cue already on screen.
    if (!view.centre_cue_on)
        return "設定でオフ";
    if (view.vr_running)
        return "ヘッドセットを被っている";
    if (!view.vrchat_running)
        return "VRChat が動いていない";
    return std::nullopt;
}

float centre_fade(std::uint64_t elapsed)
{
    // Rises to 1 at 200 ms, holds until 1,200 and falls to 0 at 1,600; 100 ms and 1,400 ms both
    // give 0.5. Past 1,600 the value would turn negative, so animate_centre hides the window
    // before asking.
    if (elapsed < centre_in_ms)
        return static_cast<float>(elapsed) / static_cast<float>(centre_in_ms);
    if (elapsed < centre_out_from_ms)
        return 1.0F;
    return 1.0F - static_cast<float>(elapsed - centre_out_from_ms) / static_cast<float>(centre_end_ms - centre_out_from_ms);
}

platform::ScreenBox client_box(VrcWindow const& window) { return { window.left, window.top, window.width, window.height }; }

// Shows `picture` in `window` at `box`, resampled to the box's size.
void show_picture(platform::CueWindow& window, RgbaPicture const& picture, platform::ScreenBox box)
{
    window.place(box);
    // At least one pixel each way: a zero or negative size would otherwise become an empty or
    // enormous unsigned one.
    auto const width = static_cast<std::uint32_t>(std::max(box.width, 1));
    auto const height = static_cast<std::uint32_t>(std::max(box.height, 1));
    auto const pixels = premultiplied_bgra(picture, width, height);
    (void)window.set_pixels(pixels, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
}

}

DeskCueView read_desk_cue_view(Engine& engine)
{
    DeskCueView view;
    view.vr_running = !engine.vr->vr_finished.load();
    auto const now = monotonic_now_ms(engine);
    // Held until the return, so the settings, session and capture values belong to one moment, and
    // the pointer to the armed capture stays valid while it is read.
    auto state = lock_state(engine);
    view.centre_cue_on = state->settings.desktop_center_cue;
    view.corner_cue_on = state->settings.desktop_status_cue;
    view.vrchat_running = state->session.vrchat_running;
    view.recording = state->capture.holds<CaptureRecording>();
    auto const* armed = state->capture.get_if<CaptureArmed>();
    view.armed_prompt = armed != nullptr && armed->open_prompt;
    view.camera_wait = state->capture_flow.camera_wait.has_value();
    // Worked out only while VR is not running. Otherwise it stays false, which does no harm
    // because update_corner ignores requests then.
    if (!view.vr_running) {
        bool const cue_shown = !guide_cue(*state, now).is_none();
        auto const guide = guide_conditions(*state, now);
        view.guide_busy = cue_shown
            || (state->settings.guide_overlay && guide.active && guide.vrchat_running && !guide.awaiting_send && !guide.in_world);
    }
    view.language = current_lang();
    return view;
}

// Keeps a reference to `desktop`, which must outlive this object; desk_cue_loop declares it first
// for that reason of lifetime.
DeskCue::DeskCue(platform::CueDesktop& desktop, DeskCueWindows windows)
    : m_desktop(desktop)
    , m_windows(std::move(windows))
{
}

DeskCue::~DeskCue() = default;

std::unique_ptr<platform::CueWindow> DeskCue::create(char const* label)
{
    // A failure is logged and gives null. The callers store that null, so the next cue that needs
    // the window tries again.
    auto window = m_desktop.create_window("Velmarin status");
    if (!window) {
        diag_log(fmt::format("[desk-cue] {}を作れませんでした: {}", label, window.error().text()));
        return nullptr;
    }
    diag_log(fmt::format("[desk-cue] {}を作りました", label));
    return std::move(*window);
}

std::uint64_t DeskCue::wait_limit_ms() const
{
    // The machine is not idle while a delayed result is pending, so the short wait also brings
    // that result up on time. Changes in the engine's flags are seen only by a pass, hence up to
    // 250 ms late when idle.
    if (!m_cue.idle() || m_corner_shown || m_centre_active)
        return animating_wait_ms;
    return idle_wait_ms;
}

void DeskCue::pass(DeskCueView const& view, std::vector<DeskCueRequest> requests, std::uint64_t now)
{
    std::vector<VrCue> cues;
    for (auto& request : requests) {
        // Texts are handled at once and the rest are collected for the corner. If several texts
        // arrive together, the last one that can be shown wins, since each replaces the picture
        // and restarts the time.
        if (auto const* cue = std::get_if<VrCue>(&request))
            cues.push_back(*cue);
        else
            show_text(view, std::get<DeskCueText>(request).text, now);
    }
    // Runs after the texts so that a new centre cue is presented in this same pass, at elapsed 0
    // and thus fully transparent, before it rises.
    animate_centre(view, now);
    update_corner(view, cues, now);
}

void DeskCue::show_text(DeskCueView const& view, std::string const& text, std::uint64_t now)
{
    auto reason = centre_skip_reason(view);
    // Only checked when a text arrives: a recording, a camera wait or an open prompt keeps the
    // text from being shown, and it is not kept for later.
    if (!reason && (view.recording || view.camera_wait || view.armed_prompt))
        reason = "撮影中";
    std::optional<VrcWindow> vrchat;
    if (!reason) {
        auto state = m_windows.vrchat_state(std::nullopt);
        if (state)
            vrchat = *state;
        else
            diag_log(fmt::format("[desk-cue] 真ん中の合図は出しません（{}）", state.error().text()));
    } else {
        diag_log(fmt::format("[desk-cue] 真ん中の合図は出しません（{}）", *reason));
    }
    if (!vrchat)
        return;
    if (!m_centre)
        m_centre = create(centre_label);
    if (!m_centre)
        return;
    // Made once and reused for later texts.
    if (!m_logo)
        m_logo = centre_cue_logo();
    auto picture = centre_cue_picture(text, view.language, *m_logo);
    if (!picture) {
        diag_log("[desk-cue] 真ん中の合図の絵を描けませんでした");
        return;
    }
    auto const scale = cue_scale(m_desktop.dpi_near(m_desktop.foreground()));
    show_picture(*m_centre, *picture, centre_cue_box(client_box(*vrchat), scale));
    m_centre_active = true;
    // Restarting the time makes a text that arrives during an earlier one run its full 1.6
    // seconds.
    m_centre_start = now;
    diag_log(fmt::format("[desk-cue] 通知が来たので、VRChat の窓（{}×{}）の真ん中にロゴと「{}」を出します（0.2 秒で出し、1 秒置いて、0.4 秒で消す）",
        vrchat->width, vrchat->height, text));
}

void DeskCue::animate_centre(DeskCueView const& view, std::uint64_t now)
{
    if (!m_centre_active || !m_centre)
        return;
    auto const elapsed = now >= m_centre_start ? now - m_centre_start : 0;
    // The conditions are checked again in each pass, so the cue goes as soon as VRChat's window is
    // unusable or the setting is off. Only the opacity changes here; the place and picture stay as
    // show_text set them.
    std::optional<std::string> reason;
    if (auto skip = centre_skip_reason(view))
        reason = std::string(*skip);
    else if (auto state = m_windows.vrchat_state(std::nullopt); !state)
        reason = state.error().text();
    if (reason) {
        diag_log(fmt::format("[desk-cue] 真ん中の合図を途中で消します（{}）", *reason));
        m_centre->hide();
        m_centre_active = false;
        return;
    }
    if (elapsed >= centre_end_ms) {
        m_centre->hide();
        m_centre_active = false;
        return;
    }
    (void)m_centre->present(centre_fade(elapsed) * centre_alpha);
}

void DeskCue::update_corner(DeskCueView const& view, std::vector<VrCue> const& cues, std::uint64_t now)
{
    // A camera wait under way takes precedence over the armed prompt when both are set.
    std::uint8_t const waiting = view.camera_wait ? 1 : view.armed_prompt ? 0 :
                                                                            2;
    bool const enabled = view.corner_cue_on && !view.vr_running && view.vrchat_running;
    // While switched off, the machine still runs one frame to follow the recording flag and is
    // then cleared. Switching the badge on during a recording therefore logs no false start. The
    // cues received in this pass are dropped.
    if (!enabled) {
        (void)cue_frame(m_cue, view.recording, waiting, now);
        reset_cue(m_cue);
        if (m_corner && m_corner_shown)
            m_corner->hide();
        m_corner_shown = false;
        return;
    }
    for (auto const& cue : cues) {
        // Skipped before it reaches cue_event, so it does not use up the one-minute limit, and the
        // same problem can still be shown once the guide is done.
        if (cue.kind == std::to_underlying(CueKind::Problem) && cue.value == 0 && view.guide_busy)
            continue;
        cue_event(m_cue, cue.kind, cue.value, now);
    }
    auto const frame = cue_frame(m_cue, view.recording, waiting, now);
    if (frame.recording_change == 1)
        diag_log("[desk-cue] 録画中の合図を出します（● REC 1・2・3）");
    else if (frame.recording_change == 0)
        diag_log("[desk-cue] 録り終えたので合図を消します");
    if (auto const word = cue_result_word(frame.fresh_result); !word.empty())
        diag_log(fmt::format("[desk-cue] {}", word));
    bool const camera_wait = frame.kind == std::to_underlying(CueShow::CameraWait);
    // Compared with the previous frame so that the start and end of a wait are each logged once,
    // not on every pass.
    if (camera_wait && !m_camera_wait_logged)
        diag_log("[desk-cue] カメラを開くのを待っています");
    else if (!camera_wait && m_camera_wait_logged)
        diag_log("[desk-cue] カメラの待ちの合図を消します");
    m_camera_wait_logged = camera_wait;

    // The corner badge has no form for hand cues, so they count as nothing to show.
    if (frame.kind == std::to_underlying(CueShow::Nothing) || frame.kind == std::to_underlying(CueShow::HandLeft)
        || frame.kind == std::to_underlying(CueShow::HandRight)) {
        if (m_corner && m_corner_shown)
            m_corner->hide();
        m_corner_shown = false;
        return;
    }
    if (!m_corner)
        m_corner = create(corner_label);
    if (!m_corner) {
        // Clearing the machine makes it idle, so with no centre cue active the thread falls back
        // to the long wait and does not retry the window every 33 ms. The cue that needed the
        // window is lost, except for the recording flag.
        reset_cue(m_cue);
        return;
    }
    CueShown const shown { frame.kind, frame.arg };
    bool repaint = false;
    // Drawing and resampling happen only when the kind, argument or language changes or the badge
    // reappears; a fade needs just the new alpha below. Recording going from 1 to 2 changes the
    // argument and so repaints.
    if (!m_corner_shown || m_badge_drawn != shown || m_badge_language != view.language) {
        m_badge = corner_badge_picture(frame.kind, frame.arg, view.language);
        m_badge_drawn = shown;
        m_badge_language = view.language;
        repaint = true;
    }
    // Placed only on appearing, so a visible badge does not move with VRChat's window. If no work
    // area is found, the previous box is kept. This must come before the painting, which uses the
    // box.
    if (!m_corner_shown) {
        auto const vrchat = m_windows.vrchat_titled();
        if (auto area = m_desktop.work_area_near(vrchat))
            m_corner_box = corner_badge_box(*area, cue_scale(m_desktop.dpi_near(vrchat)));
    }
    if (repaint && m_badge)
        show_picture(*m_corner, *m_badge, m_corner_box);
    (void)m_corner->present(frame.alpha);
    m_corner_shown = true;
}

void desk_cue_loop(ChannelReceiver<DeskCueRequest> receiver, std::weak_ptr<Engine> engine, std::stop_token stop)
{
    auto desktop = platform::open_cue_desktop();
    auto windows = platform::open_window_system();
    if (!desktop || !windows) {
        diag_log(fmt::format("[desk-cue] 画面に合図を出せません: {}", desktop ? windows.error().text() : desktop.error().text()));
        // Keep taking the requests so that nothing piles up; none can be shown.
        while (!stop.stop_requested()) {
            // Leaves when the channel closes or the engine is gone; the 250 ms limit lets a stop
            // request be noticed without any message.
            if (receiver.receive_for(std::chrono::milliseconds(idle_wait_ms)).first == ReceiveStatus::Closed || engine.expired())
                return;
        }
        return;
    }
    auto& window_system = **windows;
    DeskCue cue(**desktop, {
                               .vrchat_state = [&](std::optional<std::string_view> window_class) { return vrchat_window_state(window_system, window_class); },
                               .vrchat_titled = [&]() -> platform::WindowHandle {
                                   // The title must match exactly. A failed listing and a missing
                                   // window both give 0.
                                   auto list = window_system.top_level_windows();
                                   if (!list)
                                       return 0;
                                   for (auto const& window : *list)
                                       if (window.title == vrchat_window_title)
                                           return window.handle;
                                   return 0;
                               },
                           });
    // Origin of the times given to the passes. The engine's own clock is used only inside
    // read_desk_cue_view, and the two are not mixed.
    auto const start = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        std::vector<DeskCueRequest> requests;
        auto [status, first] = receiver.receive_for(std::chrono::milliseconds(cue.wait_limit_ms()));
        if (status == ReceiveStatus::Closed)
            return;
        if (first) {
            requests.push_back(std::move(*first));
            // Empties the queue without waiting, so a burst is handled in one pass. A channel
            // found closed here ends the thread at the next wait, after these requests have been
            // handled.
            for (;;) {
                auto [more_status, more] = receiver.receive_for(std::chrono::milliseconds(0));
                if (!more)
                    break;
                requests.push_back(std::move(*more));
            }
        }
        (**desktop).pump();
        // The engine is held only for the snapshot and let go before the drawing, so this thread
        // does not keep it alive during a pass or a wait.
        auto held = engine.lock();
        if (!held)
            return;
        auto const view = read_desk_cue_view(*held);
        held.reset();
        auto const now
            = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        cue.pass(view, std::move(requests), now);
    }
}

}
