// SPDX-License-Identifier: MIT
#include "app/engine/clip_uploader.h"

#include "core/api/client.h"
#include "core/messages.h"
#include "core/time_source.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmarin;
using ::testing::HasSubstr;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeRequest;
using velmarin::testing::FakeService;
using velmarin::testing::LogCapture;
using velmarin::testing::TempDir;
using velmarin::testing::test_jpeg;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Runs whole uploads against a fake HTTP service and checks three things: the multipart request
// that arrived, the log lines, and what reached the small queue on disk. A test registers the
// service's answer first, builds clip files with `clip`, wraps them with `staged` and sends them
// with `upload`. The clock is manual, so the queue's due times can be compared exactly. Members
// are declared in dependency order: the queue's paths come from `dir`, and the uploader takes the
// queue and the clock.
struct UploaderFixture {
    TempDir dir;
    FakeService service;
    LogCapture log;
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    std::shared_ptr<SmallQueue> queue = std::make_shared<SmallQueue>(dir / "small_pending.json", dir / "small", std::vector<PendingItem> {});
    ClipUploader uploader { queue, clock };

    UploaderFixture()
    {
        // The expected log lines and errors are Japanese, so the language has to be set before an
        // upload. It is process-wide, which is why the destructor puts English back for the tests
        // that follow.
        set_current_lang(Lang::Ja);
        fs::create_directories(dir / "clips");
    }
    ~UploaderFixture() { set_current_lang(Lang::En); }

    /// A clip whose video holds `video_bytes` bytes, with a real poster unless told not to.
    ClipFiles clip(std::size_t video_bytes, bool poster = true)
    {
        // The paths are fixed, so a second call in the same fixture overwrites the first clip's
        // files. Without a poster, the path is still filled in but names no file.
        ClipFiles files { .video = dir / "clips" / "clip-1.mp4", .poster = dir / "clips" / "clip-1.jpg", .selfie_video = std::nullopt, .selfie_poster = std::nullopt };
        write_text(files.video, std::string(video_bytes, 'v'));
        if (poster)
            write_text(files.poster, test_jpeg(64, 48));
        return files;
    }
    UploadOrder staged(ClipFiles files)
    {
        // `first`, `carry` and the recording time keep their defaults, which the log shows as
        // `first=false carry=false later=false`.
        UploadOrder order;
        order.slot = "h21";
        order.day = "2026-12-16";
        order.files = std::move(files);
        return order;
    }
    UploadResult upload(UploadOrder order) { return uploader.upload(new_api_client(service.base_url(), "tok"), std::move(order)); }
    FakeRequest only_post()
    {
        auto requests = service.requests();
        // A wrong count is recorded without ending the test, so the return below still has to
        // handle an empty list, where `front()` would be undefined.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? FakeRequest {} : requests.front();
    }
};

std::vector<std::string> part_names(FakeRequest const& request)
{
    std::vector<std::string> names;
    for (auto const& part : request.parts)
        names.push_back(part.name);
    return names;
}

nlink_t link_count(fs::path const& path)
{
    struct stat info { };
    // A missing file counts as 0 links, so a comparison with 2 also proves that the file exists.
    return ::stat(path.c_str(), &info) == 0 ? info.st_nlink : 0;
}

}

TEST(ClipUpload, TwelveMebibytesPostAndOneByteMoreIsRefusedBeforeSending)
{
    UploaderFixture f;
    f.service.on("POST", "/api/clips", FakeAnswer::json(200, R"({"clip":{"id":"abc123"}})"));

    // The limit is inclusive: 12 × 1024 × 1024 = 12,582,912 bytes still goes out, and 12,582,913
    // is refused.
    auto posted = f.upload(f.staged(f.clip(12'582'912)));
    ASSERT_TRUE(posted) << posted.error().full_text();
    EXPECT_EQ(posted->outcome, PostOutcome::Posted);
    // Part 2 is `main`, after `slot` and `day`.
    EXPECT_EQ(f.only_post().parts.at(2).content.size(), 12'582'912u);

    for (std::size_t size : { std::size_t { 12'582'913 }, std::size_t { 13'000'000 } }) {
        auto refused = f.upload(f.staged(f.clip(size)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full_text(), "動画が大きすぎます（12 MB）");
    }
    // The one request is the accepted upload from the start of the test.
    EXPECT_EQ(f.service.request_count(), 1u) << "nothing was sent for the refused clips";
    EXPECT_EQ(f.log.count("[up] 投稿の準備に失敗: slot=2026-12-16/h21 first=false carry=false later=false: 動画が大きすぎます（12 MB）"), 2u);
}

TEST(ClipUpload, MissingPosterAndOversizedSelfieAreLeftOutOfThePost)
{
    UploaderFixture f;
    f.service.on("POST", "/api/clips", FakeAnswer::json(200, R"({"clip":{"id":"abc123"}})"));

    auto files = f.clip(1000, false);
    files.selfie_video = f.dir / "clips" / "clip-1-selfie.mp4";
    files.selfie_poster = f.dir / "clips" / "clip-1-selfie.jpg";
    // At 13,000,000 bytes the selfie is over the 12,582,912 limit. A main video of that size fails
    // the upload, but a selfie is dropped and the rest is posted. Its poster goes with it,
    // although that picture is a valid JPEG.
    write_text(*files.selfie_video, std::string(13'000'000, 's'));
    write_text(*files.selfie_poster, test_jpeg(32, 32));

    auto posted = f.upload(f.staged(files));
    ASSERT_TRUE(posted) << posted.error().full_text();
    EXPECT_FALSE(posted->has_selfie);
    EXPECT_EQ(part_names(f.only_post()), (std::vector<std::string> { "slot", "day", "main" })) << "no poster, tint or selfie parts";
    EXPECT_EQ(f.log.count("[up] 投稿します: slot=2026-12-16/h21 first=false carry=false later=false 動画 1KB ポスター なし 自撮り なし"), 1u);
}

TEST(ClipUpload, APosterAndASelfieGoWithTheirPictures)
{
    UploaderFixture f;
    f.service.on("POST", "/api/clips", FakeAnswer::json(200, R"({"clip":{"id":"abc123"}})"));
    auto files = f.clip(1000);
    files.selfie_video = f.dir / "clips" / "clip-1-selfie.mp4";
    files.selfie_poster = f.dir / "clips" / "clip-1-selfie.jpg";
    write_text(*files.selfie_video, std::string(2000, 's'));
    write_text(*files.selfie_poster, test_jpeg(32, 32));

    auto posted = f.upload(f.staged(files));
    ASSERT_TRUE(posted) << posted.error().full_text();
    EXPECT_TRUE(posted->has_selfie);
    auto const post = f.only_post();
    // The order is compared too, because the indices below depend on it: part 3 is `sub`, the
    // clip's poster, and part 4 is the selfie video.
    EXPECT_EQ(part_names(post), (std::vector<std::string> { "slot", "day", "main", "sub", "selfie", "selfie_poster", "poster_tint" }));
    EXPECT_EQ(post.parts.at(3).filename, "photo.jpg");
    EXPECT_EQ(post.parts.at(3).content_type, "image/jpeg");
    EXPECT_EQ(post.parts.at(4).content, std::string(2000, 's'));
}

TEST(ClipUpload, ACarriedClipIsLabelledAsSuch)
{
    UploaderFixture f;
    // A 409 with this error code is a regular outcome, not a failed upload, so the result holds a
    // value.
    f.service.on("POST", "/api/clips", FakeAnswer::json(409, R"({"error":"carry_expired"})"));
    // Built without `staged`: a carried clip has a recording time in place of slot and day, so the
    // log prints `slot=-/-` and `later=true`.
    UploadOrder carried;
    carried.recorded_at = 1'700'000'000'000;
    carried.carry = true;
    carried.files = f.clip(10);
    auto posted = f.upload(std::move(carried));
    ASSERT_TRUE(posted) << posted.error().full_text();
    EXPECT_EQ(posted->outcome, PostOutcome::CarryRejectedExpired);
    EXPECT_EQ(f.log.count("[up] 投稿の結果: slot=-/- first=false carry=true later=true -> CarryRejected(Expired)（"), 1u);
}

TEST(ClipUpload, APostedClipIsHandedToTheSmallQueueThroughHardLinks)
{
    UploaderFixture f;
    f.service.on("POST", "/api/clips", FakeAnswer::json(200, R"({"clip":{"id":"abc123"}})"));
    auto files = f.clip(1000);

    auto posted = f.upload(f.staged(files));
    ASSERT_TRUE(posted) << posted.error().full_text();
    EXPECT_EQ(posted->clip_id, "abc123");
    // Two links mean the clip's own name plus the queue's name for the same data. A copy would
    // show 1.
    for (auto const* name : { "abc123.mp4", "abc123.jpg" })
        EXPECT_EQ(link_count(f.dir / "small" / name), 2u) << name;
    EXPECT_EQ(link_count(files.video), 2u) << "the clip's own file stays";
    EXPECT_THAT(velmarin::testing::read_text(f.dir / "small_pending.json"), HasSubstr(R"({"id":"abc123","added":1700000000,"tries":0})"));
    auto state = f.queue->state.lock();
    // The manual clock has not moved since the upload, so the due time is exactly its current
    // reading plus 3000 ms.
    EXPECT_EQ(state->next_try.at("abc123"), static_cast<std::uint64_t>(f.clock->monotonic_ms()) + 3000) << "due 3 s later";
    EXPECT_TRUE(state->woken) << "the worker was woken";
}

TEST(ClipUpload, OtherOutcomesAndFailuresHandNothingOver)
{
    struct Case {
        char const* name;
        FakeAnswer answer;
        bool failed;
        char const* line;
    };
    // Only the 500 answer is an error. With the id `../x` the post still counts as posted, but the
    // id is not passed on, so it never becomes a file name in the queue's folder.
    std::vector<Case> const cases {
        { "already posted", FakeAnswer::json(409, R"({"error":"already_posted"})"), false, "-> AlreadyPosted（" },
        { "posted without a usable id", FakeAnswer::json(200, R"({"clip":{"id":"../x"}})"), false, "-> Posted（" },
        { "refused", FakeAnswer::json(500, R"({"error":"boom"})"), true, "[up] 投稿に失敗: slot=2026-12-16/h21 first=false carry=false later=false（" },
    };
    for (auto const& c : cases) {
        // A fresh fixture for each case keeps files and log lines of one case out of the next
        // one's counts.
        UploaderFixture f;
        f.service.on("POST", "/api/clips", c.answer);
        auto posted = f.upload(f.staged(f.clip(100)));
        EXPECT_EQ(!posted, c.failed) << c.name;
        if (posted) {
            EXPECT_FALSE(posted->clip_id) << c.name;
        }
        // Neither the folder nor the pending file may exist, so an empty queue must not create
        // them either.
        EXPECT_FALSE(fs::exists(f.dir / "small")) << c.name;
        EXPECT_FALSE(fs::exists(f.dir / "small_pending.json")) << c.name;
        EXPECT_EQ(f.log.count(c.line), 1u) << c.name;
    }
}
