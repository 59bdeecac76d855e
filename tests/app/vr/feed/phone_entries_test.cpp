// SPDX-License-Identifier: MIT
#include "app/vr/feed/phone_entries.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// Checks that find_phone_entry looks for a clip id in today's logs of the groups first and turns
// to the unsent rows only after that. Each row carries the name of its list in user_name, so the
// test can tell which copy of an id was returned.
ClipRow row(std::string id, std::string user)
{
    ClipRow out;
    out.id = std::move(id);
    out.user_name = std::move(user);
    return out;
}

}

TEST(FindPhoneEntry, SearchesTodaysLogsBeforeTheUnsentClips)
{
    PhoneFeed feed;
    feed.today_logs["g1"] = { row("a", "g1"), row("both", "g1") };
    feed.today_logs["g2"] = { row("b", "g2"), row("both", "g2") };
    feed.unsent_rows = std::vector<ClipRow> { row("both", "unsent"), row("only-unsent", "unsent") };

    struct Case {
        char const* id;
        char const* found_in; // nullptr: not found
    };
    // "both" stands in all three lists and must come from g1. The cut-off "onl" and the id with a
    // trailing space show that ids match whole.
    Case const cases[] = {
        { "a", "g1" },
        { "b", "g2" },
        { "both", "g1" },
        { "only-unsent", "unsent" },
        { "onl", nullptr },
        { "only-unsent ", nullptr },
        { "", nullptr },
    };
    for (auto const& c : cases) {
        ClipRow const* found = find_phone_entry(feed, c.id);
        if (!c.found_in) {
            EXPECT_EQ(found, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.id;
        EXPECT_EQ(found->id, c.id);
        EXPECT_EQ(found->user_name, c.found_in) << c.id;
    }
    // With no unsent list at all, the lookup has to end in a null pointer.
    feed.unsent_rows.reset();
    EXPECT_EQ(find_phone_entry(feed, "only-unsent"), nullptr);
}
