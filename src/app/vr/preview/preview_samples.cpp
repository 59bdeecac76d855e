// SPDX-License-Identifier: MIT
#include "app/vr/preview/preview_samples.h"

#include "app/vr/card_pictures/hud_pictures.h"
#include "app/vr/card_pictures/wrist_card_picture.h"
#include "app/vr/phone/phone_samples.h"
#include "app/vr/wrist/card_content.h"
#include "core/draw/png_file.h"
#include "core/message_ids.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace velmarin::vr {

namespace {

// The language's enum value is the index, so the words must stand in the order of `Lang`:
// Japanese, English, Korean, Traditional Chinese. A new language needs a new entry in every such
// table.
std::string_view lang_word(Lang lang, std::array<std::string_view, 4> const& words)
{
    return words[static_cast<std::size_t>(lang)];
}

constexpr std::array<std::string_view, 4> group_words { "グループ", "Group", "그룹", "群組" };
constexpr std::array<std::string_view, 4> member_words { "メンバー", "Member", "멤버", "成員" };
constexpr std::array<std::string_view, 4> me_words { "自分", "Me", "나", "自己" };

// The remainder keeps the result at two characters: 7 gives "07" and 135 gives "35".
std::string two_digits(std::uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

// A picture that could not be drawn is passed over here without touching the report or the problem
// count. The rest goes to the PNG writer, which gets both by reference.
void save(PreviewContext const& context, std::string const& name, std::optional<PanelPicture> const& picture)
{
    if (!picture)
        return;
    draw::save_sample_png(context.folder, name, picture->image, picture->width, picture->height, context.report, context.problems);
}

struct PillSample {
    std::string_view name;
    VrStatusView status;
};

struct CardSample {
    std::string name;
    WristNotice notice;
    VrStatusView status;
};

}

VrStatusView sample_status(Lang lang)
{
    VrStatusView status;
    status.lang = lang;
    status.server_now_ms = sample_now_ms;
    status.region_offset_min = sample_region_offset_min;
    status.slot_key = "2026-10-03/21";
    status.slot_state = "ready";
    status.can_capture = true;
    status.window_until = sample_now_ms + 420'000;
    status.phase = CapturePhase::Armed;
    status.popup_mode = true;
    status.prompts_to_wrist = false;
    status.sound = true;
    status.vr_haptics = true;
    status.confirm_post = true;
    status.window_panel = WindowPanelState::Closed;
    status.panel_toggle = PanelToggleState::Hidden;
    status.vrchat_running = true;
    status.worn = true;
    status.shortcut_on = true;
    status.interval_min = 30;
    return status;
}

// Builds on `sample_status` and overrides only what a posted slot changes. `window_until` keeps
// its sample value, so readers of this status must go by `can_capture` and the phase.
VrStatusView posted_status(Lang lang, std::uint64_t next_in_ms)
{
    VrStatusView status = sample_status(lang);
    status.slot_state = "posted";
    status.can_capture = false;
    status.next_start = sample_now_ms + next_in_ms;
    status.phase = CapturePhase::Idle;
    return status;
}

// The result depends only on the arguments, so repeated runs give the same view. The picture ids
// are not filled here; callers that want posters add them afterwards.
SpatialView home_sample_view(Lang lang, std::uint32_t members, std::uint32_t with_clips)
{
    HomeScreenHome home;
    for (std::uint32_t i = 0; i < members; ++i) {
        HomeTile tile;
        tile.title = std::string(lang_word(lang, member_words)) + " " + std::to_string(i + 1);
        if (i < with_clips) {
            tile.sub = "/media/sample" + std::to_string(i) + "/sub";
            // Spreads the clips over the evening without randomness. Tile 5 gets 5 / 4 + 18 = 19
            // and 5 * 7 % 60 = 35, so "19:35", and 5 % 3 + 1 = 3 clips.
            tile.time = two_digits(i / 4 + 18) + ":" + two_digits((i * 7) % 60);
            tile.clip_count = i % 3 + 1;
        } else {
            tile.no_clip = true;
        }
        // Only the second tile is marked new, and only when it has a clip. With one clip or none,
        // no tile is marked.
        tile.is_new = i == 1 && with_clips > 1;
        home.tiles.push_back(std::move(tile));
    }
    std::vector<LogChip> chips;
    // The user's own chip comes first, then seven group chips. Group 1 takes `with_clips` as its
    // number so that it agrees with the tiles, and the others take j - 1, so group 7 shows 6.
    // Group 1 is also the one flagged true, matching `log_title` below.
    chips.push_back({ std::string(lang_word(lang, me_words)), 1, 0, false });
    for (std::uint32_t j = 1; j <= 7; ++j)
        chips.push_back({ std::string(lang_word(lang, group_words)) + " " + std::to_string(j), j == 1 ? with_clips : j - 1,
            j == 3 ? 3U : 0U, j == 1 });
    home.title = format_message(lang, msg::today_day, { std::string_view("10/21") });
    home.log_title = std::string(lang_word(lang, group_words)) + " 1";
    home.can_prev_day = true;
    home.can_next_day = false;
    home.is_group = true;
    home.load = LoadState::Loaded;

    SpatialView view;
    view.status_text = format_message(lang, msg::next_slot_from, { std::string_view("21:30") });
    view.unsent_count = 1;
    view.new_today = 3;
    // `chips` and `home` are moved into the view, so neither may be read after these lines.
    view.chips = std::move(chips);
    view.screen = std::move(home);
    view.panel_width_cm = 50;
    view.can_capture = true;
    view.lang = lang;
    view.follow = PanelFollow::Fixed;
    return view;
}

// Works in four rounds: dots, pills, cards, hint banners. The wrist's files share one prefix,
// while the two banners are named directly from the language code.
void draw_wrist_samples(PreviewContext const& context, VrStatusView const& status)
{
    std::string const prefix = context.code + "_wrist_";
    static constexpr std::string_view dot_names[] = { "green", "orange", "red", "yellow", "blue" };
    for (std::uint8_t colour = 0; colour < 5; ++colour)
        save(context, prefix + "dot_" + std::string(dot_names[colour]), draw_status_dot(colour));

    // 720'000 ms is 12 minutes and 3'900'000 ms is 65 minutes, one wait below an hour and one
    // above it, so that both ways of writing the wait get a picture.
    VrStatusView minutes = posted_status(context.lang, 720'000);
    VrStatusView hours = posted_status(context.lang, 3'900'000);
    VrStatusView now = status;
    now.phase = CapturePhase::Armed;
    VrStatusView recording = status;
    recording.phase = CapturePhase::Recording;
    // Copied from the posted sample, not from `status`, so the update pill appears while no
    // capture is open.
    VrStatusView update = minutes;
    update.update_version = "0.1.19";
    PillSample const pills[] = { { "minutes", minutes }, { "hours", hours }, { "now", now }, { "recording", recording },
        { "update", update } };
    for (auto const& sample : pills) {
        // A status for which there is no capture text has no pill, so that sample writes no file.
        auto const texts = wrist_capture_texts(sample.status);
        if (texts)
            save(context, prefix + "pill_" + std::string(sample.name), draw_wrist_pill(*texts, context.lang, false, false));
    }

    VrStatusView card_status = status;
    // 432'000 ms leaves 7 minutes 12 seconds instead of the even 7 minutes of the sample status.
    card_status.window_until = sample_now_ms + 432'000;
    // The payload type is taken from `WristNotice` itself, so the helper follows it when it
    // changes. Kinds that need no extra data leave the payload at its default. Each notice is
    // dated at the fixed sample time.
    auto notice = [](NoticeKind kind, decltype(WristNotice::payload) payload = {}) {
        return WristNotice { kind, std::move(payload), sample_now_ms };
    };
    auto const timeline = phone_sample_timeline(context.lang);
    // The send card names the same group as the phone samples. The fallback covers both a timeline
    // without groups and an empty group list, where `front()` would be undefined.
    std::string const first_group = timeline.groups && !timeline.groups->empty() ? timeline.groups->front().name : std::string("Group");
    VrStatusView with_update = card_status;
    with_update.update_version = "0.1.19";
    // The name becomes the end of the file name. The last entry combines the "now" notice with a
    // waiting update, to show how the two share one card; the others use the plain card status.
    std::vector<CardSample> cards {
        { "hourly", notice(NoticeKind::Scheduled), card_status },
        { "now", notice(NoticeKind::NowAlert), card_status },
        { "first", notice(NoticeKind::FirstClip), card_status },
        { "shutter", notice(NoticeKind::ShutterWait), card_status },
        { "recording", notice(NoticeKind::Recording), card_status },
        { "sent", notice(NoticeKind::Sent), card_status },
        { "captured", notice(NoticeKind::Captured), card_status },
        { "staged", notice(NoticeKind::AwaitingReview), card_status },
        { "send_one", notice(NoticeKind::SendTarget, SendTargetRow::previous_one(first_group)), card_status },
        { "send_many", notice(NoticeKind::SendTarget, SendTargetRow::previous_same(3)), card_status },
        { "send_me", notice(NoticeKind::SendTarget, SendTargetRow::only_me()), card_status },
        { "send_none", notice(NoticeKind::SendTarget, SendTargetRow::choose_on_screen()), card_status },
        { "try", notice(NoticeKind::TryCard), card_status },
        { "update_with_now", notice(NoticeKind::NowAlert), with_update },
    };
    struct Failure {
        std::string_view word;
        CaptureFailure failure;
    };
    // The words are file names and the numbers are reason codes, which do not run in the order of
    // the table. Keep each pair together when adding a row.
    Failure const failures[] = {
        { "osc", CaptureFailure::reason(0) },
        { "osc_noreply", CaptureFailure::reason(2) },
        { "osc_start", CaptureFailure::reason(1) },
        { "camera_closed", CaptureFailure::reason(3) },
        { "camera_not_open", CaptureFailure::reason(6) },
        { "no_sender", CaptureFailure::reason(4) },
        { "gpu", CaptureFailure::reason(5) },
        { "encoder", CaptureFailure::reason(7) },
        { "other", CaptureFailure { CaptureFailure::Kind::RecordingFailed, 0, {} } },
        { "upload", CaptureFailure::send_network() },
        { "slot", CaptureFailure::past_deadline() },
    };
    // Failures join the same list, so one loop draws the 14 cards above and these 11, 25 in total.
    for (auto const& failure : failures)
        cards.push_back({ "failed_" + std::string(failure.word), notice(NoticeKind::Failed, failure.failure), card_status });
    for (auto const& sample : cards) {
        // The card's content is built from notice and status first and drawn afterwards, so the
        // picture goes through `build_wrist_card` instead of hand-written texts.
        WristCard const card = build_wrist_card(sample.notice, sample.status);
        save(context, prefix + "card_" + sample.name,
            draw_wrist_card(card, context.lang, PanelAction::none(), PanelAction::none(), PanelAction::none()));
    }

    save(context, context.code + "_hint_left", draw_hint_banner(format_message(context.lang, msg::look_at_left_wrist, {}), context.lang));
    save(context, context.code + "_hint_right", draw_hint_banner(format_message(context.lang, msg::look_at_right_wrist, {}), context.lang));
}

}
