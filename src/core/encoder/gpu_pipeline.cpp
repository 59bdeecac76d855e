// SPDX-License-Identifier: MIT
#include "core/encoder/gpu_pipeline.h"

#include "core/bounded_channel.h"
#include "core/frame_pool.h"
#include "core/small_video/h264_writer.h"
#include "core/thread.h"
#include "platform/thread.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmarin {

namespace {

// A frame's BGRA bytes in `order`, or with no order its NV12 bytes, converted already.
struct QueuedFrame {
    std::vector<std::uint8_t> pixels;
    RowOrder order { RowOrder::Invalid };
    std::int64_t time { 0 };
};

constexpr std::uint32_t frame_rate = 30;
constexpr std::uint32_t bit_rate = 3'000'000;
// Frames the worker may have waiting; a full queue holds the recorder back.
constexpr std::size_t queue_capacity = 8;

// What the worker reports once it opened its output.
struct OpenedOutput {
    std::string engine;
    std::vector<std::string> declined;
};

}

// State shared by the recorder's calls and the worker. The worker holds only a raw pointer to it,
// so the thread must be joined before this is released. `failure` and `done` are guarded by
// `lock`; `engine` and `declined` are set in create, before the pipeline is handed out.
struct GpuPipeline::Shared {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::string engine;
    std::vector<std::string> declined;
    std::shared_ptr<FramePool> nv12_buffers;
    ChannelSender<QueuedFrame> frames;
    std::thread worker;
    std::atomic<bool> cancelled { false };
    std::mutex lock;
    std::optional<Error> failure; // set when the worker stopped with an error
    bool done { false };

    std::optional<Error> worker_failure()
    {
        std::lock_guard guard(lock);
        return failure;
    }
};

GpuPipeline::GpuPipeline(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

GpuPipeline::~GpuPipeline()
{
    if (!m_shared)
        return;
    // Set before the close, so a worker woken by the closed queue already sees it and leaves
    // without finalizing the file. Frames still queued are dropped. After finish() the thread is
    // already joined and nothing is left to wait for.
    m_shared->cancelled = true;
    m_shared->frames.close();
    if (m_shared->worker.joinable())
        m_shared->worker.join();
}

Result<std::unique_ptr<GpuPipeline>> GpuPipeline::create(std::filesystem::path const& path, std::uint32_t width,
    std::uint32_t height, std::span<HardwareEngine const> engines, SoftwareEncoding software)
{
    // NV12 stores one colour pair per 2 × 2 pixels, so both sides must be even.
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0)
        return fail("フレームの大きさが合いません");
    auto shared = std::make_shared<Shared>();
    shared->width = width;
    shared->height = height;
    // Enough for a full queue, the frame being written and the one being filled.
    shared->nv12_buffers = std::make_shared<FramePool>(std::size_t(width) * height * 3 / 2, queue_capacity + 2);
    auto [tx, rx] = make_channel<QueuedFrame>(queue_capacity);
    shared->frames = std::move(tx);
    auto receiver = std::make_shared<ChannelReceiver<QueuedFrame>>(std::move(rx));
    auto [opened_tx, opened_rx] = make_channel<Result<OpenedOutput>>();
    // Shared pointers keep the lambda below copyable although it carries channel ends.
    auto opened_sender = std::make_shared<ChannelSender<Result<OpenedOutput>>>(std::move(opened_tx));
    H264WriterSettings target { path, width, height, frame_rate, 1, bit_rate, {}, software };
    auto* state = shared.get();
    try {
        // The engine table is copied because the worker must not depend on the caller's span.
        shared->worker = spawn_thread("velmarin-gpu-transcode",
            [state, receiver, opened_sender, target, table = std::vector<HardwareEngine>(engines.begin(), engines.end())] {
                // Before the encoder is opened: the threads it starts take this priority.
                // A refusal leaves the worker at normal priority, which still works.
                (void)platform::lower_current_thread_below_normal();
                // The writer is opened, fed and finalized on this one thread; create only waits
                // for the report.
                auto road = open_road_writer(table, target);
                if (!road) {
                    (void)opened_sender->send(unexpected(std::move(road).error())); // create waits for this
                    return;
                }
                (void)opened_sender->send(OpenedOutput { road->engine, std::move(road->declined) });
                opened_sender->close();
                H264Writer writer = std::move(road->writer);
                std::size_t const nv12_bytes = std::size_t(state->width) * state->height * 3 / 2;
                std::vector<std::uint8_t> nv12; // for the BGRA frames, made at the first
                std::int64_t const duration = 10'000'000 / frame_rate;
                std::int64_t previous = -1;
                // Returns at the first error or on cancellation, so the cleanup after it runs on
                // every path.
                auto run = [&]() -> Result<void> {
                    while (auto frame = receiver->receive()) {
                        if (state->cancelled)
                            return {};
                        // Forces strictly increasing times from 0 up: 0, 333333, 333333 becomes 0,
                        // 333333, 333334. As no written time is negative, `previous` still at -1
                        // after the loop means that no frame came.
                        std::int64_t time = std::max(previous + 1, frame->time);
                        previous = time;
                        if (frame->order == RowOrder::Invalid) {
                            // NV12 must match exactly, while a BGRA frame may be longer than
                            // needed. This is also what refuses BGRA bytes queued without an
                            // order.
                            if (frame->pixels.size() != nv12_bytes)
                                return fail("フレームの大きさが合いません");
                            TRY(write_nv12_sample(writer, frame->pixels, time, duration));
                            // Only after the write has succeeded may the buffer be reused for a
                            // later frame; on an error it is simply freed.
                            state->nv12_buffers->give_back(std::move(frame->pixels));
                            continue;
                        }
                        if (frame->pixels.size() < std::size_t(state->width) * state->height * 4)
                            return fail("フレームの大きさが合いません");
                        // Allocates at the first BGRA frame and keeps the same size afterwards.
                        nv12.resize(nv12_bytes);
                        bgra_to_nv12_into(frame->pixels, state->width, state->height, frame->order, nv12);
                        TRY(write_nv12_sample(writer, nv12, time, duration));
                    }
                    // The queue may have been empty when the pipeline was cancelled, so the check
                    // inside the loop never ran. Without this one, dropping the pipeline would
                    // finalize the file or report a missing frame.
                    if (state->cancelled)
                        return {};
                    if (previous < 0)
                        return fail("コマがありません");
                    return finalize_h264_writer(writer);
                };
                auto outcome = run();
                // After an error nobody takes frames any more; closing this end makes further
                // sends fail instead of waiting on a full queue.
                receiver->close();
                std::lock_guard guard(state->lock);
                if (!outcome)
                    state->failure = std::move(outcome).error();
                state->done = true;
            });
    } catch (std::system_error const&) {
        return fail("GPU の書き出しのスレッドを作れません");
    }
    // Drops create's own share of the sender. Otherwise the channel would stay open, and the
    // receive below could wait forever if the worker ended without reporting.
    opened_sender.reset();
    auto opened = opened_rx.receive();
    if (!opened || !*opened) {
        shared->frames.close();
        // The thread must be joined before `shared` goes away: destroying a joinable std::thread
        // ends the process.
        shared->worker.join();
        if (!opened)
            return fail("GPU の書き出しのスレッドが止まりました");
        return fail(std::move(*opened).error());
    }
    shared->engine = std::move((*opened)->engine);
    shared->declined = std::move((*opened)->declined);
    return std::unique_ptr<GpuPipeline>(new GpuPipeline(std::move(shared)));
}

Result<void> GpuPipeline::queue_frame(std::vector<std::uint8_t> bgra, RowOrder order, std::int64_t time)
{
    // Without an order the worker takes the bytes for NV12 and refuses them by their size.
    return queue(std::move(bgra), order, time);
}

Result<void> GpuPipeline::queue_nv12(std::vector<std::uint8_t> nv12, std::int64_t time)
{
    return queue(std::move(nv12), RowOrder::Invalid, time);
}

Result<void> GpuPipeline::queue(std::vector<std::uint8_t> pixels, RowOrder order, std::int64_t time)
{
    // Encoding runs behind the queue, so an error belongs to an earlier frame and surfaces on a
    // later call or in finish().
    if (auto failure = m_shared->worker_failure())
        return fail(std::move(*failure));
    // A true result means the frame was not accepted. The worker's own error is preferred because
    // it tells why the queue closed.
    if (m_shared->frames.send(QueuedFrame { std::move(pixels), order, time })) {
        if (auto failure = m_shared->worker_failure())
            return fail(std::move(*failure));
        return fail("キューが閉じています");
    }
    return {};
}

std::vector<std::uint8_t> GpuPipeline::take_nv12_buffer() { return m_shared->nv12_buffers->take(); }

std::string const& GpuPipeline::engine() const { return m_shared->engine; }

std::vector<std::string> const& GpuPipeline::declined() const { return m_shared->declined; }

Result<void> GpuPipeline::finish()
{
    // Closes without setting `cancelled`, so the worker first writes the frames still queued and
    // then finalizes the file. This call blocks until that is done.
    m_shared->frames.close();
    if (m_shared->worker.joinable())
        m_shared->worker.join();
    // Read after the join, when the outcome can no longer change. A second call skips the join and
    // gives the same answer.
    if (auto failure = m_shared->worker_failure())
        return fail(std::move(*failure));
    return {};
}

}
