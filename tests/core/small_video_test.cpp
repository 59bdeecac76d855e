// SPDX-License-Identifier: MIT
#include "core/small_video.h"

#include <gtest/gtest.h>

using namespace velmarin;

namespace {

// Names, numbers and tries differ from item to item, so comparing with a fresh `queue_of` reveals
// any reordering or change.
std::vector<PendingItem> queue_of(std::size_t count)
{
    std::vector<PendingItem> queue;
    for (std::size_t i = 0; i < count; ++i)
        queue.push_back(PendingItem { "clip" + std::to_string(i), 100 + i, static_cast<std::uint32_t>(i % 3) });
    return queue;
}

}

TEST(RememberSmallId, InvalidIdsLeaveTheQueueUnchanged)
{
    // An id has 1 to 64 characters, so 65 is the first length refused. The last case needs its
    // explicit length, or the string would end at the zero byte.
    std::string const cases[] = {
        "",
        std::string(65, 'a'),
        "a.b",
        "../x",
        "a b",
        "caf\xC3\xA9",
        std::string("a\0b", 3),
    };
    for (auto const& id : cases) {
        auto queue = queue_of(3);
        EXPECT_TRUE(remember_small_id(queue, id, 999).empty()) << id;
        EXPECT_EQ(queue, queue_of(3)) << id;
    }
}

TEST(RememberSmallId, AdmitsAValidIdWithNoTries)
{
    std::vector<PendingItem> queue;
    // 62 + 2 = 64 characters, the longest allowed, ending in the two permitted signs.
    std::string const longest = std::string(62, 'Z') + "-_";
    EXPECT_TRUE(remember_small_id(queue, longest, 1234).empty());
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0], (PendingItem { longest, 1234, 0 }));
}

TEST(RememberSmallId, AQueuedIdKeepsItsPlaceAndTries)
{
    auto queue = queue_of(3);
    // The new number 999 is ignored as well: the item keeps its 101.
    EXPECT_TRUE(remember_small_id(queue, "clip1", 999).empty());
    EXPECT_EQ(queue, queue_of(3));
}

TEST(RememberSmallId, KeepsTheTwentyNewest)
{
    struct Case {
        std::size_t before;
        std::vector<std::string> dropped;
    };
    // Room is made for the new item by dropping from the front: 25 + 1 - 20 = 6 ids go, oldest
    // first, and are returned in that order.
    Case const cases[] = {
        { 19, {} },
        { 20, { "clip0" } },
        { 25, { "clip0", "clip1", "clip2", "clip3", "clip4", "clip5" } }, // a file with too many entries
    };
    for (auto const& c : cases) {
        auto queue = queue_of(c.before);
        EXPECT_EQ(remember_small_id(queue, "new", 7), c.dropped) << c.before;
        ASSERT_EQ(queue.size(), std::min<std::size_t>(c.before + 1, 20)) << c.before;
        EXPECT_EQ(queue.back(), (PendingItem { "new", 7, 0 }));
    }
}
