// SPDX-License-Identifier: MIT
#include "app/desk_cue/cue_desk.h"

#include "app/engine/guide.h"
#include "app/vr/card_pictures/guide_cards.h"
#include "app/vr/card_pictures/hud_pictures.h"
#include "core/capture/vrchat_window.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmarin {

namespace {

// Shows cues on the desktop around VRChat's window while the VR side is not showing: a notice in
// the centre, a recording badge in a corner and a bird card that leads through the guide's steps.
// desk_cue_loop waits for a request or for the time wait_limit_ms gives, copies the engine's state
// into a DeskCueView and hands both to pass. pass starts the notices first and then moves the
// centre, the bird and the corner on by one step, in that order, because the bird gives way to a
// notice. Windows are made when first needed and then hidden and reused, and the fades are worked
// out from times kept between passes.
constexpr char const* centre_label = "真ん中の合図の窓";
constexpr char const* corner_label = "画面の隅の小窓";
// Times since the notice began: it rises until 200 ms, stays full until 1200 ms and is gone at
// 1600 ms.
constexpr std::uint64_t centre_in_ms = 200;
constexpr std::uint64_t centre_out_from_ms = 1200;
constexpr std::uint64_t centre_end_ms = 1600;
constexpr float centre_alpha = 0.85F;

// The longest sleep between passes, by what is on the screen; wait_limit_ms chooses among them.
constexpr std::uint64_t animating_wait_ms = 33;
constexpr std::uint64_t bird_wait_ms = 100;
constexpr std::uint64_t idle_wait_ms = 250;

constexpr char const* bird_label = "鳥のナビの窓";
// Besides being logged, this text is compared in wait_limit_ms to tell "no guide at all" from a
// guide that is held back, so both places must use this same constant.
constexpr char const* no_guide_reason = "案内が無い（済んだ・設定でオフ・被っている・VRChat が動いていない）";
constexpr float bird_alpha = 0.97F;
constexpr std::uint64_t bird_in_ms = 250;
constexpr std::uint64_t bird_out_ms = 400;
constexpr std::uint64_t bird_cycle_ms = 4000;
// The second picture shows for the last 320 ms of each 4000 ms cycle.
constexpr std::uint64_t bird_second_frame_from_ms = 3680;
constexpr std::uint64_t bird_done_shown_ms = 4999;

// Indexed by the numeric value of GuideStep in draw_bird_frames, so the order must follow that
// enumeration.
constexpr std::string_view bird_step_words[] = {
    "① VRChat を起動",
    "② OSC を確かめている",
    "② OSC をオン",
    "③ カメラを開く",
    "④ シャッター",
    "④ 録画中",
    "⑤ 送る",
    "できた！",
};

std::optional<RgbaPicture> rgba_picture(std::optional<vr::PanelPicture> picture)
{
    if (!picture)
        return std::nullopt;
    return RgbaPicture { std::move(picture->image.pixels), picture->width, picture->height };
}

// Why the centre cue is not shown at all now, in the order checked.
std::optional<std::string_view> centre_skip_reason(DeskCueView const& view)
{
    // The first reason that holds is the one written to the log, so the order of the tests decides
    // what is reported.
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
    if (elapsed < centre_in_ms)
        return static_cast<float>(elapsed) / static_cast<float>(centre_in_ms);
    if (elapsed < centre_out_from_ms)
        return 1.0F;
    // Falls in a straight line: at 1400 ms it gives 1 - 200 / 400 = 0.5. animate_centre hides the
    // window from 1600 ms on, before it would call this, so the result does not go below zero.
    return 1.0F - static_cast<float>(elapsed - centre_out_from_ms) / static_cast<float>(centre_end_ms - centre_out_from_ms);
}

platform::ScreenBox client_box(VrcWindow const& window) { return { window.left, window.top, window.width, window.height }; }

// Shows `picture` in `window` at `box`, resampled to the box's size.
void show_picture(platform::CueWindow& window, RgbaPicture const& picture, platform::ScreenBox box)
{
    window.place(box);
    // A box of zero or negative size still gives a picture of at least one pixel each way, and the
    // cast to unsigned cannot wrap.
    auto const width = static_cast<std::uint32_t>(std::max(box.width, 1));
    auto const height = static_cast<std::uint32_t>(std::max(box.height, 1));
    auto const pixels = premultiplied_bgra(picture, width, height);
    (void)window.set_pixels(pixels, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
}

}

// Takes everything a pass needs in one go, so that drawing and window calls run later without the
// state lock. The guide is worked out only while the VR side is not showing.
DeskCueView read_desk_cue_view(Engine& engine)
{
    DeskCueView view;
    view.vr_running = vr_side_shows(*engine.vr);
    auto const now = monotonic_now_ms(engine);
    auto state = lock_state(engine);
    view.centre_cue_on = state->settings.desktop_center_cue;
    view.corner_cue_on = state->settings.desktop_status_cue;
    view.vrchat_running = state->session.vrchat_running;
    view.recording = state->capture.holds<CaptureRecording>();
    auto const* armed = state->capture.get_if<CaptureArmed>();
    // Armed alone does not count; the prompt to open the camera must be wanted too.
    view.armed_prompt = armed != nullptr && armed->open_prompt;
    view.camera_wait = state->capture_flow.camera_wait().has_value();
    if (!view.vr_running) {
        auto const cue = guide_cue(*state, now);
        if (!cue.is_none())
            view.guide = cue;
        auto const guide = guide_conditions(*state, now);
        // Wider than having a guide cue: it also holds while the guide is active with VRChat
        // running, but neither waiting for the sending nor in a world. update_corner uses it to
        // keep back one kind of problem cue.
        view.guide_busy = view.guide.has_value()
            || (state->settings.guide_overlay && guide.active && guide.vrchat_running && !guide.awaiting_send && !guide.in_world);
    }
    view.language = current_lang();
    return view;
}

DeskCue::DeskCue(platform::CueDesktop& desktop, DeskCueWindows windows)
    : m_desktop(desktop)
    , m_windows(std::move(windows))
{
    // Starting with this reason lets the first pass without a guide go by unlogged and lets
    // wait_limit_ms sleep without a limit.
    m_bird.hidden_reason = no_guide_reason;
}

DeskCue::~DeskCue() = default;

// Gives null when the window cannot be made. Callers test the stored pointer before each use, so a
// failed creation is tried again the next time that window is needed.
std::unique_ptr<platform::CueWindow> DeskCue::create(char const* label)
{
    auto window = m_desktop.create_window("Velmarin status");
    if (!window) {
        diag_log(fmt::format("[desk-cue] {}を作れませんでした: {}", label, window.error().text()));
        return nullptr;
    }
    diag_log(fmt::format("[desk-cue] {}を作りました", label));
    return std::move(*window);
}

// Tells the loop how long it may sleep: 0 before the first pass, then 33, 100 or 250 ms, the most
// urgent need first, or no limit when only a request can change something.
std::optional<std::uint64_t> DeskCue::wait_limit_ms() const
{
    // The first pass looks at once: what changed before the thread began woke nobody.
    if (!m_previous_pass)
        return 0;
    if (!m_cue.idle() || m_corner_shown || m_centre_active)
        return animating_wait_ms;
    if (m_bird.shown || m_bird.fading)
        return bird_wait_ms;
    // A guide cue kept back by VRChat's window shows when the window comes back; the
    // window is looked at again at each pass.
    if (m_bird.hidden_reason != no_guide_reason)
        return idle_wait_ms;
    return std::nullopt;
}

// Runs one step for all three cues. Badge cues are collected for update_corner, while each text
// starts the centre notice at once; with several texts in one pass the last one that can be shown
// replaces those before it.
void DeskCue::pass(DeskCueView const& view, std::vector<DeskCueRequest> requests, std::uint64_t now)
{
    std::vector<VrCue> cues;
    for (auto& request : requests) {
        if (auto const* cue = std::get_if<VrCue>(&request))
            cues.push_back(*cue);
        else
            show_text(view, std::get<DeskCueText>(request).text, now);
    }
    // The centre comes before the bird, because update_bird asks whether the notice's window is
    // shown at this moment.
    animate_centre(view, now);
    update_bird(view, now);
    update_corner(view, cues, now);
    // Set last: update_bird still needs the time of the pass before this one to count how long the
    // final step was shown.
    m_previous_pass = now;
}

// Keeps the reason and logs only when it changes, not at each pass. It must run before fade_bird,
// which clears the shown flag that the second message depends on.
void DeskCue::set_bird_hidden(std::optional<std::string> reason)
{
    if (reason != m_bird.hidden_reason) {
        if (!reason)
            diag_log("[desk-cue] 鳥のナビを VRChat の窓の上に出します");
        else if (m_bird.shown)
            diag_log(fmt::format("[desk-cue] 鳥のナビを隠します（{}）", *reason));
    }
    m_bird.hidden_reason = std::move(reason);
}

// Moves the fade-out on by one step and is called at each pass while the bird has a reason to be
// hidden. It does nothing once the window is gone.
void DeskCue::fade_bird(std::uint64_t now)
{
    auto& bird = m_bird;
    if (!bird.shown && !bird.fading)
        return;
    // The first call remembers the strength the bird had, so a bird that was still appearing fades
    // from there and does not jump to full. With 0.5 at the start, 100 ms later it is 0.5 × (1 -
    // 100 / 400) = 0.375.
    if (!bird.fading) {
        bird.fading = true;
        bird.fade_since = now;
        bird.fade_alpha = bird.alpha;
        bird.shown = false;
    }
    auto const t = now >= bird.fade_since ? now - bird.fade_since : 0;
    if (t < bird_out_ms && bird.fade_alpha > 0 && bird.window) {
        bird.alpha = bird.fade_alpha * (1.0F - static_cast<float>(t) / static_cast<float>(bird_out_ms));
        (void)bird.window->present(bird.alpha * bird_alpha);
        bird.presented_alpha = bird.alpha;
        return;
    }
    if (bird.window)
        bird.window->hide();
    bird.fading = false;
    bird.alpha = 0;
    // No real strength is negative, so the next showing differs by more than the 0.01 threshold in
    // update_bird and is presented even at strength 0.
    bird.presented_alpha = -1;
}

// Makes the bird's one or two pictures and keeps them until the cue, the language, the width limit
// or the layout changes. False means that nothing could be drawn; the old pictures and key then
// stay, and the next pass that gets here tries again unless the key fits them.
bool DeskCue::draw_bird_frames(DeskCueView const& view, GuideCue cue, VrcWindow const& client, double scale, bool beside)
{
    // The upright card has no width limit, so a change in the window's width alone does not cause
    // it to be drawn again.
    auto const limit = beside ? 0 : bird_nav_width_limit(client.width, scale);
    BirdNav::Key const key { cue, view.language, limit, beside };
    if (!m_bird.frames.empty() && m_bird.key == key)
        return true;
    std::vector<float> phases { 0.0F };
    if (m_windows.animations())
        phases.push_back(1.0F);
    std::vector<RgbaPicture> frames;
    for (auto const phase : phases) {
        std::optional<RgbaPicture> frame;
        if (beside) {
            auto upright = cue;
            // The upright card is drawn with this fixed emphasis, while the key keeps the cue's
            // own value.
            upright.emphasis = 1;
            frame = m_windows.bird_card(upright, view.language, phase, true, 0, false);
        } else {
            frame = m_windows.bird_card(cue, view.language, phase, false, limit, false);
            if (frame) {
                // The test uses the size the card would have on the screen. A card 1200 wide
                // placed at 150 with scale 1 gives 150 / 1200 × 60 = 7.5, which is below 8, so the
                // compact card is tried; if that fails the full one stays.
                auto const placed = place_bird_nav(client_box(client), frame->width, frame->height, false, scale);
                // Too small to read: the compact card instead, when it can be drawn.
                if (static_cast<double>(placed.width) / std::max<std::uint32_t>(frame->width, 1) * 60.0 / std::max(scale, 1.0) < 8.0) {
                    if (auto compact = m_windows.bird_card(cue, view.language, phase, false, limit, true))
                        frame = std::move(compact);
                }
            }
        }
        if (!frame || frame->width == 0 || frame->height == 0) {
            // The first picture is required. If the second one fails, the bird stays still with a
            // single picture.
            if (frames.empty()) {
                diag_log("[desk-cue] 鳥のナビの絵を描けませんでした");
                return false;
            }
            break;
        }
        frames.push_back(std::move(*frame));
    }
    m_bird.frames = std::move(frames);
    m_bird.key = key;
    // Forces the new pixels into the window even when the frame number and the placement are the
    // same as before.
    m_bird.picture_set = false;
    // A step beyond the table is logged with the last words instead of reading past its end.
    auto const step = std::min<std::size_t>(std::to_underlying(cue.step), std::size(bird_step_words) - 1);
    diag_log(fmt::format("[desk-cue] 鳥のナビ: {}（{}）", bird_step_words[step], beside ? "カメラのパネルの右に縦に" : "上寄りに横長に"));
    return true;
}

// Decides whether the bird may be seen, then draws, places and fades it. Any reason against it
// leads to fade_bird and an early return; otherwise the window is touched only where the picture,
// the place or the strength changed.
void DeskCue::update_bird(DeskCueView const& view, std::uint64_t now)
{
    auto& bird = m_bird;
    // Zero on the first pass and when the time did not move forward, so the subtraction cannot
    // wrap.
    auto const since_previous = m_previous_pass && now > *m_previous_pass ? now - *m_previous_pass : 0;
    // Leaving the final step clears its timer, so reaching it again shows the card for its full
    // time again.
    if (!view.guide || view.guide->step != GuideStep::Done) {
        bird.done_ms = 0;
        bird.done = false;
    }
    if (!m_windows.bird_card)
        return;
    std::optional<std::string> reason;
    // Begins as a failure and is filled by the last test of the chain below, which runs only when
    // no earlier reason applies. Past the early return it is therefore sure to hold a window.
    Result<VrcWindow> client = fail("");
    if (!view.guide)
        reason = no_guide_reason;
    else if (m_centre_active && m_centre && m_centre->shown())
        reason = "通知の合図を出している";
    else if (view.guide->step == GuideStep::Done && bird.done)
        reason = "「できた！」を見せ終えた";
    else if (client = m_windows.vrchat_state(unity_window_class); !client)
        reason = client.error().text();
    if (reason) {
        set_bird_hidden(std::move(reason));
        fade_bird(now);
        return;
    }
    set_bird_hidden(std::nullopt);

    // The scale comes from the monitor of the window in the foreground.
    auto const scale = cue_scale(m_desktop.dpi_near(m_desktop.foreground()));
    bool const beside = bird_nav_beside((view.guide->emphasis & 1U) != 0, client->width, scale);
    if (!draw_bird_frames(view, *view.guide, *client, scale, beside))
        return;
    if (!bird.window)
        bird.window = create(bird_label);
    if (!bird.window)
        return;

    std::uint64_t t = 0;
    // A bird called back in the middle of its fade goes on from the strength it had reached. With
    // a fade from 0.8 and 100 ms gone, it starts at 0.8 × 0.75 = 0.6 and is full again 100 ms
    // later.
    if (!bird.shown) {
        auto const faded = bird.fading ? now - std::min(now, bird.fade_since) : 0;
        bird.start_alpha
            = bird.fading ? bird.fade_alpha * std::max(1.0F - static_cast<float>(faded) / static_cast<float>(bird_out_ms), 0.0F) : 0.0F;
        bird.shown = true;
        bird.fading = false;
        bird.shown_since = now;
    } else {
        t = now - std::min(now, bird.shown_since);
    }
    // Needs both pictures; a bird with one stays on frame 0. At t = 7700 the remainder is 3700,
    // which is past 3680, so the second picture shows.
    std::size_t const frame = bird.frames.size() == 2 && t % bird_cycle_ms >= bird_second_frame_from_ms ? 1 : 0;
    bool changed = !bird.picture_set || frame != bird.frame;
    auto const& first = bird.frames.front();
    // Both pictures are placed by the size of the first, so the card does not move or change size
    // when they alternate.
    auto const placement = place_bird_nav(client_box(*client), first.width, first.height, beside, scale);
    if (placement != bird.placement) {
        bird.placement = placement;
        changed = true;
    }
    if (changed) {
        show_picture(*bird.window, bird.frames[frame], placement);
        bird.frame = frame;
        bird.picture_set = true;
    }
    // The time share is added to the starting strength and cut at 1, so from 0 it takes 250 ms and
    // less when coming back from a fade.
    bird.alpha = std::min(static_cast<float>(t) / static_cast<float>(bird_in_ms) + bird.start_alpha, 1.0F);
    // Steps below 0.01 are skipped, which leaves a fully shown, unchanged bird without further
    // window calls.
    if (changed || std::abs(bird.alpha - bird.presented_alpha) >= 0.01F) {
        (void)bird.window->present(bird.alpha * bird_alpha);
        bird.presented_alpha = bird.alpha;
    }
    // Passes that returned above add nothing here. Once the sum is over 4999 ms the flag is set,
    // and the next pass finds it as a reason and starts the fade-out.
    if (view.guide->step == GuideStep::Done) {
        bird.done_ms += since_previous;
        if (bird.done_ms > bird_done_shown_ms)
            bird.done = true;
    }
}

// Starts the centre notice for one text. Each way out before the start leaves a notice that is
// already running as it was, and a text that cannot be shown is logged and dropped, not kept for
// later.
void DeskCue::show_text(DeskCueView const& view, std::string const& text, std::uint64_t now)
{
    auto reason = centre_skip_reason(view);
    // Capturing prevents a new notice only here; animate_centre does not test it, so a notice
    // already on the screen runs to its end.
    if (!reason && (view.recording || view.camera_wait || view.armed_prompt))
        reason = "撮影中";
    std::optional<VrcWindow> vrchat;
    if (!reason) {
        // Asked without a window class, unlike the bird's lookup.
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
    // The logo is made for the first notice and kept for later ones.
    if (!m_logo)
        m_logo = centre_cue_logo();
    auto picture = centre_cue_picture(text, view.language, *m_logo);
    if (!picture) {
        diag_log("[desk-cue] 真ん中の合図の絵を描けませんでした");
        return;
    }
    auto const scale = cue_scale(m_desktop.dpi_near(m_desktop.foreground()));
    show_picture(*m_centre, *picture, centre_cue_box(client_box(*vrchat), scale));
    // Setting the start time again makes a text that arrives during a notice fade in from the
    // beginning. The window gets its strength from animate_centre later in the same pass.
    m_centre_active = true;
    m_centre_start = now;
    diag_log(fmt::format("[desk-cue] 通知が来たので、VRChat の窓（{}×{}）の真ん中にロゴと「{}」を出します（0.2 秒で出し、1 秒置いて、0.4 秒で消す）",
        vrchat->width, vrchat->height, text));
}

// Checks the conditions anew at each pass, so putting on the headset or losing VRChat's window
// ends the notice at once, without a fade.
void DeskCue::animate_centre(DeskCueView const& view, std::uint64_t now)
{
    if (!m_centre_active || !m_centre)
        return;
    auto const elapsed = now >= m_centre_start ? now - m_centre_start : 0;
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
    // Must come before the present call below, since centre_fade would go negative after this
    // time.
    if (elapsed >= centre_end_ms) {
        m_centre->hide();
        m_centre_active = false;
        return;
    }
    (void)m_centre->present(centre_fade(elapsed) * centre_alpha);
}

// Feeds the badge's state with this pass's cues, then shows, redraws or hides the corner window by
// the frame that comes out.
void DeskCue::update_corner(DeskCueView const& view, std::vector<VrCue> const& cues, std::uint64_t now)
{
    // 1 while waiting for the camera, 0 while armed with the prompt, 2 for neither; the camera
    // wait wins when both hold.
    std::uint8_t const waiting = view.camera_wait ? 1 : view.armed_prompt ? 0 :
                                                                            2;
    bool const enabled = view.corner_cue_on && !view.vr_running && view.vrchat_running;
    // While the badge is off, the cues of this pass are dropped and the state is cleared, so they
    // do not appear late when it is turned on.
    if (!enabled) {
        (void)cue_frame(m_cue, view.recording, waiting, now);
        reset_cue(m_cue);
        if (m_corner && m_corner_shown)
            m_corner->hide();
        m_corner_shown = false;
        return;
    }
    for (auto const& cue : cues) {
        // A problem cue with value 0 is left out while the bird's guide is busy; other values and
        // kinds still go through.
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
    // The flag remembers what was logged last, so each wait gives one line at its start and one at
    // its end, however many passes it lasts.
    bool const camera_wait = frame.kind == std::to_underlying(CueShow::CameraWait);
    if (camera_wait && !m_camera_wait_logged)
        diag_log("[desk-cue] カメラを開くのを待っています");
    else if (!camera_wait && m_camera_wait_logged)
        diag_log("[desk-cue] カメラの待ちの合図を消します");
    m_camera_wait_logged = camera_wait;

    // The two hand cues have no desktop badge and hide the window just as having nothing to show
    // does.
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
        reset_cue(m_cue);
        return;
    }
    CueShown const shown { frame.kind, frame.arg };
    bool repaint = false;
    // The badge is drawn again when it reappears or when its kind, argument or language changes.
    // Reappearing counts because the box may be a new one, and the pixels are made for the box's
    // size.
    if (!m_corner_shown || m_badge_drawn != shown || m_badge_language != view.language) {
        m_badge = rgba_picture(vr::draw_rec_badge(frame.kind, frame.arg, view.language));
        m_badge_drawn = shown;
        m_badge_language = view.language;
        repaint = true;
    }
    // The corner is chosen when the badge appears and kept while it stays visible, even if
    // VRChat's window moves to another monitor. It must be settled before show_picture uses the
    // box below.
    if (!m_corner_shown) {
        // The monitor of VRChat's window, the primary one without it.
        auto const vrchat = m_windows.vrchat_window ? m_windows.vrchat_window() : 0;
        // Without a work area the box from the last showing stays in use.
        if (auto area = m_desktop.work_area_near(vrchat))
            m_corner_box = corner_badge_box(*area, cue_scale(m_desktop.dpi_near(vrchat)));
    }
    if (repaint && m_badge)
        show_picture(*m_corner, *m_badge, m_corner_box);
    (void)m_corner->present(frame.alpha);
    m_corner_shown = true;
}

// Builds the drawer that draw_bird_frames calls, turning the guide's cue into the card's cue and
// choosing the upright or the wide card.
BirdCardDrawer guide_bird_cards()
{
    return [](GuideCue cue, Lang language, float phase, bool beside, std::uint32_t width_limit, bool compact) {
        // The desktop always draws the small card; "OSC is on!" leads the camera step once
        // the OSC step had been shown and OSC is on now.
        vr::GuideCardCue const card { cue.step, cue.world_loaded && cue.osc == GuideOsc::On, true };
        if (beside)
            return rgba_picture(vr::draw_guide_card(card, language, false, phase, true));
        // Cut to the largest signed value first, so a huge limit cannot turn negative in the cast.
        auto const limit = static_cast<std::int32_t>(std::min<std::uint32_t>(width_limit, INT32_MAX));
        return rgba_picture(vr::draw_guide_card_wide(card, language, phase, limit, false, !compact));
    };
}

// Ties the window lookups to the real system. The functions keep a reference to `windows`, which
// must therefore outlive the result; desk_cue_loop ensures this by declaring its window system
// before the DeskCue.
DeskCueWindows desk_cue_windows(platform::WindowSystem& windows)
{
    DeskCueWindows found;
    found.vrchat_state = [&windows](std::optional<std::string_view> window_class) { return vrchat_window_state(windows, window_class); };
    found.vrchat_window = [&windows]() -> platform::WindowHandle {
        auto list = windows.top_level_windows();
        // A failed listing counts the same as no VRChat window: handle 0, for which update_corner
        // falls back to the primary monitor.
        if (!list)
            return 0;
        auto const vrchat = find_vrchat_window(*list, std::nullopt);
        return vrchat ? vrchat->handle : 0;
    };
    found.bird_card = guide_bird_cards();
    return found;
}

// The body of the cue thread. It ends on a stop request, when the channel is closed or when the
// engine is gone; the weak pointer keeps this thread from holding the engine alive.
void desk_cue_loop(ChannelReceiver<DeskCueRequest> receiver, std::weak_ptr<Engine> const& engine, std::stop_token stop)
{
    auto desktop = platform::open_cue_desktop();
    auto windows = platform::open_window_system();
    if (!desktop || !windows) {
        diag_log(fmt::format("[desk-cue] 画面に合図を出せません: {}", desktop ? windows.error().text() : desktop.error().text()));
        // Keep taking the requests so that nothing piles up; none can be shown.
        while (!stop.stop_requested()) {
            if (receiver.receive_until(std::nullopt, stop).first == ReceiveStatus::Closed || engine.expired())
                return;
        }
        return;
    }
    DeskCue cue(**desktop, desk_cue_windows(**windows));
    // Times given to the passes count from here and come from a steady clock, so changing the
    // system's time does not disturb the fades.
    auto const start = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        std::vector<DeskCueRequest> requests;
        auto const limit = cue.wait_limit_ms();
        // A wait that runs out brings no request but still leads to a pass, which is what moves
        // the fades on.
        auto [status, first] = receiver.receive_until(
            limit ? std::optional(std::chrono::milliseconds(*limit)) : std::nullopt, stop);
        if (status == ReceiveStatus::Closed || status == ReceiveStatus::Stopped)
            return;
        if (first) {
            requests.push_back(std::move(*first));
            // Takes whatever else is already queued without waiting, so a burst of requests is
            // handled in one pass.
            for (;;) {
                auto [more_status, more] = receiver.receive_for(std::chrono::milliseconds(0));
                if (!more)
                    break;
                requests.push_back(std::move(*more));
            }
        }
        (**desktop).pump();
        auto held = engine.lock();
        if (!held)
            return;
        auto const view = read_desk_cue_view(*held);
        // Let go before the pass, so that drawing does not delay the engine's end.
        held.reset();
        auto const now
            = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        cue.pass(view, std::move(requests), now);
    }
}

}
