// SPDX-License-Identifier: MIT
#include "app/vr/tick/hud_cards.h"

#include "app/vr/card_pictures/guide_cards.h"
#include "app/vr/card_pictures/hand_cue_card.h"
#include "app/vr/card_pictures/hud_pictures.h"
#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/wrist/card_content.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace velmarin::vr {

namespace {

// OpenVR gives the headset itself tracked device index 0, so an overlay placed relative to this
// device moves with the head without further calls.
constexpr std::uint32_t card_device = 0;
constexpr float hud_status_width_m = 0.16F;
constexpr float hud_banner_width_m = 0.40F;
constexpr float cue_card_width_m = 0.2F;
// Shared by fade_card for the alpha and place_cue_card for the slide. Both compare with the value
// last sent, so small changes add up until they pass the step.
constexpr float change_step = 0.01F;
constexpr std::int64_t palm_notice_hold_ms = 1'000;
constexpr std::int64_t guide_fade_in_ms = 250;
constexpr float guide_alpha = 0.95F;
// The width asked of the wide drawing and also the divisor that turns its real width into metres,
// so the two uses must stay the same number.
constexpr std::int32_t guide_wide_pixels = 2'688;
constexpr float guide_wide_width_m = 1.4F;
constexpr float guide_compact_width_m = 0.45F;

// 22 degrees below the line of sight, for the status line.
constexpr Mat34 hud_status_place { { { 1, 0, 0, 0 }, { 0, 0.92718F, 0.37461F, -0.33715F }, { 0, -0.37461F, 0.92718F, -0.83447F } } };
// 12 degrees below, for the wider banner.
constexpr Mat34 hud_banner_place { { { 1, 0, 0, 0 }, { 0, 0.97815F, 0.20791F, -0.16633F }, { 0, -0.20791F, 0.97815F, -0.78252F } } };
// The count, REC, camera-wait and result badges beside the line of sight, on the wrist
// hand's side.
constexpr Mat34 cue_badge_right { { { 0.96126F, 0.09427F, -0.25901F, 0.20721F }, { 0, 0.93969F, 0.34202F, -0.27362F },
    { 0.27564F, -0.32877F, 0.90329F, -0.72263F } } };
// The mirror image of cue_badge_right: the sideways offset and the terms that mix x with y or z
// change sign, the rest is equal. A change to one has to be made to the other in the same way.
constexpr Mat34 cue_badge_left { { { 0.96126F, -0.09427F, 0.25901F, -0.20721F }, { 0, 0.93969F, 0.34202F, -0.27362F },
    { -0.27564F, -0.32877F, 0.90329F, -0.72263F } } };
// One metre from the head, to the right and below. The offset is the third column times -1, so the
// card's face is turned towards the eyes; moving the card means changing both the rotation and the
// offset.
constexpr Mat34 guide_compact_place { { { 0.96593F, 0.04494F, -0.25489F, 0.25489F }, { 0, 0.98481F, 0.17365F, -0.17365F },
    { 0.25882F, -0.16773F, 0.95125F, -0.95125F } } };
// 1.5 m from the head and 22 degrees above the line of sight, again with the offset equal to the
// third column times -1.5, so that the card faces the eyes.
constexpr Mat34 guide_wide_place { { { 1, 0, 0, 0 }, { 0, 0.92718F, -0.37461F, 0.56191F }, { 0, 0.37461F, 0.92718F, -1.39078F } } };

// Indexed by the number of the guide step, so the order must follow GuideStep. The texts go into
// the log line of update_guide_card, not onto the card.
constexpr std::array<char const*, 8> guide_step_texts { "① VRChat を起動", "② OSC を確かめている", "② OSC をオン", "③ カメラを開く",
    "④ シャッター", "④ 録画中", "⑤ 送る", "できた！" };

// Sets the pose relative to the head and the width in metres; the runtime takes the height from
// the picture's proportions. The callers remember the last place and call again when it differs.
void place_on_head(VrConnection& c, openvr::Handle overlay, Mat34 const& place, float width_m)
{
    auto const matrix = to_matrix34(place);
    (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_transform_tracked_device_relative, openvr::skipped, overlay,
        card_device, &matrix);
    (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, overlay, width_m);
}

// Hands the picture's pixels to the overlay, with a null device when there is no GPU. Each card
// passes its own once_keys, so the cards do not share them.
void upload_card(VrConnection& c, openvr::OnceKeys& once_keys, openvr::Handle overlay, PanelPicture const& picture)
{
    openvr::submit_overlay_pixels(c.gpu ? &*c.gpu : nullptr, c.overlay_table, once_keys, overlay, picture.image.pixels, picture.width,
        picture.height);
}

// The flag belongs to the calling card and is changed through the reference. It is set whatever
// the runtime answers, so it records what was asked for.
void show_card(VrConnection& c, openvr::Handle overlay, bool& shown)
{
    (void)openvr::call(c.overlay_table, openvr::overlay::show_overlay, openvr::skipped, overlay);
    shown = true;
    if (c.gpu)
        openvr::resend_overlay_texture(*c.gpu, overlay);
}

void hide_card(VrConnection& c, openvr::Handle overlay, bool& shown)
{
    // The update functions call this on every tick a card has nothing to show; the flag keeps
    // those repeats from reaching the runtime.
    if (!shown)
        return;
    (void)openvr::call(c.overlay_table, openvr::overlay::hide_overlay, openvr::skipped, overlay);
    shown = false;
}

// Sets the alpha when the overlay is hidden or the value moved by 0.01 or more.
void fade_card(VrConnection& c, openvr::Handle overlay, bool shown, std::optional<float>& set, float alpha)
{
    // An alpha that was not set before is sent in any case. With 0.50 set on a shown card, 0.505
    // is skipped and 0.515 is sent, because the comparison is with 0.50 and not with the skipped
    // value.
    if (shown && set && std::abs(*set - alpha) < change_step)
        return;
    (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_alpha, openvr::skipped, overlay, alpha);
    set = alpha;
}

// Uses the coding of show_notify_cue: 0 is the left hand, and anything else reads as the right.
std::string_view cue_hand_word(std::uint8_t hand) { return hand == 0 ? "左" : "右"; }

// Wording for the log. Every value other than 1 and 2, 0 included, reads as the palm.
std::string_view cue_place_word(std::uint8_t wrist_place)
{
    switch (wrist_place) {
    case 1:
        return "腕の上";
    case 2:
        return "手首";
    default:
        return "手のひら";
    }
}

// Why the hand cue is not shown for a capture notice, or nothing.
std::optional<std::string_view> notify_cue_refusal(VrConnection const& c, VrEngineView const& view, bool seen)
{
    // The first reason that holds is the one logged, so with the dashboard open and the small
    // window shown the log names just the dashboard.
    if (!view.vr_front_cue)
        return "設定でオフ";
    if (c.loop.dashboard_open)
        return "SteamVR のダッシュボードを開いている";
    if (c.small_window.shown)
        return "小窓を目の前に出している";
    if (c.panel && c.panel->shown)
        return "パネルを出している";
    if (c.board && c.board->shown)
        return "ツールの窓を出している";
    if (seen)
        return "通知（手元）をもう見ている";
    return std::nullopt;
}

// The hand cue card of this text, language, hand and blink phase, from the cache or drawn
// into it. The cache keeps only the card on show (both blink phases at most).
PanelPicture const* hand_cue_picture(CueCardState& card, VrEngineView const& view, std::string const& text, std::uint8_t hand, std::uint8_t blink)
{
    // Done before the lookup, so that what remains differs in the blink phase alone. A text that
    // counts down the seconds would otherwise leave an old picture behind for every second.
    std::erase_if(card.cache, [&](HandCueCardEntry const& entry) { return entry.text != text || entry.lang != view.lang || entry.hand != hand; });
    for (auto const& entry : card.cache) {
        if (entry.blink == blink)
            return &entry.picture;
    }
    auto drawn = draw_hand_cue_card({ text, view.lang, hand, blink, view.vr_hand_notify, view.wrist_place });
    // A failed drawing is not cached, so the next call tries again.
    if (!drawn)
        return nullptr;
    card.cache.push_back({ text, view.lang, hand, blink, std::move(*drawn) });
    // Points into the cache and holds until the cache is next changed; refresh_cue_picture uploads
    // it straight away and does not keep it.
    return &card.cache.back().picture;
}

// Logs the frame's recording change, fresh result and camera-wait start or end.
void log_frame(CueCardState& card, CueFrame const& frame)
{
    // 1 marks the start of a recording and 0 its end; with any other value neither line is
    // written.
    if (frame.recording_change == 1)
        diag_log("[vr] 合図: 録画中の合図を出します（● REC 1・2・3）");
    else if (frame.recording_change == 0)
        diag_log("[vr] 合図: 録り終えたので合図を消します");
    if (auto const word = cue_result_word(frame.fresh_result); !word.empty())
        diag_log(fmt::format("[vr] 合図: {}", word));
    // The wait is logged at its two edges: camera_wait_logged keeps the last tick's answer, so a
    // wait of many ticks gives one line at the start and one at the end.
    bool const camera_wait = frame.kind == std::to_underlying(CueShow::CameraWait);
    if (camera_wait && !card.camera_wait_logged)
        diag_log("[vr] 合図: カメラを開くのを待っています");
    else if (!camera_wait && card.camera_wait_logged)
        diag_log("[vr] 合図: カメラの待ちの合図を消します");
    card.camera_wait_logged = camera_wait;
}

// Draws and uploads the frame's picture when what it shows changed; false when the
// picture could not be drawn.
bool refresh_cue_picture(VrTick& tick, CueFrame const& frame)
{
    auto& c = tick.connection;
    auto& card = c.cue_card;
    // Relies on the hand cues having the lowest CueShow values. Their kind is also passed on as
    // the hand number, so reordering the enum would break this and the same test in
    // place_cue_card.
    bool const hand = frame.kind <= std::to_underlying(CueShow::HandRight);
    // Badges get an empty text, so the running slot time does not make them redraw. For a hand cue
    // the argument is the blink phase, so each change of phase uploads again, usually from the
    // cache.
    CueCardContent content { frame.kind, frame.arg, tick.view.lang, hand ? slot_time_text(tick.view) : std::string() };
    if (card.drawn == content)
        return true;
    PanelPicture const* picture = nullptr;
    // Declared outside the branch because picture may point into it, and it has to live until the
    // upload.
    std::optional<PanelPicture> badge;
    if (hand) {
        picture = hand_cue_picture(card, tick.view, content.text, frame.kind, frame.arg);
    } else {
        badge = draw_rec_badge(frame.kind, frame.arg, tick.view.lang);
        picture = badge ? &*badge : nullptr;
    }
    // Leaves card.drawn as it was, so the content still counts as changed and the next tick draws
    // again.
    if (picture == nullptr)
        return false;
    upload_card(c, card.once_keys, c.cue->overlay, *picture);
    card.drawn = std::move(content);
    card.has_picture = true;
    return true;
}

void place_cue_card(VrTick& tick, CueFrame const& frame)
{
    auto& c = tick.connection;
    auto& card = c.cue_card;
    bool const hand = frame.kind <= std::to_underlying(CueShow::HandRight);
    auto const side = hand ? CueCardSide::Centre : tick.view.wrist_hand_right ? CueCardSide::Right :
                                                                                CueCardSide::Left;
    // Badges have a fixed slide of 0, so they are placed again when the side changes and not while
    // their frame progresses.
    float const slide = hand ? frame.progress : 0.0F;
    if (card.side == side && std::abs(card.slide - slide) < change_step)
        return;
    // The first argument runs from 10 at slide 0 to 16 at slide 1, so a hand cue half way through
    // its slide gets 13. The badges take their fixed matrices instead.
    Mat34 const place = side == CueCardSide::Centre ? place_facing_origin(10.0F + 6.0F * slide, 0.0F, 1.2F) : side == CueCardSide::Right ? cue_badge_right :
                                                                                                                                           cue_badge_left;
    place_on_head(c, c.cue->overlay, place, cue_card_width_m);
    card.side = side;
    card.slide = slide;
}

}

void set_hud_banner(VrConnection& connection, std::string text, std::int64_t now)
{
    // Replaces a banner still waiting or on show, and the time starts afresh with the new text.
    connection.hud_state.temporary = std::move(text);
    connection.hud_state.temporary_until = now + hud_banner_ms;
}

std::string slot_time_text(VrEngineView const& view)
{
    if (!view.has_slot)
        return {};
    // The NOW moment counts down to the second, like the wrist card's NOW notice; an hourly
    // slot tells the minutes left.
    if (view.slot_kind == SlotKind::Now) {
        // Both times are on the server's clock, not the tick's, so the two can be subtracted. When
        // no time is left the text is empty.
        auto const left = remaining_clock_text(view.slot_window_end, view.server_now_ms);
        return left ? format_message(view.lang, msg::shutter_clock_left, { *left }) : std::string();
    }
    auto const minutes = minutes_left(view.slot_window_end, view.server_now_ms);
    return minutes ? format_message(view.lang, msg::shutter_minutes_left, { fmt::format("{}", *minutes) }) : std::string();
}

void update_hud(VrTick& tick)
{
    auto& c = tick.connection;
    auto& hud = c.hud_state;
    // The tick's content is read in place: an unchanged HUD costs no copy.
    HudStatus const* status = hud.status ? &*hud.status : nullptr;
    // The cue card shows the recording itself, so the HUD leaves its recording line out while that
    // card is in use. The stored status is untouched, and a banner may take the free place.
    if (status && c.cue && tick.view.vr_front_cue && status->style == HudStyle::Recording)
        status = nullptr;
    // A banner set at 10,000 is gone from the tick at 16,000 on. Its time also runs while a status
    // line covers it, so it can end without having been seen.
    if (hud.temporary && tick.now >= hud.temporary_until)
        hud.temporary.reset();
    if (!status && !hud.temporary) {
        hide_card(c, c.hud, hud.shown);
        // Forgetting the content makes the next text draw and upload again, even when it equals
        // the one just hidden.
        hud.shown_content.reset();
        return;
    }
    auto const kind = status ? HudContent::Kind::Status : HudContent::Kind::Banner;
    std::string const& text = status ? status->text : *hud.temporary;
    auto const style = status ? status->style : HudStyle::Neutral;
    auto const& shown = hud.shown_content;
    // The language is compared apart because HudContent does not hold it; a change of language
    // alone has to redraw the picture.
    bool const same = shown && shown->kind == kind && shown->text == text && shown->style == style && hud.shown_lang == tick.view.lang;
    if (!same) {
        bool const banner = kind == HudContent::Kind::Banner;
        auto const picture = banner ? draw_hint_banner(text, tick.view.lang) : draw_hud(text, style, tick.view.lang);
        // The remembered content stays the old one, so the drawing is tried again on the next
        // tick.
        if (!picture)
            return;
        // Status line and banner share one overlay but stand at different angles, so the transform
        // is sent again when the kind changes, not for each new text.
        if (hud.transform_kind != kind) {
            auto const matrix = to_matrix34(banner ? hud_banner_place : hud_status_place);
            (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_transform_tracked_device_relative, openvr::skipped, c.hud,
                card_device, &matrix);
            hud.transform_kind = kind;
        }
        (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, c.hud,
            banner ? hud_banner_width_m : hud_status_width_m);
        upload_card(c, hud.once_keys, c.hud, *picture);
        hud.shown_content = HudContent { kind, text, style };
        hud.shown_lang = tick.view.lang;
    }
    // Comes after the upload, so that the overlay does not appear with the picture of an earlier
    // text.
    if (!hud.shown)
        show_card(c, c.hud, hud.shown);
}

// Feeds the tick's cue pairs into the cue state, asks that state for the frame to show, then
// brings picture, place and alpha up to date before showing the overlay. Without a cue overlay
// nothing happens.
void update_cue_card(VrTick& tick)
{
    auto& c = tick.connection;
    if (!c.cue)
        return;
    auto& state = c.cue->state;
    auto& card = c.cue_card;
    auto const& view = tick.view;
    auto const now = static_cast<std::uint64_t>(tick.now);

    bool const runs = view.worn && view.vr_front_cue;
    if (runs) {
        for (auto const& pair : c.loop.intake.cues) {
            // Kind 6 belongs to others.
            if (pair.kind == 6)
                continue;
            // While the guide is busy, a Problem cue with value 0 is left out; Problem cues with
            // other values still reach the state.
            if (view.guide_busy && pair.kind == std::to_underlying(CueKind::Problem) && pair.value == 0)
                continue;
            if (pair.kind == std::to_underlying(CueKind::CountdownDigit))
                diag_log(fmt::format("[vr] 合図: 3・2・1 の {}", pair.value));
            cue_event(state, pair.kind, pair.value, now);
        }
    }
    // Taken after the events, so that a cue arriving in this tick is already part of this tick's
    // frame.
    auto const frame = cue_frame(state, view.capture_code == 4, cue_wait_kind(view), now);
    if (!runs) {
        // Wiping the state keeps an old cue from going on when the headset is put on or the
        // setting is turned on again. Dropping the hold also frees the palm notice at once.
        reset_cue(state);
        card.palm_notice_hold.reset();
        card.camera_wait_logged = false;
        hide_card(c, c.cue->overlay, card.shown);
        return;
    }
    log_frame(card, frame);
    // An open dashboard hides the card but leaves the cue state alone, so a cue that still has
    // time left comes back when the dashboard closes.
    if (frame.kind == std::to_underlying(CueShow::Nothing) || c.loop.dashboard_open) {
        hide_card(c, c.cue->overlay, card.shown);
        return;
    }
    if (!refresh_cue_picture(tick, frame))
        return;
    place_cue_card(tick, frame);
    // Place and alpha are set before the overlay is shown, so it does not appear for a moment
    // where and as bright as the last cue left it.
    fade_card(c, c.cue->overlay, card.shown, card.alpha, std::clamp(frame.alpha, 0.0F, 1.0F));
    if (!card.shown && card.has_picture)
        show_card(c, c.cue->overlay, card.shown);
}

std::uint8_t cue_wait_kind(VrEngineView const& view)
{
    // A waiting capture request comes before the capture code: with camera_wait set and code 1 the
    // answer is 1, not 0.
    if (view.camera_wait)
        return 1;
    return view.capture_code == 1 ? 0 : 2;
}

void update_guide_card(VrTick& tick)
{
    auto& c = tick.connection;
    if (!c.guide)
        return;
    auto& guide = c.guide_card;
    auto const& view = tick.view;
    auto const cue = view.guide;
    // Decided once and used for both the counting of Done and the showing, so the time on show and
    // the visible card follow the same conditions.
    bool const may_show = !cue.is_none() && view.worn && !c.loop.dashboard_open && view.capture_code != 4;
    bool const done = cue.step == GuideStep::Done;
    if (may_show && done) {
        // The first tick of Done starts the count without adding anything. Ticks at 1,000, 1,100
        // and 1,250 give 0, 100 and 250 ms; a clock that steps back adds 0.
        if (guide.done_counting)
            guide.done_ms += std::max<std::int64_t>(tick.now - guide.last_tick, 0);
        guide.done_counting = true;
        if (guide.done_ms >= guide_done_ms)
            guide.done_latched = true;
    } else {
        // A step other than Done, or a tick on which the card may not show, sets the count back,
        // so Done then starts from zero.
        guide.done_ms = 0;
        guide.done_latched = false;
        guide.done_counting = false;
    }
    // Kept up to date on hidden ticks too, so the next difference covers one tick and not the
    // whole pause.
    guide.last_tick = tick.now;
    if (!may_show || guide.done_latched) {
        hide_card(c, *c.guide, guide.shown);
        return;
    }

    bool const compact = (cue.emphasis & 1) != 0;
    // Holds the values the picture is drawn for: a change in the OSC state or in world_loaded
    // redraws the card even when the step stays the same.
    GuideCardContent content { cue.emphasis,
        { cue.emphasis, static_cast<std::uint8_t>(cue.world_loaded), std::to_underlying(cue.osc), std::to_underlying(cue.step) }, view.lang };
    if (guide.drawn != content) {
        GuideCardCue const card = guide_card_cue(cue);
        // A drawing function set in the state replaces both built-in drawings and is told which
        // variant is wanted.
        auto const picture = guide.draw ? guide.draw(card, view.lang, compact) :
            compact                     ? draw_guide_card(card, view.lang, true, 0.0F, false) :
                                          draw_guide_card_wide(card, view.lang, 0.0F, guide_wide_pixels, true, true);
        // A drawing that gave no picture is tried again on the next tick.
        if (picture) {
            guide.drawn = content;
            upload_card(c, guide.once_keys, *c.guide, *picture);
            guide.has_picture = true;
            guide.picture_width = picture->width;
            // A step number past the table takes the last text instead of reading beyond the end.
            auto const step = std::min<std::size_t>(std::to_underlying(cue.step), guide_step_texts.size() - 1);
            diag_log(fmt::format("[vr] 鳥のナビ: {}（{}）", guide_step_texts[step], compact ? "右下に小さく" : "正面に大きく"));
        }
    }
    if (!guide.has_picture)
        return;
    auto const placement = compact ? GuidePlacement::Compact : GuidePlacement::Wide;
    if (guide.placement != placement) {
        // The wide card keeps one scale whatever width the drawing came out at: 2,688 pixels give
        // 1.4 m and 1,344 give 0.7 m. That needs picture_width, so the placing comes after the
        // drawing.
        float const width = compact ? guide_compact_width_m : static_cast<float>(guide.picture_width) * guide_wide_width_m / static_cast<float>(guide_wide_pixels);
        place_on_head(c, *c.guide, compact ? guide_compact_place : guide_wide_place, width);
        guide.placement = placement;
    }
    // Moved along on every hidden tick, so the fade starts from the tick on which the card is
    // shown.
    if (!guide.shown)
        guide.shown_since = tick.now;
    auto const since = std::max<std::int64_t>(tick.now - guide.shown_since, 0);
    // 0 at first, 0.4 * 0.95 = 0.38 after 100 ms, and 0.95 from 250 ms on.
    float const alpha = std::min(static_cast<float>(since) / static_cast<float>(guide_fade_in_ms), 1.0F) * guide_alpha;
    fade_card(c, *c.guide, guide.shown, guide.alpha, alpha);
    if (!guide.shown)
        show_card(c, *c.guide, guide.shown);
}

void show_notify_cue(VrConnection& connection, VrEngineView const& view, bool seen, std::int64_t now)
{
    if (auto const reason = notify_cue_refusal(connection, view, seen)) {
        // Without a cue overlay the refusal is not logged, as no cue could have been shown anyway.
        if (connection.cue)
            diag_log(fmt::format("[vr] 合図: 通知の合図は出しません（{}）", *reason));
        return;
    }
    if (!connection.cue)
        return;
    auto& state = connection.cue->state;
    // The count, a recording and the camera wait use the same overlay, so a notice must not push
    // them aside. The wait is read from the last frame shown.
    bool const busy = state.one_shot || state.recording
        || (state.last_shown && state.last_shown->kind == std::to_underlying(CueShow::CameraWait));
    if (busy) {
        diag_log("[vr] 合図: 通知の合図は出しません（撮影中）");
        return;
    }
    std::uint8_t const hand = view.wrist_hand_right ? 1 : 0;
    auto const at = static_cast<std::uint64_t>(now);
    // Replaces a hand cue still in the state and starts from now; a result still kept is dropped
    // along with it.
    state.hand_cue = HandCue { std::nullopt, at, hand, view.vr_hand_notify };
    state.result.reset();
    if (view.vr_hand_notify) {
        // The cue in front gets a head start over the palm notice: with now at 5,000,
        // palm_notice_held says yes up to 5,999 and no from 6,000.
        connection.cue_card.palm_notice_hold = now + palm_notice_hold_ms;
        diag_log(fmt::format("[vr] 合図: 通知が来たので、目の前にロゴと「{}」を出します（{}の{}を指す。{} 秒は手のひらの通知を出さず、"
                             "手のひらの通知が出たら合図は下へ滑って消えます。見なければ {} 秒で消します）",
            message_text(Lang::Ja, wrist_place_look_message(view.wrist_place)), cue_hand_word(hand), cue_place_word(view.wrist_place), 1.0F, 2.75F));
        return;
    }
    auto text = slot_time_text(view);
    // The slot text may hold line breaks, which would split the log line.
    std::ranges::replace(text, '\n', ' ');
    diag_log(fmt::format("[vr] 合図: 通知が来たので、目の前にロゴと撮り方「{}」を出します（手元の通知はオフ）", text));
    // With the notice at the hand off, the banner tells which button turns it on or off; when the
    // button has no label there is no banner.
    if (auto const label = capture_shortcut_label(view.hand_notify_button, view.lang))
        set_hud_banner(connection, format_message(view.lang, msg::palm_menu_binding_toggles, { *label }), now);
}

void slide_away_notify_cue(VrConnection& connection, std::string_view what, std::int64_t now)
{
    // Ends the hold before any of the early returns, so it is released even when there is no cue
    // to send away.
    connection.cue_card.palm_notice_hold.reset();
    if (!connection.cue)
        return;
    auto& hand_cue = connection.cue->state.hand_cue;
    // A cue already on its way out keeps its first end time, so calling this again does not
    // restart the slide.
    if (!hand_cue || hand_cue->end || !hand_cue->timed)
        return;
    auto const at = static_cast<std::uint64_t>(now);
    auto const fade_state = cue_fade_state(*hand_cue, at);
    // The cue has begun to fade out by itself or has no fade state any more, and is left to finish
    // that way.
    if (!fade_state || fade_state->fade_out != 0.0F)
        return;
    hand_cue->end = at;
    diag_log(fmt::format("[vr] 合図: {}が出たので、通知の合図を下へ滑らせて消します（{} 秒）", what, 0.3F));
}

bool palm_notice_held(VrConnection const& connection, std::int64_t now)
{
    // A hold that has run out counts as none even though its time is still stored, so nothing has
    // to clear it here.
    return connection.cue_card.palm_notice_hold && now < *connection.cue_card.palm_notice_hold;
}

}
