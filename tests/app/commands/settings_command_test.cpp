// SPDX-License-Identifier: MIT
// `save_settings` through the dispatcher: what it takes from the page and what it keeps,
// the record start and the wrist placement decisions, its effects, and the file written.
#include "app/commands/settings_command.h"

#include "app/commands/command_fixture.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velmarin {
namespace {

using testing::CommandFixture;

// Reads the settings back from disk, so the checks see what was written rather than what the
// engine holds in memory.
Settings saved(CommandFixture& f) { return read_settings_file(f.engine.settings_path()).settings; }

// Takes a request through strict parsing, reading and merging without an engine. MUST fails the
// test if the request itself is refused, so this is only for requests that should be accepted.
Settings merged(Settings const& current, char const* request)
{
    return merge_saved_settings(current, MUST(read_settings_request(MUST(parse_json_strict(request)))));
}

TEST(SaveSettings, KeptFieldsAndComputedFields)
{
    Settings current = default_settings();
    current.server_url = "https://service.test";
    current.token = "secret";
    current.lang = "ko";
    current.vr_panel_slots.head = PanelSlot { 1, 2, 3, 4, 5, 6, 7 };
    // The request tries to replace the server, the token, the language and the panel slots, none
    // of which the page may change here, along with two fields it may.
    auto out = merged(current, R"({"server_url":"https://evil.test","token":"other","lang":"en","vr_panel_slots":{"head":null},"osc_port":0,"sound":false})");
    EXPECT_EQ(out.server_url, "https://service.test");
    EXPECT_EQ(out.token, "secret");
    EXPECT_EQ(out.lang, "ko");
    EXPECT_EQ(out.vr_panel_slots, current.vr_panel_slots);
    EXPECT_EQ(out.osc_port, 9000) << "0 is saved as the default port";
    EXPECT_FALSE(out.sound) << "a user field is taken";
    // Only 0 is replaced; the lowest real port is kept.
    EXPECT_EQ(merged(current, R"({"osc_port":1})").osc_port, 1);
    EXPECT_TRUE(merged(current, R"({})").auto_post) << "a missing key takes its default, not the value in force";
}

// record_on_open and record_start describe one decision, and the merge must leave them agreeing:
// true goes with "camera_open", false with "shutter".
TEST(SaveSettings, RecordStartDecision)
{
    struct Case {
        char const* what;
        std::string current_start;
        std::optional<bool> current_on_open;
        char const* request;
        bool on_open;
        char const* start;
    };
    // An omitted flag counts as false and overrules the requested start. A null flag lets the
    // start decide: a new start is followed, and an unchanged "camera_open" with no stored flag
    // still means true. An explicit true beats a requested "shutter".
    Case const cases[] = {
        { "omitted record_on_open is false", "camera_open", std::nullopt, R"({"record_start":"camera_open"})", false, "shutter" },
        { "null with a new start", "shutter", false, R"({"record_on_open":null,"record_start":"camera_open"})", true, "camera_open" },
        { "null with the same start keeps the effective value", "camera_open", std::nullopt, R"({"record_on_open":null,"record_start":"camera_open"})", true, "camera_open" },
        { "an explicit value that differs", "shutter", false, R"({"record_on_open":true,"record_start":"shutter"})", true, "camera_open" },
    };
    for (auto const& c : cases) {
        Settings current = default_settings();
        current.record_start = c.current_start;
        current.record_on_open = c.current_on_open;
        auto out = merged(current, c.request);
        // An empty optional does not equal any bool, so this also shows that the merge always
        // filled the flag in for these cases.
        EXPECT_EQ(out.record_on_open, c.on_open) << c.what;
        EXPECT_EQ(out.record_start, c.start) << c.what;
    }
}

TEST(SaveSettings, WristPlacementChoice)
{
    struct Case {
        char const* from;
        char const* to;
        bool chosen_before;
        bool chosen;
    };
    // The choice is marked when the place changes to "arm" or "wrist". An unknown place or an
    // unchanged one does not mark it, and a mark already set survives a move back to "palm".
    Case const cases[] = {
        { "palm", "arm", false, true },
        { "palm", "wrist", false, true },
        { "palm", "elbow", false, false },
        { "arm", "arm", false, false },
        { "arm", "palm", true, true },
    };
    for (auto const& c : cases) {
        Settings current = default_settings();
        current.vr_wrist_place = c.from;
        current.vr_notify_place_chosen = c.chosen_before;
        // The doubled braces give single ones in the JSON. The formatted string lives until the
        // end of the statement, long enough for merged to read it.
        auto out = merged(current, fmt::format(R"({{"vr_wrist_place":"{}"}})", c.to).c_str());
        EXPECT_EQ(out.vr_notify_place_chosen, c.chosen) << c.from << " -> " << c.to;
    }
}

TEST(SaveSettings, ArrayForm)
{
    // Values are taken by position: the fourth one, false, lands in auto_post.
    auto short_list = MUST(read_settings_request(MUST(parse_json_strict(R"(["https://x.test",null,null,false])"))));
    EXPECT_FALSE(short_list.auto_post);
    EXPECT_TRUE(short_list.include_world) << "missing trailing values take their defaults";
    std::string too_long = "[";
    // The first value goes without a comma, which keeps the text valid JSON; it must be refused
    // for its length, not its syntax.
    for (int i = 0; i < 66; ++i)
        too_long += i ? ",null" : "null";
    too_long += "]";
    EXPECT_FALSE(read_settings_request(MUST(parse_json_strict(too_long)))) << "surplus values are refused";
}

TEST(SaveSettings, ThroughTheDispatcher)
{
    Settings current = default_settings();
    current.token = "secret";
    current.vr_overlay = true;
    CommandFixture f(current);
    // Set to agree with vr_overlay in the settings, so the first save really is one without a
    // change.
    f.engine.engine->vr->vr_enabled = true;
    std::vector<std::pair<bool, bool>> launches;
    CommandHost host;
    // Records each registration request, so the test can count them and see their arguments.
    host.set_vrchat_launch = [&](bool on, bool users) { launches.emplace_back(on, users); };
    f.dispatcher.manage_host(host);
    // The hotkey in force equals the one in the first request, for the same reason.
    store_hotkey_text("Ctrl+Alt+K");

    auto pushes = f.engine.pushes();
    // Copied out before the call, because the lock ends with this statement.
    std::string const server_before = lock_state(*f)->settings.server_url;
    auto answer = f.call("save_settings", R"({"settings":{"osc_port":0,"server_url":"https://evil.test","launch_with_vrchat":true,"vr_overlay":true,"capture_hotkey":"Ctrl+Alt+K"}})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    auto file = saved(f);
    EXPECT_EQ(file.osc_port, 9000);
    EXPECT_EQ(file.server_url, server_before) << "the page does not choose the server";
    EXPECT_EQ(file.token, "secret") << "the token is kept";
    EXPECT_TRUE(launches.empty()) << "launch with VRChat unchanged: no registration";
    // A wait of zero only asks whether a wake is pending and does not delay the test.
    EXPECT_FALSE(wait_vr_wake(*f.engine.engine->vr, std::chrono::milliseconds(0))) << "the VR overlay unchanged: the VR thread sleeps on";
    EXPECT_GT(f.engine.pushes(), pushes) << "the status is pushed";
    {
        // The block gives the hotkey lock back before the next save, which changes the hotkey.
        auto guard = lock_hotkey_state();
        EXPECT_EQ(hotkey_state().hotkey, "Ctrl+Alt+K");
    }

    // A second save with nothing changed still writes the file.
    std::filesystem::remove(f.engine.settings_path());
    // Turns off both switches and changes only the case of the hotkey, so each effect that stayed
    // quiet in the first save must now show.
    ASSERT_TRUE(f.call("save_settings", R"({"settings":{"launch_with_vrchat":false,"vr_overlay":false,"capture_hotkey":"ctrl+alt+k"}})").ok);
    EXPECT_TRUE(std::filesystem::exists(f.engine.settings_path()));
    // Exactly one call over both saves, with the switch off.
    EXPECT_EQ(launches, (std::vector<std::pair<bool, bool>> { { false, true } })) << "the change is the user's own";
    EXPECT_FALSE(f.engine.engine->vr->vr_enabled.load());
    EXPECT_TRUE(wait_vr_wake(*f.engine.engine->vr, std::chrono::milliseconds(0))) << "the VR thread is woken to close its overlay";
    auto guard = lock_hotkey_state();
    EXPECT_EQ(hotkey_state().hotkey, "ctrl+alt+k") << "a change of letter case is a change";
}

TEST(SaveSettings, RefusalChangesNothing)
{
    CommandFixture f;
    struct Case {
        char const* args;
        char const* refusal;
    };
    // In order: no settings key, a value that is not an object, a port given as text, null for a
    // plain switch, a key given twice, and a byte that is never valid in UTF-8. Only the first row
    // spells out the whole message.
    Case const cases[] = {
        { "{}", "invalid args `settings` for command `save_settings`: command save_settings missing required key settings" },
        { R"({"settings":"x"})", "invalid args `settings` for command `save_settings`: " },
        { R"({"settings":{"osc_port":"9000"}})", "invalid args `settings` for command `save_settings`: " },
        { R"({"settings":{"sound":null}})", "invalid args `settings` for command `save_settings`: " },
        { R"({"settings":{"sound":true,"sound":false}})", "invalid args `settings` for command `save_settings`: " },
        { "{\"settings\":{\"capture_hotkey\":\"\xff\"}}", "invalid args" },
    };
    for (auto const& c : cases) {
        auto answer = f.call("save_settings", c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        // Compares only the beginning, since the rest of most messages comes from the reader and
        // is not fixed here.
        EXPECT_TRUE(answer.text.starts_with(c.refusal)) << answer.text;
    }
    // Checked once after all the cases, which share one engine, so a single write by any of them
    // would be seen.
    EXPECT_FALSE(std::filesystem::exists(f.engine.settings_path())) << "no refusal writes the file";
}

}
}
