// SPDX-License-Identifier: MIT
#include "app/settings.h"

#include "app/settings_file.h"
#include "core/json_strict.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

using namespace velmarin;

namespace {

Settings read_ok(std::string_view text)
{
    auto read = read_settings_json(text);
    EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().full_text());
    return read ? *read : Settings {};
}

}

TEST(SettingsKeys, SixtyFiveInDeclarationOrder)
{
    EXPECT_EQ(settings_keys.front(), "server_url");
    EXPECT_EQ(settings_keys[36], "vr_panel_slots");
    EXPECT_EQ(settings_keys[51], "record_on_open");
    EXPECT_EQ(settings_keys.back(), "pending_oauth");
    EXPECT_EQ(settings_key_index("first_run"), 62u);
    EXPECT_FALSE(settings_key_index("foo"));
}

TEST(SettingsReader, EmptyObjectIsDefaultsExceptRepairFlagsAndRecordOnOpen)
{
    auto expected = default_settings();
    expected.vr_popup_front_default_both = false;
    expected.vr_phone_off_done = false;
    expected.vr_buttons_tilt_done = false;
    expected.after_first_default_same = false;
    expected.record_start_default_shutter = false;
    expected.record_on_open = std::nullopt;
    EXPECT_EQ(read_ok("{}"), expected);
    EXPECT_EQ(read_ok(" \n{ } \t\r\n"), expected) << "white space around the value";
}

TEST(SettingsReader, ValuesOfTheRightFormAreRead)
{
    auto const s = read_ok(R"({"foo": 1, "sound": false, "lang": null, "record_on_open": null, "osc_port": 65535,
        "vr_wrist_hint": 0, "region_offset_min": -2147483648, "first_launch_at": 18446744073709551615,
        "vr_popup_place": [1, 2, 3], "vr_window_place": null, "first_run": "done", "log_dir": "/tmp/日本",
        "last_notified_slot": "s1", "token": "plain", "token_dpapi": "AAAA"})");
    EXPECT_FALSE(s.sound);
    EXPECT_FALSE(s.lang);
    EXPECT_FALSE(s.record_on_open);
    EXPECT_EQ(s.osc_port, 65535);
    EXPECT_EQ(s.vr_wrist_hint, 0);
    EXPECT_EQ(s.region_offset_min, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(s.first_launch_at, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(s.vr_popup_place, (BoardPlace { 1, 2, 3 }));
    EXPECT_FALSE(s.vr_window_place);
    EXPECT_EQ(s.first_run, FirstRun::Done);
    EXPECT_EQ(s.log_dir, "/tmp/日本");
    EXPECT_EQ(s.last_notified_slot, "s1");
    EXPECT_EQ(s.token, "plain");
    EXPECT_EQ(s.token_dpapi, "AAAA");
}

TEST(SettingsReader, RefusesWrongFormsWithTheKeyNamed)
{
    struct Case {
        char const* text;
        char const* key; // expected in the error
    };
    Case const cases[] = {
        { R"({"sound": null})", "sound" },
        { R"({"osc_port": 70000})", "osc_port" },
        { R"({"osc_port": -1})", "osc_port" },
        { R"({"osc_port": 9000.0})", "osc_port" },
        { R"({"osc_port": "9000"})", "osc_port" },
        { R"({"vr_wrist_hint": 256})", "vr_wrist_hint" },
        { R"({"region_offset_min": 2147483648})", "region_offset_min" },
        { R"({"first_launch_at": -1})", "first_launch_at" },
        { R"({"first_launch_at": 18446744073709551616})", "first_launch_at" },
        { R"({"vr_popup_place": [1, 2]})", "vr_popup_place" },
        { R"({"vr_popup_place": [1, 2, 3, 4]})", "vr_popup_place" },
        { R"({"vr_popup_place": [1, 2, 2147483648]})", "vr_popup_place" },
        { R"({"server_url": null})", "server_url" },
        { R"({"record_on_open": 1})", "record_on_open" },
        { R"({"first_run": "Done"})", "first_run" },
        { R"({"first_run": null})", "first_run" },
        { R"({"lang": 5})", "lang" },
        { R"({"sound": true, "sound": false})", "sound" },
        { R"({"pending_oauth": {"id": "a", "id": "b"}})", "id" },
    };
    for (auto const& c : cases) {
        auto read = read_settings_json(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().full_text().find(c.key), std::string::npos) << c.text << " -> " << read.error().full_text();
    }
}

TEST(SettingsReader, RefusesTextThatIsNotOneObject)
{
    for (char const* text : { "null", "[]", "\"x\"", "{} x", "{}{}", "", "{\"sound\": tru}", "{\"a\":1,}" }) {
        auto read = read_settings_json(text);
        EXPECT_FALSE(read) << text;
    }
    auto read = read_settings_json("[1]");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().full_text().find("struct Settings"), std::string::npos);
}

TEST(SettingsReader, RefusesNestingDeeperThan128)
{
    auto const nested = [](int depth) {
        return std::string(R"({"foo": )") + std::string(static_cast<std::size_t>(depth), '[')
            + std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    EXPECT_TRUE(read_settings_json(nested(127)));
    EXPECT_FALSE(read_settings_json(nested(128)));
    EXPECT_FALSE(read_settings_json(nested(100'000))) << "no stack overflow";
}

TEST(SettingsReader, PanelSlotsAreReadLeniently)
{
    PanelSlots const unset;
    struct Case {
        char const* value;
        PanelSlots expected;
    };
    PanelSlots head_only;
    head_only.head = PanelSlot { 1, 2, 3, 4, 5, 6, 7 };
    Case const cases[] = {
        { R"({"head": {"x": 1, "y": 2, "z": 3, "yaw": 0, "pitch": 0, "roll": 0}})", unset },
        { R"("x")", unset },
        { "null", unset },
        { R"({"head": {"x": 1.5, "y": 2, "z": 3, "yaw": 4, "pitch": 5, "roll": 6, "width": 7}})", unset },
        { R"({"head": [1]})", unset },
        { R"({"head": {"x": 1, "y": 2, "z": 3, "yaw": 4, "pitch": 5, "roll": 6, "width": 7, "extra": []}, "fixed": null, "other": 1})", head_only },
    };
    for (auto const& c : cases) {
        auto const s = read_ok(std::string(R"({"vr_panel_slots": )") + c.value + "}");
        EXPECT_EQ(s.vr_panel_slots, c.expected) << c.value;
    }
}

TEST(SettingsReader, PendingOAuthRules)
{
    constexpr char const* required = R"("id": "L1", "verifier": "v", "provider": "google", "return_mode": "loopback", "until": 5, "entry": "login")";
    auto const wrap = [](std::string const& members) { return R"({"pending_oauth": {)" + members + "}}"; };

    auto const minimal = read_ok(wrap(required));
    ASSERT_TRUE(minimal.pending_oauth);
    EXPECT_EQ(*minimal.pending_oauth, (PendingOAuth { "L1", "v", LoginProvider::Google, ReturnMode::Loopback, 5, std::nullopt, LoginEntry::Login, false, "", std::nullopt }));

    auto const full = read_ok(wrap(std::string(required) + R"(, "invite": "I", "switch": true, "auth_url": "https://a", "port": 8080, "x": [{}])"));
    ASSERT_TRUE(full.pending_oauth);
    EXPECT_EQ(full.pending_oauth->invite, "I");
    EXPECT_TRUE(full.pending_oauth->switch_account);
    EXPECT_EQ(full.pending_oauth->port, 8080);
    EXPECT_EQ(full.pending_oauth->auth_url, "https://a");

    auto const word_object = read_ok(wrap(R"("id": "L1", "verifier": "v", "provider": {"discord": null}, "return_mode": "deeplink", "until": 5, "entry": "first_clip")"));
    ASSERT_TRUE(word_object.pending_oauth);
    EXPECT_EQ(word_object.pending_oauth->provider, LoginProvider::Discord);

    EXPECT_FALSE(read_ok(R"({"pending_oauth": null})").pending_oauth);

    char const* refused[] = {
        R"("id": "L1", "verifier": "v", "provider": "Google", "return_mode": "loopback", "until": 5, "entry": "login")",
        R"("id": "L1", "verifier": "v", "provider": "google", "return_mode": "code", "until": 5, "entry": "login")",
        R"("id": "L1", "verifier": "v", "provider": "google", "return_mode": "loopback", "until": -1, "entry": "login")",
        R"("id": "L1", "verifier": "v", "provider": "google", "return_mode": "loopback", "until": 1.5, "entry": "login")",
        R"("id": "L1", "verifier": "v", "provider": "google", "return_mode": "loopback", "until": 5, "entry": "login", "port": 65536)",
        R"("verifier": "v", "provider": "google", "return_mode": "loopback", "until": 5, "entry": "login")",
        R"("id": "L1", "verifier": "v", "provider": "google", "return_mode": "loopback", "until": 5)",
        R"("id": "L1", "verifier": "v", "provider": "google", "return_mode": "loopback", "until": 5, "entry": "login", "switch": null)",
    };
    for (auto const* members : refused)
        EXPECT_FALSE(read_settings_json(wrap(members))) << members;

    auto missing = read_settings_json(wrap(R"("provider": "google", "return_mode": "loopback", "until": 5, "entry": "login")"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().full_text().find("\"id\""), std::string::npos) << "names the first missing member";
}

TEST(SettingsRepair, EnumeratedWordsFallBack)
{
    struct Case {
        std::string Settings::*key;
        char const* stored;
        char const* repaired;
    };
    Case const cases[] = {
        { &Settings::vr_phone_hand, "Left", "left" },
        { &Settings::vr_phone_hand, "right", "right" },
        { &Settings::vr_wrist_hand, "LEFT", "left" },
        { &Settings::vr_wrist_hand, "right", "right" },
        { &Settings::vr_phone_show, "palm", "palm" },
        { &Settings::vr_phone_show, "Both", "both" },
        { &Settings::vr_panel_follow, "", "fixed" },
        { &Settings::vr_panel_follow, "left", "left" },
        { &Settings::vr_wrist_place, " arm", "palm" },
        { &Settings::vr_wrist_place, "wrist", "wrist" },
        { &Settings::after_first_clip, "Stop", "same" },
        { &Settings::after_first_clip, "soften", "soften" },
    };
    for (auto const& c : cases) {
        auto s = default_settings();
        s.*c.key = c.stored;
        normalize_settings(s);
        EXPECT_EQ(s.*c.key, c.repaired) << c.stored;
    }
}

TEST(SettingsRepair, BindingsAreParsedAndClashesSettled)
{
    struct Case {
        char const* toggle;
        char const* palm;
        char const* notify;
        char const* toggle_after;
        char const* palm_after;
        char const* notify_after;
    };
    Case const cases[] = {
        { " right.a.single\t", "right.none.double", "right.tilt.down", "right.a.single", "right.none.double", "right.tilt.down" },
        { "left.stick.double", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        { "left.tilt.up", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        { "right.grip.long", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        { "right.tilt.double", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        { "right.a.up", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        { "right.a", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        { "right.a.single.x", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        { "Right.a.single", "right.none.double", "right.tilt.down", "right.tilt.up", "right.none.double", "right.tilt.down" },
        // Clashes: the palm button against the toggle, then the notify button against both.
        { "right.a.single", "right.a.double", "right.a.long", "right.a.single", "right.none.double", "right.none.double" },
        { "right.b.long", "right.a.double", "right.a.double", "right.b.long", "right.a.double", "right.none.double" },
        { "right.steamvr.single", "right.steamvr.single", "right.tilt.down", "right.steamvr.single", "right.steamvr.single", "right.tilt.down" },
        { "right.grip.double", "left.grip.double", "left.a.double", "right.grip.double", "left.grip.double", "left.a.double" },
    };
    for (auto const& c : cases) {
        auto s = default_settings();
        s.vr_panel_toggle = c.toggle;
        s.vr_palm_button = c.palm;
        s.vr_hand_notify_button = c.notify;
        normalize_settings(s);
        EXPECT_EQ(s.vr_panel_toggle, c.toggle_after) << c.toggle;
        EXPECT_EQ(s.vr_palm_button, c.palm_after) << c.toggle << " / " << c.palm;
        EXPECT_EQ(s.vr_hand_notify_button, c.notify_after) << c.toggle << " / " << c.palm << " / " << c.notify;
    }
}

TEST(CaptureShortcut, PacksAndClashes)
{
    EXPECT_EQ(parse_capture_shortcut("right.tilt.up", 0), 0x40601u);
    EXPECT_EQ(parse_capture_shortcut("right.none.double", 0), 0x501u);
    EXPECT_EQ(parse_capture_shortcut("right.tilt.down", 0), 0x30601u);
    EXPECT_EQ(parse_capture_shortcut("\u3000left.b.long\u00A0", 0), shortcut::pack(shortcut::left, shortcut::b, shortcut::press_long))
        << "Unicode white space is trimmed";
    EXPECT_EQ(format_capture_shortcut(0x40601), "right.tilt.up");

    auto const p = [](char const* text) { return parse_capture_shortcut(text, 0xFFFFFFFF); };
    EXPECT_FALSE(capture_shortcuts_clash(p("right.steamvr.single"), p("right.steamvr.single")));
    EXPECT_FALSE(capture_shortcuts_clash(p("left.a.double"), p("right.a.double")));
    EXPECT_FALSE(capture_shortcuts_clash(p("right.a.double"), p("right.a.long")));
    EXPECT_TRUE(capture_shortcuts_clash(p("right.a.double"), p("right.a.single")));
    EXPECT_TRUE(capture_shortcuts_clash(p("right.b.long"), p("right.b.long")));
}

TEST(CaptureShortcut, OnlyCanonicalValidTextsParse)
{
    constexpr CaptureShortcut fallback = 0xFFFFFF;
    struct Case {
        char const* text;
        bool valid;
    };
    Case const cases[] = {
        { " right.tilt.up ", true },
        { "right.grip.double", true },
        { "left.a.long", true },
        { "right.steamvr.single", true },
        { "Right.tilt.up", false },
        { "right.tilt.up.", false },
        { "right..up", false },
        { ".right.tilt.up", false },
        { "right.tilt", false },
        { "right.tilt.up.x", false },
        { "right. tilt.up", false },
        { "", false },
        { "left.stick.double", false },
        { "left.tilt.up", false },
        { "right.grip.long", false },
        { "right.grip.single", false },
        { "right.a.up", false },
        { "right.tilt.double", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_capture_shortcut(c.text, fallback) != fallback, c.valid) << c.text;

    // Every value the codes can form: the valid ones print as text that parses back to
    // them, and nothing else parses.
    std::size_t valid = 0;
    for (std::uint8_t hand = 0; hand < 2; ++hand) {
        for (std::uint8_t button = 0; button < 7; ++button) {
            for (std::uint8_t press = 0; press < 7; ++press) {
                auto const binding = shortcut::pack(hand, button, press);
                auto const text = format_capture_shortcut(binding);
                auto const parsed = parse_capture_shortcut(text, fallback);
                if (parsed == fallback)
                    continue;
                ++valid;
                EXPECT_EQ(parsed, binding) << text;
                EXPECT_EQ(format_capture_shortcut(parsed), text);
            }
        }
    }
    // Right: stick, a, b, steamvr, none with three presses each, grip double, four tilts;
    // left: a, b, steamvr, none with three each and grip double.
    EXPECT_EQ(valid, 5u * 3 + 1 + 4 + 4u * 3 + 1);
}

TEST(CaptureShortcut, NormalisingFallsBackToNoButton)
{
    auto s = default_settings();
    s.vr_panel_toggle = "right.tilt.up";
    s.vr_palm_button = "right.tilt.up";
    s.vr_hand_notify_button = "right.tilt.up";
    normalize_settings(s);
    EXPECT_EQ(s.vr_panel_toggle, "right.tilt.up");
    EXPECT_EQ(s.vr_palm_button, "right.none.double");
    EXPECT_EQ(s.vr_hand_notify_button, "right.none.double") << "not the notify default, right.tilt.down";
}

TEST(PanelSlots, AStoredSlotIsUsedWholeOrReplacedByTheDefault)
{
    PanelSlot const head_default { 0, -100, -1100, 0, -60, 0, 1200 };
    PanelSlot const right_default { -20, 160, 50, 0, -350, 0, 360 };
    PanelSlot const left_default { 20, 160, 50, 0, -350, 0, 360 };
    auto const slot = [](auto change) {
        PanelSlot s { 10, 20, 30, 40, 50, 60, 400 };
        change(s);
        return s;
    };
    struct Case {
        char const* name;
        std::uint8_t target;
        std::optional<PanelSlot> stored;
        PanelSlot expected;
    };
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    Case const cases[] = {
        { "no head slot", 1, std::nullopt, head_default },
        { "no fixed slot", 0, std::nullopt, head_default },
        { "no right slot", 2, std::nullopt, right_default },
        { "no left slot", 3, std::nullopt, left_default },
        { "fixed x 4000", 0, slot([](PanelSlot& s) { s.x = 4000; }), slot([](PanelSlot& s) { s.x = 4000; }) },
        { "fixed x 4001", 0, slot([](PanelSlot& s) { s.x = 4001; }), head_default },
        { "head y -4001", 1, slot([](PanelSlot& s) { s.y = -4001; }), head_default },
        { "right z -1000", 2, slot([](PanelSlot& s) { s.z = -1000; }), slot([](PanelSlot& s) { s.z = -1000; }) },
        { "right z -1001", 2, slot([](PanelSlot& s) { s.z = -1001; }), right_default },
        { "left x at the lowest integer", 3, slot([](PanelSlot& s) { s.x = lowest; }), left_default },
        { "pitch -3600", 1, slot([](PanelSlot& s) { s.pitch = -3600; }), slot([](PanelSlot& s) { s.pitch = -3600; }) },
        { "roll 3601", 1, slot([](PanelSlot& s) { s.roll = 3601; }), head_default },
        { "yaw at the lowest integer", 0, slot([](PanelSlot& s) { s.yaw = lowest; }), head_default },
        { "left width 551", 3, slot([](PanelSlot& s) { s.width = 551; }), slot([](PanelSlot& s) { s.width = 551; }) },
        { "left width 552", 3, slot([](PanelSlot& s) { s.width = 552; }), left_default },
        { "left width 198", 3, slot([](PanelSlot& s) { s.width = 198; }), left_default },
        { "right width 199", 2, slot([](PanelSlot& s) { s.width = 199; }), slot([](PanelSlot& s) { s.width = 199; }) },
        { "head width 299", 1, slot([](PanelSlot& s) { s.width = 299; }), slot([](PanelSlot& s) { s.width = 299; }) },
        { "head width 298", 1, slot([](PanelSlot& s) { s.width = 298; }), head_default },
        { "fixed width 1401", 0, slot([](PanelSlot& s) { s.width = 1401; }), slot([](PanelSlot& s) { s.width = 1401; }) },
        { "fixed width 1402", 0, slot([](PanelSlot& s) { s.width = 1402; }), head_default },
        { "a hand width on the head", 1, slot([](PanelSlot& s) { s.width = 250; }), head_default },
        { "a head reach on a hand", 2, slot([](PanelSlot& s) { s.y = 2000; }), right_default },
    };
    for (auto const& c : cases) {
        PanelSlots slots;
        std::optional<PanelSlot>* const by_target[] { &slots.fixed, &slots.head, &slots.right, &slots.left };
        *by_target[c.target] = c.stored;
        EXPECT_EQ(panel_slot_for(slots, c.target), c.expected) << c.name;
        // The other targets keep their defaults.
        for (std::uint8_t other = 0; other < 4; ++other) {
            if (other != c.target) {
                EXPECT_EQ(panel_slot_for(slots, other), default_panel_slot(other)) << c.name << " / " << int(other);
            }
        }
    }
}

TEST(RecordStart, SyncFollowsRecordOnOpenThenRecordStart)
{
    struct Case {
        std::optional<bool> on_open;
        char const* start;
        bool effective;
    };
    Case const cases[] = {
        { std::nullopt, "camera_open", true },
        { std::nullopt, "shutter", false },
        { std::nullopt, "other", false },
        { false, "camera_open", false },
        { true, "shutter", true },
    };
    for (auto const& c : cases) {
        auto s = default_settings();
        s.record_on_open = c.on_open;
        s.record_start = c.start;
        EXPECT_EQ(record_on_open_effective(s), c.effective) << c.start;
        sync_record_start(s);
        EXPECT_EQ(s.record_on_open, c.effective);
        EXPECT_EQ(s.record_start, c.effective ? "camera_open" : "shutter");
    }
}

TEST(SettingsHelpers, WordParsers)
{
    EXPECT_EQ(parse_after_first_clip("soften"), 0);
    EXPECT_EQ(parse_after_first_clip("stop"), 1);
    EXPECT_EQ(parse_after_first_clip("STOP"), 2);
    EXPECT_EQ(parse_wrist_place("arm"), 1);
    EXPECT_EQ(parse_wrist_place("wrist"), 2);
    EXPECT_EQ(parse_wrist_place("Arm"), 0);
    EXPECT_EQ(place_from_str("head"), 1);
    EXPECT_EQ(place_from_str("right"), 2);
    EXPECT_EQ(place_from_str("left"), 3);
    EXPECT_EQ(place_from_str("fixed"), 0);
    EXPECT_EQ(place_from_str(" head"), 0);
}

TEST(SettingsFileObject, ByteOrderedWithoutTokens)
{
    // The object of the file, as a generic value to look into.
    auto const settings_file_object = [](Settings const& settings) {
        return nlohmann::json::parse(MUST(settings_file_text(settings, std::nullopt)));
    };
    auto s = default_settings();
    s.token = "secret";
    s.token_dpapi = "wrapped";
    s.vr_panel_slots.left = PanelSlot { 1, 2, 3, 4, 5, 6, 7 };
    auto const object = settings_file_object(s);
    EXPECT_EQ(object.size(), 62u);
    EXPECT_FALSE(object.contains("token"));
    EXPECT_FALSE(object.contains("token_dpapi"));
    EXPECT_FALSE(object.contains("pending_oauth"));
    EXPECT_EQ(object["vr_panel_slots"].dump(), R"({"fixed":null,"head":null,"left":{"pitch":5,"roll":6,"width":7,"x":1,"y":2,"yaw":4,"z":3},"right":null})");
    EXPECT_EQ(object["record_on_open"], false);
    s.pending_oauth = PendingOAuth { "L", "v", LoginProvider::Discord, ReturnMode::Deeplink, 9, std::nullopt, LoginEntry::Invite, false, "", std::nullopt };
    auto const with_login = settings_file_object(s);
    EXPECT_EQ(with_login.size(), 63u);
    EXPECT_EQ(with_login["pending_oauth"].dump(),
        R"({"auth_url":"","entry":"invite","id":"L","invite":null,"port":null,"provider":"discord","return_mode":"deeplink","switch":false,"until":9,"verifier":"v"})");
}

TEST(SettingsFileObject, ReadsBackAsTheSameRecord)
{
    auto s = default_settings();
    s.vr_popup_place = BoardPlace { -1, 0, 2147483647 };
    s.region_offset_min = -300;
    s.first_launch_at = 1'700'000'000'000;
    s.osc_hint_day = "20000";
    s.lang = "ja";
    s.pending_oauth = PendingOAuth { "L", "v", LoginProvider::Google, ReturnMode::Loopback, 9, "inv", LoginEntry::FirstClip, true, "https://x", 4242 };
    auto const back = read_settings_json(MUST(settings_file_text(s, std::nullopt)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

TEST(SettingsReader, ThePageArgumentFollowsTheSameRules)
{
    auto const value = MUST(parse_json_strict(R"({"sound": false, "osc_port": 0})"));
    auto const read = read_settings_value(value);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->sound);
    EXPECT_EQ(read->osc_port, 0) << "turning 0 into 9000 is the command's own step";
    EXPECT_FALSE(read->record_on_open);

    for (char const* text : { R"({"sound": false, "sound": true})", R"([true, true])", R"({"osc_port": 1e3})" })
        EXPECT_FALSE(read_settings_value(MUST(parse_json_strict(text)))) << text;
}
