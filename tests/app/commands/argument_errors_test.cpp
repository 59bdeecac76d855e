// SPDX-License-Identifier: MIT
// Every command with hostile arguments: each declared key missing, null, of the wrong type,
// a huge string and bytes that are not UTF-8 get the command channel's exact texts, and a
// refusal never touches settings.json.
#include "app/commands/command_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velmarin {
namespace {

using testing::CommandFixture;

// A valid value of `kind` for the arguments before the one under test.
std::string valid_value(ArgKind kind)
{
    switch (kind) {
    case ArgKind::Text: return "\"x\"";
    case ArgKind::Boolean: return "false";
    case ArgKind::OptionalBoolean: return "null";
    case ArgKind::OptionalText: return "null";
    case ArgKind::SharedVideos: return "[]";
    case ArgKind::SettingsRecord: return "{}";
    // These two are not read from the JSON arguments, and the loop over the declared keys skips
    // them.
    case ArgKind::Engine:
    case ArgKind::AppHandle: break;
    }
    return "null";
}

// A value of the wrong JSON type for `kind`.
std::string wrong_value(ArgKind kind)
{
    // A number is wrong for both text kinds, and a string is wrong for a boolean, a list and a
    // record alike.
    return kind == ArgKind::Text || kind == ArgKind::OptionalText ? "5" : "\"x\"";
}

// For these kinds a missing key or a null is a valid value, so there is no refusal to check.
bool optional(ArgKind kind) { return kind == ArgKind::OptionalBoolean || kind == ArgKind::OptionalText; }

TEST(ArgumentErrors, EveryDeclaredKey)
{
    CommandFixture f;
    // Compared with the state at the start, so the check holds whether or not the fixture has
    // written the file.
    auto const before = std::filesystem::exists(f.engine.settings_path());
    // Walks the real command table, so a new command is covered without a change here.
    for (auto const& command : command_table()) {
        std::string earlier;
        for (auto const& arg : command.args) {
            if (arg.kind == ArgKind::Engine || arg.kind == ArgKind::AppHandle)
                continue;
            // Puts the value under test after valid earlier ones. The undeclared "extra" key must
            // not alter the error.
            auto with = [&](std::string const& value) { return "{" + earlier + fmt::format(R"("{}":{})", arg.key, value) + R"(,"extra":[1,{"deep":null}]})"; };
            auto const prefix = fmt::format("invalid args `{}` for command `{}`: ", arg.key, command.name);
            if (!optional(arg.kind)) {
                // Earlier arguments end in a comma, so a filler key follows them to keep the JSON
                // valid; with none before it, the object is simply {}.
                auto missing = f.call(std::string(command.name), "{" + earlier + (earlier.empty() ? "" : "\"extra\":1") + "}");
                EXPECT_FALSE(missing.ok) << command.name;
                EXPECT_EQ(missing.text, prefix + fmt::format("command {} missing required key {}", command.name, arg.key)) << command.name;
                auto null = f.call(std::string(command.name), with("null"));
                EXPECT_FALSE(null.ok) << command.name;
                EXPECT_TRUE(null.text.starts_with(prefix + "invalid type: null")) << null.text;
            }
            auto wrong = f.call(std::string(command.name), with(wrong_value(arg.kind)));
            EXPECT_FALSE(wrong.ok) << command.name << " " << arg.key;
            EXPECT_TRUE(wrong.text.starts_with(prefix + "invalid type: ")) << wrong.text;
            // The next key is reached only if those before it are accepted. After a Text key "a",
            // this holds "a":"x", with its comma.
            earlier += fmt::format(R"("{}":{},)", arg.key, valid_value(arg.kind));
        }
    }
    EXPECT_EQ(std::filesystem::exists(f.engine.settings_path()), before) << "no refusal writes the settings";
}

TEST(ArgumentErrors, HugeAndBrokenText)
{
    CommandFixture f;
    Settings const before = lock_state(*f)->settings;
    // 2 << 20 is 2'097'152 characters, enough to be refused for size before the phrase is looked
    // at.
    std::string const big(2 << 20, 'a');
    auto huge = f.call("chatbox_passphrase", R"({"phrase":")" + big + R"("})");
    EXPECT_FALSE(huge.ok);
    EXPECT_TRUE(huge.text.starts_with("invalid args for command `chatbox_passphrase`: the arguments are ")) << huge.text.substr(0, 120);

    for (auto const* name : { "set_server_url", "withdraw_debug_report", "reveal_download", "set_vr_panel_follow" }) {
        // One body serves all four commands, as it has a key for each. The bytes break UTF-8 in
        // different ways: invalid bytes, a cut-off sequence, a surrogate and an overlong form.
        auto broken = f.call(name, "{\"url\":\"\xff\xfe\",\"id\":\"\xc3\",\"name\":\"\xed\xa0\x80\",\"follow\":\"\xc0\xaf\"}");
        EXPECT_FALSE(broken.ok) << name;
        // The text names the command but no key: the arguments are refused as a whole.
        EXPECT_TRUE(broken.text.starts_with(fmt::format("invalid args for command `{}`: ", name))) << broken.text;
    }
    EXPECT_EQ(lock_state(*f)->settings, before);
    EXPECT_FALSE(std::filesystem::exists(f.engine.settings_path()));
}

}
}
