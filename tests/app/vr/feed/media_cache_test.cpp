// SPDX-License-Identifier: MIT
#include "app/vr/feed/media_cache.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// Exercises a cache that keeps loaded media by key within a budget of bytes and drops the least
// recently used first. The helpers load a small value whose id tells where it came from: asking
// again with another id shows whether the kept value or a new load was returned. Sizes are only
// declared by the loader, so no large memory is needed.
struct Media {
    int id;
};

// A loader that counts its runs and gives a value of `size` bytes.
auto loader(int id, std::uint64_t size, int* runs = nullptr)
{
    // Copies its captures, so the loader may outlive this call; the copied pointer still counts in
    // the caller's variable.
    return [=]() -> Result<MediaCache::Loaded<Media>> {
        if (runs)
            ++*runs;
        return MediaCache::Loaded<Media> { std::make_shared<Media const>(Media { id }), size };
    };
}

int get(MediaCache& cache, std::string const& key, int id, std::uint64_t size, int* runs = nullptr)
{
    auto value = media_cache_get_or_load<Media>(cache, key, loader(id, size, runs));
    // The message is built only when the check fails, so `error()` is not asked of a good value.
    EXPECT_TRUE(value) << value.error().full_text();
    return value ? (*value)->id : -1;
}

}

TEST(MediaCache, KeysNameTheMediaAndItsSize)
{
    EXPECT_EQ(media_cache_video_key("clip-7", 640, 360), "v:clip-7:640x360");
    // The largest 32-bit number must print unsigned.
    EXPECT_EQ(media_cache_video_key("", 0, 4'294'967'295U), "v::0x4294967295");
    EXPECT_EQ(media_cache_poster_key("clip-7"), "p:clip-7");
}

TEST(MediaCache, LoadsAKeyOnceAndKeepsTheRecentlyUsed)
{
    MediaCache cache(300);
    int runs = 0;
    EXPECT_EQ(get(cache, "a", 1, 100, &runs), 1);
    EXPECT_EQ(get(cache, "a", 99, 100, &runs), 1) << "the kept value";
    EXPECT_EQ(runs, 1);

    get(cache, "b", 2, 100);
    get(cache, "c", 3, 100);
    // A hit moves a behind b and c, so the next load over the budget drops b.
    EXPECT_EQ(get(cache, "a", 99, 100, &runs), 1) << "a refreshed";
    get(cache, "d", 4, 100); // b is now the oldest
    EXPECT_FALSE(cache.contains("b"));
    for (auto const* key : { "a", "c", "d" })
        EXPECT_TRUE(cache.contains(key)) << key;
    EXPECT_EQ(cache.total_bytes(), 300U);

    // One large value pushes out as many of the oldest as it needs.
    get(cache, "e", 5, 250);
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_FALSE(cache.contains("c"));
    EXPECT_TRUE(cache.contains("e"));
    // 300 + 250 is over by 250, so all three entries of 100 must go; the total shows that d went
    // too.
    EXPECT_EQ(cache.total_bytes(), 250U);
}

TEST(MediaCache, AValueLargerThanTheBudgetIsReturnedButNotKept)
{
    MediaCache cache(300);
    get(cache, "a", 1, 200);
    // One byte over the whole budget: returned to the caller, never stored. Exactly 300 below is
    // still kept, at the cost of a.
    EXPECT_EQ(get(cache, "huge", 2, 301), 2);
    EXPECT_FALSE(cache.contains("huge"));
    EXPECT_TRUE(cache.contains("a")) << "nothing evicted for it";
    EXPECT_EQ(cache.total_bytes(), 200U);
    EXPECT_EQ(get(cache, "exact", 3, 300), 3);
    EXPECT_TRUE(cache.contains("exact"));
    EXPECT_EQ(cache.total_bytes(), 300U);
}

TEST(MediaCache, ALoadersErrorLeavesTheCacheAsItWas)
{
    MediaCache cache(300);
    get(cache, "a", 1, 100);
    auto value = media_cache_get_or_load<Media>(
        cache, "b", [] { return Result<MediaCache::Loaded<Media>>(fail("コマがありません")); });
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().full_text(), "コマがありません");
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_EQ(cache.total_bytes(), 100U);
}

TEST(MediaCache, ALaterLoadOfTheSameKeyReplacesTheEarlier)
{
    // While one loader runs (no lock held), another caller loads the same key.
    MediaCache cache(300);
    // The inner `get` uses the same cache and key from inside the loader, which would block if a
    // lock were held around it. It stores 50 bytes, then the outer load puts its 70 in their
    // place; adding without subtracting would give 120.
    auto value = media_cache_get_or_load<Media>(cache, "k", [&]() -> Result<MediaCache::Loaded<Media>> {
        EXPECT_EQ(get(cache, "k", 1, 50), 1);
        return MediaCache::Loaded<Media> { std::make_shared<Media const>(Media { 2 }), 70 };
    });
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)->id, 2);
    EXPECT_EQ(cache.total_bytes(), 70U) << "the earlier entry's size taken away";
    // Asking with id 3 and getting 2 shows that the outer value is the one kept.
    EXPECT_EQ(get(cache, "k", 3, 10), 2);
}

TEST(MediaCache, StaysWithinItsBudgetUnderManyThreads)
{
    MediaCache cache(1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 300; ++i) {
                // As 7 and 23 share no factor, each thread goes through all 23 keys. Together they
                // need 3450 bytes, so the budget of 1000 forces evictions throughout.
                int const key = (i * 7 + t * 13) % 23;
                get(cache, "k" + std::to_string(key), key, 40 + std::uint64_t(key) * 10);
                EXPECT_LE(cache.total_bytes(), 1000U);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::uint64_t sum = 0;
    for (int key = 0; key < 23; ++key) {
        // A key has the same size in every thread, so the sum can be worked out again from the
        // keys that are left.
        if (cache.contains("k" + std::to_string(key)))
            sum += 40 + std::uint64_t(key) * 10;
    }
    EXPECT_EQ(cache.total_bytes(), sum) << "the total is the sum of the entries kept";
}
