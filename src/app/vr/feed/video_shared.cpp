// SPDX-License-Identifier: MIT
#include "app/vr/feed/video_shared.h"

#include "core/diag.h"
#include "core/draw/resize.h"
#include "core/photo.h"
#include "core/thread.h"
#include "platform/thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <utility>

namespace velmarin::vr {

namespace {

// The span only views the string's bytes and owns nothing, so `bytes` must outlive each use of the
// result.
std::span<std::uint8_t const> byte_span(std::string const& bytes)
{
    return { reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() };
}

// Whether the result of `request` is in its cache already (looking refreshes nothing).
bool is_cached(VideoShared& shared, MediaRequest const& request)
{
    if (request.kind == MediaRequest::Kind::Poster)
        return shared.posters.contains(request.path);
    return shared.videos.contains(media_cache_video_key(request.path, request.width, request.height));
}

// Takes the first wanted request that is neither in flight, failed nor cached, marking it
// in flight; none when there is none.
std::optional<std::pair<MediaRequest, std::string>> choose_request(VideoShared& shared, std::vector<MediaRequest> const& wanted)
{
    // All three sets stay locked from the first check to the insert, so two decoders cannot both
    // find the same key free and take it.
    auto in_flight = shared.in_flight.lock();
    auto failed = shared.failed.lock();
    auto finished = shared.finished.lock();
    for (auto const& request : wanted) {
        std::string key = media_request_key(request);
        if (in_flight->contains(key) || failed->contains(key) || finished->contains(key) || is_cached(shared, request))
            continue;
        in_flight->insert(key);
        return std::pair { request, std::move(key) };
    }
    return std::nullopt;
}

Result<void> load_poster(VideoShared& shared, std::string const& path)
{
    auto bytes = TRY(fetch_media_cached(shared, path));
    auto poster = std::make_shared<DecodedPoster const>(TRY(decode_poster(*bytes)));
    // A poster the cache would not keep fails, instead of being decoded again and again.
    std::uint64_t const cost = poster->rgba.size();
    // `decode_poster` scales by width alone, so a tall, narrow poster can still be large: 700 ×
    // 8000 stays as it is and costs 22,400,000 bytes, over the default 16,777,216. The message
    // rounds both down, to 21 MB > 16 MB.
    if (cost > shared.posters.budget_bytes())
        return fail(fmt::format("ポスターが控えに入りません（{} MB > {} MB）", cost / 1'048'576, shared.posters.budget_bytes() / 1'048'576));
    // Stored under the plain path, which `is_cached` and `find_poster` look up; the key from
    // `media_request_key` serves the sets only.
    shared.posters.put(path, poster, cost);
    return {};
}

Result<void> load_video(VideoShared& shared, MediaRequest const& request)
{
    auto bytes = TRY(fetch_media_cached(shared, request.path));
    // An MP4 file begins with a box whose type follows its four size bytes. The length is tested
    // first, so the comparison never reads past a short body.
    if (bytes->size() < 12 || std::memcmp(bytes->data() + 4, "ftyp", 4) != 0)
        return fail("MP4 ではありません");
    // Decoding stops as soon as the frames would pass the limit, so a clip too large never
    // holds more memory than the limit. A clip the cache would not keep fails too, instead
    // of being decoded again and again.
    std::uint64_t const limit = std::min(shared.video_limit, shared.videos.budget_bytes());
    auto clip = std::make_shared<DecodedClip const>(
        TRY(decode_mp4_stream(byte_span(*bytes), request.width, request.height, request.smooth, limit)));
    std::uint64_t const cost = decoded_video_cost(*clip);
    // This second check counts the fixed overhead of the entry as well as the frames, so what
    // reaches the cache is within the limit by the cache's own measure.
    if (cost > limit)
        return fail(decoded_too_large_text(cost, limit));
    cache_remove_entry(shared.videos, request.path, request.width, request.height);
    shared.videos.put(media_cache_video_key(request.path, request.width, request.height), clip, cost);
    return {};
}

// An exception leaving a thread's main function would end the whole process, so standard
// exceptions become an ordinary failure here, which the decoder loop logs and marks.
Result<void> run_request(VideoShared& shared, MediaRequest const& request)
{
    try {
        return request.kind == MediaRequest::Kind::Poster ? load_poster(shared, request.path) : load_video(shared, request);
    } catch (std::exception const& fault) {
        return fail(fmt::format("{}", fault.what()));
    }
}

}

bool MediaRequest::operator==(MediaRequest const& other) const
{
    if (kind != other.kind || path != other.path)
        return false;
    return kind == Kind::Poster || (width == other.width && height == other.height && smooth == other.smooth);
}

// The key leaves `smooth` out: two video requests that differ only there share one key, and the
// one earlier in the wanted list is taken.
std::string media_request_key(MediaRequest const& request)
{
    if (request.kind == MediaRequest::Kind::Video)
        return media_cache_video_key(request.path, request.width, request.height);
    return media_cache_poster_key(request.path);
}

std::uint64_t decoded_video_cost(DecodedClip const& clip)
{
    // The count is widened before the multiplication, so the product is formed in 64 bits. For
    // example, 100 frames of 921,600 bytes cost 92,160,000 plus the overhead.
    return std::uint64_t(clip.frame_count) * clip.frame_bytes() + clip_cost_overhead;
}

VideoShared::VideoShared(MediaFetch fetch_, std::uint64_t video_limit_, std::uint64_t byte_limit,
    std::uint64_t video_cache_limit, std::uint64_t poster_limit)
    : fetch(std::move(fetch_))
    , video_limit(video_limit_)
    , byte_cache(byte_limit)
    , videos(video_cache_limit)
    , posters(poster_limit)
{
}

// The first caller to miss the cache registers a future for the path and downloads; callers
// arriving meanwhile wait on that future and get the same outcome, failure included.
Result<MediaBytes> fetch_media_cached(VideoShared& shared, std::string const& path)
{
    if (auto hit = shared.byte_cache.use<std::string>(path))
        return hit;
    std::promise<Result<MediaBytes>> promise;
    std::optional<std::shared_future<Result<MediaBytes>>> running;
    {
        auto fetching = shared.fetching.lock();
        if (auto found = fetching->find(path); found != fetching->end()) {
            running = found->second;
        } else {
            // Looked at again under the lock: a download may have ended since the first look.
            if (auto hit = shared.byte_cache.use<std::string>(path))
                return hit;
            fetching->emplace(path, promise.get_future().share());
        }
    }
    // Waited for outside the `fetching` lock, since the downloading thread needs that lock to
    // remove its entry before it sets the promise.
    if (running)
        return running->get();
    // Standard exceptions from the fetch or the store become a failure, so the steps below still
    // run; otherwise the path would stay registered and later callers would find a dead download.
    Result<MediaBytes> outcome = [&]() -> Result<MediaBytes> {
        try {
            auto body = shared.fetch(path);
            if (!body)
                return unexpected(std::move(body).error());
            auto bytes = std::make_shared<std::string const>(std::move(*body));
            shared.byte_cache.put(path, bytes, bytes->size());
            return bytes;
        } catch (std::exception const& fault) {
            return fail(fmt::format("{}", fault.what()));
        }
    }();
    // The byte cache holds the file before the download leaves the map, so that no
    // decoder finds neither.
    shared.fetching.lock()->erase(path);
    // Waiters hold their own copy of the shared future, so removing the map entry first does not
    // cut them off. After a failure, a caller that comes later starts a new download.
    promise.set_value(outcome);
    return outcome;
}

void cache_remove_entry(MediaCache& videos, std::string const& path, std::uint32_t width, std::uint32_t height)
{
    videos.remove(media_cache_video_key(path, width, height));
}

bool replace_wanted(VideoShared& shared, std::vector<MediaRequest> requests)
{
    {
        auto wanted = shared.wanted.lock();
        // Order counts: the same two requests swapped are a different list, as decoders take the
        // first eligible one.
        if (*wanted == requests)
            return false;
        *wanted = std::move(requests);
        // Cleared while `wanted` is still held, so a decoder that copies the new list cannot then
        // skip a request because of marks left from the old one.
        shared.failed.lock()->clear();
        shared.finished.lock()->clear();
    }
    shared.wake.notify_all();
    return true;
}

std::shared_ptr<DecodedClip const> use_video(VideoShared& shared, std::string const& path, std::uint32_t width,
    std::uint32_t height)
{
    // The returned pointer shares ownership, so the clip stays valid for the caller even if the
    // cache drops its entry.
    return shared.videos.use<DecodedClip>(media_cache_video_key(path, width, height));
}

std::shared_ptr<DecodedPoster const> find_poster(VideoShared& shared, std::string const& path)
{
    return shared.posters.peek<DecodedPoster>(path);
}

Result<DecodedPoster> decode_poster(std::string const& bytes)
{
    Picture picture = TRY(decode_untrusted_picture(byte_span(bytes)));
    if (picture.width > poster_max_side) {
        // The smaller ratio makes both sides fit: 1440 × 2880 gives min(0.5, 0.25) = 0.25 and so
        // 360 × 720.
        double const scale = std::min(double(poster_max_side) / picture.width, double(poster_max_side) / picture.height);
        // The casts round down, so a very flat picture could lose a side: 8000 × 5 scales its
        // height to 0.45, which is raised from 0 to 1.
        auto const width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(picture.width * scale));
        auto const height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(picture.height * scale));
        picture = draw::resize_rgb_triangle(picture, width, height);
    }
    DecodedPoster poster { std::vector<std::uint8_t>(std::size_t(picture.width) * picture.height * 4), picture.width, picture.height };
    for (std::size_t i = 0, n = std::size_t(picture.width) * picture.height; i < n; ++i) {
        // Pixels widen from three bytes to four: pixel 2 is read from offset 6 and written at
        // offset 8, with its alpha at 11.
        std::memcpy(poster.rgba.data() + i * 4, picture.rgb.data() + i * 3, 3);
        poster.rgba[i * 4 + 3] = 255;
    }
    return poster;
}

void video_decode_thread_main(std::shared_ptr<VideoShared> shared)
{
    // The video libraries need no start per thread here: they load once, on the first
    // decode, and stay.
    platform::lower_current_thread_below_normal();
    while (!shared->stop.load()) {
        // The copy lets go of the `wanted` lock at the end of this statement, before
        // `choose_request` takes its own locks.
        std::vector<MediaRequest> wanted = *shared->wanted.lock();
        auto chosen = choose_request(*shared, wanted);
        if (!chosen) {
            auto lock = shared->wanted.lock();
            // A list replaced since the copy, or a stop, ends the wait at once.
            shared->wake.wait_for(lock.native(), std::chrono::milliseconds(video_idle_wait_ms),
                [&] { return shared->stop.load() || *lock != wanted; });
            // A timeout leads here too. A result cached before the list came is not in `finished`,
            // so if it is evicted later, a following pass picks it up again.
            continue;
        }
        auto const& [request, key] = *chosen;
        Result<void> outcome = run_request(*shared, request);
        if (outcome) {
            shared->finished.lock()->insert(key);
        } else {
            diag_log("[vr] 動画・ポスターを読めませんでした（スマホ・パネル）: " + outcome.error().full_text());
            shared->failed.lock()->insert(key);
        }
        // Removed only after the key is in `finished` or `failed`, so no other decoder finds it
        // unmarked in between, unless a new list has just cleared those sets.
        shared->in_flight.lock()->erase(key);
        // Set last, so a reader that sees the flag finds the result already stored.
        shared->changed.store(true);
    }
}

// The old block must be stopped before it is let go: its decoders hold references of their own and
// would run on if the pointer were merely replaced.
VideoHandle& VideoHandle::operator=(VideoHandle&& other) noexcept
{
    if (this != &other) {
        release();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

VideoHandle::~VideoHandle()
{
    release();
}

// Gives up this handle's reference without waiting for the threads; the block lives until the last
// decoder drops its own. A moved-from or already released handle does nothing.
void VideoHandle::release()
{
    if (!m_shared)
        return;
    {
        // Set under the wanted lock, so that a decoder about to wait sees it.
        auto lock = m_shared->wanted.lock();
        m_shared->stop.store(true);
    }
    m_shared->wake.notify_all();
    m_shared.reset();
}

VideoHandle start_video_decoders(std::shared_ptr<VideoShared> shared)
{
    for (std::uint32_t n = 0; n < video_decoder_count; ++n) {
        // Each thread's function captures its own copy of the pointer, which keeps the block alive
        // after the handle is gone and makes detaching possible.
        auto thread = try_spawn_thread(fmt::format("vr-video-{}", n), [shared] { video_decode_thread_main(shared); });
        if (thread)
            thread->detach();
    }
    return VideoHandle(std::move(shared));
}

}
