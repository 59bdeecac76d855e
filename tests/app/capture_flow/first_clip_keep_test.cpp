// SPDX-License-Identifier: MIT
// The writer of the clip kept from before login: the stored form, the replacement of an
// older clip, and a failure that leaves everything as it was.
#include "app/capture_flow/first_clip_keep.h"

#include "app/capture_flow/kept_clip_expiry.h"
#include "app/engine/notice_fixture.h"
#include "app/engine/pending_first.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace velmarin;
using velmarin::testing::TempDir;

namespace {

// Creates the parent folders first, since an ofstream does not. The temporary stream is closed at
// the end of its statement, so the text is on disk before the path is returned for use in a clip's
// fields.
std::filesystem::path write_file(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
}

// A file that cannot be opened gives an empty string rather than an error, so a comparison with
// the expected text fails in that case too.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes a clip with real files under "clips". Each file's text carries the clip's name, so a test
// can tell which clip ended up at a path. The selfie fields stay unset, and the world is always
// filled in.
PendingFirst source(std::filesystem::path const& dir, std::string const& name)
{
    PendingFirst clip;
    clip.recorded_at = 1'700'000'000'000;
    clip.files.video = write_file(dir / "clips" / (name + ".mp4"), "video " + name);
    clip.files.poster = write_file(dir / "clips" / (name + ".jpg"), "poster " + name);
    clip.world_id = "wrld_1";
    clip.world_name = "Plaza";
    return clip;
}

}

// The last argument of keep_first_clip is false here, so the world is stored as null although the
// source has one; the selfie fields are null because the source has none.
TEST(KeepFirstClip, WritesPendingJsonWithNullsForWhatIsAbsent)
{
    TempDir dir;
    auto clip = source(dir.path(), "clip-1");
    auto const kept_dir = dir / "first_run";
    auto kept = keep_first_clip(kept_dir, clip, false);
    ASSERT_TRUE(kept) << kept.error().full_text();

    auto const video = (kept_dir / "first-clip-1.mp4").string();
    auto const poster = (kept_dir / "first-clip-1.jpg").string();
    // Compares the exact text: key order, two-space indent and no newline at the end. The stored
    // paths are the new ones, where "clip-1.mp4" has become "first-clip-1.mp4".
    EXPECT_EQ(read_file(kept_dir / "pending.json"),
        "{\n  \"recorded_at\": 1700000000000,\n  \"video\": \"" + video + "\",\n  \"poster\": \"" + poster
            + "\",\n  \"selfie_video\": null,\n  \"selfie_poster\": null,\n  \"world_id\": null,\n  \"world_name\": null\n}");
    EXPECT_EQ(read_file(video), "video clip-1");
    // The files are moved, not copied, and no "first_run.new" folder may remain beside the kept
    // one.
    EXPECT_FALSE(std::filesystem::exists(clip.files.video));
    EXPECT_FALSE(std::filesystem::exists(dir / "first_run.new"));
    // Start-up reads back what was written.
    auto loaded = load_kept_clip(kept_dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->files.video, kept->files.video);
    EXPECT_FALSE(loaded->world_id);
}

// With the last argument true the world survives. The second clip also has a selfie, which shows
// that the optional files are renamed and moved like the others.
TEST(KeepFirstClip, ASecondClipReplacesTheOlderOne)
{
    TempDir dir;
    auto const kept_dir = dir / "first_run";
    ASSERT_TRUE(keep_first_clip(kept_dir, source(dir.path(), "clip-1"), true));
    auto second = source(dir.path(), "clip-2");
    second.files.selfie_video = write_file(dir / "clips" / "clip-2-selfie.mp4", "selfie");
    auto kept = keep_first_clip(kept_dir, second, true);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(std::filesystem::exists(kept_dir / "first-clip-1.mp4"));
    EXPECT_EQ(kept->files.selfie_video, kept_dir / "first-clip-2-selfie.mp4");
    EXPECT_EQ(kept->world_name, "Plaza");
    EXPECT_TRUE(std::filesystem::exists(*kept->files.selfie_video));
}

TEST(KeepFirstClip, AFailedKeepLeavesTheOlderClipAndTheNewFilesWhereTheyWere)
{
    TempDir dir;
    auto const kept_dir = dir / "first_run";
    auto first = keep_first_clip(kept_dir, source(dir.path(), "clip-1"), true);
    ASSERT_TRUE(first);
    auto second = source(dir.path(), "clip-2");
    // The video is still there and could be moved, so this failure concerns one file of the set.
    // The checks below demand all or nothing: the second video must be found at its old path.
    std::filesystem::remove(second.files.poster); // a poster that cannot be moved
    auto kept = keep_first_clip(kept_dir, second, true);
    ASSERT_FALSE(kept);
    EXPECT_TRUE(std::filesystem::exists(first->files.video));
    EXPECT_TRUE(std::filesystem::exists(kept_dir / "pending.json"));
    EXPECT_TRUE(std::filesystem::exists(second.files.video));
    EXPECT_FALSE(std::filesystem::exists(dir / "first_run.new"));
}

TEST(KeptClipExpiry, AClipRecordedADayAgoIsDeletedInThatPass)
{
    struct Case {
        std::uint64_t age_ms;
        bool carry_running;
        bool expired;
    };
    // The limit itself counts as expired: one millisecond less keeps the clip, the exact lifetime
    // deletes it. The third case has the same age as the second, but a running carry holds the
    // deletion back.
    Case const cases[] = {
        { kept_clip_lifetime_ms - 1, false, false },
        { kept_clip_lifetime_ms, false, true },
        { kept_clip_lifetime_ms, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.age_ms);
        velmarin::testing::NoticeFixture n;
        auto& engine = n.engine();
        auto source_clip = source(n.f().dir.path(), "clip-1");
        // Replaces the fixed time from source() with one counted back from the engine's server
        // time, so that the age is exact.
        source_clip.recorded_at = server_now_ms(engine) - c.age_ms;
        auto kept = keep_first_clip(engine.first_run_dir, source_clip, true);
        ASSERT_TRUE(kept);
        {
            auto state = lock_state(engine);
            // The clip is now both on disk and in the state. Expiry has to clear the two together,
            // which the checks on the folder and on kept_clip confirm.
            state->kept_clip = *kept;
            state->first_clip_carry_active = c.carry_running;
        }
        EXPECT_EQ(expire_kept_clip(engine), c.expired);
        EXPECT_EQ(std::filesystem::exists(engine.first_run_dir), !c.expired);
        auto state = lock_state(engine);
        EXPECT_EQ(state->kept_clip.has_value(), !c.expired);
        if (c.expired) {
            EXPECT_EQ(state->message, "The clip taken before you logged in was deleted after 24 hours");
        }
    }
}

TEST(KeptClipExpiry, ARecordingTimeNearTheEndOfTimeNeverExpires)
{
    velmarin::testing::NoticeFixture n;
    PendingFirst kept;
    // Adding a one-day lifetime to this value would wrap around to a small number that looks long
    // past, and subtracting it from the present time would wrap to a huge age. Neither may count
    // as expired.
    kept.recorded_at = UINT64_MAX - 5;
    lock_state(n.engine())->kept_clip = kept;
    EXPECT_FALSE(expire_kept_clip(n.engine()));
}
