// SPDX-License-Identifier: MIT
#include "app/engine/pending_first.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace velmarin;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// A data folder with "first_run" holding a video and a poster, and a record naming them.
struct KeptClipFolder {
    TempDir data;
    std::filesystem::path dir { data / "first_run" };

    KeptClipFolder()
    {
        std::filesystem::create_directories(dir);
        write_text(dir / "first-clip.mp4", "video");
        write_text(dir / "first-clip.jpg", "poster");
    }
    nlohmann::json record() const
    {
        return { { "recorded_at", 1700000000000 }, { "video", (dir / "first-clip.mp4").string() },
            { "poster", (dir / "first-clip.jpg").string() }, { "selfie_video", nullptr }, { "world_id", "wrld_1" } };
    }
    void write(std::string const& text) const { write_text(dir / "pending.json", text); }
};

}

TEST(KeptClip, AValidRecordIsKeptAndAByteOrderMarkIsSkipped)
{
    KeptClipFolder folder;
    folder.write("\xEF\xBB\xBF\xEF\xBB\xBF" + folder.record().dump(2));
    auto kept = load_kept_clip(folder.dir);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->recorded_at, 1700000000000u);
    EXPECT_EQ(kept->files.video, folder.dir / "first-clip.mp4");
    EXPECT_EQ(kept->world_id, "wrld_1");
    EXPECT_FALSE(kept->files.selfie_video);
    EXPECT_FALSE(kept->world_name) << "a missing optional member reads as absent";
    EXPECT_TRUE(std::filesystem::exists(folder.dir / "pending.json"));
}

TEST(KeptClip, EveryUnusableRecordClearsTheFolder)
{
    struct Case {
        char const* what;
        std::function<void(KeptClipFolder&)> prepare;
    };
    Case const cases[] = {
        { "no record", [](KeptClipFolder&) {} },
        { "broken JSON", [](KeptClipFolder& f) { f.write("{\"recorded_at\":"); } },
        { "not UTF-8", [](KeptClipFolder& f) { f.write("{\"video\":\"\xFF\"}"); } },
        { "video missing", [](KeptClipFolder& f) {
             std::filesystem::remove(f.dir / "first-clip.mp4");
             f.write(f.record().dump());
         } },
        { "poster outside the folder", [](KeptClipFolder& f) {
             auto record = f.record();
             record["poster"] = (f.data / "elsewhere.jpg").string();
             f.write(record.dump());
         } },
        { "a path climbing out", [](KeptClipFolder& f) {
             auto record = f.record();
             record["selfie_video"] = (f.dir / ".." / "x.mp4").string();
             f.write(record.dump());
         } },
        { "negative time", [](KeptClipFolder& f) {
             auto record = f.record();
             record["recorded_at"] = -1;
             f.write(record.dump());
         } },
        { "video is a folder", [](KeptClipFolder& f) {
             std::filesystem::remove(f.dir / "first-clip.mp4");
             std::filesystem::create_directory(f.dir / "first-clip.mp4");
             f.write(f.record().dump());
         } },
    };
    for (auto const& c : cases) {
        KeptClipFolder folder;
        c.prepare(folder);
        EXPECT_FALSE(load_kept_clip(folder.dir)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder.dir)) << c.what;
        EXPECT_TRUE(std::filesystem::exists(folder.data.path())) << c.what;
    }
}

TEST(KeptClip, NoFolderAtAllIsNoClip)
{
    TempDir data;
    EXPECT_FALSE(load_kept_clip(data / "first_run"));
}
