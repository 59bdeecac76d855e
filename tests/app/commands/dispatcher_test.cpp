// SPDX-License-Identifier: MIT
// The command dispatcher: the 47 names, matching, argument decoding with its exact texts,
// synchronous and asynchronous runs, and the state that commands need.
#include "app/commands/dispatcher.h"

#include "app/context/app_acl.h"
#include "app/engine/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velmarin {
namespace {

using platform::shell::PageCall;
using platform::shell::PageReply;

struct Answer {
    bool ok { false };
    std::string text;
};

class RecordingReply final : public PageReply {
public:
    explicit RecordingReply(std::string name, std::shared_ptr<std::optional<Answer>> out)
        : PageReply(std::move(name))
        , m_out(std::move(out))
    {
    }
    ~RecordingReply() override { answer_if_dropped(); }

protected:
    void send(bool ok, std::string text) override { *m_out = Answer { ok, std::move(text) }; }

private:
    std::shared_ptr<std::optional<Answer>> m_out;
};

struct Call {
    std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
    bool recognised { false };
};

class DispatcherTest : public ::testing::Test {
protected:
    Call call(std::string name, std::string args = "{}")
    {
        Call out;
        PageCall page { name, std::move(args), { "velmarin-app://localhost/offline.html", "main", true }, std::make_shared<RecordingReply>(name, out.answer) };
        out.recognised = dispatcher.dispatch(std::move(page));
        return out;
    }
    ManualTasks tasks;
    CommandDispatcher dispatcher { tasks };
};

TEST_F(DispatcherTest, NamesEqualThePermissionManifest)
{
    auto names = CommandDispatcher::names();
    std::set<std::string_view> dispatched(names.begin(), names.end());
    std::set<std::string_view> manifest(app_command_names.begin(), app_command_names.end());
    EXPECT_EQ(names.size(), 47u);
    EXPECT_EQ(dispatched, manifest);
    auto async = std::count_if(command_table().begin(), command_table().end(), [](CommandSpec const& spec) { return spec.runs == CommandRun::Task; });
    EXPECT_EQ(async, 13);
}

TEST_F(DispatcherTest, UnknownNamesAreNotAnswered)
{
    for (auto name : { "get_status ", "Get_status", "sign_ou", "copy_videos_to_clipboardx", "", "plugin:event|listen" }) {
        auto c = call(name);
        EXPECT_FALSE(c.recognised) << name;
        EXPECT_EQ(c.answer->has_value() ? (*c.answer)->text : "", "Command " + std::string(name) + " ended without an answer")
            << "a dropped call is rejected by its handle, not by the dispatcher";
    }
}

TEST_F(DispatcherTest, ArgumentErrors)
{
    testing::EngineFixture fixture;
    dispatcher.manage_engine(fixture.engine);
    struct Case {
        char const* name;
        char const* args;
        char const* refusal;
    };
    Case const cases[] = {
        { "save_settings", "{}", "invalid args `settings` for command `save_settings`: command save_settings missing required key settings" },
        { "hide_vr_panel", R"({"onlyAuto":"x"})", "invalid args `onlyAuto` for command `hide_vr_panel`: invalid type: string \"x\", expected a boolean at line 1 column 13" },
        { "pause_capture_hotkey", R"({"paused":1})", "invalid args `paused` for command `pause_capture_hotkey`: invalid type: integer `1`, expected a boolean at line 1 column 11" },
        { "copy_videos_to_clipboard", R"({"files":[{"name":"a.mp4"}]})", "invalid args `files` for command `copy_videos_to_clipboard`: missing field `data` at line 1 column 11" },
        { "get_status", "{bad", "invalid args for command `get_status`: " },
        { "get_status", "[1]", "invalid args for command `get_status`: invalid type: sequence, expected a map at line 1 column 1" },
    };
    for (auto const& c : cases) {
        auto result = call(c.name, c.args);
        ASSERT_TRUE(result.recognised) << c.name;
        ASSERT_TRUE(result.answer->has_value()) << c.name;
        EXPECT_FALSE((*result.answer)->ok) << c.name;
        EXPECT_TRUE((*result.answer)->text.starts_with(c.refusal)) << (*result.answer)->text;
    }
}

TEST_F(DispatcherTest, OversizedArgumentsAreRefusedUnread)
{
    std::string big = R"({"x":")" + std::string(10 << 20, 'a') + R"("})";
    auto result = call("app_version", big);
    ASSERT_TRUE(result.answer->has_value());
    EXPECT_FALSE((*result.answer)->ok);
    EXPECT_NE((*result.answer)->text.find("invalid args for command `app_version`: the arguments are 10485768 bytes"), std::string::npos) << (*result.answer)->text;
}

TEST_F(DispatcherTest, BeforeTheEngineIsManaged)
{
    auto version = call("app_version", R"({"ignored":true})");
    ASSERT_TRUE(version.answer->has_value());
    EXPECT_TRUE((*version.answer)->ok);
    EXPECT_EQ((*version.answer)->text, "\"0.1.67\"");

    auto status = call("get_status");
    ASSERT_TRUE(status.answer->has_value());
    EXPECT_EQ((*status.answer)->text, "state not managed for field `engine` on command `get_status`. You must call `.manage()` before using this command");

    // A command that needs no Engine passes decoding and reaches its body.
    auto pause = call("pause_capture_hotkey", R"({"paused":true,"extra":1})");
    ASSERT_TRUE(pause.answer->has_value());
    EXPECT_EQ((*pause.answer)->text, "The command `pause_capture_hotkey` is not available in this version yet");
}

TEST_F(DispatcherTest, StatusOnceTheEngineIsManaged)
{
    testing::EngineFixture fixture;
    dispatcher.manage_engine(fixture.engine);
    auto status = call("get_status");
    ASSERT_TRUE(status.answer->has_value());
    ASSERT_TRUE((*status.answer)->ok) << (*status.answer)->text;
    auto parsed = MUST(parse_json_strict((*status.answer)->text));
    EXPECT_EQ(parsed.find("settings")->find("server_url")->text(), default_settings().server_url);

    auto hide = call("hide_vr_panel", R"({"onlyAuto":null})");
    ASSERT_TRUE(hide.answer->has_value());
    EXPECT_EQ((*hide.answer)->text, "The command `hide_vr_panel` is not available in this version yet") << "null reads as no value";
}

TEST_F(DispatcherTest, AsynchronousCommandsAnswerFromTheirJob)
{
    auto result = call("retake_clip", R"({"clipId":5})");
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.answer->has_value()) << "nothing is answered before the job runs";
    EXPECT_EQ(tasks.pending_names(), std::vector<std::string> { "command-retake_clip" });
    tasks.run_pending();
    ASSERT_TRUE(result.answer->has_value());
    EXPECT_EQ((*result.answer)->text, "state not managed for field `engine` on command `retake_clip`. You must call `.manage()` before using this command");
}

}
}
