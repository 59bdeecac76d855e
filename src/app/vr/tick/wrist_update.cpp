// SPDX-License-Identifier: MIT
#include "app/vr/tick/wrist_update.h"

#include "app/engine/engine_settings.h"
#include "app/vr/card_pictures/hud_pictures.h"
#include "app/vr/card_pictures/wrist_card_picture.h"
#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/connection/haptics.h"
#include "app/vr/connection/vr_connection.h"
#include "app/vr/engine_link/panel_actions.h"
#include "app/vr/phone/phone_model.h"
#include "app/vr/preview/test_aids.h"
#include "app/vr/spatial/panel_pose.h"
#include "app/vr/tick/hud_cards.h"
#include "app/vr/window_board/tool_window_board.h"
#include "app/vr/wrist/card_content.h"
#include "app/vr/wrist/picture_flow.h"
#include "app/vr/wrist/wrist_test_aids.h"
#include "core/diag.h"
#include "core/draw/png_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace velmarin::vr {

namespace {

// Keeps one item, a card, a badge or a dot, on the player's wrist. Each tick `wrist_update` picks
// a notice from the popup model, reads the hand's pose, decides what to show, then draws and
// places it and feeds it laser and finger input. The steps build on one another and leave early
// once nothing can be shown. A press becomes a plan that changes the popup model, so its effect
// reaches the wrist through a later choice of notice. Phone tasks pass their answers back through
// a locked feed, and other parts of the loop are reached through hooks that are tested before use.
constexpr std::uint64_t wrist_sent_window_ms = 20'000;
constexpr std::uint64_t wrist_board_rescan_ms = 250;
constexpr std::size_t wrist_most_boards = 16;

// The wrist's timers are unsigned. A negative time cast directly would become a huge one, so zero
// and anything below it give 0.
std::uint64_t wrist_tick_ms(std::int64_t now) { return now > 0 ? static_cast<std::uint64_t>(now) : 0; }

// A notice holds either ready wording, which is passed on as it is, or a fixed kind. Only kind 0
// uses `detail`; a kind outside 0 to 2 ends as a failed recording.
CaptureFailure panel_failure(PanelNotice const& notice)
{
    if (auto const* text = std::get_if<std::string>(&notice.value))
        return CaptureFailure::worded(*text);
    auto const fixed = std::get<PanelNotice::Fixed>(notice.value);
    switch (fixed.kind) {
    case 0:
        return CaptureFailure::reason(fixed.detail);
    case 1:
        return CaptureFailure::send_network();
    case 2:
        return CaptureFailure::past_deadline();
    default:
        break;
    }
    return CaptureFailure::recording_failed();
}

// The send-network failure as the panel's notice (its kind 1).
PanelNotice wrist_send_network_notice() { return PanelNotice::fixed(1); }

// Reads the popup model's stored form back into a row. Fixed kinds 1 and 2 have rows of their own
// and any other fixed kind counts as loading, so an unexpected number leaves the row waiting.
SendTargetRow send_row_of(CardSendState const& state)
{
    if (auto const* fixed = std::get_if<CardSendState::Fixed>(&state.value)) {
        switch (fixed->kind) {
        case 1:
            return SendTargetRow::choose_on_screen();
        case 2:
            return SendTargetRow::only_me();
        default:
            return SendTargetRow::loading();
        }
    }
    if (auto const* name = std::get_if<std::string>(&state.value))
        return SendTargetRow::previous_one(*name);
    // Reached when the state is neither fixed nor a name. `std::get` throws if it does not hold a
    // count either.
    return SendTargetRow::previous_same(std::get<CardSendState::Counted>(state.value).value);
}

// The reverse of `send_row_of`; the numbers 0, 1 and 2 must stay the same in both. A row for
// several previous targets leaves the switch and is stored by its count.
CardSendState card_send_of(SendTargetRow const& row)
{
    switch (row.kind) {
    case SendTargetRow::Kind::Loading:
        return { CardSendState::Fixed { 0 } };
    case SendTargetRow::Kind::ChooseOnScreen:
        return { CardSendState::Fixed { 1 } };
    case SendTargetRow::Kind::OnlyMe:
        return { CardSendState::Fixed { 2 } };
    case SendTargetRow::Kind::PreviousOne:
        return { row.name };
    case SendTargetRow::Kind::PreviousSame:
        break;
    }
    return { CardSendState::Counted { row.count } };
}

Pose34 hand_matrix(openvr::Matrix34 const& matrix) { return mat34_from(matrix); }

Vec3 velocity_vec(float const (&v)[3]) { return { v[0], v[1], v[2] }; }

// Needs `c.wrist` to be set. It touches the overlay alone and leaves `wrist.kind` as it is, so
// callers change the wrist's state themselves, as `wrist_hide` does.
void show_wrist_overlay(VrConnection& c, bool show)
{
    auto const handle = c.wrist->overlay;
    if (show)
        (void)openvr::call(c.overlay_table, openvr::overlay::show_overlay, openvr::skipped, handle);
    else
        (void)openvr::call(c.overlay_table, openvr::overlay::hide_overlay, openvr::skipped, handle);
}

// The matrix is relative to the tracked device, so SteamVR carries the item along with the hand
// between ticks. A new call is needed only when the device or the offset changes.
void give_hand_transform(VrConnection& c, std::uint32_t device, Pose34 const& transform)
{
    auto const matrix = to_matrix34(transform);
    (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_transform_tracked_device_relative, openvr::skipped,
        c.wrist->overlay, device, &matrix);
}

// 14.126 step 1: the pick request and the phone feed's answers.
void wrist_feed_step(VrConnection& c, Engine& engine, VrStatusView const& view, bool pick_send, std::uint64_t now)
{
    auto& links = c.wrist_links;
    if (pick_send) {
        // The loading row is what the end of this step looks for, so storing it here is what
        // starts the wait for the feed's answers.
        c.popup_model.card_send = card_send_of(SendTargetRow::loading());
        c.popup_model.card_send_since = now;
        // The feed is made at the first pick and kept. Until then the rest of this step has
        // nothing to read and returns.
        if (!links.feed)
            links.feed = make_phone_feed();
        bool has_self = false;
        bool has_groups = false;
        {
            // The two answers are copied out inside this block so that the lock is free before the
            // tasks start, since they are given the same feed.
            auto state = lock_feed_state(*links.feed);
            has_self = state->self_id.has_value();
            has_groups = state->groups.has_value();
        }
        // The own id and the groups are requested only while the feed lacks them. The unsent clips
        // change with each capture, so they are refreshed on every pick.
        if (!has_self)
            start_phone_task(engine, links.feed, "me", [](Engine& e, PhoneFeedHandle const& f) { phone_load_self_task("me", e, f); });
        if (!has_groups)
            start_phone_task(
                engine, links.feed, "groups", [](Engine& e, PhoneFeedHandle const& f) { phone_load_groups_task("groups", e, f); });
        refresh_unsent(engine, links.feed);
        diag_log("[vr] 手首の札: 送り先を選びます（撮り終えた）");
        // Remembers which unsent version was known at the pick. With 4 stored here, a later 5
        // shows `complete_send_row` that the list was loaded since, while 4 may still be the list
        // from before this capture.
        links.unsent_count_at_pick = links.feed_snapshot.unsent_version;
    }
    if (!links.feed)
        return;
    std::vector<std::uint8_t> results;
    {
        auto state = lock_feed_state(*links.feed);
        // The snapshot is copied only when one of the counters has moved, so a quiet tick costs a
        // lock and two comparisons.
        if (state->change_counter != links.feed_snapshot.change_counter || state->unsent_version != links.feed_snapshot.unsent_version)
            links.feed_snapshot = phone_feed_snapshot(*state);
        // Swapping with an empty list takes the results and clears the feed's own list in one go,
        // so each result is handled once and the lock is not held while it is handled.
        results.swap(state->send_results);
    }
    for (std::uint8_t const result : results) {
        diag_log(fmt::format("[vr] 手首の札: {}", result == 1 ? "送りました" : "送れませんでした"));
        // Result 1 means sent and any other value becomes the network failure notice. A badge set
        // at 5,000 lasts until 25,000; if several clips were sent in one tick, they share that one
        // badge.
        if (result == 1) {
            c.popup_model.badge = PanelBadge::Sent;
            c.popup_model.badge_until = now + wrist_sent_window_ms;
        } else {
            panel_set_notice(c.popup_model, wrist_send_network_notice(), now);
        }
    }
    // Only a row that is still loading is completed. Once it names a target or asks for a choice,
    // later feed answers leave it alone.
    if (!c.popup_model.card_send || send_row_of(*c.popup_model.card_send).kind != SendTargetRow::Kind::Loading)
        return;
    auto const& snapshot = links.feed_snapshot;
    FeedForRow feed;
    feed.groups_failed = snapshot.groups_failed;
    feed.unsent_loads = snapshot.unsent_version;
    // An unset list means the groups have not arrived, which differs from an arrived list with no
    // groups in it, so `feed.groups` is created only in the second case.
    if (snapshot.groups) {
        feed.groups.emplace();
        for (auto const& group : *snapshot.groups)
            feed.groups->emplace_back(group.id, group.name);
    }
    // False both for a list that has not loaded and for an empty one; `unsent_loads` is passed
    // beside it so that the two can be told apart.
    feed.has_unsent = snapshot.unsent_rows && !snapshot.unsent_rows->empty();
    feed.previous_targets = snapshot.unsent_targets;
    auto update = complete_send_row(send_row_of(*c.popup_model.card_send), feed, links.unsent_count_at_pick);
    // An update that is neither a row nor a close leaves the loading row in place, and the next
    // tick tries again. A close goes through the same action as putting the sending off, so the
    // model is changed in one way only.
    if (update.kind == SendRowUpdate::Kind::Row)
        update_card_send_state(c.popup_model, card_send_of(update.row));
    else if (update.kind == SendRowUpdate::Kind::Close)
        apply_panel_action(c.popup_model, PanelAction::of(PanelActionCode::LaterSend), view);
}

// Sends the unsent clip to the previous groups still known.
void wrist_send_previous(VrConnection& c, Engine& engine, std::uint64_t now)
{
    auto& links = c.wrist_links;
    auto const& snapshot = links.feed_snapshot;
    bool const has_clip = links.feed && snapshot.unsent_rows && !snapshot.unsent_rows->empty();
    // Gives the conditional below a constant vector to refer to when no targets are known, so
    // neither branch makes a copy.
    std::vector<std::string> const no_targets;
    std::vector<GroupName> groups;
    if (snapshot.groups) {
        for (auto const& group : *snapshot.groups)
            groups.emplace_back(group.id, group.name);
    }
    // No span says that the groups are unknown; an empty span says that they are known and there
    // are none. The span points into `groups`, which must not grow or go away before the plan is
    // made.
    std::optional<std::span<GroupName const>> known;
    if (snapshot.groups)
        known = std::span<GroupName const>(groups);
    auto plan = send_card_to_previous(has_clip, snapshot.unsent_targets ? *snapshot.unsent_targets : no_targets, known);
    switch (plan.kind) {
    case SendPreviousPlan::Kind::NoClip:
        panel_set_notice(c.popup_model, wrist_send_network_notice(), now);
        return;
    case SendPreviousPlan::Kind::ChooseOnScreen:
        // The pressed action has already been applied to the model by now, so the row is changed
        // only if it is still there.
        if (c.popup_model.card_send)
            update_card_send_state(c.popup_model, card_send_of(SendTargetRow::choose_on_screen()));
        return;
    case SendPreviousPlan::Kind::Send:
        break;
    }
    // Only the first unsent clip is sent. `front` relies on a Send plan being made only when
    // `has_clip` is true, as the list is not tested again here.
    std::vector<std::string> clip { snapshot.unsent_rows->front().id };
    // The task owns its clip id and targets. It must not refer to the snapshot, which a later feed
    // step may replace while the task runs.
    start_phone_task(engine, links.feed, "share",
        [clip = std::move(clip), targets = std::move(plan.targets)](Engine& e, PhoneFeedHandle const& f) {
            phone_send_clip_task(clip, targets, "share", e, f);
        });
}

// Works in two stages. Plans that leave the popup model alone are finished in the first switch and
// return; the others fall out of it, have the action applied to the model, and then get their
// extra work in the second switch.
void carry_out_card_plan(VrConnection& c, Engine& engine, VrShared& shared, VrStatusView const& view, PanelAction action,
    CardPressPlan const& plan, std::int64_t now)
{
    auto& links = c.wrist_links;
    auto const sent = notice_haptic_pattern(NoticeKind::Sent);
    std::uint8_t const hand = view.wrist_hand_right ? 1 : 0;
    switch (plan.kind) {
    case CardPressPlan::Kind::Nothing:
        return;
    case CardPressPlan::Kind::VibrateOnly:
        queue_haptic_pattern(c, hand, sent, now);
        return;
    case CardPressPlan::Kind::TurnHandNotifyOff:
        set_vr_hand_notify(engine, false);
        // The loop's kept view still holds the old setting, so it is marked stale after each
        // setting written in these steps. Without that, the next tick could go on showing hand
        // notifications as on.
        c.loop.has_view = false;
        links.hint_banner = plan.banner;
        queue_haptic_pattern(c, hand, sent, now);
        wrist_hide(c);
        return;
    case CardPressPlan::Kind::ApplyOnly:
    case CardPressPlan::Kind::SendPrevious:
    case CardPressPlan::Kind::PickOnScreen:
    case CardPressPlan::Kind::RunAction:
    case CardPressPlan::Kind::OkVibrate:
        break;
    }
    // Applied before the extra work, so that a notice or row written by `wrist_send_previous` is
    // not overwritten by the action's own change.
    apply_panel_action(c.popup_model, action, view);
    switch (plan.kind) {
    case CardPressPlan::Kind::SendPrevious:
        wrist_send_previous(c, engine, wrist_tick_ms(now));
        break;
    case CardPressPlan::Kind::PickOnScreen:
        // With a spatial panel only a request flag is left behind. Without one the tool-window
        // board is used: if it is already shown it is hidden first, so that showing it places it
        // afresh.
        if (c.panel) {
            links.pick_on_screen = true;
        } else {
            if (c.board && c.board->shown && links.hooks.hide_window_board)
                links.hooks.hide_window_board(c, "置き直し");
            if (links.hooks.show_window_board)
                links.hooks.show_window_board(c, engine, "札の［画面で選ぶ］", now);
        }
        break;
    case CardPressPlan::Kind::OkVibrate:
        queue_haptic_pattern(c, hand, sent, now);
        break;
    case CardPressPlan::Kind::RunAction:
        if (links.hooks.run_panel_action)
            links.hooks.run_panel_action(c, engine, shared, action, now);
        break;
    default:
        break;
    }
}

// Both laser and finger clicks end here. It needs `c.wrist` to be set, and it can hide the wrist
// item, so a caller must look at `wrist.kind` again afterwards.
void wrist_click(VrConnection& c, Engine& engine, VrShared& shared, VrStatusView const& view, PanelAction action, std::int64_t now)
{
    auto& wrist = *c.wrist;
    auto& links = c.wrist_links;
    bool const test_running = wrist.test_clock.state != TestClock::State::Off;
    auto const plan = wrist_badge_press(wrist, links.called_up, action, view, test_running, c.panel.has_value(), wrist_tick_ms(now));
    switch (plan.kind) {
    case BadgePressPlan::Kind::Nothing:
        return;
    case BadgePressPlan::Kind::ShowReview:
        // A review prompt that is already up keeps its start time; any other prompt is replaced by
        // a new one starting now.
        if (!c.popup_model.prompt || !std::holds_alternative<PostClipPrompt>(*c.popup_model.prompt))
            c.popup_model.prompt = PostClipPrompt { wrist_tick_ms(now) };
        // Asking for the review lifts the snooze of the current slot only. A snooze that belongs
        // to another slot stays.
        if (c.popup_model.snoozed_slot && c.popup_model.snoozed_slot == view.slot_key)
            c.popup_model.snoozed_slot.reset();
        return;
    case BadgePressPlan::Kind::CardPress: {
        // The badge acts as a single button, so a press on it counts as capturing now, whatever
        // action came with the event. On a card the pressed button's own action is used.
        auto const pressed = wrist.kind == WristItemKind::Badge ? PanelAction::of(PanelActionCode::CaptureNow) : action;
        carry_out_card_plan(c, engine, shared, view, pressed, plan.card, now);
        return;
    }
    }
}

void wrist_tap(VrConnection& c, HapticTap const& tap, std::int64_t now) { pulse_haptic(c, tap.hand, tap.duration_s, tap.amplitude, now); }

// The wrist's notice this tick: the test sequence's step while one runs, else the ranked
// candidates. `view` becomes the step's status copy when the step asks for it.
std::optional<WristNotice> wrist_tick_notice(VrConnection& c, VrStatusView const& status, std::optional<VrStatusView>& step_view, std::uint64_t now)
{
    auto& wrist = *c.wrist;
    // While a test sequence runs, real notices are not consulted at all, so they cannot break into
    // it.
    if (wrist.test_clock.state == TestClock::State::Off)
        return choose_wrist_notice(wrist_notice_sources(c.popup_model, c.wrist_links.called_up), status, now);
    TestStep const* step = current_test_step(wrist, now);
    // A moment without a step gives no notice, not the real one.
    if (!step)
        return std::nullopt;
    // The status is copied only for a step that shows the update line when no update is known. The
    // copy is stored with the caller because the rest of the tick reads it.
    if (step->update_line && !status.update_version)
        step_view = test_step_view(status, *step);
    return test_step_notice(*step, wrist.test_clock.started_at_ms, now);
}

std::optional<WristBand> wrist_band_on(VrConnection const& c, std::uint32_t device)
{
    auto const& band = c.foreign_overlays.band;
    // The band sits on one tracked device. Placement on the other hand must not make room for it,
    // so a different device counts as no band.
    if (!band.found || band.device != device)
        return std::nullopt;
    return WristBand { band.transform, band.height, band.width };
}

void wrist_rescan_boards(VrConnection& c, std::uint64_t now)
{
    auto& links = c.wrist_links;
    // After a scan at 1,000 the next is made at 1,250 or later. In between, callers work with the
    // list from the last scan.
    if (links.foreign_scan_at && now - *links.foreign_scan_at < wrist_board_rescan_ms)
        return;
    links.foreign_scan_at = now;
    links.foreign_boards.clear();
    auto const visible = visible_foreign_overlays(c.foreign_overlays, c.overlay_table, c.system_table, now);
    std::optional<openvr::Handle> skip;
    // The band on the wrist is itself a foreign overlay. It is skipped so that it does not count
    // as a board standing in front of the card.
    if (c.foreign_overlays.band.found)
        skip = c.foreign_overlays.band.overlay;
    VisibleOverlayWalk walk { visible, skip, c.overlay_table, c.loop.poses, 0 };
    // Stops at 16 boards or when the walk runs out, which bounds both the list and the overlap
    // tests made against it.
    while (links.foreign_boards.size() < wrist_most_boards) {
        auto rect = next_visible_overlay_pose(walk);
        if (!rect)
            break;
        links.foreign_boards.push_back({ rect->transform, rect->width, rect->height });
    }
}

void log_wrist_overflow(VrConnection& c, std::size_t overflow)
{
    // The count is tested first, so a picture that fits does not use up the one log line. `insert`
    // succeeds only the first time, and later overflows stay silent.
    if (overflow == 0 || !c.wrist_links.logged_once.insert("wrist_clip").second)
        return;
    diag_log(fmt::format("[vr] 手首の札の文字が入りきりません: {} か所", overflow));
}

// An empty result means that the drawing failed. A request that is neither a dot nor a badge must
// be a card, as `std::get` throws otherwise.
std::optional<PanelPicture> draw_wrist_request(WristPicture const& request)
{
    if (auto const* dot = std::get_if<WristPicture::Dot>(&request.value))
        return draw_status_dot(dot->colour);
    if (auto const* badge = std::get_if<WristPicture::Badge>(&request.value))
        return draw_wrist_pill(badge->texts, badge->lang, badge->hovered, badge->pressed);
    auto const& card = std::get<WristPicture::Card>(request.value);
    return draw_wrist_card(card.content, card.lang, card.hover, card.press, card.flash);
}

void dump_wrist_picture(VrConnection& c, PanelPicture const& picture, WristItemKind kind, std::uint64_t now)
{
    // The writer thread gets its own copy of the pixels and the path, because the caller gives the
    // picture away to the wrist state right after this call.
    auto const folder = c.wrist_links.dump_dir ? c.wrist_links.dump_dir() : std::nullopt;
    auto const name = wrist_dump_name(now, kind);
    if (!folder || !name)
        return;
    // A thread that cannot start (every writer busy, or none to be had) ends the dump of
    // this picture.
    (void)c.wrist_links.dump_writers.try_start("vr-dump",
        [pixels = picture.image.pixels, width = picture.width, height = picture.height, path = *folder / *name] {
            // A picture that cannot be written is dropped; the wrist does not wait for it.
            (void)draw::write_png_rgba(path, pixels, width, height);
        });
}

// 14.123 picture pipeline steps 1 to 9.
void wrist_picture_step(VrConnection& c, WristCard const* card, std::optional<CaptureTexts> const& texts,
    std::optional<std::uint8_t> dot, Lang lang, std::uint64_t now)
{
    auto& wrist = *c.wrist;
    auto request = wrist_picture_request(wrist, card, texts, dot, lang, now);
    if (!request)
        return;
    auto source = wrist_picture_source(wrist, *request);
    // The wanted picture is already up, so there is nothing to submit and the overlay is left
    // untouched.
    if (source.kind == PictureSource::Kind::OnScreen)
        return;
    // False when an existing picture is reused. Counting, the overflow log and the dump are for
    // newly drawn pictures only.
    bool const drawn = source.kind == PictureSource::Kind::Draw;
    if (drawn) {
        source.picture = draw_wrist_request(*request);
        // Leaving here skips `wrist_picture_shown`, so a picture that could not be drawn is not
        // recorded as being on screen.
        if (!source.picture)
            return;
        ++c.wrist_links.pictures_drawn;
        log_wrist_overflow(c, source.picture->image.overflow.size());
    }
    auto& picture = *source.picture;
    openvr::submit_overlay_pixels(
        c.gpu ? &*c.gpu : nullptr, c.overlay_table, c.wrist_links.logged_once, wrist.overlay, picture.image.pixels, picture.width, picture.height);
    if (drawn)
        dump_wrist_picture(c, picture, wrist.kind, now);
    // The pixels are submitted before this point, so the overlay does not appear with its former
    // picture. The request and the picture are given away in this call and must not be read after
    // it.
    if (wrist_picture_shown(wrist, std::move(*request), std::move(picture))) {
        show_wrist_overlay(c, true);
        if (c.gpu)
            openvr::resend_overlay_texture(*c.gpu, wrist.overlay);
    }
}

std::uint8_t wrist_hand_of(VrStatusView const& view) { return view.wrist_hand_right ? 1 : 0; }

// The controller's palm card and the called-up card are one card: a new opening calls the
// card up and shows it at once, a close by the shortcut (again, after 30 s, hand
// notifications switched off) ends it, and a card the wrist ended closes the palm card.
void follow_palm_card(VrConnection& c, std::uint64_t now)
{
    auto& shortcuts = c.shortcut_state;
    auto& links = c.wrist_links;
    auto& called_up = links.called_up;
    // The opening time tells one opening from another. If 4,000 was followed and the card is open
    // with 9,000, that is a new opening and calls the card up again; with 4,000 still there,
    // nothing is restarted.
    if (shortcuts.palm_card_open && links.palm_card_followed != shortcuts.palm_card_opened_at) {
        links.palm_card_followed = shortcuts.palm_card_opened_at;
        called_up = CalledUpCard { now, true, false };
        return;
    }
    // No palm card is being followed, so a called-up card that came from elsewhere is left alone.
    if (!links.palm_card_followed)
        return;
    if (!shortcuts.palm_card_open) {
        links.palm_card_followed.reset();
        called_up = CalledUpCard {};
    } else if (!called_up.since) {
        // The wrist has ended the card itself. Closing the shortcut's side as well keeps it from
        // staying open with nothing shown, and makes the next opening count as new.
        links.palm_card_followed.reset();
        shortcuts.palm_card_open = false;
    }
}

// The wrist holds its notice back while the in-front cue's palm-notice hold lies ahead, and
// no longer once the cue dropped the hold (it slid away, or the cue stopped running).
void follow_cue_hold(VrConnection& c, std::int64_t now)
{
    auto& cue = c.wrist_links.cue_first;
    // The hold time is read only after `palm_notice_held` has said yes, because an empty optional
    // must not be dereferenced.
    if (palm_notice_held(c, now))
        cue = CueFirst { true, wrist_tick_ms(*c.cue_card.palm_notice_hold) };
    else
        cue = CueFirst {};
}

}

// Packs the guide into one word: step in the top byte, then `osc`, then the world flag, then
// emphasis. Step 2, osc 1, world loaded and emphasis 3 give 0x02010103. The parts stay apart only
// while each fits in a byte.
std::uint32_t wrist_guide_word(GuideCue const& cue)
{
    return static_cast<std::uint32_t>(cue.step) << 24 | static_cast<std::uint32_t>(cue.osc) << 16
        | static_cast<std::uint32_t>(cue.world_loaded ? 1 : 0) << 8 | cue.emphasis;
}

// Gathers every candidate the popup model holds, each with its time, and ranks none of them;
// `choose_wrist_notice` does that with the result.
NoticeSources wrist_notice_sources(PanelState const& panel, CalledUpCard const& called_up)
{
    NoticeSources sources;
    sources.recording_since = panel.recording_since;
    sources.try_card_at = panel.trial_card_since;
    if (panel.notice) {
        sources.failure = panel_failure(*panel.notice);
        sources.failure_at = panel.notice_since;
    }
    if (panel.card_send) {
        sources.send_row = send_row_of(*panel.card_send);
        sources.send_row_at = panel.card_send_since;
    }
    // Sent and captured share one end time and differ only in the flag. Any other badge leaves
    // both fields unset and so offers no candidate.
    if (panel.badge == PanelBadge::Sent || panel.badge == PanelBadge::Captured) {
        sources.sent_flag = panel.badge == PanelBadge::Sent ? 1 : 0;
        sources.sent_until = panel.badge_until;
    }
    if (panel.prompt) {
        auto& notice = sources.capture;
        std::visit(
            [&](auto const& prompt) {
                using Prompt = std::decay_t<decltype(prompt)>;
                // Read before the type is looked at, so each prompt type needs a `since` member.
                notice.time = prompt.since;
                if constexpr (std::is_same_v<Prompt, CaptureWindowPrompt>) {
                    notice.kind = CaptureNotice::Kind::SlotAlert;
                    // The slot comes from the panel, not from the prompt; without a prompted slot
                    // the key is an empty text.
                    notice.slot_key = panel.prompted_slot.value_or("");
                    notice.type = prompt.kind;
                } else if constexpr (std::is_same_v<Prompt, CameraWaitPrompt>) {
                    notice.kind = CaptureNotice::Kind::ShutterWait;
                } else if constexpr (std::is_same_v<Prompt, PostClipPrompt>) {
                    notice.kind = CaptureNotice::Kind::AwaitingReview;
                } else {
                    // Every remaining prompt type lands here and must have `title` and `detail`,
                    // or this does not compile. The detail is preferred, and the title is used
                    // when the detail is empty.
                    notice.kind = CaptureNotice::Kind::FailureText;
                    notice.text = prompt.detail.empty() ? prompt.title : prompt.detail;
                }
            },
            *panel.prompt);
    }
    sources.called_up_since = called_up.since;
    return sources;
}

void publish_wrist_share_flags(VrConnection const& connection, VrShared& shared)
{
    auto const& wrist = connection.wrist;
    bool const ready = wrist.has_value() && connection.status.hand_notify;
    // Without a wrist overlay the result is not ready and not busy, so a reader has to look at
    // both flags.
    bool busy = false;
    if (wrist) {
        bool const test_running = wrist->test_clock.state != TestClock::State::Off;
        // OpenVR marks a missing device with an index beyond its device limit, so the range test
        // also finds a hand without a controller.
        bool const no_controller = connection.hands[wrist_hand_of(connection.status)].device >= openvr::max_tracked_devices;
        busy = test_running || no_controller;
    }
    shared.wrist_ready.store(ready);
    shared.wrist_busy.store(busy);
}

// Can be called on any tick, with or without a wrist overlay. The overlay is told to hide only
// when `wrist_hide_state` reports that it has to be, so repeated calls cost no further overlay
// calls.
void wrist_hide(VrConnection& connection)
{
    if (!connection.wrist)
        return;
    if (wrist_hide_state(*connection.wrist))
        show_wrist_overlay(connection, false);
}

// A foreign overlay that is attached to this hand's device and visible counts as typing. Being
// attached is not enough, since a hidden one may stay attached.
bool wrist_typing(VrConnection const& connection, std::uint32_t device)
{
    for (auto const& attached : connection.foreign_overlays.device_attached) {
        if (attached.device == device
            && openvr::call(connection.overlay_table, openvr::overlay::is_overlay_visible, false, attached.overlay))
            return true;
    }
    return false;
}

// One overlapping board is enough, and an empty list gives false. The caller passes the height,
// because it depends on whether the card is tall, while the width is that of the short card.
bool card_hidden_by_board(Vec3 const& eye, Pose34 const& card, float card_height, std::span<BoardRect const> boards)
{
    PanelRect const card_rect { card, wrist_item_size(WristItemKind::Card, false).width, card_height };
    return std::ranges::any_of(
        boards, [&](BoardRect const& board) { return rects_overlap_from_eye(eye, card_rect, { board.transform, board.width, board.height }); });
}

// Keeps two forms of the time: the unsigned `now` for the wrist's own timers and the signed
// `tick_now` for vibrations, hooks and click handling. Every early return has to leave the item
// hidden, or the fields that later steps would have set in a known state.
void wrist_update(VrConnection& c, Engine& engine, VrShared& shared, VrStatusView const& status, bool pick_send, std::int64_t tick_now)
{
    if (!c.wrist)
        return;
    auto& wrist = *c.wrist;
    auto& links = c.wrist_links;
    std::uint64_t const now = wrist_tick_ms(tick_now);
    // Moving only once its speeds were measured this tick.
    wrist.moving = false;

    // Comes before the notice is chosen, so a card opened or closed by the shortcut counts in this
    // very tick.
    follow_palm_card(c, now);
    // 1. The pick request and the phone feed.
    wrist_feed_step(c, engine, status, pick_send, now);
    // 2.
    if (!status.wrist_allowed) {
        // The feed step has already run, so send results are taken in even while the headset is
        // not worn.
        wrist_hide(c);
        return;
    }
    // 3. The notice (a test step may work on a copy of the status).
    std::optional<VrStatusView> step_view;
    auto const notice = wrist_tick_notice(c, status, step_view, now);
    // From here on the steps read `view`, not `status`; otherwise a test step's own line would be
    // missing from the card and the badge.
    VrStatusView const& view = step_view ? *step_view : status;
    bool const test_running = wrist.test_clock.state != TestClock::State::Off;
    std::uint8_t const hand = wrist_hand_of(view);
    // 4. A new notice.
    if (notice) {
        auto const effects = wrist_new_notice(wrist, *notice, view, test_running, now);
        if (!effects.pattern.empty())
            queue_haptic_pattern(c, hand, effects.pattern, tick_now);
        // The cue learns whether a card is on screen from the kind left by the last tick, as this
        // tick's kind is chosen only further down.
        if (effects.ask_cue && links.hooks.show_notify_cue)
            links.hooks.show_notify_cue(c, notice->kind, wrist.kind == WristItemKind::Card, tick_now);
        if (effects.hint)
            links.hint_banner = effects.hint;
        if (effects.store_hint_count) {
            set_vr_wrist_hint(engine, *effects.store_hint_count);
            c.loop.has_view = false;
        }
    }
    // 5, 6.
    if (!view.hand_notify && !links.called_up.since) {
        // With hand notifications off and no card called up, an open palm question is dropped too,
        // so it does not come back when they are switched on again.
        wrist.palm_question_at.reset();
        wrist_hide(c);
        return;
    }
    close_stale_palm_question(wrist, now);
    // 7. The hand.
    std::uint32_t const device = c.hands[hand].device;
    if (device >= openvr::max_tracked_devices) {
        wrist_hide(c);
        return;
    }
    // The overlay's transform still refers to the former device when the binding changes, so the
    // item is taken down and placed again by the later steps.
    if (wrist_bind_hand(wrist, hand, device))
        wrist_hide(c);
    // 8. Its pose and speeds.
    auto const& record = c.loop.poses[device];
    Pose34 const hand_pose = hand_matrix(record.device_to_absolute);
    if (!record.pose_valid || !pose_is_usable(hand_pose)) {
        // After a loss of tracking the old pose must not be used: the jump to the first good pose
        // would otherwise look like a very fast movement.
        wrist.prev_pose.reset();
        wrist_hide(c);
        return;
    }
    HandSpeeds const speeds = hand_speeds(wrist.prev_pose, hand_pose, velocity_vec(record.velocity), velocity_vec(record.angular_velocity), now);
    wrist.moving = !hand_steady(speeds);
    // 9. The other program's band on this hand.
    auto const band = wrist_band_on(c, device);
    // 10. The card, the badge's texts and the dot.
    // The kept card is read where it is kept; a card of this tick alone is made beside it.
    std::optional<WristCard> made_card;
    // Stays null without a notice. Otherwise it points at the kept card or at `made_card`, and
    // both outlast the uses below.
    WristCard const* card = nullptr;
    if (notice) {
        // The palm question takes the place of the notice's card, but only while there is a notice
        // at all.
        if (wrist.palm_question_at) {
            card = &made_card.emplace(palm_question_card(view.lang));
        } else {
            card = &kept_wrist_card(wrist.kept_card, *notice, view);
            // The recording mark moves with time. Its step is set on a copy, so the kept card
            // stays unchanged and can be used again next tick.
            if (card->mark == static_cast<std::uint8_t>(CardMark::Recording)) {
                made_card = *card;
                made_card->mark_step = recording_mark_step(notice->time, now);
                card = &*made_card;
            }
        }
    }
    auto const texts = wrist_capture_texts(view);
    std::optional<std::uint8_t> dot;
    // Quiet mode takes only the dot away; the card made above is not affected.
    if (notice && !view.quiet)
        dot = notice_dot_color(notice->kind);
    // 11.
    wrist.badge = wrist_badge_variant(view, texts, test_running);
    // 12. Placement and the measures.
    auto const place = static_cast<WristPlace>(std::min<std::uint8_t>(view.wrist_place, 2));
    // These two flags choose the tall or short form, and the same flag must go into an item's
    // transform and its touch box, or presses would land beside the buttons.
    bool const badge_tall = texts && texts->hint.has_value();
    bool const card_tall = card && (card->hint.has_value() || card->offer_hide);
    bool const band_on_badge = arm_place_overlaps_band(hand, WristItemKind::Badge, !badge_tall, band, place);
    bool const palm_shift = place == WristPlace::Palm && palm_place_overlaps_band(hand, band);
    log_wrist_placement(wrist, place, band_on_badge, palm_shift, band.has_value());
    std::optional<Pose34> head;
    if (c.loop.head_valid)
        head = hand_matrix(c.loop.head);
    // Measured on the badge's place whichever item is up, so switching between card and badge does
    // not itself change how far the wrist counts as raised.
    Pose34 const measuring = mat34_mul(hand_pose, wrist_item_transform(hand, WristItemKind::Badge, !badge_tall, band, place));
    ViewMeasures const measures = wrist_view_measures(head, measuring);
    Pose34 const card_transform = wrist_item_transform(hand, WristItemKind::Card, card_tall, band, place);
    Pose34 const badge_transform = wrist_item_transform(hand, WristItemKind::Badge, badge_tall, band, place);
    Pose34 card_world = mat34_mul(hand_pose, card_transform);
    // A pinned card stands still in the room, so its stored pose replaces the one worked out from
    // the hand.
    if (wrist.kind == WristItemKind::Card && wrist.pinned)
        card_world = *wrist.pinned;
    // 13. The touch box and the finger tip on the plane of the item that can be pressed.
    bool const badge_pressable = wrist.kind == WristItemKind::Badge && wrist.badge != BadgeVariant::None;
    // When the badge cannot be pressed the card's plane is used, even if no card is up yet. A
    // pinned pose then overrides either choice.
    Pose34 plane = badge_pressable ? mat34_mul(hand_pose, badge_transform) : card_world;
    if (wrist.pinned)
        plane = *wrist.pinned;
    TouchBox const box = badge_pressable ? touch_box(WristItemKind::Badge, badge_tall) : touch_box(WristItemKind::Card, card_tall);
    // The item is touched with the opposite hand: hand 0 gives 1 and hand 1 gives 0.
    std::uint8_t const other = static_cast<std::uint8_t>(1 - hand);
    std::optional<Pose34> other_pose;
    if (c.hands[other].controller_usable)
        other_pose = hand_matrix(c.hands[other].controller);
    auto const tip_world = finger_tip(other_pose);
    std::optional<Vec3> tip;
    // The tip is turned into the item's own coordinates, the ones its touch box is given in.
    // Without a usable controller it stays empty.
    if (tip_world)
        tip = point_to_local(plane, *tip_world);
    bool const touch_on = touch_runs(wrist.kind, wrist.badge);
    // An armed touch keeps the item engaged even when the finger has left the box, so the item
    // does not go away in the middle of a press.
    bool const engaged = touch_on && (tip_near_box(tip, box) || !wrist.touch.armed.is_none());
    // 14. Raised or not.
    bool const grip_held = c.hands[hand].grip.held;
    wrist_visibility_step(wrist, links.called_up, { place, measures, engaged, grip_held, c.loop.dashboard_open }, now);
    // 15. The item and its reason.
    ModeInput mode_in;
    mode_in.has_card = card != nullptr;
    mode_in.has_capture_texts = texts.has_value();
    mode_in.dot = dot;
    if (notice)
        mode_in.notice = notice->kind;
    mode_in.badge = wrist.badge;
    // Typing and covering boards matter only for a raised wrist. Skipping them otherwise saves the
    // overlay calls and leaves the defaults of `mode_in`.
    if (wrist.shown) {
        mode_in.typing = wrist_typing(c, device);
        if (card) {
            wrist_rescan_boards(c, now);
            // Needs a valid head pose, because whether a board covers the card depends on where
            // the eye is.
            if (head && card_hidden_by_board(pose_position(*head), card_world, wrist_item_size(WristItemKind::Card, card_tall).height, links.foreign_boards))
                mode_in.clear_view = band_on_badge;
        }
    }
    // Has to run before the choice below, which reads `cue_first`; a hold the cue has dropped
    // would otherwise keep the notice back for one more tick.
    follow_cue_hold(c, tick_now);
    auto const choice = choose_display_mode(wrist, mode_in, links.cue_first, now);
    if (choice.log_cue && links.hooks.slide_away_notify_cue)
        links.hooks.slide_away_notify_cue(c, *choice.log_cue, tick_now);
    log_display_mode(wrist, choice);
    // Hiding, width and hint changes are worked out only when the kind changes. An item that stays
    // the same goes straight on to its picture.
    if (choice.mode != wrist.kind) {
        auto const change = wrist_mode_change(wrist, choice.mode, view.hint_count, now);
        if (change.hide_overlay)
            show_wrist_overlay(c, false);
        if (change.width)
            (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, wrist.overlay, *change.width);
        if (change.store_no_hints) {
            set_vr_wrist_hint(engine, 0);
            c.loop.has_view = false;
        }
    }
    // The nearness test at the end is not reached from here, so the flag is cleared to keep an old
    // answer from lasting.
    if (wrist.kind == WristItemKind::None) {
        wrist.finger_near = false;
        return;
    }
    // 16. The picture and the hand-relative transform.
    wrist_picture_step(c, card, texts, dot, view.lang, now);
    // Chosen by the kind as it stands after the mode change, so a badge that has just become a
    // card gets the card's place in the same tick.
    Pose34 const item_transform = wrist.kind == WristItemKind::Card ? card_transform : wrist.kind == WristItemKind::Badge ? badge_transform :
                                                                                                                            wrist_item_transform(hand, WristItemKind::Dot, false, band, place);
    if (wrist_transform_due(wrist, device, item_transform))
        give_hand_transform(c, device, item_transform);
    // An item that cannot be pressed must not keep a highlight from the one before it, so the
    // laser's hover and press are cleared along with the nearness.
    if (!touch_runs(wrist.kind, wrist.badge)) {
        wrist.finger_near = false;
        wrist.laser_hover = PanelAction::none();
        wrist.laser_press = PanelAction::none();
        return;
    }
    // 17. The lasers: their events on the wrist overlay, then the hover.
    std::vector<LaserEvent> laser_events;
    // Takes this overlay's events out of the shared list and leaves the rest for other steps. They
    // are copied in the order they came, so a press stays ahead of its release.
    std::erase_if(c.pointing.pending, [&](PendingPointerEvent const& pending) {
        if (pending.event.overlay != wrist.overlay)
            return false;
        laser_events.push_back({ pending.hand, static_cast<LaserEvent::Kind>(pending.event.kind), pending.event.on_pressed, pending.event.x,
            pending.event.y });
        return true;
    });
    auto const laser = wrist_laser_events(wrist, laser_events, now);
    for (auto const& tap : laser.taps)
        wrist_tap(c, tap, tick_now);
    for (auto const action : laser.clicks)
        wrist_click(c, engine, shared, view, action, tick_now);
    LaserPoints points {};
    // Either hand's laser may rest on the item. A hand that points elsewhere leaves its point
    // empty, and the hover step gets both at once.
    for (std::uint8_t h = 0; h < 2; ++h) {
        auto const& hit = c.pointing.hits[h];
        if (hit.hit && hit.overlay == wrist.overlay)
            points[h] = std::array<float, 2> { hit.u, hit.v };
    }
    if (auto const tap = wrist_laser_hover(wrist, points))
        wrist_tap(c, *tap, tick_now);
    // 18. The finger.
    FingerInput finger;
    finger.tip = tip;
    finger.wrist_speeds = speeds;
    finger.plane = wrist_view_measures(head, plane);
    finger.grip_held = grip_held;
    // Tested against the boards of the last scan, which is not renewed while no card is up.
    finger.on_board = tip_world && tip_on_board(*tip_world, links.foreign_boards);
    finger.box = box;
    auto const events = wrist_finger_step(wrist, finger, now);
    // The touching hand is passed along so that the taps are felt there, and not on the hand that
    // wears the item.
    auto const touched = handle_touch_events(wrist, events, other, now);
    for (auto const& tap : touched.taps)
        wrist_tap(c, tap, tick_now);
    for (auto const action : touched.clicks)
        wrist_click(c, engine, shared, view, action, tick_now);
    // A click just handled may have hidden the item, for example by switching hand notifications
    // off. Going on would pin or place something that is no longer up.
    if (wrist.kind == WristItemKind::None)
        return;
    // 19. The card pinned while pressed, the finger's nearness and the calibration.
    bool const still_engaged = !wrist.touch.armed.is_none() || tip_near_box(tip, box);
    PinChange pin;
    // Only the card can be pinned. For other kinds `pin` keeps its default, and neither branch
    // below is meant to run.
    if (wrist.kind == WristItemKind::Card)
        pin = wrist_pin_step(wrist, still_engaged, mat34_mul(hand_pose, item_transform), now);
    // Pinning gives the card a fixed place in the room, so the wrist giving way under the finger
    // does not move the button being pressed.
    if (pin.kind == PinChange::Kind::Pin) {
        auto const matrix = to_matrix34(pin.world);
        (void)openvr::call(c.overlay_table, openvr::overlay::set_overlay_transform_absolute, openvr::skipped, wrist.overlay,
            openvr::standing_universe, &matrix);
    } else if (pin.kind == PinChange::Kind::Unpin) {
        give_hand_transform(c, device, item_transform);
        // This placement goes round `wrist_transform_due`, so what was sent is recorded here for
        // the comparison on the next tick.
        wrist.transform_set = std::pair<std::uint32_t, Pose34> { device, item_transform };
    }
    wrist.finger_near = finger_is_near(wrist.touch, tip, box);
    if (notice && notice->kind == NoticeKind::TryCard) {
        // Only the try card collects these measurements. The tip is taken relative to the wearing
        // hand, so moving both arms together does not count as movement, and a line is logged when
        // the finger has come to rest.
        if (auto const rest = dwell_detector(links.dwell, tip_in_hand_frame(tip_world, hand_pose), now))
            diag_log(calibration_line(*rest, hand));
    }
}

// Connects the wrist to the rest of the loop. The hooks capture nothing and get the connection and
// the engine with each call, so they can be kept for as long as needed.
WristHooks loop_wrist_hooks()
{
    WristHooks hooks;
    hooks.run_panel_action = [](VrConnection&, Engine& engine, VrShared&, PanelAction action, std::int64_t) {
        run_panel_action(engine, action.code());
    };
    hooks.show_notify_cue = [](VrConnection& c, NoticeKind, bool card_on_screen, std::int64_t now) {
        show_notify_cue(c, c.loop.view, card_on_screen, now);
        // Sets the hold at once by the same rule as `follow_cue_hold`, so the wrist does not have
        // to wait for that step to learn of a cue that has just appeared.
        if (palm_notice_held(c, now))
            c.wrist_links.cue_first = CueFirst { true, wrist_tick_ms(*c.cue_card.palm_notice_hold) };
    };
    hooks.slide_away_notify_cue = [](VrConnection& c, std::string_view shown, std::int64_t now) { slide_away_notify_cue(c, shown, now); };
    hooks.hide_window_board = [](VrConnection& c, std::string_view reason) { hide_window_board(c, reason); };
    hooks.show_window_board = [](VrConnection& c, Engine& engine, std::string_view caller, std::int64_t now) {
        std::optional<Mat34> head;
        // Without a valid head pose the board gets an empty head position, not a stale one.
        if (c.loop.head_valid)
            head = mat34_from(c.loop.head);
        show_window_board(c, engine, head, c.loop.view.vr_window_place, now, caller);
    };
    return hooks;
}

}
