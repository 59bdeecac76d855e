// SPDX-License-Identifier: MIT
// One Spout receiver: a thread of its own that waits for a sender, opens its texture,
// writes a poster from the first frame, opens the encoder, reports `Ready`, waits for the
// common start instant and records frames on a fixed 33 ms schedule into a clip.
#pragma once

#include "base/result.h"
#include "core/bounded_channel.h"
#include "core/time_source.h"
#include "platform/shared_texture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace velmarin {

/// A receiver's first report (and a later `Failed`).
struct ReceiverReport {
    bool ready { false };
    std::string failure; // with `ready` false: the error and its causes joined by ": "
};

/// What one receiver records.
struct ReceiverJob {
    std::filesystem::path video_path;
    std::filesystem::path poster_path;
    std::string sender_name;
    std::uint32_t max_side { 1280 };
    std::chrono::milliseconds duration { 3000 };
    std::chrono::milliseconds wait_limit { 1500 };
    /// The clock of every wait and of the frame schedule.
    std::shared_ptr<TimeSource> time { system_time_source() };
    /// Where the texture is opened.
    platform::GraphicsSystem* graphics { &platform::graphics_system() };
};

/// The clip of a receiver that finished.
struct ReceivedClip {
    std::filesystem::path video; // the file the encoder reports as written
    std::filesystem::path poster;
};

/// A joined receiver's result, or nothing when its thread ended abnormally.
using ReceiverOutcome = std::optional<Result<ReceivedClip>>;

/// What the starter keeps of a receiver.
class ReceiverHandle {
public:
    ReceiverHandle(ReceiverHandle&&) noexcept = default;
    /// A receiver still held is left to end by itself first.
    ReceiverHandle& operator=(ReceiverHandle&& other) noexcept;
    ~ReceiverHandle();

    /// `Ready` or `Failed`, as the receiver sends them.
    ChannelReceiver<ReceiverReport> reports;
    /// The common start instant (monotonic milliseconds of the job's clock).
    ChannelSender<std::int64_t> start;

    /// Whether the thread has ended (its result is ready for `join`).
    bool finished() const;
    /// Waits for the thread's end.
    ReceiverOutcome join();
    /// Leaves the thread to end by itself; it is joined in the background.
    void join_in_background();

    struct Shared;

private:
    friend Result<ReceiverHandle> start_spout_receiver(ReceiverJob job);
    ReceiverHandle() = default;
    std::thread m_thread;
    std::shared_ptr<Shared> m_shared;
};

/// Starts the receiver's thread. Fails only when no thread can be made
/// ("Spout の受信スレッドを作れません").
Result<ReceiverHandle> start_spout_receiver(ReceiverJob job);

/// The thread's body, for a caller that runs it itself: `reports` gets `Ready` or
/// `Failed`, `start` gives the start instant.
Result<ReceivedClip> run_spout_receiver(ReceiverJob const& job, ChannelSender<ReceiverReport>& reports,
    ChannelReceiver<std::int64_t>& start);

}
