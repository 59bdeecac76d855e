// SPDX-License-Identifier: MIT
#include "core/api/feed_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmarin {
namespace {

// Feeds JSON texts to read_json_text for clips, groups, days, logs, calendars and recaps, and pins
// which members a text must have, which fall back to a default and which texts are refused. The
// reader gives either a record or an error, so a test asserts success before it looks at members,
// or checks that the result is false. The tests keep no state between them. Two of them share this
// text, which holds just the four members a clip cannot do without.
constexpr std::string_view clip_min = R"({"id":"c1","user":{"id":"u1"},"posted_at":5,"main":{"url":"/media/c1/main"}})";

TEST(FeedRecords, ClipReadsItsDefaults)
{
    auto clip = read_json_text<ApiClip>(clip_min);
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->id, "c1");
    EXPECT_EQ(clip->user.id, "u1");
    EXPECT_FALSE(clip->user.display_name);
    EXPECT_EQ(clip->posted_at, 5u);
    EXPECT_EQ(clip->slot, "");
    EXPECT_EQ(clip->day, "");
    EXPECT_FALSE(clip->caption);
    // With no offset in the text a clip gets 540 minutes, nine hours; the other absent members
    // become an empty string or an empty optional.
    EXPECT_EQ(clip->utc_offset_min, 540);
    EXPECT_EQ(clip->main.url, "/media/c1/main");
    EXPECT_FALSE(clip->sub);
    EXPECT_FALSE(clip->reactions);
}

TEST(FeedRecords, ClipReadsEveryMemberAndTheArrayForm)
{
    // The unknown member extra, with an array, an object and a null inside, is skipped as a whole.
    auto clip = read_json_text<ApiClip>(R"({"id":"c2","user":{"id":"u","display_name":"D","vrc_display_name":"V","nickname":"N"},
        "posted_at":7,"slot":"h1430","day":"2024-05-01","caption":"hi","utc_offset_min":-480,
        "main":{"url":"/media/c2/main"},"sub":{"url":"/media/c2/sub"},
        "reactions":{"counts":{"heart":3,"fire":1},"mine":"heart"},"extra":{"nested":[1,{"a":null}]}})");
    ASSERT_TRUE(clip) << clip.error().full_text();
    EXPECT_EQ(clip->user.nickname, "N");
    EXPECT_EQ(clip->utc_offset_min, -480);
    EXPECT_EQ(clip->sub, ApiMedia { "/media/c2/sub" });
    ASSERT_TRUE(clip->reactions);
    EXPECT_EQ(clip->reactions->counts, (std::map<std::string, std::uint32_t> { { "fire", 1 }, { "heart", 3 } }));
    EXPECT_EQ(clip->reactions->mine, "heart");

    // A record may also come as an array, its members taken by position: id, user, posted_at,
    // slot, day, caption, offset, main. The array may stop there, because sub and reactions are
    // optional.
    auto array = read_json_text<ApiClip>(R"(["c3",["u3"],9,"s","d",null,60,["/m"]])");
    ASSERT_TRUE(array) << array.error().full_text();
    EXPECT_EQ(array->user.id, "u3");
    EXPECT_EQ(array->utc_offset_min, 60);
    EXPECT_EQ(array->main.url, "/m");
}

TEST(FeedRecords, ReactionCounts)
{
    // Keys inside counts are data and not members of a record, so a repeated key is no error: the
    // later 5 replaces the 2.
    auto twice = read_json_text<ApiReactions>(R"({"counts":{"heart":2,"heart":5}})");
    ASSERT_TRUE(twice) << twice.error().full_text();
    EXPECT_EQ(twice->counts, (std::map<std::string, std::uint32_t> { { "heart", 5 } }));

    auto empty = read_json_text<ApiReactions>("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->counts.empty());
    EXPECT_FALSE(empty->mine);

    // Refused are a negative count, null or an array in place of the map, 4294967296, which is one
    // more than 32 unsigned bits hold, and counts given twice, since a repeated record member is
    // an error.
    for (auto body : { R"({"counts":{"fire":-1}})", R"({"counts":null})", R"({"counts":[1]})",
             R"({"counts":{"heart":4294967296}})", R"({"counts":{},"counts":{}})" })
        EXPECT_FALSE(read_json_text<ApiReactions>(body)) << body;
}

// Members spliced into the smallest readable clip, each making it unreadable.
TEST(FeedRecords, UnreadableClips)
{
    // The first four bodies each lack one required member. Further down, 2147483648 is one above
    // the 32-bit signed maximum, an id repeated with the same value is still a duplicate, and the
    // array ends before posted_at and main.
    for (auto body : {
             R"({"user":{"id":"u1"},"posted_at":5,"main":{"url":"/m"}})",
             R"({"id":"c1","posted_at":5,"main":{"url":"/m"}})",
             R"({"id":"c1","user":{"id":"u1"},"main":{"url":"/m"}})",
             R"({"id":"c1","user":{"id":"u1"},"posted_at":5})",
             R"({"id":"c1","user":{"id":"u1"},"posted_at":5,"main":null})",
             R"({"id":"c1","user":null,"posted_at":5,"main":{"url":"/m"}})",
             R"({"id":"c1","user":{"id":"u1"},"posted_at":5,"main":{"url":"/m"},"utc_offset_min":2147483648})",
             R"({"id":"c1","user":{"id":"u1"},"posted_at":5,"main":{"url":"/m"},"utc_offset_min":1.5})",
             R"({"id":"c1","user":{"id":"u1"},"posted_at":-5,"main":{"url":"/m"}})",
             R"({"id":"c1","id":"c1","user":{"id":"u1"},"posted_at":5,"main":{"url":"/m"}})",
             R"({"id":"c1","user":{},"posted_at":5,"main":{"url":"/m"}})",
             R"(["c1",["u1"]])",
             R"("c1")",
         })
        EXPECT_FALSE(read_json_text<ApiClip>(body)) << body;

    // Null counts as absent for members that are optional, unlike main and user above.
    auto nulls = read_json_text<ApiClip>(R"({"id":"c1","user":{"id":"u1"},"posted_at":5,"main":{"url":"/m"},"sub":null,"reactions":null,"caption":null})");
    ASSERT_TRUE(nulls) << nulls.error().full_text();
    EXPECT_FALSE(nulls->sub);
    EXPECT_FALSE(nulls->reactions);
    EXPECT_FALSE(nulls->caption);
}

TEST(FeedRecords, GroupInTwoReadings)
{
    // Both record types read this one text, and each skips the members that belong to the other.
    constexpr std::string_view group = R"({"id":"g1","name":"Friends","members":[{"id":"u1"},{"id":"u2","nickname":"n"}],
        "invite_code":"ABCD","is_owner":true})";
    auto full = read_json_text<ApiGroup>(group);
    ASSERT_TRUE(full) << full.error().full_text();
    EXPECT_EQ(full->id, "g1");
    EXPECT_EQ(full->name, "Friends");
    ASSERT_EQ(full->members.size(), 2u);
    EXPECT_EQ(full->members[1].nickname, "n");

    auto meta = read_json_text<ApiGroupMeta>(group);
    ASSERT_TRUE(meta) << meta.error().full_text();
    EXPECT_EQ(meta->id, "g1");
    EXPECT_EQ(meta->invite_code, "ABCD");
    EXPECT_TRUE(meta->is_owner);

    // A name is required for ApiGroup but not for ApiGroupMeta, which reads from an id alone.
    constexpr std::string_view nameless = R"({"id":"g2"})";
    EXPECT_FALSE(read_json_text<ApiGroup>(nameless));
    auto bare = read_json_text<ApiGroupMeta>(nameless);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->invite_code);
    EXPECT_FALSE(bare->is_owner);
}

TEST(FeedRecords, DayAndItsLog)
{
    auto day = read_json_text<Day>(std::string(R"({"day":"2024-05-01","log":{"clips":[)") + std::string(clip_min) + R"(]},"now":null})");
    ASSERT_TRUE(day) << day.error().full_text();
    EXPECT_EQ(day->day, "2024-05-01");
    ASSERT_EQ(day->log.clips.size(), 1u);
    EXPECT_FALSE(day->now);

    auto started = read_json_text<Day>(R"({"day":"d","log":{"clips":[]},"now":{"started_at":12}})");
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->now);
    EXPECT_EQ(started->now->started_at, 12u);

    // Both log and the clips inside it must be given, even with nothing to list, and one
    // unreadable clip makes the whole day unreadable.
    for (auto body : { R"({"day":"d"})", R"({"day":"d","log":{}})", R"({"day":"d","log":null})",
             R"({"log":{"clips":[]}})", R"({"day":"d","log":{"clips":[{"id":"c1"}]}})" })
        EXPECT_FALSE(read_json_text<Day>(body)) << body;
}

TEST(FeedRecords, Logs)
{
    auto bare = read_json_text<Logs>(R"({"day":"2024-05-01"})");
    ASSERT_TRUE(bare) << bare.error().full_text();
    EXPECT_FALSE(bare->today);
    EXPECT_FALSE(bare->current_day);
    EXPECT_FALSE(bare->prev_day);
    EXPECT_FALSE(bare->next_day);
    EXPECT_FALSE(bare->read_at);
    // A missing me gives a record with a count of zero, though null in its place is refused below.
    EXPECT_EQ(bare->me.clip_count, 0u);
    EXPECT_TRUE(bare->logs.empty());

    auto full = read_json_text<Logs>(R"({"day":"d","today":true,"prev_day":"p","read_at":9,"me":{"clip_count":2},
        "logs":[{"id":"g1","name":"G"},{"id":"g2","name":"H","member_count":3,"clip_count":4,"unread":5}]})");
    ASSERT_TRUE(full) << full.error().full_text();
    EXPECT_TRUE(full->today);
    EXPECT_EQ(full->prev_day, "p");
    EXPECT_EQ(full->me.clip_count, 2u);
    ASSERT_EQ(full->logs.size(), 2u);
    // Counters that a row leaves out read as 0. The second row uses three different numbers, so
    // two swapped members would show.
    EXPECT_EQ(full->logs[0], (LogRow { "g1", "G", 0, 0, 0 }));
    EXPECT_EQ(full->logs[1], (LogRow { "g2", "H", 3, 4, 5 }));

    // The last two texts fail on their form and not on a member: one goes on after the closing
    // brace, the other is empty.
    for (auto body : { R"({"day":"d","me":null})", R"({"today":true})", R"({"day":"d","logs":[{"id":"g1"}]})",
             R"({"day":"d","logs":null})", R"({"day":"d"} x)", "" })
        EXPECT_FALSE(read_json_text<Logs>(body)) << body;
}

TEST(FeedRecords, CalendarAndRecap)
{
    auto bare = read_json_text<Calendar>(R"({"month":"2024-05"})");
    ASSERT_TRUE(bare) << bare.error().full_text();
    EXPECT_TRUE(bare->posted.empty());
    EXPECT_TRUE(bare->days.empty());
    EXPECT_FALSE(bare->today);

    auto full = read_json_text<Calendar>(R"({"month":"2024-05","posted":["2024-05-02"],"first_day":"2024-05-01",
        "days":[{"day":"2024-05-01"},{"day":"2024-05-02","count":2,"mine":true}]})");
    ASSERT_TRUE(full) << full.error().full_text();
    EXPECT_EQ(full->posted, std::vector<std::string> { "2024-05-02" });
    ASSERT_EQ(full->days.size(), 2u);
    EXPECT_EQ(full->days[0], (CalendarDay { "2024-05-01", 0, false }));
    EXPECT_EQ(full->days[1], (CalendarDay { "2024-05-02", 2, true }));
    EXPECT_FALSE(read_json_text<Calendar>(R"({"posted":[]})"));

    auto recap = read_json_text<Recap>(R"({"month":"2024-05","clips":[
        {"id":"c1","day":"2024-05-01","posted_at":1,"user":{"id":"u"},"main":{"url":"/m"}},
        {"id":"c2","day":"2024-05-02","posted_at":2,"utc_offset_min":0,"highlight":true,"user":{"id":"u"},"main":{"url":"/m"},"sub":{"url":"/s"}}]})");
    ASSERT_TRUE(recap) << recap.error().full_text();
    EXPECT_FALSE(recap->current);
    ASSERT_EQ(recap->clips.size(), 2u);
    EXPECT_FALSE(recap->clips[0].highlight);
    EXPECT_EQ(recap->clips[0].utc_offset_min, 540);
    EXPECT_TRUE(recap->clips[1].highlight);
    // An offset of 0 that was sent stays 0; the default of 540 is for a missing one, as in the
    // first clip.
    EXPECT_EQ(recap->clips[1].utc_offset_min, 0);
    EXPECT_EQ(recap->clips[1].sub, ApiMedia { "/s" });

    // Unlike a clip of the day log, a recap clip needs its day.
    EXPECT_FALSE(read_json_text<Recap>(R"({"month":"m","clips":[{"id":"c1","posted_at":1,"user":{"id":"u"},"main":{"url":"/m"}}]})"));
}

}
}
