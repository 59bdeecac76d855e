// SPDX-License-Identifier: MIT
#include "core/capture/spout_receiver.h"

#include "core/capture/background_joins.h"
#include "core/capture/spout_senders.h"
#include "core/capture/spout_texture.h"
#include "core/capture/timed_receive.h"
#include "core/diag.h"
#include "core/encoder/clip_encoder.h"
#include "core/thread.h"
#include "platform/fs.h"
#include "platform/shared_memory.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

namespace velmarin {

namespace {

// Records one Spout sender into a clip with a poster, on a thread that its starter steers through
// two channels and a shared result slot. Control runs from `start_spout_receiver` to
// `run_spout_receiver`, which waits for the sender and then calls `record_sender`; that one opens
// the encoder, lets `record_frames` fill it and finishes it. The ready report goes out once the
// poster is saved and the encoder is open, and recording then needs the start instant from the
// other channel. A failure is both returned and sent as a report. The handle joins its thread or
// passes it to the background joiner.
constexpr std::int64_t sender_poll_ms = 50;
constexpr std::int64_t start_wait_ms = 10'000;
constexpr std::int64_t tick_ms = 33;
constexpr std::uint32_t logged_fetch_failures = 3;
constexpr std::uint32_t max_failures_in_a_row = 30;
constexpr std::uint32_t min_frames = 5;

// An unreadable directory and one without senders both arrive here as an empty list, so the shared
// memory is probed to tell a permission problem apart. A listed name proves that the directory
// could be read, and no hint is needed.
std::string access_hint(std::vector<std::string> const& remembered)
{
    if (!remembered.empty())
        return {};
    if (platform::probe_shared_memory(spout_directory_name) == platform::SharedMemoryAccess::AccessDenied)
        return "・SpoutSenderNames を開く権限がありません（VRChat を管理者として起動している？）";
    return {};
}

// Waits for the sender to be listed with a valid record.
Result<SenderInfo> wait_for_sender(ReceiverJob const& job, TimeSource& time)
{
    std::int64_t const waited_from = time.monotonic_ms();
    std::vector<std::string> remembered;
    for (;;) {
        auto names = list_spout_senders();
        // Logged only on a change: at one look per 50 ms, the default limit of 1500 ms would
        // otherwise repeat the same list about 30 times.
        if (names != remembered) {
            diag_log(fmt::format("[spout] sender 一覧: {}", quoted_list_text(names)));
            remembered = std::move(names);
        }
        // A listed name is not enough. While its record cannot be read or is not valid, polling
        // goes on until the limit.
        if (sender_listed(remembered, job.sender_name)) {
            if (auto info = read_sender_info(job.sender_name)) {
                diag_log(fmt::format("[spout] sender \"{}\" を検出: {}x{} DXGI_FORMAT={} handle=0x{:x} ({} ms)", job.sender_name,
                    info->width, info->height, info->format, info->share_handle, time.monotonic_ms() - waited_from));
                return *info;
            }
        }
        // Tested after the look at the directory, so even a limit of 0 looks once.
        if (time.monotonic_ms() - waited_from >= job.wait_limit.count()) {
            // `selfie_failure_kind_of` recognises this failure by the words "sender" and
            // "見つかりませんでした"; rewording the text changes the kind it gives.
            return fail(fmt::format("Spout の sender \"{}\" が {} ミリ秒以内に見つかりませんでした（一覧: {}{}）。VRChat の OSC が有効で、カメラが開いているか確認してください",
                job.sender_name, job.wait_limit.count(), quoted_list_text(remembered), access_hint(remembered)));
        }
        time.sleep_ms(sender_poll_ms);
    }
}

// The frames from the start instant on, into `encoder`; gives the frames sent and the
// fetches that failed.
struct SentFrames {
    std::uint32_t sent { 0 };
    std::uint32_t failed { 0 };
};
Result<SentFrames> record_frames(ReceiverJob const& job, ReceiverState& state, SpoutFrame first, ClipEncoder& encoder,
    ChannelReceiver<std::int64_t>& start)
{
    TimeSource& time = *job.time;
    auto [status, instant] = receive_until(start, time, time.monotonic_ms() + start_wait_ms);
    if (status != ReceiveStatus::Value)
        return fail("録画の開始合図が来ませんでした");
    std::int64_t const started = *instant;

    // The encoder was opened for the first frame's size, so later fetches must deliver that same
    // size even if the sender's texture changes.
    FrameSizeRequest const fixed { true, first.width, first.height };
    // Starting with the first frame means that a failed fetch on the very first tick still has a
    // picture to submit.
    std::vector<std::uint8_t> last = std::move(first.pixels);
    SentFrames count;
    std::uint32_t failed_in_a_row = 0;
    std::int64_t const duration = job.duration.count();
    std::int64_t next_tick = time.monotonic_ms();
    for (;;) {
        if (time.monotonic_ms() - started >= duration)
            break;
        // With ticks at 0, 33 and 66 ms, a fetch that ends at 80 ms makes the rounds for 33 and 66
        // start at once; the round for 99 sleeps again if they are done by then.
        if (std::int64_t const now = time.monotonic_ms(); now < next_tick)
            time.sleep_ms(next_tick - now);
        // A late round is followed by rounds without sleep until the schedule is met.
        next_tick += tick_ms;
        auto frame = fetch_spout_frame(state, fixed, job.max_side);
        if (!frame) {
            ++count.failed;
            if (count.failed <= logged_fetch_failures)
                diag_log(fmt::format("[spout] フレーム取得に失敗（直前のフレームを使います）: {}", frame.error().full_text()));
            // The 30th failure in a row ends the recording, after roughly a second on schedule; up
            // to 29 are bridged by repeating the last picture. One good fetch resets this count
            // but not `count.failed`.
            if (failed_in_a_row + 1 >= max_failures_in_a_row)
                return fail(fmt::format("Spout のフレームが取れなくなりました: {}", frame.error().full_text()));
            ++failed_in_a_row;
        } else {
            last = std::move(frame->pixels);
            failed_in_a_row = 0;
        }
        // Measured again because the sleep and the fetch take time: a frame that arrives at or
        // after the duration is dropped instead of lengthening the clip.
        std::int64_t const since_start = time.monotonic_ms() - started;
        if (since_start >= duration)
            break;
        // Timestamps are in units of 100 ns: 33 ms becomes 330,000. They follow the real clock
        // rather than the tick number, so late frames keep their true place in time.
        TRY(submit_frame(encoder, last, since_start * 10'000));
        ++count.sent;
    }
    diag_log(fmt::format("[spout] {} フレームを送りました（取得失敗 {} 回・{} ms）。仕上げます", count.sent, count.failed,
        time.monotonic_ms() - started));
    if (count.sent < min_frames)
        return fail(fmt::format("Spout のフレーム数が少なすぎます（{}）", count.sent));
    return count;
}

// Everything after the sender was found: the frames and their clip. A recording that fails
// leaves none of its files: its encoder is wound down and the files removed before the
// failure is returned (and reported), so nothing is written under the clip's names after
// that.
Result<ReceivedClip> record_sender(ReceiverJob const& job, SenderInfo const& info, std::int64_t thread_start,
    ChannelSender<ReceiverReport>& reports, ChannelReceiver<std::int64_t>& start)
{
    // No file has been written until the poster is saved, so the failures of the two steps below
    // can return without `discard`.
    TimeSource& time = *job.time;
    auto state = TRY(open_spout_texture(job.sender_name, info, *job.graphics));

    auto first = TRY(fetch_spout_frame(state, FrameSizeRequest {}, job.max_side));
    diag_log(fmt::format("[spout] 最初のフレーム: {}x{} ({} ms)", first.width, first.height, time.monotonic_ms() - thread_start));
    // Covers each name the clip may have been written under, including the encoder's side copy. It
    // also runs when some of the files do not exist yet.
    auto const discard = [&] {
        platform::remove_file_quiet(job.poster_path);
        platform::remove_file_quiet(job.video_path);
        platform::remove_file_quiet(cpu_output_path(job.video_path));
    };
    if (auto saved = save_frame_poster(job.poster_path, first.pixels, first.width, first.height); !saved) {
        discard();
        return fail(std::move(saved).error().context("ポスターを保存できません"));
    }
    auto opened = open_clip_encoder(job.video_path, first.width, first.height, encoder_override_from_env());
    if (!opened) {
        discard();
        return fail(fmt::format("エンコーダーを作れません: {}", opened.error().full_text()));
    }
    ClipEncoder encoder = std::move(*opened);

    (void)reports.send(ReceiverReport { true, {} }); // a starter that stopped listening is no error

    auto frames = record_frames(job, state, std::move(first), encoder, start);
    if (!frames) {
        abandon_clip_encoder(std::move(encoder));
        discard();
        return fail(std::move(frames).error());
    }
    std::int64_t const finishing = time.monotonic_ms();
    auto encoded = finish_clip_encoder(std::move(encoder));
    if (!encoded) {
        // An unfinished clip is no clip: none of its files stay.
        discard();
        return fail(std::move(encoded).error());
    }
    diag_log(fmt::format("[spout] 完了: {} フレーム（取得失敗 {} 回・{} で書いた・仕上げ {} ms）", frames->sent, frames->failed,
        encoded->engine, time.monotonic_ms() - finishing));
    // The path comes from the encoder, not from the job, because the clip may have been written as
    // the side copy.
    return ReceivedClip { std::move(encoded->path), job.poster_path };
}

}

// Owned by both the handle and the thread, so it outlives whichever goes first. `lock` guards
// `result`; the flag has its own shared pointer so that the background joiner can hold it without
// the rest.
struct ReceiverHandle::Shared {
    std::mutex lock;
    std::optional<Result<ReceivedClip>> result;
    std::shared_ptr<std::atomic<bool>> finished { std::make_shared<std::atomic<bool>>(false) };
};

Result<ReceivedClip> run_spout_receiver(ReceiverJob const& job, ChannelSender<ReceiverReport>& reports,
    ChannelReceiver<std::int64_t>& start)
{
    std::int64_t const thread_start = job.time->monotonic_ms();
    // The inner lambda catches the early returns of `TRY`, so that failures from both steps reach
    // the single report below. One that follows the ready report arrives as a second report.
    auto outcome = [&]() -> Result<ReceivedClip> {
        auto info = TRY(wait_for_sender(job, *job.time));
        return record_sender(job, info, thread_start, reports, start);
    }();
    if (!outcome)
        (void)reports.send(ReceiverReport { false, outcome.error().full_text() }); // nobody may listen any more
    return outcome;
}

Result<ReceiverHandle> start_spout_receiver(ReceiverJob job)
{
    auto [report_tx, report_rx] = make_channel<ReceiverReport>();
    auto [start_tx, start_rx] = make_channel<std::int64_t>();
    ReceiverHandle handle;
    handle.reports = std::move(report_rx);
    handle.start = std::move(start_tx);
    handle.m_shared = std::make_shared<ReceiverHandle::Shared>();

    struct Body {
        ReceiverJob job;
        ChannelSender<ReceiverReport> reports;
        ChannelReceiver<std::int64_t> start;
        std::shared_ptr<ReceiverHandle::Shared> shared;
    };
    // The job, the thread's channel ends and a reference to the shared slot travel together, so
    // the thread uses nothing that belongs to the starter's stack.
    auto body = std::make_shared<Body>(Body { std::move(job), std::move(report_tx), std::move(start_rx), handle.m_shared });
    try {
        handle.m_thread = spawn_thread("spout-receiver", [body] {
            // Set last, also when the body ends abnormally.
            struct MarkFinished {
                std::shared_ptr<std::atomic<bool>> finished;
                ~MarkFinished() { finished->store(true); }
            } mark { body->shared->finished };
            auto result = run_spout_receiver(body->job, body->reports, body->start);
            // `mark` was made before this guard and is destroyed after it, so a true `finished`
            // means the result is stored and the lock released. If the body ends early, `result`
            // stays empty and `join` gives nothing.
            std::lock_guard guard(body->shared->lock);
            body->shared->result = std::move(result);
        });
    } catch (std::system_error const&) {
        return fail("Spout の受信スレッドを作れません");
    }
    return handle;
}

// A handle that was moved from has no shared slot and answers false.
bool ReceiverHandle::finished() const { return m_shared && m_shared->finished->load(); }

// Meant to be called once, as the result is moved out. If no start instant was sent, a receiver
// that is ready can hold the caller here for its start wait of up to 10 seconds.
ReceiverOutcome ReceiverHandle::join()
{
    if (m_thread.joinable())
        m_thread.join();
    if (!m_shared)
        return std::nullopt;
    std::lock_guard guard(m_shared->lock);
    return std::move(m_shared->result);
}

void ReceiverHandle::join_in_background()
{
    // The qualified name is needed, since the member function hides the free one. Afterwards
    // `m_thread` is no longer joinable, which makes a repeated call do nothing.
    if (m_thread.joinable())
        velmarin::join_in_background(std::move(m_thread), m_shared->finished);
}

// The old thread has to be given away first: assigning over a joinable `std::thread` terminates
// the process.
ReceiverHandle& ReceiverHandle::operator=(ReceiverHandle&& other) noexcept
{
    if (this != &other) {
        join_in_background();
        reports = std::move(other.reports);
        start = std::move(other.start);
        m_thread = std::move(other.m_thread);
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

// Destroying a joinable `std::thread` would also terminate the process. After `join` or a move
// there is nothing left to hand over.
ReceiverHandle::~ReceiverHandle() { join_in_background(); }

}
