// SPDX-License-Identifier: MIT
// The uploader that posts a clip's files to the service: it reads and checks them, turns
// the poster into the picture posted and its tint, posts, and hands a posted clip to the
// small-version queue through kept copies of its video and poster.
#pragma once

#include "app/engine/small_queue.h"
#include "app/engine/uploader.h"
#include "core/time_source.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmarin {

/// The largest clip video (and selfie video) a post takes: 12 MiB.
inline constexpr std::uint64_t clip_video_max_bytes = 12'582'912;

/// "slot={day}/{slot} first={} carry={} later={}" with "-" for an absent day or slot.
std::string upload_label(UploadOrder const& order);

class ClipUploader final : public Uploader {
public:
    /// Hands posted clips to `small_queue`; `time` gives the monotonic clock of the log's
    /// durations and of the queue's retry times.
    ClipUploader(std::shared_ptr<SmallQueue> small_queue, std::shared_ptr<TimeSource> time);

    /// Reads the video (at most 12 MiB, else catalog message 319), the poster as the
    /// posted picture and its tint, the selfie video (left out above 12 MiB or when
    /// unreadable) and its poster, posts them with `client` and, for `Posted` with an id,
    /// keeps hard links (or copies) of the video and the poster in the queue's folder and
    /// queues the id. Logs the "[up]" lines of the post.
    UploadResult upload(ApiClient const& client, UploadOrder order) override;

private:
    void hand_to_small_queue(std::string const& id, ClipFiles const& files);

    std::shared_ptr<SmallQueue> m_small_queue;
    std::shared_ptr<TimeSource> m_time;
};

}
