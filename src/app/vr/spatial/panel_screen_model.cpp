// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_screen_model.h"

#include "app/engine/hints.h"
#include "app/vr/common/vr_status_view.h"
#include "app/vr/spatial/spatial_panel.h"
#include "app/vr/spatial/spatial_words.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/thread.h"

#include <fmt/format.h>

namespace velmarin::vr {

namespace {

using words::Words;

// The texts stand in the order Japanese, English, Korean, Traditional Chinese, and new entries
// have to keep it.
constexpr Words recording { "● 録画中", "● Recording", "● 녹화 중", "● 錄影中" };
constexpr Words can_capture_now { "今撮れます", "You can capture now", "지금 촬영할 수 있어요", "現在可以拍攝" };
constexpr Words start_vrchat { "VRChat を起動してください", "Please start VRChat", "VRChat을 실행해 주세요", "請先啟動 VRChat" };
constexpr Words log_in_first {
    "ログインしてから、もう一度押してください",
    "Please log in first, then press again",
    "로그인한 후에 다시 눌러 주세요",
    "請先登入，再按一次",
};

std::string pick(Words const& w, Lang lang) { return std::string(words::pick(w, lang)); }

/// Drops the poster's reading: no source, no picture, no answer awaited.
void forget_poster(SpatialPanel& panel)
{
    panel.poster_source.reset();
    panel.poster_picture.reset();
    panel.poster_receiver.reset();
}

/// Starts reading the staged poster at `path` unless it is the one read already, and takes
/// the reading's answer when it came. The reading of another poster is not waited for: it
/// ends on its own and its answer goes nowhere. While the readers' places are all taken
/// the new reading starts on a later call.
void keep_poster(SpatialPanel& panel, std::filesystem::path const& path)
{
    if (!panel.poster_source || *panel.poster_source != path) {
        forget_poster(panel);
        // Returning before `poster_source` is set is what makes the next call come through here
        // again and retry.
        if (!panel.poster_readers.has_room()) {
            return;
        }
        auto [sender, receiver] = make_channel<StagedPoster>();
        // The thread gets its own copy of the path and shared ownership of the sender, so it never
        // touches the panel, whose fields are changed only by the code that called this.
        auto started = panel.poster_readers.try_start("vr-staged-poster",
            [sender = std::make_shared<ChannelSender<StagedPoster>>(std::move(sender)), path]() mutable {
                staged_poster_thread(std::move(*sender), path);
            });
        panel.poster_source = path;
        if (started) {
            panel.poster_receiver = std::move(receiver);
        }
        // Else no thread could start: not tried again while this stays the staged poster.
    }
    if (!panel.poster_receiver) {
        return;
    }
    // A zero wait only looks whether the answer is there, so the caller is not held up. Without
    // one the receiver is kept and asked again on the next call.
    auto [status, answer] = panel.poster_receiver->receive_for(std::chrono::milliseconds(0));
    if (!answer) {
        return;
    }
    // A reading answers once, so its receiver is dropped before the picture is taken.
    panel.poster_receiver.reset();
    if (panel.poster_source && *panel.poster_source == answer->path) {
        panel.poster_picture = std::move(answer->picture);
    }
}

}

namespace {

std::uint64_t armed_minutes_left(VrStatusView const& status)
{
    // The comparison comes first because the times are unsigned and a past end would wrap round to
    // a huge number. Adding 59,999 rounds up: 61,000 ms left gives 2 minutes and 1 ms gives 1, so
    // 0 is returned only when the window is over or unset.
    if (status.window_until && *status.window_until > status.server_now_ms)
        return (*status.window_until - status.server_now_ms + 59'999) / 60'000;
    return 0;
}

}

// The key has to hold everything panel_status_line reads. If that function starts using another
// field, add it here too, or the panel goes on showing the old sentence when only that field
// changes.
StatusLineKey status_line_key(VrStatusView const& status)
{
    StatusLineKey key;
    key.phase = status.phase;
    key.lang = status.lang;
    key.camera_autostart = status.camera_autostart;
    // Minutes are stored instead of the raw times, so the passing clock changes the key only when
    // the displayed number changes. In other phases the field keeps its default.
    if (status.phase == CapturePhase::Armed)
        key.minutes_left = armed_minutes_left(status);
    key.slot_state = status.slot_state;
    key.next_start = status.next_start;
    key.region_offset_min = status.region_offset_min;
    return key;
}

// The flag becomes the model's `status_accent`: true for the phases with a capture under way or
// open, false for the sentences chosen from the slot state below.
std::pair<std::string, bool> panel_status_line(VrStatusView const& status)
{
    Lang const lang = status.lang;
    switch (status.phase) {
    case CapturePhase::Recording:
        return { pick(recording, lang), true };
    case CapturePhase::Ready:
        return { pick(words::post_question, lang), true };
    case CapturePhase::AwaitingCamera:
        return { std::string(message_text(lang, status.camera_autostart ? msg::open_camera_to_record : msg::open_the_camera)), true };
    case CapturePhase::Armed:
        // Once the window has run out while the phase is still Armed, the sentence falls back to
        // the one without a number.
        if (std::uint64_t const minutes = armed_minutes_left(status); minutes > 0) {
            return { format_message(lang, msg::can_capture_minutes_left, { std::string_view(std::to_string(minutes)) }), true };
        }
        return { pick(can_capture_now, lang), true };
    case CapturePhase::Idle:
    default:
        break;
    }
    // The slot state is consulted only after the switch, so an active capture phase takes
    // precedence over it.
    if (status.slot_state == "vrchat_off") {
        return { pick(start_vrchat, lang), false };
    }
    if (status.slot_state == "unpaired") {
        return { pick(log_in_first, lang), false };
    }
    if (status.slot_state == "posted") {
        // A posted slot with no known next start leaves the status line empty.
        if (!status.next_start) {
            return { std::string(), false };
        }
        std::string const clock = format_clock_hhmm(*status.next_start, status.region_offset_min);
        return { format_message(lang, msg::next_slot_from, { std::string_view(clock) }), false };
    }
    return { pick(can_capture_now, lang), false };
}

// Brings the panel in line with the latest status: first the poster and review data, then the
// review page, last the model. Before the drawer has started it returns without changing anything,
// so the first call after the start sees the whole difference at once.
void panel_screen_model(SpatialPanel& panel, VrStatusView const& status, std::uint64_t /*now_ms*/)
{
    if (!panel.drawer_started) {
        return;
    }

    // The staged clip's poster and the review information.
    bool const want = status.phase == CapturePhase::Ready && status.confirm_post;
    // Stays empty unless a clip awaits confirmation, and assigning it to the model below then
    // clears the earlier review.
    std::optional<ReviewInfo> review;
    if (!want) {
        forget_poster(panel);
    } else {
        if (status.staged_poster) {
            keep_poster(panel, *status.staged_poster);
        } else {
            forget_poster(panel);
        }
        ReviewInfo info;
        // The source is set as soon as reading starts, so the picture is tested too. The key
        // therefore appears only when there is a picture to go with it.
        if (panel.poster_source && panel.poster_picture) {
            info.poster_key = "file:" + panel.poster_source->string();
        }
        if (status.post_deadline) {
            std::string const clock = format_clock_hhmm(*status.post_deadline, status.region_offset_min);
            info.deadline_text = format_message(status.lang, msg::deadline_at, { std::string_view(clock) });
        }
        info.busy = status.busy;
        review = std::move(info);
    }

    // The review page.
    if (want != panel.review_open) {
        // This runs only when the wish changes, so the page is opened once per waiting clip and
        // not forced back on every call.
        if (want && panel.shown) {
            home_open_review(panel.home);
            diag_log("[vr] パネル: 確認待ちの投稿の画面を開きました（撮り終えた）");
        } else if (!want) {
            home_close_review(panel.home);
            diag_log("[vr] パネル: 確認待ちが終わりました");
        }
        // Records the wish and not the page itself: it also becomes true while the panel is
        // hidden, and the close call still follows when the wait ends.
        panel.review_open = want;
    }

    // The status part of the model.
    PanelScreenModel& model = panel.model;
    // The sentence is made again only when something it is made from changed.
    if (StatusLineKey key = status_line_key(status); !panel.status_line_key || *panel.status_line_key != key) {
        // The stored key is empty at first, so the first call makes the sentence in any case.
        auto [line, accent] = panel_status_line(status);
        model.status_line = std::move(line);
        model.status_accent = accent;
        panel.status_line_key = std::move(key);
    }
    model.review = std::move(review);
    // Kept apart from the minutes because 0 minutes is a real setting, meaning off, and must not
    // be confused with an interval not yet known.
    model.interval_known = status.interval_min ? 1 : 0;
    model.interval_minutes = status.interval_min ? static_cast<std::int32_t>(*status.interval_min) : 0;
    model.hourly = status.notify_hourly;
    model.now = status.notify_now;
    model.sound = status.sound;
    // The same setting, inverted, gates the review above: while posting is automatic, no review is
    // shown.
    model.auto_post = !status.confirm_post;
    model.vr_haptics = status.vr_haptics;
    model.popup_mode = status.popup_mode;
    model.prompts_to_wrist = status.prompts_to_wrist;
    model.vr_hand_notify = status.hand_notify;
    model.region_offset_min = status.region_offset_min;
    model.can_capture = status.can_capture;
}

}
