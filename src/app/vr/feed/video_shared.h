// SPDX-License-Identifier: MIT
// The media of the VR pictures, off the VR thread: four decoder threads work from a wanted
// list of posters and clip videos, fetch the files from the service (once while a file
// stays in the byte cache), decode them and leave the results in byte-bounded caches that
// the drawing side reads.
//
// Locks. `wanted` (with `wake`), `in_flight`, `failed` and the three caches each have a
// lock of their own. A decoder chooses its next request holding `in_flight`, then
// `failed`, then `finished`, and takes one cache at a time under them only to look a
// result up; it never holds `wanted` together with another lock. The drawing side
// (`replace_wanted`) takes `wanted`, then `failed` and `finished` one after the other to
// clear them. No lock is held across a fetch or a decode.
#pragma once

#include "app/vr/feed/media_cache.h"
#include "app/vr/feed/mp4_frames.h"
#include "base/result.h"
#include "core/guarded.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmarin::vr {

/// Limits of the media caches and of one decoded video, in bytes.
inline constexpr std::uint64_t media_byte_cache_limit = 50'331'648; // 48 MiB
inline constexpr std::uint64_t media_video_cache_limit = 167'772'160; // 160 MiB
inline constexpr std::uint64_t media_poster_cache_limit = 16'777'216; // 16 MiB
/// The widest decoded poster (a wider one is scaled to fit 720 × 720).
inline constexpr std::uint32_t poster_max_side = 720;
/// The number of decoder threads, named "vr-video-0" to "vr-video-3".
inline constexpr std::uint32_t video_decoder_count = 4;
/// How long an idle decoder waits for a wake before it looks at the wanted list again.
inline constexpr std::int64_t video_idle_wait_ms = 500;

/// One wanted item: a poster (by its media path) or a clip video decoded at the size in
/// which it is drawn, at up to 30 (`smooth`) or 15 frames a second.
struct MediaRequest {
    enum class Kind : std::uint8_t {
        Poster,
        Video,
    };
    Kind kind { Kind::Poster };
    std::string path;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool smooth { false };

    static MediaRequest poster(std::string path) { return MediaRequest { Kind::Poster, std::move(path), 0, 0, false }; }
    static MediaRequest video(std::string path, std::uint32_t width, std::uint32_t height, bool smooth)
    {
        return MediaRequest { Kind::Video, std::move(path), width, height, smooth };
    }
    /// Kind and path, and for a video also width, height and `smooth`.
    bool operator==(MediaRequest const& other) const;
};

/// "v:{path}:{w}x{h}" for a video, "p:{path}" for a poster.
std::string media_request_key(MediaRequest const& request);

/// A fetched media file, shared between the byte cache and the decoders.
using MediaBytes = std::shared_ptr<std::string const>;

/// Gets one media file by its service path (the body, or the failure), from any thread.
using MediaFetch = std::function<Result<std::string>(std::string const& path)>;

/// A decoded poster: R, G, B, A (opaque), at most 720 pixels wide.
struct DecodedPoster {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

/// What a decoded video costs its cache: its frames' bytes plus 64.
std::uint64_t decoded_video_cost(DecodedClip const& clip);

/// The block shared by reference count between the VR side and the decoder threads.
class VideoShared {
public:
    explicit VideoShared(MediaFetch fetch, std::uint64_t video_limit = media_video_cache_limit,
        std::uint64_t byte_limit = media_byte_cache_limit, std::uint64_t video_cache_limit = media_video_cache_limit,
        std::uint64_t poster_limit = media_poster_cache_limit);

    MediaFetch const fetch;
    /// The largest decoded video accepted; a larger one fails its request.
    std::uint64_t const video_limit;
    /// Replaced as a whole by the drawing side (`replace_wanted`); paired with `wake`.
    Guarded<std::vector<MediaRequest>> wanted;
    /// Keys being decoded now.
    Guarded<std::set<std::string>> in_flight;
    /// Keys whose request failed; not tried again until the wanted list changes.
    Guarded<std::set<std::string>> failed;
    /// Keys whose result was stored since the wanted list last changed. A result evicted
    /// meanwhile is not made again until the list changes, so that a list wanting more
    /// than a cache holds does not keep the decoders decoding without end.
    Guarded<std::set<std::string>> finished;
    /// Fetched files by path.
    MediaCache byte_cache;
    /// The downloads running now by path: a decoder that needs a file another one is
    /// downloading waits for that download instead of starting its own.
    Guarded<std::map<std::string, std::shared_future<Result<MediaBytes>>>> fetching;
    /// Decoded videos (`DecodedClip`) by `media_cache_video_key(path, width, height)`.
    MediaCache videos;
    /// Decoded posters (`DecodedPoster`) by path.
    MediaCache posters;
    std::condition_variable wake;
    /// Ends the threads (each looks at it at the start of every pass).
    std::atomic<bool> stop { false };
    /// Set after every finished request, success or failure; the reader swaps it to false.
    std::atomic<bool> changed { false };
};

/// The file at `path`: from the byte cache (moved to the back of its queue), else from
/// the download of it already running, else from `fetch`, stored at the back (an older entry of the path first removed; not kept when
/// larger than the cache; the oldest leaving while the total is over the limit). A fetch
/// failure is returned unchanged.
Result<MediaBytes> fetch_media_cached(VideoShared& shared, std::string const& path);

/// Removes the video decoded from `path` at width × height from `videos`, subtracting its
/// cost; nothing when there is none.
void cache_remove_entry(MediaCache& videos, std::string const& path, std::uint32_t width, std::uint32_t height);

/// The drawing side's ask: when `requests` differ from the wanted list item by item,
/// replaces it, clears `failed` and `finished` and wakes every decoder, giving true; an
/// equal list changes nothing and wakes no one.
bool replace_wanted(VideoShared& shared, std::vector<MediaRequest> requests);

/// The decoded video of `path` at width × height, or null; a found entry counts as used
/// (moved to the back of the cache's queue).
std::shared_ptr<DecodedClip const> use_video(VideoShared& shared, std::string const& path, std::uint32_t width,
    std::uint32_t height);
/// The decoded poster of `path`, or null.
std::shared_ptr<DecodedPoster const> find_poster(VideoShared& shared, std::string const& path);

/// Decodes a poster file: JPEG or PNG by its first bytes only, refused before decoding
/// above 8,192 pixels a side or 40 megapixels, scaled to fit 720 × 720 when wider than 720.
Result<DecodedPoster> decode_poster(std::string const& bytes);

/// The body of each decoder thread: lowers its priority below normal, then until `stop`
/// takes the first wanted request that is neither in flight, failed, finished nor cached,
/// fetches and decodes it (a fault of the request, such as memory running out, fails the
/// request, not the thread), stores the result or logs "[vr] 動画・ポスターを読めませんでした
/// （スマホ・パネル）: {error}" and marks the key failed, and sets `changed`. Waits up to
/// 500 ms on `wake` when nothing is eligible.
void video_decode_thread_main(std::shared_ptr<VideoShared> shared);

/// The VR side's hold on a `VideoShared`. Releasing it sets `stop` and wakes every thread;
/// each ends after the request in hand.
class VideoHandle {
public:
    VideoHandle() = default;
    explicit VideoHandle(std::shared_ptr<VideoShared> shared)
        : m_shared(std::move(shared))
    {
    }
    VideoHandle(VideoHandle&&) noexcept = default;
    VideoHandle& operator=(VideoHandle&& other) noexcept;
    VideoHandle(VideoHandle const&) = delete;
    VideoHandle& operator=(VideoHandle const&) = delete;
    ~VideoHandle();

    /// Null for an empty handle.
    VideoShared* get() const { return m_shared.get(); }
    VideoShared* operator->() const { return m_shared.get(); }
    explicit operator bool() const { return m_shared != nullptr; }
    std::shared_ptr<VideoShared> const& shared() const { return m_shared; }

private:
    void release();
    std::shared_ptr<VideoShared> m_shared;
};

/// Starts four decoder threads "vr-video-0" … "vr-video-3" on `shared` (a thread that
/// cannot start is skipped; none is joined) and gives the handle that stops them.
VideoHandle start_video_decoders(std::shared_ptr<VideoShared> shared);

}
