// SPDX-License-Identifier: MIT
#include "core/api/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace velmarin {
namespace {

// Reads the moment, account and nearby records from JSON texts, checks the wording of errors, and
// writes a slot status and a now window back to JSON. Most moment texts come from moment_with,
// which puts extra members after a fixed valid start that contains this slot, so a case shows just
// what differs. Readings that should succeed go through MUST, those that should fail through
// error_of, which turns the result into text for a substring match. The writers are checked on
// their whole output, with member order and escapes.
constexpr char now_slot[] = R"({"slot":"n1","kind":"now","state":"active","started_at":1,"window_ends_at":2,"deadline":3,"posted":false})";

// The extra text follows directly after posted_slots, so it must begin with a comma or be empty.
// Repeating a member of the fixed start in it, such as day, makes a duplicate.
std::string moment_with(std::string const& extra)
{
    return std::string(R"({"day":"2026-12-16","now":)") + now_slot + R"(,"posted_slots":["a"])" + extra + "}";
}

// A text that reads gives a marker in place of an error, so a case that wrongly succeeds fails its
// match and shows why.
template<typename T>
std::string error_of(std::string_view text)
{
    auto result = read_json_text<T>(text);
    return result ? std::string("<read>") : result.error().text();
}

TEST(MomentRecord, MinimalMomentReadsWithEverythingElseAbsent)
{
    auto moment = MUST(read_json_text<Moment>(moment_with("")));
    EXPECT_EQ(moment.day, "2026-12-16");
    EXPECT_EQ(moment.now.slot, "n1");
    EXPECT_EQ(moment.now.kind, SlotKind::Now);
    EXPECT_EQ(moment.now.state, SlotState::Active);
    EXPECT_EQ(moment.posted_slots, std::vector<std::string> { "a" });
    EXPECT_EQ(moment.active, std::nullopt);
    EXPECT_EQ(moment.server_now, std::nullopt);
    EXPECT_EQ(moment.first_capture, std::nullopt);
    EXPECT_EQ(moment.region, std::nullopt);
    EXPECT_EQ(moment.region_offset_min, std::nullopt);
    EXPECT_FALSE(moment.now_window.has_value());
    EXPECT_EQ(moment.locale, std::nullopt);
    EXPECT_EQ(moment.interval, std::nullopt);
    EXPECT_EQ(moment.current, std::nullopt);
    EXPECT_EQ(moment.next_start, std::nullopt);
    EXPECT_EQ(moment.now_starts_at, std::nullopt);
}

TEST(MomentRecord, FullMomentReadsEveryMember)
{
    // The kind is given here as an object with the variant as its key and null as its value, which
    // reads like the plain word hourly. The server time is the largest unsigned 64-bit number.
    auto moment = MUST(read_json_text<Moment>(moment_with(
        R"(,"active":{"slot":"h","kind":{"hourly":null},"state":"waiting","posted":true},"server_now":18446744073709551615,)"
        R"("first_capture":{"slot":"f","until":9},"region":"jp","region_offset_min":-300,"now_window":{"b":1,"a":[true]},)"
        R"("locale":"ja","interval":{"minutes":30,"notify":true},)"
        R"("current":{"slot":"c","start":1,"end":2,"deadline":3,"posted":false,"notify_at":4},"next_start":5,"now_starts_at":6)")));
    ASSERT_TRUE(moment.active);
    EXPECT_EQ(moment.active->kind, SlotKind::Hourly);
    EXPECT_EQ(moment.active->state, SlotState::Waiting);
    EXPECT_EQ(moment.active->started_at, std::nullopt);
    EXPECT_EQ(moment.server_now, 18446744073709551615u);
    EXPECT_EQ(moment.first_capture, (FirstCaptureSlot { "f", 9 }));
    EXPECT_EQ(moment.region_offset_min, -300);
    ASSERT_TRUE(moment.now_window);
    EXPECT_EQ(moment.now_window->kind(), JsonKind::Object);
    EXPECT_EQ(moment.interval, (IntervalInfo { 30, true }));
    ASSERT_TRUE(moment.current);
    EXPECT_EQ(moment.current->notify_at, 4u);
    EXPECT_EQ(moment.current->window_ends_at, std::nullopt);
    EXPECT_EQ(moment.next_start, 5u);
    EXPECT_EQ(moment.now_starts_at, 6u);
}

TEST(MomentRecord, NullsFollowEachMembersRule)
{
    auto moment = MUST(read_json_text<Moment>(moment_with(
        R"(,"active":null,"server_now":null,"first_capture":null,"interval":null,"current":null,"now_window":null)")));
    EXPECT_EQ(moment.active, std::nullopt);
    EXPECT_EQ(moment.interval, std::nullopt);
    // A null window reads as no value at all, not as a JSON value of kind null.
    EXPECT_FALSE(moment.now_window.has_value());
}

TEST(MomentRecord, UnreadableMoments)
{
    std::string const s = now_slot;
    struct Case {
        std::string body;
        char const* error;
    };
    // Expected texts may be fragments, as the match is on a substring. Two numbers sit just past a
    // limit: 4294967296 is one above u32 and 2147483648 one above i32. Minutes of 30.0 are refused
    // for their form, though the value is whole. The array with six entries fills slot to deadline
    // and lacks the seventh, posted, which has no default. Variant words are matched by case, so
    // Active is not active.
    Case const cases[] = {
        { R"({"day":"d","posted_slots":[]})", "missing field `now`" },
        { R"({"now":)" + s + R"(,"posted_slots":[]})", "missing field `day`" },
        { R"({"day":"d","now":)" + s + "}", "missing field `posted_slots`" },
        { R"({"day":"d","now":null,"posted_slots":[]})", "invalid type: null, expected struct SlotStatus" },
        { R"({"day":"d","now":)" + s + R"(,"posted_slots":null})", "invalid type: null, expected a sequence" },
        { moment_with(R"(,"server_now":-1)"), "invalid value: integer `-1`, expected u64" },
        { moment_with(R"(,"interval":{"minutes":4294967296,"notify":true})"), "invalid value: integer `4294967296`, expected u32" },
        { moment_with(R"(,"interval":{"minutes":30.0,"notify":true})"), "invalid type: floating point `30.0`, expected u32" },
        { moment_with(R"(,"region_offset_min":2147483648)"), "expected i32" },
        { moment_with(R"(,"active":{"slot":"x","kind":"now","state":"inactive","posted":true})"), "unknown variant `inactive`, expected one of `waiting`, `active`, `closed`" },
        { moment_with(R"(,"active":{"slot":"x","kind":"now","state":"Active","posted":true})"), "unknown variant `Active`" },
        { moment_with(R"(,"active":["x","now","active",1,2,3])"), "invalid length 6, expected struct SlotStatus with 7 elements" },
        { moment_with(R"(,"day":"again")"), "duplicate field `day`" },
        { moment_with(R"(,"current":{"slot":"c","start":1,"end":2,"deadline":3})"), "missing field `posted`" },
        { moment_with("") + " x", "trailing characters" },
        { "", "EOF while parsing a value" },
        { "[]", "invalid length 0, expected struct Moment with 14 elements" },
    };
    for (auto const& c : cases)
        EXPECT_THAT(error_of<Moment>(c.body), HasSubstr(c.error)) << c.body;
}

TEST(MomentRecord, UnknownMembersAreSkippedAtAnyDepth)
{
    // The day inside the skipped member is not a second day of the moment, so there is no
    // duplicate error; in the slot below, the inner posted is likewise not taken for the outer
    // one.
    auto moment = MUST(read_json_text<Moment>(moment_with(R"(,"future":{"x":[{"day":1},[[]]]},"also":null)")));
    EXPECT_EQ(moment.day, "2026-12-16");
    auto slot = MUST(read_json_text<SlotStatus>(R"({"slot":"s","extra":{"posted":"no"},"kind":"now","state":"closed","posted":true})"));
    EXPECT_EQ(slot.state, SlotState::Closed);
}

TEST(AccountRecords, DefaultsAndNulls)
{
    auto me = MUST(read_json_text<Me>(R"({"user":{"id":"u","display_name":"D"},"analytics_consent":null})"));
    EXPECT_EQ(me.user.id, "u");
    EXPECT_EQ(me.user.vrc_display_name, std::nullopt);
    EXPECT_FALSE(me.user.is_guest);
    EXPECT_EQ(me.analytics_consent, std::nullopt);
    EXPECT_FALSE(me.nearby_visible);
    EXPECT_EQ(me.trial, std::nullopt);

    me = MUST(read_json_text<Me>(R"({"user":{"id":"u","display_name":"D","vrc_display_name":"V","is_guest":true},)"
                                 R"("analytics_consent":false,"trial":{"limit":3,"used":1,"remaining":2},"prefs":{"locale":"ko"},"nearby_visible":true,"first_clip_at":7})"));
    EXPECT_TRUE(me.user.is_guest);
    // A consent of false is an answer and stays apart from the absent one above.
    EXPECT_EQ(me.analytics_consent, false);
    ASSERT_TRUE(me.trial);
    EXPECT_EQ(me.trial->remaining, 2u);
    ASSERT_TRUE(me.prefs);
    EXPECT_EQ(me.prefs->locale, "ko");
    EXPECT_EQ(me.prefs->source, std::nullopt);
    EXPECT_TRUE(me.nearby_visible);
    EXPECT_EQ(me.first_clip_at.value, 7u);

    // Missing and null tell "not known" from "no clip yet".
    me = MUST(read_json_text<Me>(R"({"user":{"id":"u","display_name":"D"}})"));
    EXPECT_FALSE(me.first_clip_at.given);
    me = MUST(read_json_text<Me>(R"({"user":{"id":"u","display_name":"D"},"first_clip_at":null})"));
    EXPECT_TRUE(me.first_clip_at.given);
    // The value is empty in both cases; given alone tells them apart.
    EXPECT_EQ(me.first_clip_at.value, std::nullopt);

    EXPECT_THAT(error_of<Me>(R"({"user":{"id":"u","display_name":"D","is_guest":null}})"), HasSubstr("expected a boolean"));
    EXPECT_THAT(error_of<Me>(R"({"user":{"id":"u"}})"), HasSubstr("missing field `display_name`"));

    auto started = MUST(read_json_text<AppAuthStarted>(R"({"id":"i","auth_url":"https://x"})"));
    // Left out, expires_in is 600 here, whereas PhoneLink below insists on it.
    EXPECT_EQ(started.expires_in, 600u);
    EXPECT_THAT(error_of<AppAuthStarted>(R"({"id":"i"})"), HasSubstr("missing field `auth_url`"));

    auto redeemed = MUST(read_json_text<AppAuthRedeemed>(R"({"token":"t"})"));
    EXPECT_FALSE(redeemed.new_user);
    EXPECT_FALSE(redeemed.joined);
    EXPECT_EQ(redeemed.join_error, std::nullopt);
    // By position these are token, new_user and joined; the array may end before join_error.
    redeemed = MUST(read_json_text<AppAuthRedeemed>(R"(["t",true,{"id":"g"}])"));
    ASSERT_TRUE(redeemed.joined);
    EXPECT_EQ(redeemed.joined->id, "g");

    EXPECT_THAT(error_of<PhoneLink>(R"({"url":"u","ticket":"t"})"), HasSubstr("missing field `expires_in`"));
    EXPECT_EQ(MUST(read_json_text<DesktopMeta>("{}")).server_now, std::nullopt);
    EXPECT_EQ(MUST(read_json_text<DiagReportCreated>(R"({"id":"r","expires_at":5})")).expires_at, 5u);
}

TEST(NearbyRecords, InvitationsReadWithTheirDefaults)
{
    // A missing list is an empty one, but null is refused below, so the default covers absence
    // alone.
    EXPECT_TRUE(MUST(read_json_text<NearbyReply>("{}")).invites.empty());
    auto reply = MUST(read_json_text<NearbyReply>(R"({"invites":[{"id":"i","from_name":"F","group_name":"G"}]})"));
    ASSERT_EQ(reply.invites.size(), 1u);
    EXPECT_EQ(reply.invites[0], (NearbyInvite { "i", "F", std::nullopt, "G" }));
    EXPECT_THAT(error_of<NearbyReply>(R"({"invites":null})"), HasSubstr("expected a sequence"));
    EXPECT_THAT(error_of<NearbyReply>(R"({"invites":[{"id":"i","from_name":"F"}]})"), HasSubstr("missing field `group_name`"));
}

TEST(SlotStatusWriter, CompactWithNullsForAbsentTimes)
{
    JsonWriter writer;
    // Absent times are written as null and not dropped, so the seven members are there in a fixed
    // order, and the reader turns null back into an absent time.
    serialize_slot_status(SlotStatus { "s\"1", SlotKind::Hourly, SlotState::Closed, 5, std::nullopt, std::nullopt, true }, writer);
    auto const out = writer.take();
    EXPECT_EQ(out, R"({"slot":"s\"1","kind":"hourly","state":"closed","started_at":5,"window_ends_at":null,"deadline":null,"posted":true})");
    // What it writes reads back as the same status.
    EXPECT_EQ(MUST(read_json_text<SlotStatus>(out)), (SlotStatus { "s\"1", SlotKind::Hourly, SlotState::Closed, 5, std::nullopt, std::nullopt, true }));
}

TEST(NowWindowWriter, SortsMembersAndWritesNumbersExactly)
{
    // Of the two members named a the later one stays. Output is sorted at both levels, a, y, z
    // outside and a, b inside, while the array keeps its order. 30.0 keeps its fraction, 1e300
    // gains a plus sign, and the largest unsigned 64-bit integer loses no digit.
    auto kept = MUST(parse_json_strict(R"({"z":1,"y":{"b":[1.5,-0.25,1e300,30.0,-7,18446744073709551615],"a":"\u0001\n"},"a":null,"a":true})"));
    JsonWriter writer;
    writer.begin_object();
    // This writes one member, name and value, into the object that the caller has opened and must
    // close.
    json_write_now_window(writer, kept);
    writer.end_object();
    EXPECT_EQ(writer.take(), R"({"now_window":{"a":true,"y":{"a":"\u0001\n","b":[1.5,-0.25,1e+300,30.0,-7,18446744073709551615]},"z":1}})");

    // After take the writer starts a new text. An absent window is written as null, and the
    // expected text has no closing brace because the object is still open.
    writer.begin_object();
    writer.key("day").text("d");
    json_write_now_window(writer, std::nullopt);
    EXPECT_EQ(writer.take(), R"({"day":"d","now_window":null)");
}

}
}
