// SPDX-License-Identifier: MIT
#include "core/log_parser.h"

#include "fakes/fake_vrchat_log.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmarin;
using velmarin::fakes::fake_user_id;
using velmarin::fakes::fake_world_id;

namespace {

// The date uses dots and the trailing blank belongs to the stamp. The table below shows that
// hyphens or a letter in the date make the line no event.
std::string const stamp = "2026.12.16 03:30:00 ";
// The UTF-8 byte order mark, which the parser must skip even when it comes twice.
std::string const bom = "\xEF\xBB\xBF";

// The default level is padded to ten characters, as is "Error" where a case passes it. With the
// separator a line reads "2026.12.16 03:30:00 Log        -  message".
std::string log_line(std::string_view message, std::string_view level = "Log       ")
{
    return stamp + std::string(level) + " -  " + std::string(message);
}

}

TEST(ParseVrchatLogLine, TableOfLines)
{
    // A valid id is "usr_" and 36 characters, 40 in all. The cases below spoil it in two ways:
    // substr(0, 39) leaves 35 characters after the prefix, and substr(12) drops the prefix and the
    // first eight digits so that letters outside hex can take their place.
    std::string const user = fake_user_id(7);
    std::string const world = fake_world_id(3);
    struct Case {
        std::string name;
        std::string line;
        // nullopt means that the line is no event, which is also the answer for damaged lines; the
        // parser reports no separate error.
        std::optional<VrcLogEvent> expected;
    };
    // Names may hold parentheses, so the user id is taken from the last pair: "Mika (JP)
    // (usr_...)" gives the name "Mika (JP)". "Joining or Creating Room" begins like a join but
    // must give the room name, not a world id. Ports may carry blanks and a plus sign but must lie
    // in 1 to 65535, so 0, 70000 and -9001 give nothing. The OSC failure is matched in any case
    // after at most one tag with a blank behind it, and the event carries the text without that
    // tag.
    std::vector<Case> const cases = {
        { "left room", log_line("[Behaviour] OnLeftRoom"), vrc_log::LeftRoom {} },
        { "left room behind marks and padding", bom + bom + log_line("[Behaviour] OnLeftRoom   "), vrc_log::LeftRoom {} },
        { "left room with ideographic space", log_line("[Behaviour] OnLeftRoom\xE3\x80\x80"), vrc_log::LeftRoom {} },
        { "more after OnLeftRoom", log_line("[Behaviour] OnLeftRoom now"), std::nullopt },
        { "stamp with hyphens", "2026-12-16 03:30:00 Log        -  [Behaviour] OnLeftRoom", std::nullopt },
        { "stamp with letters", "2026.1a.16 03:30:00 Log        -  [Behaviour] OnLeftRoom", std::nullopt },
        { "no separator", stamp + "Log [Behaviour] OnLeftRoom", std::nullopt },
        { "short line", "2026.12.16 03:30:00", std::nullopt },
        { "sign in", log_line("User Authenticated: Mika (" + user + ")"), vrc_log::Authenticated { user, "Mika" } },
        { "sign in, name with parentheses", log_line("User Authenticated: Mika (JP) (" + user + ")"),
            vrc_log::Authenticated { user, "Mika (JP)" } },
        { "sign in, empty name", log_line("User Authenticated:  (" + user + ")"), vrc_log::Authenticated { user, "" } },
        { "sign in, 35 characters", log_line("User Authenticated: Mika (" + user.substr(0, 39) + ")"), std::nullopt },
        { "sign in, not hex", log_line("User Authenticated: Mika (usr_zzzzzzzz" + user.substr(12) + ")"), std::nullopt },
        { "sign in, no parenthesis", log_line("User Authenticated: Mika"), std::nullopt },
        { "entering room", log_line("[Behaviour] Entering Room: The Great Pug"), vrc_log::EnteringRoom { "The Great Pug" } },
        { "joining or creating", log_line("[Behaviour] Joining or Creating Room: Home"), vrc_log::EnteringRoom { "Home" } },
        // The trailing blank is trimmed before matching, so a bare marker is no event.
        { "entering room, empty name", log_line("[Behaviour] Entering Room: "), std::nullopt },
        { "finished entering", log_line("[Behaviour] Finished entering world."), vrc_log::EnteredWorld {} },
        { "joining, too short", log_line("[Behaviour] Joining wrld_1234:5"), std::nullopt },
        { "joining, not hex", log_line("[Behaviour] Joining wrld_" + std::string(36, 'x') + ":1"), std::nullopt },
        { "photo", log_line("[VRC Camera] Took screenshot to: C:\\Users\\p\\Pictures\\VRChat\\a.png"),
            vrc_log::Screenshot { "C:\\Users\\p\\Pictures\\VRChat\\a.png" } },
        { "photo without a path", log_line("[VRC Camera] Took screenshot to: "), std::nullopt },
        { "quit", log_line("VRCApplication: OnApplicationQuit at 12.5"), vrc_log::Quitting {} },
        { "handled quit", log_line("VRCApplication: HandleApplicationQuit"), vrc_log::Quitting {} },
        { "advertised 9001", log_line("Advertising Service VRChat-Client-AB of type OSCQuery on 9001"), vrc_log::OscQueryAdvertised { 9001 } },
        { "advertised with plus and spaces", log_line("Advertising Service X of type OSCQuery on  +9001 "), vrc_log::OscQueryAdvertised { 9001 } },
        { "unadvertised", log_line("Unadvertising Service X of type OSCQuery on 65535"), vrc_log::OscQueryUnadvertised { 65535 } },
        { "advertised 0", log_line("Advertising Service X of type OSCQuery on 0"), std::nullopt },
        { "advertised 70000", log_line("Advertising Service X of type OSCQuery on 70000"), std::nullopt },
        { "advertised letters", log_line("Advertising Service X of type OSCQuery on nine"), std::nullopt },
        { "advertised minus", log_line("Advertising Service X of type OSCQuery on -9001"), std::nullopt },
        { "advertised of another type", log_line("Advertising Service X of type OSC on 9000"), std::nullopt },
        { "osc failure in odd case", log_line("[x] cOULD nOT sTART osc", "Error     "), vrc_log::OscStartFailed { "cOULD nOT sTART osc" } },
        { "osc failure without a tag", log_line("Could not Start OSC: in use"), vrc_log::OscStartFailed { "Could not Start OSC: in use" } },
        { "osc failure after two tags", log_line("[x] [y] Could not Start OSC"), std::nullopt },
        { "osc failure tag without space", log_line("[x]Could not Start OSC"), std::nullopt },
        { "unknown behaviour", log_line("[Behaviour] Something else"), std::nullopt },
        { "empty", "", std::nullopt },
    };
    // The row's name goes into the failure text, since the lines themselves look much alike.
    for (auto const& c : cases) {
        EXPECT_EQ(parse_vrchat_log_line(c.line), c.expected) << c.name;
    }
}

TEST(ParseVrchatLogLine, JoiningCutsTheWorldIdAndKeysTheWholeInstance)
{
    std::string const world = fake_world_id(3);
    // The two joins differ only in the instance number, 12345 against 12346, so any difference
    // between their keys must come from it.
    auto first = parse_vrchat_log_line(log_line("[Behaviour] Joining " + world + ":12345~private(" + fake_user_id(1) + ")~region(jp)"));
    auto second = parse_vrchat_log_line(log_line("[Behaviour] Joining " + world + ":12346~private(" + fake_user_id(1) + ")~region(jp)"));
    // A world id with nothing behind it still counts as a join.
    auto bare = parse_vrchat_log_line(log_line("[Behaviour] Joining " + world));
    // ASSERT leaves the test here if a line gave no event, before the optionals are dereferenced
    // below.
    ASSERT_TRUE(first && second && bare);
    auto const& a = std::get<vrc_log::Joining>(*first);
    auto const& b = std::get<vrc_log::Joining>(*second);
    EXPECT_EQ(a.world_id, world);
    EXPECT_EQ(b.world_id, world);
    EXPECT_NE(a.instance_key, b.instance_key) << "the instance number is part of the key";
    // The key is 64 lower-case hex digits, which is 32 bytes. Keys are compared as text, so
    // upper-case digits would make equal instances look different.
    EXPECT_EQ(a.instance_key.size(), 64u);
    EXPECT_EQ(a.instance_key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::get<vrc_log::Joining>(*bare).world_id, world);
    // The key covers all the text after "Joining ", with the owner's id and the region, and equals
    // what a direct call gives for that text. The world id alone would not tell instances apart.
    EXPECT_EQ(a.instance_key, instance_key(world + ":12345~private(" + fake_user_id(1) + ")~region(jp)"));
}

TEST(InstanceKey, TrimsAndIsStable)
{
    // Blanks and tabs at both ends are cut before the digest is made; otherwise stray padding
    // would give one instance two keys.
    EXPECT_EQ(instance_key("  wrld_x:1 \t"), instance_key("wrld_x:1"));
    EXPECT_NE(instance_key("wrld_x:1"), instance_key("wrld_x:2"));
    // The prefix is fixed for every installation: a changed prefix breaks matching
    // between users, so the digest of one known text is pinned.
    EXPECT_EQ(instance_key(""), "59be62b09869f843f28b483c1c0941386ca792c5473febca391eea62da455862");
}

TEST(IsOscStartFailure, TestsTheTextAfterTheFirstTag)
{
    struct Case {
        std::string_view message;
        bool expected;
    };
    // The phrase must open the message or follow its first tag and one blank. A leading blank
    // without a tag therefore fails, as does "OS" without its last letter, while upper and lower
    // case make no difference.
    Case const cases[] = {
        { "Could not Start OSC", true },
        { "could not start osc: port", true },
        { "[OSC] COULD NOT START OSC", true },
        { "[OSC]", false },
        { "[OSC] Could not", false },
        { "Could not Start OS", false },
        { " Could not Start OSC", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_osc_start_failure(c.message), c.expected) << c.message;
}

TEST(LastAuthenticatedUser, TakesTheLastSignIn)
{
    // The later sign-in is followed by a line that is no event, so the search must pass over such
    // lines instead of looking at the last one only.
    std::vector<std::string> lines = {
        log_line("User Authenticated: A (" + fake_user_id(1) + ")"),
        log_line("[Behaviour] OnLeftRoom"),
        log_line("User Authenticated: B (" + fake_user_id(2) + ")"),
        "garbage",
    };
    EXPECT_EQ(last_authenticated_user(lines), (VrcUser { fake_user_id(2), "B" }));
    lines.erase(lines.begin());
    // The first erase moved everything up by one, so index 1 is now B's sign-in. What remains is
    // the room line and the garbage, and with no sign-in left the result is empty.
    lines.erase(lines.begin() + 1);
    EXPECT_EQ(last_authenticated_user(lines), std::nullopt);
}

TEST(ApplyLogEvent, FollowsSignInWorldAndQuit)
{
    VrcState state;
    // Without a world id, entering a world must not set world_ready, as can happen when reading
    // starts in the middle of a log.
    apply_log_event(state, vrc_log::EnteredWorld {});
    EXPECT_FALSE(state.world_ready) << "no world was joined";

    // The events come in the order of a normal session. Joining brings the world id and the key,
    // EnteringRoom the name, and only EnteredWorld marks the world as ready.
    apply_log_event(state, vrc_log::Authenticated { "usr_a", "A" });
    apply_log_event(state, vrc_log::Joining { "wrld_w", "key" });
    apply_log_event(state, vrc_log::EnteringRoom { "World" });
    apply_log_event(state, vrc_log::EnteredWorld {});
    // The values are matched to the fields by position: user id, display name, world id, world
    // name, instance key, ready, quit. Reordering the string fields of VrcState would still
    // compile but would change what is tested here.
    EXPECT_EQ(state, (VrcState { "usr_a", "A", "wrld_w", "World", "key", true, false }));

    // Comparing with a full copy catches a change to any field, not only to those an event might
    // be expected to touch.
    VrcState const before = state;
    for (VrcLogEvent const& e : std::vector<VrcLogEvent> { vrc_log::Screenshot { "p" }, vrc_log::OscQueryAdvertised { 1 },
             vrc_log::OscQueryUnadvertised { 1 }, vrc_log::OscStartFailed {} })
        apply_log_event(state, e);
    EXPECT_EQ(state, before) << "photo and OSC events leave the record alone";

    // Quitting clears everything about the world and sets quit, but the signed-in user stays.
    apply_log_event(state, vrc_log::Quitting {});
    EXPECT_EQ(state, (VrcState { "usr_a", "A", std::nullopt, std::nullopt, std::nullopt, false, true }));

    // A join after a quit means the game is running again, so it has to clear the flag.
    apply_log_event(state, vrc_log::Joining { "wrld_v", "key2" });
    EXPECT_FALSE(state.quit);
    apply_log_event(state, vrc_log::EnteringRoom { "V" });
    // LeftRoom clears the same world fields as Quitting, including the name and key just set, but
    // leaves quit false.
    apply_log_event(state, vrc_log::LeftRoom {});
    EXPECT_EQ(state, (VrcState { "usr_a", "A", std::nullopt, std::nullopt, std::nullopt, false, false }));

    // Set by hand, because the join above already cleared it and the next event must be seen to
    // clear it on its own.
    state.quit = true;
    apply_log_event(state, vrc_log::Authenticated { "usr_b", "" });
    EXPECT_FALSE(state.quit);
    // An empty name replaces the old one. Keeping "A" would pair the new user id with the previous
    // user's name.
    EXPECT_EQ(state.display_name, "");
}
