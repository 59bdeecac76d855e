// SPDX-License-Identifier: MIT
#include "app/vr/feed/video_shared.h"

#include "app/vr/feed/media_fetch.h"
#include "app/vr/services/video_services.h"
#include "app/vr/spatial/ui_list.h"
#include "app/vr/spatial/video_patches.h"
#include "core/api/clips.h"
#include "core/api/http.h"
#include "feed_fixture.h"
#include "support/eventually.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/thread_nice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace velmarin;
using namespace velmarin::vr;
namespace support = velmarin::testing;
using support::eventually;
using support::FakeAnswer;
using support::FakeFraming;
using ::testing::HasSubstr;
using namespace std::string_literals;

namespace {

using Lines = std::vector<std::string>;

// An MP4 made by the ffmpeg command line from one of its test sources, read back whole.
std::string ffmpeg_mp4(std::string const& source, double seconds)
{
    support::TempDir dir;
    auto const path = dir / "clip.mp4";
    // The -t option ends the otherwise endless test source. The shell prints "ok" only when ffmpeg
    // exits with success, and 2>&1 brings its error text into the same output.
    auto done = support::run_command("ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i " + source + " -t "
        + std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p '" + path.string() + "' 2>&1 && echo ok");
    EXPECT_TRUE(done && done->find("ok") != std::string::npos) << source;
    std::ifstream in(path, std::ios::binary);
    // The string is filled before the temporary directory is destroyed, so the clip outlives its
    // file.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A one-second clip at 10 frames a second (10 frames).
std::string const& small_clip()
{
    // A local static, so ffmpeg runs on the first call and later calls in the same process share
    // the bytes.
    static std::string const clip = ffmpeg_mp4("testsrc=size=160x90:rate=10", 1.0);
    return clip;
}

std::string error_text(Error const& error)
{
    return error.full_text();
}

// ---- the download ----

class MediaFetchTest : public support::FeedTest {
protected:
    // Each call builds a new client; a test passes its own limits to make a timeout short.
    ApiClient client(HttpLimits limits = {}) { return new_api_client(service.base_url(), "device-token", limits); }

    std::size_t gets_of(std::string const& path)
    {
        // Reads the record without emptying it, unlike take_requests, so a test can count again
        // later. Only the path is compared, not the method.
        auto all = service.requests();
        return std::count_if(all.begin(), all.end(), [&](support::FakeRequest const& r) { return r.path == path; });
    }
};

TEST_F(MediaFetchTest, OnlyMediaPathsAreAskedFor)
{
    world.put_media("/media/abc/main", FakeAnswer::bytes("video"));
    world.put_media("/media/abc/sub", FakeAnswer::bytes("poster"));
    world.put_media("/media/A-z_09/sub", FakeAnswer::bytes("p2"));
    EXPECT_EQ(fetch_panel_media(client(), "/media/abc/main").value_or("?"), "video");
    EXPECT_EQ(fetch_panel_media(client(), "/media/abc/sub").value_or("?"), "poster");
    EXPECT_EQ(fetch_panel_media(client(), "/media/A-z_09/sub").value_or("?"), "p2");
    EXPECT_FALSE(fetch_panel_media(client(), "/media/" + std::string(64, 'a') + "/sub")) << "asked for, and not there";
    // The three files and the missing one: an id of 64 characters is still accepted and reaches
    // the server.
    EXPECT_EQ(take_requests().size(), 4u);

    // An id has 1 to 64 letters, digits, "-" or "_", and is followed by exactly "/main" or "/sub".
    // The bad paths each break this form, for example by a dot, an escape, a query, a capital
    // letter or a 65th character.
    for (std::string bad : std::vector<std::string> { "/media/abc/other", "/media//main", "/media/abc/main/x", "/media/a.b/main", "/media/../main",
             "/media/abc/main?x=1", "/media/abc", "media/abc/main", "/api/me", "/media/a%2F/main", "/media/abc/Main",
             "/media/" + std::string(65, 'a') + "/main" }) {
        auto result = fetch_panel_media(client(), bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().text(), "invalid media path") << bad;
    }
    // The refusal comes before anything is sent.
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(MediaFetchTest, AFileOverThirtyTwoMebibytesIsRefused)
{
    std::string cap;
    cap.resize(media_max_bytes, 'x'); // exactly 32 MiB
    FakeAnswer announced = FakeAnswer::bytes("short", FakeFraming::Announced);
    // Says 40 MiB but carries five bytes, so this refusal has to come from the announced length.
    // The chunked answer, 33 MiB in all, has to be caught by counting what arrives.
    announced.announced_length = 40u << 20;
    world.put_media("/media/announced/main", announced);
    world.put_media("/media/chunked/main", FakeAnswer::bytes(cap + std::string(1u << 20, 'y'), FakeFraming::Chunked));
    world.put_media("/media/endless/main", FakeAnswer::bytes(std::string(1u << 20, 'z'), FakeFraming::Endless));
    world.put_media("/media/full/main", FakeAnswer::bytes(cap, FakeFraming::Chunked));

    for (std::string path : std::vector<std::string> { "/media/announced/main", "/media/chunked/main", "/media/endless/main" }) {
        auto result = fetch_panel_media(client(), path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().text(), "media too large") << path;
    }
    auto full = fetch_panel_media(client(), "/media/full/main");
    // A body of exactly the limit passes; only more than that is too large.
    ASSERT_TRUE(full) << error_text(full.error());
    EXPECT_EQ(full->size(), cap.size());
}

TEST_F(MediaFetchTest, RefusalsSignOutAndASlowServerFail)
{
    world.put_media("/media/gone/main", FakeAnswer::json(401, R"({"error":"unauthorized"})"));
    world.put_media("/media/slow/main", FakeAnswer::hang());
    EXPECT_TRUE(fetch_panel_media(client(), "/media/gone/main").error().holds<UnauthorizedInfo>());
    // Without a token the error is the same kind as after a 401, so callers can treat both as
    // being signed out.
    EXPECT_TRUE(fetch_panel_media(new_api_client(service.base_url(), std::nullopt), "/media/x/main").error().holds<UnauthorizedInfo>());

    // The whole request has the client's long limit (120 s unless a test shortens it).
    EXPECT_EQ(client().http->limits().long_total_ms, 120'000);
    HttpLimits limits;
    // 300 ms in place of the two minutes, so the hanging answer times out quickly.
    limits.long_total_ms = 300;
    auto slow = fetch_panel_media(client(limits), "/media/slow/main");
    // Comes before the assertions, because a failed ASSERT leaves the test at once and would leave
    // the answer hanging.
    service.release_hanging();
    ASSERT_FALSE(slow);
    EXPECT_TRUE(is_timeout_error(slow.error())) << error_text(slow.error());
}

// ---- posters ----

TEST(DecodePoster, OnlyJpegAndPngOfABoundedSize)
{
    struct Case {
        char const* name;
        // A std::string rather than a char pointer: the gif and webp samples hold zero bytes, at
        // which a plain C string would end.
        std::string bytes;
        char const* error; // nullptr: decodes
        std::uint32_t width;
        std::uint32_t height;
    };
    // Images wider than 720 are scaled to fit: 1440 x 900 is halved to 720 x 450, and 1000 x 2000
    // is scaled by 720/2000 to 360 x 720. 200 x 900 keeps its size although it is higher than 720.
    // 8000 x 6000 has both sides under 8192 but 48 million pixels, so only the second limit stops
    // it, and the header alone is enough for that.
    std::vector<Case> const cases {
        { "small jpeg", support::test_jpeg(320, 180), nullptr, 320, 180 },
        { "wide jpeg fits 720 x 720", support::test_jpeg(1440, 900), nullptr, 720, 450 },
        { "wide and tall", support::test_jpeg(1000, 2000), nullptr, 360, 720 },
        { "tall but narrow stays", support::test_jpeg(200, 900), nullptr, 200, 900 },
        { "gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"s, "画像の形式が分かりません", 0, 0 },
        { "webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "画像の形式が分かりません", 0, 0 },
        { "empty", "", "画像の形式が分かりません", 0, 0 },
        { "side over 8192", support::png_header_only(8193, 10), "画像が大きすぎます", 0, 0 },
        { "over 40 megapixels", support::png_header_only(8000, 6000), "画像が大きすぎます", 0, 0 },
        { "truncated jpeg", support::test_jpeg(64, 64).substr(0, 200), "JPEG", 0, 0 },
    };
    for (auto const& c : cases) {
        auto poster = decode_poster(c.bytes);
        if (c.error) {
            ASSERT_FALSE(poster) << c.name;
            EXPECT_THAT(poster.error().full_text(), HasSubstr(c.error)) << c.name;
            continue;
        }
        ASSERT_TRUE(poster) << c.name << ": " << poster.error().full_text();
        EXPECT_EQ(poster->width, c.width) << c.name;
        EXPECT_EQ(poster->height, c.height) << c.name;
        // Four bytes a pixel with no padding between rows: 320 x 180 gives 230,400 bytes.
        ASSERT_EQ(poster->rgba.size(), std::size_t(c.width) * c.height * 4) << c.name;
        // The alpha bytes of the first and the last pixel; JPEG has no alpha, so the decoder has
        // to fill in 255.
        EXPECT_EQ(poster->rgba[3], 255) << c.name;
        EXPECT_EQ(poster->rgba.back(), 255) << c.name;
    }
}

// ---- the byte cache and the wanted list ----

TEST(VideoSharedCaches, FetchedFilesAreKeptByRecentUseWithinTheirBudget)
{
    std::map<std::string, int> fetches;
    // The last argument is the budget of the byte cache: 300 bytes hold three of the 100-byte
    // files, and "huge" alone exceeds it.
    VideoShared shared(
        [&](std::string const& path) -> Result<std::string> {
            ++fetches[path];
            if (path == "bad")
                return fail("boom");
            return std::string(path == "huge" ? 1000 : 100, 'x');
        },
        media_video_cache_limit, 300);

    // The three files fill the budget, and the second "a" is a hit that makes it the most recently
    // used, leaving the order b, c, a.
    for (char const* path : { "a", "b", "c", "a" })
        ASSERT_TRUE(fetch_media_cached(shared, path));
    EXPECT_EQ(fetches["a"], 1) << "a hit does not fetch";
    // "a" was used last, so "b" leaves first.
    ASSERT_TRUE(fetch_media_cached(shared, "d"));
    EXPECT_FALSE(shared.byte_cache.contains("b"));
    EXPECT_TRUE(shared.byte_cache.contains("a"));
    // "d" would have made 400 bytes; dropping "b" brings the total back to 300.
    EXPECT_EQ(shared.byte_cache.total_bytes(), 300u);

    auto bad = fetch_media_cached(shared, "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().full_text(), "boom");
    auto huge = fetch_media_cached(shared, "huge");
    ASSERT_TRUE(huge);
    // The caller still gets the bytes of a file that is too large to keep.
    EXPECT_EQ((*huge)->size(), 1000u);
    EXPECT_FALSE(shared.byte_cache.contains("huge")) << "larger than the whole cache";
    EXPECT_EQ(shared.byte_cache.entry_count(), 3u);
    ASSERT_TRUE(fetch_media_cached(shared, "huge"));
    // Since it was not kept, asking again means downloading again, and the three smaller files
    // were not pushed out for it.
    EXPECT_EQ(fetches["huge"], 2);
}

TEST(VideoSharedCaches, ADownloadRunningForOneDecoderServesAnotherToo)
{
    std::atomic<int> fetches { 0 };
    std::promise<void> release;
    // A shared future, so that a second fetch, should one wrongly start, could wait on it too and
    // be counted.
    auto released = release.get_future().share();
    VideoShared shared([&](std::string const&) -> Result<std::string> {
        ++fetches;
        released.wait();
        return std::string("bytes");
    });
    std::thread first([&] { EXPECT_TRUE(fetch_media_cached(shared, "/media/a/main")); });
    // The first download has to be under way before the second thread asks, or there would be
    // nothing to join.
    ASSERT_TRUE(eventually([&] { return fetches.load() == 1; }));
    std::thread second([&] { EXPECT_EQ(**fetch_media_cached(shared, "/media/a/main"), "bytes"); });
    ASSERT_TRUE(eventually([&] { return shared.fetching.lock()->size() == 1; }));
    // Must come before the joins: the fetch waits for this promise, and both threads would
    // otherwise never end.
    release.set_value();
    first.join();
    second.join();
    EXPECT_EQ(fetches.load(), 1);
    // The entry for a running download is removed when it ends.
    EXPECT_TRUE(shared.fetching.lock()->empty());
}

TEST(VideoSharedCaches, KeysAndTheVideoEntries)
{
    // The smooth flag is not part of the key, so two requests that differ only in it share one
    // cache entry.
    EXPECT_EQ(media_request_key(MediaRequest::video("/media/a/main", 640, 360, true)), "v:/media/a/main:640x360");
    EXPECT_EQ(media_request_key(MediaRequest::poster("/media/a/sub")), "p:/media/a/sub");

    MediaCache videos(1000);
    auto clip = std::make_shared<DecodedClip const>();
    // The cost is what the caller states, not something measured: this empty clip counts as 400
    // bytes.
    videos.put(media_cache_video_key("/media/a/main", 640, 360), clip, 400);
    videos.put(media_cache_video_key("/media/a/main", 320, 180), clip, 100);
    videos.put(media_cache_video_key("/media/a/main", 320, 180), clip, 200);
    EXPECT_EQ(videos.entry_count(), 2u) << "a key occurs once";
    // 400 + 200: the second put at 320 x 180 takes the place of the 100 counted before.
    EXPECT_EQ(videos.total_bytes(), 600u);
    cache_remove_entry(videos, "/media/a/main", 320, 180);
    // Removing an entry again, or one that was never there, must not lower the total a second
    // time.
    cache_remove_entry(videos, "/media/a/main", 320, 180);
    cache_remove_entry(videos, "/media/b/main", 640, 360);
    EXPECT_EQ(videos.total_bytes(), 400u);
    EXPECT_TRUE(videos.contains("v:/media/a/main:640x360"));
    // Looking without using leaves the order; using moves the entry to the back.
    videos.put<DecodedClip>("x", clip, 300);
    EXPECT_TRUE(videos.peek<DecodedClip>("v:/media/a/main:640x360"));
    // The cache holds 400 + 300 bytes, and 400 more would make 1,100, so the oldest entry leaves.
    // The peek above did not save it.
    videos.put<DecodedClip>("y", clip, 400);
    EXPECT_FALSE(videos.contains("v:/media/a/main:640x360"));
    // Puts "x" behind "y", so the 400 bytes of "z" push out "y" instead.
    EXPECT_TRUE(videos.use<DecodedClip>("x"));
    videos.put<DecodedClip>("z", clip, 400);
    EXPECT_TRUE(videos.contains("x"));
    EXPECT_FALSE(videos.contains("y"));
    EXPECT_LE(videos.total_bytes(), 1000u);
}

TEST(VideoSharedCaches, AnEqualWantedListChangesNothing)
{
    VideoShared shared([](std::string const&) -> Result<std::string> { return fail("unused"); });
    std::vector<MediaRequest> const list { MediaRequest::poster("/media/a/sub"), MediaRequest::video("/media/a/main", 640, 360, true) };
    EXPECT_TRUE(replace_wanted(shared, list));
    // Put in by hand, as no decoder runs in this test; it shows whether a call cleared the set.
    shared.failed.lock()->insert("p:/media/a/sub");
    EXPECT_FALSE(replace_wanted(shared, list));
    EXPECT_EQ(shared.failed.lock()->size(), 1u) << "the failed keys stay";

    struct Change {
        char const* name;
        MediaRequest request;
    };
    // Each change alters one property of the second request, and even one row more in the height
    // makes it a new list.
    for (auto const& [name, request] : std::vector<Change> {
             { "path", MediaRequest::video("/media/b/main", 640, 360, true) },
             { "size", MediaRequest::video("/media/a/main", 640, 361, true) },
             { "smooth", MediaRequest::video("/media/a/main", 640, 360, false) },
             { "kind", MediaRequest::poster("/media/a/main") },
         }) {
        // Inserted anew in each round, because every change of the list empties the set, including
        // the one back to the original at the end of the round.
        shared.failed.lock()->insert("p:/media/a/sub");
        EXPECT_TRUE(replace_wanted(shared, { list[0], request })) << name;
        EXPECT_TRUE(shared.failed.lock()->empty()) << name;
        replace_wanted(shared, list);
    }
}

// ---- the decoder threads ----

class DecoderTest : public MediaFetchTest {
protected:
    ~DecoderTest() override
    {
        // Letting the handle go tells the threads to stop. Waiting for them here keeps them from
        // outliving the fake service, and the next test starts with no thread of that name.
        handle = VideoHandle();
        EXPECT_TRUE(eventually([] { return support::nice_of_threads("vr-video").empty(); }, std::chrono::seconds(10)));
    }

    void start(std::uint64_t video_limit = media_video_cache_limit, MediaFetch fetch = {})
    {
        // Without a fetch of its own a test gets the one made from the engine; slow-server tests
        // pass one with a short limit.
        shared = std::make_shared<VideoShared>(fetch ? std::move(fetch) : media_fetch_closure(*f), video_limit);
        handle = start_video_decoders(shared);
    }

    // Waits until no wanted request is left to do (each cached or failed) and none is in flight.
    bool settled()
    {
        return eventually(
            [&] {
                // Copies the list, so its lock is free again before the others are taken. No two
                // of these guards are held together, and the decoders can go on between them.
                auto wanted = *shared->wanted.lock();
                if (!shared->in_flight.lock()->empty())
                    return false;
                auto failed = *shared->failed.lock();
                auto finished = *shared->finished.lock();
                return std::ranges::all_of(wanted, [&](MediaRequest const& r) {
                    std::string key = media_request_key(r);
                    bool const cached = r.kind == MediaRequest::Kind::Poster ? shared->posters.contains(r.path) : shared->videos.contains(key);
                    // A finished key counts even when its result is no longer cached; otherwise a
                    // list larger than the cache would never settle.
                    return failed.contains(key) || finished.contains(key) || cached;
                });
            },
            std::chrono::seconds(60), std::chrono::milliseconds(5));
    }

    std::size_t failures_logged() { return log.count("[vr] 動画・ポスターを読めませんでした（スマホ・パネル）: "); }

    // Kept apart from the handle, so a test can still look at the shared state after the threads
    // were told to stop.
    std::shared_ptr<VideoShared> shared;
    VideoHandle handle;
};

TEST_F(DecoderTest, FourNamedThreadsBelowNormalDecodeEachClipOncePerSize)
{
    world.put_media("/media/clip/main", FakeAnswer::bytes(small_clip()));
    world.put_media("/media/clip/sub", FakeAnswer::bytes(support::test_jpeg(1280, 720)));
    start();
    // The threads name themselves once they run, so the count has to be waited for.
    ASSERT_TRUE(eventually([] { return support::nice_of_threads("vr-video").size() == 4; }));
    // A higher nice value means a lower priority than the test's own thread.
    for (int nice : support::nice_of_threads("vr-video"))
        EXPECT_GT(nice, support::own_nice());
    for (char const* name : { "vr-video-0", "vr-video-1", "vr-video-2", "vr-video-3" })
        EXPECT_EQ(support::nice_of_threads(name).size(), 1u) << name;

    replace_wanted(*shared, { MediaRequest::video("/media/clip/main", 640, 360, true), MediaRequest::video("/media/clip/main", 320, 180, false), MediaRequest::poster("/media/clip/sub") });
    ASSERT_TRUE(settled());
    // Reads the flag and clears it in one step, so a result that arrives just then is not lost.
    EXPECT_TRUE(shared->changed.exchange(false));
    EXPECT_EQ(gets_of("/media/clip/main"), 1u) << "downloaded once, decoded twice";
    auto big = use_video(*shared, "/media/clip/main", 640, 360);
    auto small = use_video(*shared, "/media/clip/main", 320, 180);
    ASSERT_TRUE(big && small);
    EXPECT_EQ(big->width, 640u);
    EXPECT_EQ(big->frame_count, 10u) << "10 frames a second kept whole";
    EXPECT_EQ(small->height, 180u);
    EXPECT_EQ(shared->videos.total_bytes(), decoded_video_cost(*big) + decoded_video_cost(*small));
    auto poster = find_poster(*shared, "/media/clip/sub");
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 720u);
    // 1280 x 720 is scaled by 720/1280 = 0.5625, which makes the height 405.
    EXPECT_EQ(poster->height, 405u);
    EXPECT_EQ(failures_logged(), 0u);

    // Results in the caches are not made again.
    replace_wanted(*shared, { MediaRequest::video("/media/clip/main", 640, 360, true) });
    ASSERT_TRUE(settled());
    EXPECT_EQ(gets_of("/media/clip/main"), 1u);
    // The 320 x 180 version stays cached although the new list no longer asks for it.
    EXPECT_EQ(shared->videos.entry_count(), 2u);
}

// The sizes the panel decodes clips at: a clip page's, and half of each tile of a day of
// one to twenty clips.
std::set<std::pair<std::uint32_t, std::uint32_t>> panel_decode_sizes()
{
    // A set, because different clip counts can give tiles of the same size and each size needs
    // decoding only once.
    std::set<std::pair<std::uint32_t, std::uint32_t>> sizes;
    PictureLayer layer;
    layer.full_size = true;
    sizes.insert(layer_decode_size(layer));
    layer.full_size = false;
    for (std::size_t count = 1; count <= 20; ++count) {
        for (auto const& rect : choose_tile_grid(count).rects) {
            layer.rect = rect;
            sizes.insert(layer_decode_size(layer));
        }
    }
    return sizes;
}

// Whether every pixel of every frame is near the red of the clips below.
bool all_red(DecodedClip const& clip)
{
    // Steps through the pixels as RGBA. Lossy coding and the colour conversion shift pure red a
    // little, hence the margin of 15, while alpha must be exact. A clip without pixels would pass,
    // so the caller checks the frame count and the buffer size first.
    for (std::size_t i = 0; i + 4 <= clip.pixels.size(); i += 4) {
        if (clip.pixels[i] < 240 || clip.pixels[i + 1] > 15 || clip.pixels[i + 2] > 15 || clip.pixels[i + 3] != 255)
            return false;
    }
    return true;
}

TEST_F(DecoderTest, ClipsOfExtremeShapesDecodeAtEverySizeThePanelAsksFor)
{
    // Shapes within the sizes a clip may have, one side much longer than the other.
    std::vector<std::string> const shapes = { "4x8192", "8192x4", "2x8192", "16x16" };
    // 4/30 of a second at 30 frames a second gives four frames.
    for (auto const& shape : shapes)
        world.put_media("/media/s" + shape + "/main", FakeAnswer::bytes(ffmpeg_mp4("color=c=red:s=" + shape + ":r=30", 4.0 / 30)));
    auto const sizes = panel_decode_sizes();
    ASSERT_GE(sizes.size(), 2u) << "a clip page and tiles";
    std::vector<MediaRequest> wanted;
    // Every shape is paired with every size; only sizes 640 wide ask for smooth playback.
    for (auto const& shape : shapes)
        for (auto const& [width, height] : sizes)
            wanted.push_back(MediaRequest::video("/media/s" + shape + "/main", width, height, width == 640));
    start();
    replace_wanted(*shared, wanted);
    ASSERT_TRUE(settled());
    EXPECT_EQ(failures_logged(), 0u) << ::testing::PrintToString(log.lines());
    for (auto const& request : wanted) {
        SCOPED_TRACE(request.path + " at " + std::to_string(request.width) + "x" + std::to_string(request.height));
        auto clip = use_video(*shared, request.path, request.width, request.height);
        ASSERT_TRUE(clip);
        // A smooth clip keeps all four frames of the 30 a second source, the others half of them.
        EXPECT_EQ(clip->frame_count, request.smooth ? 4u : 2u);
        EXPECT_EQ(clip->pixels.size(), std::size_t(clip->frame_count) * request.width * request.height * 4);
        EXPECT_TRUE(all_red(*clip));
    }
}

TEST_F(DecoderTest, BadMediaFailsOnceAndTheThreadsGoOn)
{
    // A picture served under a video path, to be turned away by the check for an MP4.
    world.put_media("/media/jpeg/main", FakeAnswer::bytes(support::test_jpeg(64, 64)));
    // The first 64 bytes are those of a real clip, so this file passes the MP4 check and fails
    // later. That is why the MP4 message is expected only once.
    std::string corrupt = small_clip().substr(0, 64) + std::string(4096, '\x5a');
    world.put_media("/media/corrupt/main", FakeAnswer::bytes(corrupt));
    world.put_media("/media/text/sub", FakeAnswer::bytes("<html>no poster</html>"));
    world.put_media("/media/vast/sub", FakeAnswer::bytes(support::png_header_only(8000, 6000)));
    FakeAnswer announced = FakeAnswer::bytes("x", FakeFraming::Announced);
    announced.announced_length = 40u << 20;
    world.put_media("/media/large/main", announced);
    world.put_media("/media/good/main", FakeAnswer::bytes(small_clip()));
    start();

    // Seven requests that fail at different points: the path check, the download, the format
    // check, the size check and the decoding.
    std::vector<MediaRequest> const bad { MediaRequest::video("/media/jpeg/main", 64, 64, false),
        MediaRequest::video("/media/corrupt/main", 64, 64, false), MediaRequest::poster("/media/text/sub"),
        MediaRequest::poster("/media/vast/sub"), MediaRequest::video("/media/large/main", 64, 64, false),
        MediaRequest::video("/media/a.b/main", 64, 64, false), MediaRequest::poster("/media/missing/sub") };
    replace_wanted(*shared, bad);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shared->failed.lock()->size(), bad.size());
    EXPECT_EQ(failures_logged(), bad.size());
    auto lines = log.lines();
    auto logged = [&](std::string const& text) {
        return std::ranges::count_if(lines, [&](std::string const& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(logged("MP4 ではありません"), 1);
    EXPECT_EQ(logged("画像の形式が分かりません"), 1);
    EXPECT_EQ(logged("画像が大きすぎます"), 1);
    EXPECT_EQ(logged("media too large"), 1);
    EXPECT_EQ(logged("invalid media path"), 1);
    // A failed request leaves nothing behind in either cache.
    EXPECT_EQ(shared->videos.total_bytes(), 0u);
    EXPECT_EQ(shared->posters.total_bytes(), 0u);

    // Not tried again while the list stays; a changed list tries the failed ones again
    // (the fetched files come from the byte cache) along with the new request.
    EXPECT_FALSE(replace_wanted(*shared, bad));
    // Wakes the threads with an unchanged list. If they tried the failed requests again, the later
    // count of log lines would be too high.
    shared->wake.notify_all();
    auto with_good = bad;
    with_good.push_back(MediaRequest::video("/media/good/main", 64, 36, false));
    replace_wanted(*shared, with_good);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(use_video(*shared, "/media/good/main", 64, 36)) << "the threads are alive";
    // Seven lines from the first list and seven from the changed one.
    EXPECT_EQ(failures_logged(), 2 * bad.size());
    // The retry took the file from the byte cache and repeated only the decoding.
    EXPECT_EQ(gets_of("/media/jpeg/main"), 1u);
}

TEST_F(DecoderTest, AVideoLargerThanItsLimitIsRefusedWhileDecoding)
{
    world.put_media("/media/clip/main", FakeAnswer::bytes(small_clip()));
    start(1u << 20);
    // One frame of 640 x 360 fits a MiB, the second does not.
    replace_wanted(*shared, { MediaRequest::video("/media/clip/main", 640, 360, true), MediaRequest::video("/media/clip/main", 128, 72, true) });
    ASSERT_TRUE(settled());
    // Two frames of 640 x 360 take 2 x 921,600 = 1,843,200 bytes, against a limit of 1,048,576.
    // The message gives whole units rounded down, so both sides read 1 MB.
    EXPECT_EQ(log.count("読んだコマが控えに入りません（1 MB > 1 MB）"), 1u);
    EXPECT_FALSE(use_video(*shared, "/media/clip/main", 640, 360));
    // Ten frames of 128 x 72 take 368,640 bytes and fit.
    EXPECT_TRUE(use_video(*shared, "/media/clip/main", 128, 72));
    EXPECT_LE(shared->videos.total_bytes(), 1u << 20);
}

TEST_F(DecoderTest, ASlowServerFailsItsRequestAfterTheLimitAndTheOthersGoOn)
{
    world.put_media("/media/slow/main", FakeAnswer::hang());
    world.put_media("/media/clip/main", FakeAnswer::bytes(small_clip()));
    HttpLimits limits;
    limits.long_total_ms = 300;
    // The lambda owns its client, since the decoder threads call it long after this line.
    start(media_video_cache_limit, [client = client(limits)](std::string const& path) { return fetch_panel_media(client, path); });
    replace_wanted(*shared, { MediaRequest::video("/media/slow/main", 64, 36, false), MediaRequest::video("/media/clip/main", 64, 36, false) });
    // The hanging answer is released only after this, so the failure has to come from the 300 ms
    // limit and not from the server.
    ASSERT_TRUE(settled());
    service.release_hanging();
    EXPECT_TRUE(shared->failed.lock()->contains("v:/media/slow/main:64x36"));
    EXPECT_TRUE(use_video(*shared, "/media/clip/main", 64, 36));
    EXPECT_EQ(failures_logged(), 1u);
}

TEST_F(DecoderTest, MorePostersThanTheCacheHoldsAreEachMadeOnce)
{
    // Posters of 720 x 405 cost 1,166,400 bytes: 14 fit 16 MiB.
    std::string const jpeg = support::test_jpeg(720, 405);
    std::vector<MediaRequest> list;
    for (int i = 0; i < 20; ++i) {
        std::string path = "/media/p" + std::to_string(i) + "/sub";
        world.put_media(path, FakeAnswer::bytes(jpeg));
        list.push_back(MediaRequest::poster(path));
    }
    start();
    replace_wanted(*shared, list);
    ASSERT_TRUE(settled());
    // All twenty are recorded as finished, though the cache can't hold them all at once.
    EXPECT_EQ(shared->finished.lock()->size(), 20u);
    EXPECT_LE(shared->posters.total_bytes(), media_poster_cache_limit);
    // 14 x 1,166,400 = 16,329,600 bytes fit in 16,777,216; a fifteenth would not.
    EXPECT_EQ(shared->posters.entry_count(), 14u);
    // Nothing evicted is made again while the list stays.
    shared->wake.notify_all();
    EXPECT_EQ(take_requests().size(), 20u);

    // A poster taller than the cache can keep fails instead.
    world.put_media("/media/tall/sub", FakeAnswer::bytes(support::test_jpeg(720, 6000)));
    replace_wanted(*shared, { MediaRequest::poster("/media/tall/sub") });
    ASSERT_TRUE(settled());
    // At a width of 720 the image is not scaled down, so it costs 720 x 6000 x 4 = 17,280,000
    // bytes, more than the whole cache.
    EXPECT_EQ(log.count("ポスターが控えに入りません（16 MB > 16 MB）"), 1u);
    EXPECT_LE(shared->posters.total_bytes(), media_poster_cache_limit);
}

TEST_F(DecoderTest, ReleasingTheHandleEndsEveryThreadAfterItsRequest)
{
    world.put_media("/media/slow/main", FakeAnswer::hang());
    HttpLimits limits;
    limits.long_total_ms = 400;
    start(media_video_cache_limit, [client = client(limits)](std::string const& path) { return fetch_panel_media(client, path); });
    std::vector<MediaRequest> list;
    // Widths 16, 32, 48 and 64 make four different keys for one path, enough to keep each of the
    // four threads busy.
    for (std::uint32_t i = 1; i <= 4; ++i)
        list.push_back(MediaRequest::video("/media/slow/main", i * 16, 16, false));
    replace_wanted(*shared, list);
    // All threads must be inside a request before the handle goes; an idle thread would not show
    // that a running request is ended first.
    ASSERT_TRUE(eventually([&] { return shared->in_flight.lock()->size() == 4; }));
    handle = VideoHandle();
    EXPECT_TRUE(shared->stop.load());
    // The server still holds its answer here, so the threads can end only through the client's 400
    // ms limit.
    ASSERT_TRUE(eventually([] { return support::nice_of_threads("vr-video").empty(); }, std::chrono::seconds(10)));
    service.release_hanging();
    EXPECT_TRUE(shared->in_flight.lock()->empty()) << "each request ended first";
    // The test's own pointer is the last one left.
    EXPECT_EQ(shared.use_count(), 1) << "the threads let the block go";
}

TEST_F(DecoderTest, TheServicesStartOnceWithTheirFeedDecodersAndLiveStream)
{
    VideoServices services;
    EXPECT_TRUE(spawn_video_thread(services, *f));
    // The second call reports false and leaves the running services as they are; the thread counts
    // below would show a second set.
    EXPECT_FALSE(spawn_video_thread(services, *f));
    ASSERT_TRUE(services.engine && services.feed && services.video && services.live.state());
    EXPECT_TRUE(eventually([] { return support::nice_of_threads("vr-video").size() == 4; }));
    EXPECT_TRUE(eventually([] { return support::nice_of_threads("live-cues").size() == 1; }));

    world.put_media("/media/clip/sub", FakeAnswer::bytes(support::test_jpeg(320, 180)));
    replace_wanted(*services.video.get(), { MediaRequest::poster("/media/clip/sub") });
    ASSERT_TRUE(eventually([&] { return find_poster(*services.video.get(), "/media/clip/sub") != nullptr; }, std::chrono::seconds(20)));
    // The services build their own fetch from the engine, and this shows that it sends the
    // engine's token.
    EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer device-token");

    // Assigning an empty set drops the handles of the old one, which ends both the decoders and
    // the live stream.
    services = VideoServices();
    EXPECT_TRUE(eventually([] { return support::nice_of_threads("vr-video").empty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(eventually([] { return support::nice_of_threads("live-cues").empty(); }, std::chrono::seconds(10)));
}

}
