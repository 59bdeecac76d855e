// SPDX-License-Identifier: MIT
// The finished-clip steps of the capture run.
#include "app/capture_flow/finished_clip.h"

#include "app/capture_flow/capture_steps.h"
#include "app/capture_flow/first_clip_keep.h"
#include "app/engine/clip_files.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/guest_queue.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "app/engine/upload_results.h"
#include "app/engine/user_messages.h"
#include "core/diag.h"
#include "core/photo.h"

#include <fmt/format.h>

#include <array>

namespace velmarin {

namespace {

using LangTexts = std::array<std::string_view, 4>;

std::string_view in_lang(LangTexts const& texts, Lang lang) { return texts.at(static_cast<std::size_t>(lang)); }

constexpr LangTexts failed_title { "録画できませんでした", "Recording failed", "녹화하지 못했어요", "無法錄影" };
constexpr LangTexts captured_title { "撮れました", "Clip captured", "촬영했어요", "拍好了" };
constexpr LangTexts waiting_text { "確認待ちの動画があります。送るか消してから撮れます",
    "A clip is waiting for your OK. Post or delete it, then you can shoot again",
    "확인을 기다리는 클립이 있어요. 보내거나 지운 뒤에 촬영할 수 있어요", "有影片正在等待確認。傳送或刪除後即可再拍" };
constexpr LangTexts selfie_missing_text { "自撮りは撮れませんでした。画面の動画だけです",
    "The selfie could not be captured. Only the screen clip was recorded", "셀카는 촬영하지 못했어요. 화면 영상만 있어요",
    "未能拍到自拍，只有畫面影片" };
constexpr LangTexts kept_text { "ログインすると、この 1 本があなたのログに残ります", "Log in and this clip stays in your log",
    "로그인하면 이 클립이 내 기록에 남아요", "登入後，這支影片會留在你的紀錄中" };
constexpr LangTexts keep_failed_text { "撮った動画をこの PC に保存できませんでした。もう一度撮ってください",
    "Couldn't save the clip on this PC. Please capture it again", "촬영한 클립을 이 PC에 저장하지 못했어요. 다시 촬영해 주세요",
    "無法將拍好的影片儲存在這台電腦。請再拍一次" };

constexpr MessageId check_on_pc_message = 57;
constexpr std::uint64_t recorded_before_ms = 4'000;

void keep_before_login(Engine& engine, CaptureReady const& clip)
{
    FirstClipSource source;
    source.video = clip.video;
    source.poster = clip.poster;
    source.selfie_video = clip.selfie_video;
    source.selfie_poster = clip.selfie_poster;
    {
        auto state = lock_state(engine);
        source.include_world = state->settings.include_world;
        source.world_id = state->vrc.world_id;
        source.world_name = state->vrc.world_name;
    }
    std::uint64_t const now = server_now_ms(engine);
    source.recorded_at = now > recorded_before_ms ? now - recorded_before_ms : 0;

    auto kept = keep_first_clip(engine.first_run_dir, source);
    Lang const lang = current_lang();
    bool has_token = false;
    {
        auto state = lock_state(engine);
        (void)clear_capture(*state);
        state->capture_flow.preview.reset();
        if (kept) {
            state->kept_clip = *kept;
            state->onboarding.want_event = false;
            state->onboarding.event_expired = false;
            has_token = signed_in(*state);
        } else if (state->kept_clip && !std::filesystem::exists(state->kept_clip->video)) {
            // An earlier kept clip whose folder went with the failure is no longer kept.
            state->kept_clip.reset();
        }
    }
    if (!kept) {
        remove_clip_files(engine, clip);
        diag_log(fmt::format("[first] 撮った 1 本を取っておけません: {}", kept.error().full_text()));
        show_error(engine, Error::message(std::string(in_lang(keep_failed_text, lang))), ClearsOnPoll::No);
        return;
    }
    track_analytics_event(engine, "first_capture_done", { { "has_selfie", kept->selfie_video.has_value() }, { "before_login", true } });
    notify(engine, in_lang(captured_title, lang), in_lang(kept_text, lang));
    emit_status(engine);
    if (has_token)
        spawn_task(engine, "first-clip-carry", [handle = engine_handle(engine)] { (void)carry_first_clip(*handle); });
}

}

void report_record_failed(Engine& engine)
{
    Lang const lang = current_lang();
    notify(engine, in_lang(failed_title, lang), capture_error_message(lang, ""));
    emit_status(engine);
}

void report_pending_clip(Engine& engine)
{
    Lang const lang = current_lang();
    notify(engine, product_name(lang), in_lang(waiting_text, lang));
    show_warning_text(engine, in_lang(waiting_text, lang));
}

void handle_ready_clip(Engine& engine)
{
    std::optional<CaptureReady> clip;
    {
        auto state = lock_state(engine);
        clip = ready_clip(*state);
    }
    if (!clip)
        return;
    if (clip->target.local) {
        keep_before_login(engine, *clip);
        return;
    }
    // The recorder has finished the poster: a failed first read will not get better.
    auto thumb = photo_preview(clip->poster, *system_time_source());
    bool auto_post = false;
    bool selfie_missed = false;
    {
        auto state = lock_state(engine);
        state->capture_flow.preview = thumb ? std::optional(PreviewInfo { std::move(thumb) }) : std::nullopt;
        auto_post = state->settings.auto_post;
        selfie_missed = state->selfie_failed;
    }
    emit_status(engine);
    if (auto_post) {
        post_staged_clip(engine);
        return;
    }
    Lang const lang = current_lang();
    notify(engine, in_lang(captured_title, lang), format_message(lang, check_on_pc_message, { product_name(lang) }));
    if (selfie_missed)
        show_warning_text(engine, in_lang(selfie_missing_text, lang));
}

}
