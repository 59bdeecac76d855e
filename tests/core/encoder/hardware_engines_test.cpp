// SPDX-License-Identifier: MIT
#include "core/encoder/hardware_engines.h"

#include "platform/shared_library.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace velmarin;
using velmarin::testing::TempDir;

namespace {

// Checks how the road writer picks its encoder: it tries a table of hardware engines in order,
// notes why each refusing one declined, and falls back to the software encoder libx264 when none
// opens. The helpers build table entries that either refuse with a given reason or open a real
// writer and count the request. The last test runs the real table and needs a PC where both of its
// engines decline.
HardwareEngine declining(std::string name, std::string reason)
{
    return { std::move(name), [reason](H264WriterSettings const&) -> Result<H264Writer> { return fail(reason); } };
}

// A stand-in graphics card encoder that opens the software writer under its own name and
// counts how often it was asked.
HardwareEngine opening(std::string name, std::shared_ptr<std::atomic<int>> asked)
{
    // The counter is captured as a shared pointer by value, so the engine can be copied into a
    // table and still count into the number the test reads.
    return { std::move(name), [asked](H264WriterSettings const& target) {
                ++*asked;
                return open_h264_writer(target.path, target.width, target.height, target.fps_num, 1, target.bit_rate);
            } };
}

bool has_render_node()
{
    std::error_code error;
    // With the error_code overload a missing /dev/dri gives an empty loop instead of an exception,
    // so the answer is then false.
    for (auto const& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

}

TEST(RoadWriter, OpensTheFirstEngineThatOpensElseTheSoftwareEncoder)
{
    struct Case {
        std::string name;
        std::vector<HardwareEngine> table;
        std::string engine;
        std::vector<std::string> declined;
    };
    // Shared by several cases, so the loop sets both counters back to zero before each one.
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    std::vector<Case> const cases {
        { "the first opens", { opening("card-a", first), opening("card-b", second) }, "card-a", {} },
        { "the second after a refusal", { declining("card-a", "ライブラリがありません"), opening("card-b", second) }, "card-b",
            { "card-a: ライブラリがありません" } },
        { "none opens", { declining("card-a", "x"), declining("card-b", "y") }, "libx264", { "card-a: x", "card-b: y" } },
        { "an empty table", {}, "libx264", {} },
    };
    TempDir dir;
    for (auto const& c : cases) {
        *first = 0;
        *second = 0;
        auto const path = dir / "road.mp4";
        auto road = open_road_writer(c.table, H264WriterSettings { path, 64, 48, 30, 1, 3'000'000, {}, 2 });
        ASSERT_TRUE(road) << c.name << ": " << road.error().full_text();
        EXPECT_EQ(road->engine, c.engine) << c.name;
        EXPECT_EQ(road->declined, c.declined) << c.name;
        EXPECT_TRUE(std::filesystem::exists(path)) << c.name;
        if (c.engine == "card-a") {
            EXPECT_EQ(second->load(), 0) << c.name << ": an engine after the one that opened is never asked";
        }
    }
}

TEST(RoadWriter, FailsOnlyWhenTheSoftwareEncoderCannotOpenEither)
{
    TempDir dir;
    // The folder "missing" does not exist, so the software encoder cannot create its file. The
    // error returned is the software encoder's, not the "x" of the engine that declined before it.
    auto road = open_road_writer(std::vector { declining("card-a", "x") }, H264WriterSettings { dir / "missing" / "road.mp4", 64, 48, 30, 1, 3'000'000, {}, 2 });
    ASSERT_FALSE(road);
    EXPECT_TRUE(road.error().full_text().starts_with("MFCreateSinkWriterFromURL")) << road.error().full_text();
}

// On a PC without NVIDIA's driver and without a render node (the test machines), the real
// table declines NVENC, then VAAPI, each with its reason.
TEST(HardwareEngines, DeclineInTheirOrderOnAPcWithoutEither)
{
    // Either one could let a hardware engine open, and the expected libx264 and the two refusals
    // would no longer hold.
    if (has_render_node() || platform::SharedLibrary::open("libnvidia-encode.so.1"))
        GTEST_SKIP() << "this PC has a graphics card encoder";
    TempDir dir;
    auto road = open_road_writer(hardware_engines(), H264WriterSettings { dir / "road.mp4", 64, 48, 30, 1, 3'000'000, {}, 2 });
    ASSERT_TRUE(road) << road.error().full_text();
    EXPECT_EQ(road->engine, "libx264");
    // Asserted, not just expected, because the lines below index both entries.
    ASSERT_EQ(road->declined.size(), 2u);
    EXPECT_TRUE(road->declined[0].starts_with("h264_nvenc: ")) << road->declined[0];
    EXPECT_NE(road->declined[0].find("libnvidia-encode.so.1"), std::string::npos) << road->declined[0];
    EXPECT_EQ(road->declined[1], "h264_vaapi: レンダーノードがありません");
}
