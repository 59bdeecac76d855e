// SPDX-License-Identifier: MIT
#include "app/engine/small_queue.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

std::vector<std::string> ids(std::vector<PendingItem> const& items)
{
    std::vector<std::string> out;
    for (auto const& item : items)
        out.push_back(item.id);
    return out;
}

}

TEST(SmallPending, KeepsOnlyItemsWithUsableIdsInFileOrder)
{
    std::string const too_long(65, 'x');
    std::string const longest(64, 'y');
    auto items = read_small_pending(R"({"items":[{"id":"abc_1","added":5,"tries":1},{"id":"","added":6},{"id":"a b","added":7},)"
                                    R"({"id":")"
        + too_long + R"(","added":8},{"id":")" + longest + R"(","added":9},{"id":"x-Z9","added":10}]})");
    ASSERT_TRUE(items) << items.error().full_text();
    EXPECT_EQ(ids(*items), (std::vector<std::string> { "abc_1", longest, "x-Z9" }));
    EXPECT_EQ(items->front(), (PendingItem { "abc_1", 5, 1 }));
    EXPECT_EQ(items->back().tries, 0u) << "tries default to 0";
}

TEST(SmallPending, ReadsTheArrayFormsAndRefusesBrokenRecords)
{
    auto arrays = read_small_pending(R"([[["abc",5,2],["def",6]]])");
    ASSERT_TRUE(arrays) << arrays.error().full_text();
    EXPECT_EQ(*arrays, (std::vector<PendingItem> { { "abc", 5, 2 }, { "def", 6, 0 } }));
    EXPECT_TRUE(read_small_pending("{}").value().empty()) << "items default to none";

    char const* broken[] = {
        R"({"items":[{"id":"abc","added":5}]} trailing)",
        R"({"items":[{"id":"abc","added":5,"added":6}]})",
        R"({"items":[{"id":"abc"}]})",
        R"({"items":[{"id":"abc","added":-1}]})",
        R"("items")",
        "",
    };
    for (auto const* text : broken)
        EXPECT_FALSE(read_small_pending(text)) << text;
}

TEST(SmallPending, StartUpLoadLeavesAnUnreadableFileAlone)
{
    TempDir dir;
    auto const path = dir / "small_pending.json";
    EXPECT_TRUE(load_small_pending(path).empty()) << "missing file";
    write_text(path, "{\"items\":[");
    EXPECT_TRUE(load_small_pending(path).empty());
    EXPECT_EQ(read_text(path), "{\"items\":[");
}
