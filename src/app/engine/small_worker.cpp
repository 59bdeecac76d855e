// SPDX-License-Identifier: MIT
#include "app/engine/small_worker.h"

#include "app/engine/engine_api.h"
#include "app/engine/hints.h"
#include "core/diag.h"
#include "core/small_video/small_maker.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/thread.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <limits>
#include <optional>

namespace velmarin {

namespace {

// Makes smaller versions of queued clips on a background thread and uploads them, one job at a
// time. The thread from `start_small_worker` repeats `small_worker_pass`, which picks the first
// due item and passes it to `run_small_job` unless the player is signed out or the engine is busy.
// The job handles the poster, then the video, and `small_upload_step` turns each upload's result
// into done, give up or wait, noting the next try in the queue. Between passes the thread sleeps
// until a timer or the queue wakes it.
constexpr std::uint64_t idle_wait_ms = 60'000;
constexpr std::uint64_t signed_out_wait_ms = 60'000;
constexpr std::uint64_t busy_wait_ms = 5'000;
constexpr std::uint64_t login_wait_ms = 60'000;
constexpr std::int64_t frame_drop_quiet_ms = 30'000;
constexpr std::uint32_t small_give_up_tries = 4;
// Indexed by the number of failures so far: 30 s after the first, 120 s after the second, 600 s
// after the third. The fourth gives up before the table is read. Entry 0 serves an item that is no
// longer in the queue.
constexpr std::array<std::uint64_t, small_give_up_tries> retry_pauses_s { 0, 30, 120, 600 };
// 2 MiB, which is 2 × 1024 × 1024 bytes.
constexpr std::uint64_t small_video_upload_max = 2'097'152;

std::string failure_text(Error const& error)
{
    return fold_log_text(error.full_text());
}

bool is_file(std::filesystem::path const& path)
{
    // An error while looking gives false, so a file that cannot be examined counts as absent.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Runs `make` (a maker of small versions, which only uses the processor and its files) at
// the lowest priority. The worker itself keeps its priority: it takes the engine's state,
// timer and log locks, and a holder of one of them at the lowest priority could keep the
// countdown and the recording waiting for seconds while other threads are busy.
template<typename Make>
auto make_at_low_priority(Make make)
{
    // Filled inside the lambda and read after the call, so `make` must have finished by the time
    // `run_at_lowered_priority` returns.
    std::optional<decltype(make())> made;
    auto const lowered = platform::run_at_lowered_priority(small_maker_thread, [&] { made.emplace(make()); });
    // Each `make` lambda has its own type and so its own flag: the poster and the video can each
    // log this once.
    static std::atomic<bool> told { false };
    if ((!lowered.background || !lowered.idle) && !told.exchange(true))
        diag_log(fmt::format("[small] 優先度を下げきれませんでした（バックグラウンド {}・IDLE {}）", lowered.background, lowered.idle));
    return std::move(*made);
}

// Whether the engine is busy with something a small upload must not slow down.
bool engine_busy(Engine& engine)
{
    // A negative value means no dropped frame to consider. A drop at 100,000 ms keeps the engine
    // busy up to 129,999 ms and no longer at 130,000 ms.
    auto const drop = engine.vr->last_frame_drop_ms.load();
    if (drop >= 0 && engine.time->monotonic_ms() - drop < frame_drop_quiet_ms)
        return true;
    auto state = lock_state(engine);
    return state->capture.holds<CaptureRecording>() || state->capture_flow.camera_wait().has_value() || state->capture_flow.busy();
}

// The poster step; gives false when the job ends here (a wait).
bool small_poster_step(SmallQueue& queue, Engine& engine, std::string const& id, std::filesystem::path const& copy)
{
    auto const short_id = ellipsize(id);
    auto const started = engine.time->monotonic_ms();
    auto jpeg = make_at_low_priority([&] { return make_small_poster(copy); });
    if (!jpeg) {
        diag_log(fmt::format("[small] 静止画は諦めました {}: 作れません（{}）", short_id, failure_text(jpeg.error())));
        (void)platform::remove_file_quiet(copy);
        return true;
    }
    diag_log(fmt::format("[small] 静止画を作りました {}: {}・{} ms", short_id, byte_size_text(jpeg->size()),
        engine.time->monotonic_ms() - started));
    auto const result = put_small_poster(api_client(engine), id, *jpeg);
    auto const step = small_upload_step(queue, monotonic_now_ms(engine), id, "静止画", result);
    switch (step.kind) {
    case SmallStep::Kind::Done:
        diag_log(fmt::format("[small] 静止画: {} {}", step.text, short_id));
        (void)platform::remove_file_quiet(copy);
        return true;
    // Drops the poster alone; the item stays queued for its video.
    case SmallStep::Kind::GiveUp:
        diag_log(fmt::format("[small] 静止画は諦めました {}: {}", short_id, step.text));
        (void)platform::remove_file_quiet(copy);
        return true;
    case SmallStep::Kind::WaitLogin:
    case SmallStep::Kind::Retry:
        return false;
    }
    return false;
}

void give_up(SmallQueue& queue, std::string const& id, std::string_view why)
{
    diag_log(fmt::format("[small] 諦めました {}: {}", ellipsize(id), why));
    forget_small_item(queue, id);
}

}

SmallStep small_upload_step(SmallQueue& queue, std::uint64_t now_mono, std::string_view id, std::string_view label,
    Result<SmallUploadResult> const& result)
{
    if (result) {
        // An empty inner value means that the server took the upload. Any other value means it
        // does not accept small versions, which also counts as done, because sending again would
        // not help.
        if (!*result)
            return { SmallStep::Kind::Done, "上げました", 0 };
        return { SmallStep::Kind::Done, "サーバーが小さい版を受けません（古いサーバー・消した動画）", 0 };
    }
    auto const& error = result.error();
    std::string const key(id);
    if (error.holds<UnauthorizedInfo>()) {
        diag_log(fmt::format("[small] ログインし直すまで待ちます {}（{}）", ellipsize(id), label));
        // Waiting for a login is not a failed try: `tries` stays as it was.
        queue.state.lock()->next_try[key] = now_mono + login_wait_ms;
        return { SmallStep::Kind::WaitLogin, {}, 0 };
    }
    auto const label_text = error_label(error);
    // An error that would not pass by itself ends the upload at once, without being counted.
    if (!is_transient_error(error))
        return { SmallStep::Kind::GiveUp, fmt::format("断られました（{}）", label_text), 0 };

    std::uint32_t count = 0;
    {
        auto state = queue.state.lock();
        // The lock was free during the upload, so the item may have dropped out meanwhile; `count`
        // then stays 0. The count belongs to the item, so poster and video failures add up in it.
        auto item = std::find_if(state->items.begin(), state->items.end(), [&](PendingItem const& i) { return i.id == id; });
        if (item != state->items.end())
            count = ++item->tries;
        // Saved at once, so that the failures still count after a restart.
        save_small_pending(queue.pending_file, state->items);
    }
    if (count >= small_give_up_tries)
        return { SmallStep::Kind::GiveUp, fmt::format("{} 回失敗しました（{}）", small_give_up_tries, label_text), 0 };
    auto const pause = retry_pauses_s.at(count);
    diag_log(fmt::format("[small] 上げられませんでした {}（{}・{}）。{} 秒あとにやり直します", ellipsize(id), label, label_text, pause));
    // A second failure at 5,000 ms pauses for 120 s and makes the item due at 125,000 ms.
    queue.state.lock()->next_try[key] = now_mono + pause * 1000;
    return { SmallStep::Kind::Retry, {}, pause };
}

// Can be resumed: the files on disk tell which steps are left. No poster copy means the poster is
// settled, and an existing small video means only the upload remains.
void run_small_job(SmallQueue& queue, Engine& engine, std::string const& id)
{
    auto const source = small_source_path(queue, id);
    auto const poster_copy = small_poster_copy_path(queue, id);
    auto const small = small_video_path(queue, id);
    if (!source || !poster_copy || !small) {
        forget_small_item(queue, id);
        return;
    }
    auto const short_id = ellipsize(id);

    if (is_file(*poster_copy) && !small_poster_step(queue, engine, id, *poster_copy))
        return;

    // A small video left by an earlier try is reused. The source copy is deleted once the small
    // video is made, so later tries depend on that video alone.
    if (!is_file(*small)) {
        if (!is_file(*source)) {
            give_up(queue, id, "元の動画の控えがありません");
            return;
        }
        auto const started = engine.time->monotonic_ms();
        auto made = make_at_low_priority([&] { return make_small_video(*source, *small); });
        // The decoder's and the encoder's frames are gone by now.
        platform::give_free_pages_back();
        if (!made) {
            give_up(queue, id, fmt::format("作れません（{}）", failure_text(made.error())));
            return;
        }
        diag_log(fmt::format("[small] 作りました {}: {}x{} → {}x{}・{} コマ・{}・{} ms", short_id, made->source_width, made->source_height,
            made->width, made->height, made->frames, byte_size_text(made->file_bytes), engine.time->monotonic_ms() - started));
        (void)platform::remove_file_quiet(*source);
    }

    auto bytes = platform::read_file(*small);
    if (!bytes) {
        give_up(queue, id, fmt::format("小さい版を読めません（{}）", failure_text(bytes.error())));
        return;
    }
    // Checked before anything is sent. A file of exactly 2,097,152 bytes still passes.
    if (bytes->size() > small_video_upload_max) {
        give_up(queue, id, fmt::format("大きすぎます（{}）", byte_size_text(bytes->size())));
        return;
    }
    auto const result = put_small_video(api_client(engine), id, *bytes);
    auto const step = small_upload_step(queue, monotonic_now_ms(engine), id, "動画", result);
    switch (step.kind) {
    case SmallStep::Kind::Done:
        diag_log(fmt::format("[small] {} {}", step.text, short_id));
        // Also deletes the uploaded small video along with the other work files.
        forget_small_item(queue, id);
        return;
    case SmallStep::Kind::GiveUp:
        give_up(queue, id, step.text);
        return;
    case SmallStep::Kind::WaitLogin:
    case SmallStep::Kind::Retry:
        return;
    }
}

// Gives the milliseconds to sleep, or 0 after a job ran, which asks for another pass right away.
std::uint64_t small_worker_pass(SmallQueue& queue, Engine& engine)
{
    auto const now = monotonic_now_ms(engine);
    std::optional<std::string> picked;
    std::uint64_t wait = idle_wait_ms;
    {
        auto state = queue.state.lock();
        for (auto const& item : state->items) {
            // An item without an entry is due now. The first due item in list order is taken, not
            // the one overdue the longest.
            auto const due = state->next_try.find(item.id);
            if (due == state->next_try.end() || due->second <= now) {
                // A copy, because the item may leave the list once the lock is released.
                picked = item.id;
                break;
            }
            // Here `due` lies after `now`, so the wait is at least 1 and cannot be mistaken for
            // the 0 of a finished job. Items due at 12,000 and 90,000 with `now` at 10,000 give
            // 2,000.
            wait = std::min(wait, due->second - now);
        }
    }
    if (!picked)
        return wait;
    // The state lock ends with this condition; `engine_busy` takes it again for itself.
    if (!signed_in(*lock_state(engine)))
        return signed_out_wait_ms;
    if (engine_busy(engine))
        return busy_wait_ms;
    run_small_job(queue, engine, *picked);
    return 0;
}

bool start_small_worker(std::shared_ptr<Engine> const& engine)
{
    auto queue = engine->small_queue;
    // A weak pointer, so the running thread does not keep the engine alive.
    std::weak_ptr<Engine> weak = engine;
    auto started = engine->loops.try_start(std::string(small_worker_thread), [queue, weak](std::stop_token stop) {
        // The first pass reads the whole queue: a wake from before the start is spent.
        queue->state.lock()->woken = false;
        while (!stop.stop_requested()) {
            // Declared outside the inner block so that the timer outlasts it and is still pending
            // during the wait.
            TimerHandle rewake;
            {
                // The strong reference ends with this block, before the wait, so the engine can go
                // away while the thread sleeps.
                auto engine = weak.lock();
                if (!engine)
                    return;
                auto const wait = small_worker_pass(*queue, *engine);
                if (wait == 0)
                    continue;
                rewake = engine->timer.after(static_cast<std::int64_t>(wait), "small-wake", [queue] { wake_small_worker(*queue); });
            }
            bool const woken = wait_for_small_wake(*queue, stop);
            // After an early wake, such as a newly added clip, the old timer would otherwise wake
            // the worker again for nothing.
            rewake.cancel();
            if (!woken)
                return;
        }
    });
    if (!started)
        diag_log("[small] 裏のスレッドを起こせませんでした: " + started.error().full_text());
    return started.has_value();
}

}
