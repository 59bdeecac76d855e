// SPDX-License-Identifier: MIT
// The command dispatcher: the 47 names, matching, argument decoding with its exact texts,
// synchronous and asynchronous runs, and the state that commands need.
#include "app/commands/dispatcher.h"

#include "app/context/app_acl.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/engine_fixture.h"
#include "app/engine/report.h"
#include "fakes/fake_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velmarin {
namespace {

using platform::shell::PageCall;
using platform::shell::PageReply;

// Checks the dispatcher on its own, below the level of CommandFixture, so that the moment of an
// answer is visible. A call passes a page call with a RecordingReply to the dispatcher, and the
// reply writes into a shared optional that the test inspects afterwards. Call leaves jobs waiting
// in `tasks`, and a test runs them when it wants the answer. DiagnosticCommands adds an engine
// signed in to a fake service and a helper that runs one asynchronous command to its end.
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
    // Has to be called in this class. Once the base destructor runs, a virtual call no longer
    // reaches the send defined here, and a dropped call would leave nothing in m_out.
    ~RecordingReply() override { answer_if_dropped(); }

protected:
    void send(bool ok, std::string text) override { *m_out = Answer { ok, std::move(text) }; }
    // Bytes are stored as a successful answer. Answer has no mark for them, so tests here cannot
    // tell them from JSON text.
    void send_bytes(std::string bytes) override { *m_out = Answer { true, std::move(bytes) }; }

private:
    // Shared with the test, because the reply is handed over to the dispatcher and may be gone by
    // the time the answer is read.
    std::shared_ptr<std::optional<Answer>> m_out;
};

struct Call {
    // The pointer is set from the start, and the optional behind it stays empty until the reply
    // sends something. Tests can therefore tell "not answered yet" from a refusal.
    std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
    bool recognised { false };
};

class DispatcherTest : public ::testing::Test {
protected:
    Call call(std::string name, std::string args = "{}")
    {
        Call out;
        // The name is copied twice, once for the call and once for the reply, which needs it for
        // its own message. Only the arguments are moved.
        PageCall page { name, std::move(args), { "velmarin-app://localhost/offline.html", "main", true }, std::make_shared<RecordingReply>(name, out.answer) };
        out.recognised = dispatcher.dispatch(std::move(page));
        return out;
    }
    // Declared before the dispatcher, which is initialised with a reference to it and must be
    // destroyed first.
    ManualTasks tasks;
    CommandDispatcher dispatcher { tasks };
};

TEST_F(DispatcherTest, NamesEqualThePermissionManifest)
{
    auto names = CommandDispatcher::names();
    std::set<std::string_view> dispatched(names.begin(), names.end());
    std::set<std::string_view> manifest(app_command_names.begin(), app_command_names.end());
    // The sets below ignore order and repeats, so the length is checked on the list itself.
    EXPECT_EQ(names.size(), 47u);
    EXPECT_EQ(dispatched, manifest);
    // Counts the commands that run as a job. Moving a command between the two ways of running
    // changes when its page gets the answer, so this number has to be changed with it.
    auto async = std::count_if(command_table().begin(), command_table().end(), [](CommandSpec const& description) { return description.runs == CommandRun::Task; });
    EXPECT_EQ(async, 13);
}

TEST_F(DispatcherTest, UnknownNamesAreNotAnswered)
{
    // Names must match as a whole and in case: a trailing space, a capital letter, a missing last
    // letter and an extra one all fail.
    for (auto name : { "get_status ", "Get_status", "sign_ou", "copy_videos_to_clipboardx", "", "plugin:event|listen" }) {
        auto c = call(name);
        EXPECT_FALSE(c.recognised) << name;
        // The call was moved into dispatch, so its reply is destroyed there unanswered and writes
        // this text from its destructor.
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
    // The column points at the start of the offending value. In {"onlyAuto":"x"} the key and colon
    // end at column 12, so the value is at 13. In the files row, column 11 is the brace of the
    // object that lacks `data`. A missing top-level key has no position to report. The row with
    // broken JSON gives only the start of its message, which is why the check compares prefixes.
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
    // 10 << 20 is 10 485 760 letters. The six characters before them and the two after give the 10
    // 485 768 bytes named in the refusal.
    std::string big = R"({"x":")" + std::string(10 << 20, 'a') + R"("})";
    // app_version accepts unknown keys, as the next test shows, so the refusal here is due to the
    // size and not to the key x.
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
    // The answer is a JSON string, so its quotes are part of the text.
    EXPECT_EQ((*version.answer)->text, "\"0.1.67\"");

    auto status = call("get_status");
    ASSERT_TRUE(status.answer->has_value());
    EXPECT_EQ((*status.answer)->text, "state not managed for field `engine` on command `get_status`. You must call `.manage()` before using this command");

    // A command that needs no Engine passes decoding and reaches its body.
    auto pause = call("pause_capture_hotkey", R"({"paused":false,"extra":1})");
    ASSERT_TRUE(pause.answer->has_value());
    EXPECT_TRUE((*pause.answer)->ok) << (*pause.answer)->text;
    EXPECT_EQ((*pause.answer)->text, "null");
}

TEST_F(DispatcherTest, StatusOnceTheEngineIsManaged)
{
    testing::EngineFixture fixture;
    dispatcher.manage_engine(fixture.engine);
    auto status = call("get_status");
    ASSERT_TRUE(status.answer->has_value());
    ASSERT_TRUE((*status.answer)->ok) << (*status.answer)->text;
    auto parsed = MUST(parse_json_strict((*status.answer)->text));
    // The server address is compared with the engine's own settings, which shows that the answer
    // comes from the engine passed to manage_engine.
    EXPECT_EQ(parsed.find("settings")->find("server_url")->text(), lock_state(*fixture.engine)->settings.server_url);

    auto hide = call("hide_vr_panel", R"({"onlyAuto":null})");
    ASSERT_TRUE(hide.answer->has_value());
    EXPECT_EQ((*hide.answer)->text, "null") << "null reads as no value";
    // A null onlyAuto must not be taken for true or refused as a wrong type. The command goes on
    // to leave a request to close the panel.
    EXPECT_EQ(fixture.engine->vr->main.lock()->hide_request, HideRequest::ClosePanel);
}

TEST_F(DispatcherTest, AsynchronousCommandsAnswerFromTheirJob)
{
    // The argument is a number where the other tests pass a string, and no engine is managed. The
    // answer below names the engine, so the missing state is reported before the argument is
    // decoded.
    auto result = call("retake_clip", R"({"clipId":5})");
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.answer->has_value()) << "nothing is answered before the job runs";
    // The job carries the command's name after a fixed prefix, which is how it can be found among
    // the pending ones.
    EXPECT_EQ(tasks.pending_names(), std::vector<std::string> { "command-retake_clip" });
    tasks.run_pending();
    ASSERT_TRUE(result.answer->has_value());
    EXPECT_EQ((*result.answer)->text, "state not managed for field `engine` on command `retake_clip`. You must call `.manage()` before using this command");
}

// The report and consent commands, run as jobs against the fake service.
class DiagnosticCommands : public DispatcherTest {
protected:
    void SetUp() override
    {
        // The gate that spaces out reports is not part of the engine, so it outlasts a test. It is
        // reset both here and in TearDown, or a report sent in one test would make the next one
        // answer too_soon.
        testing_hooks::reset_report_gate();
        dispatcher.manage_engine(f.engine);
    }
    void TearDown() override { testing_hooks::reset_report_gate(); }

    // Static because it is called while the members are still being initialised, to build the
    // settings for f.
    static Settings signed_in_to(std::string url)
    {
        auto s = default_settings();
        s.server_url = std::move(url);
        s.token = "device-token-0123";
        return s;
    }
    // Runs one asynchronous command to its answer.
    Answer run(std::string name, std::string args = "{}")
    {
        auto c = call(std::move(name), std::move(args));
        EXPECT_TRUE(c.recognised);
        EXPECT_FALSE(c.answer->has_value()) << "answered from the job only";
        tasks.run_pending();
        EXPECT_TRUE(c.answer->has_value());
        // The EXPECT above does not stop the function, so a missing answer is replaced by a failed
        // one instead of reading an empty optional.
        return c.answer->value_or(Answer { false, "no answer" });
    }

    // Must come before f, whose initialiser asks for this service's address.
    testing::FakeService service;
    testing::EngineFixture f { signed_in_to(service.base_url()) };
};

TEST_F(DiagnosticCommands, SendDebugReportResolvesWithTheSentReport)
{
    service.on("POST", "/api/me/diag-reports", testing::FakeAnswer::json(201, R"({"id":"ABCD2345","expires_at":1700000000})"));
    auto sent = run("send_debug_report");
    ASSERT_TRUE(sent.ok) << sent.text;
    auto parsed = MUST(parse_json_strict(sent.text));
    std::vector<std::string> keys;
    for (auto const& member : parsed.members())
        keys.push_back(member.name);
    // The keys are collected in a vector, so their order in the answer is checked too.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "expires_at", "text", "bytes", "redacted" }));
    EXPECT_EQ(parsed.find("id")->text(), "ABCD2345");
    ASSERT_EQ(service.request_count(), 1u);
    auto const body = service.requests().at(0).body;
    EXPECT_EQ(parsed.find("text")->text(), body) << "the text exactly as uploaded";
    EXPECT_EQ(parsed.find("bytes")->text(), std::to_string(body.size()));
    // The uploaded text must not contain the device token that the settings hold.
    EXPECT_EQ(body.find("device-token-0123"), std::string::npos);

    // The send's own words reach the page unchanged.
    EXPECT_EQ(run("send_debug_report").text, "too_soon:60");
    // Without this reset the next call could be stopped by the waiting time, and the login refusal
    // would not be seen.
    testing_hooks::reset_report_gate();
    lock_state(*f)->settings.token.reset();
    auto signed_out = run("send_debug_report");
    EXPECT_FALSE(signed_out.ok);
    EXPECT_EQ(signed_out.text, "need_login");
    // Still the first request: neither the early repeat nor the call without a token reached the
    // service.
    EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(DiagnosticCommands, WithdrawDebugReportNormalisesOrRefusesTheId)
{
    service.on("DELETE", "/api/me/diag-reports/ABCD2345", testing::FakeAnswer::json(204, ""));
    service.on("DELETE", "/api/me/diag-reports/ZZZZ2345", testing::FakeAnswer::json(404, R"({"error":"gone"})"));
    struct Case {
        char const* args;
        bool ok;
        char const* answer;
        char const* requested;
    };
    // Outer spaces, inner spaces and hyphens are dropped and letters become capitals, so "
    // abcd-2345 " is requested as ABCD2345. ABCD2340 differs from a good id only in its final 0
    // and is refused, as is an id of seven characters. An id containing a path is refused before
    // it can become part of a URL. A null `requested` means that no request may go out.
    Case const cases[] = {
        { R"({"id":" abcd-2345 "})", true, "null", "/api/me/diag-reports/ABCD2345" },
        { R"({"id":"ABCD2340"})", false, "other", nullptr },
        { R"({"id":"ABCD234"})", false, "other", nullptr },
        { R"({"id":"../me/x"})", false, "other", nullptr },
        { R"({"id":"zzzz 2345"})", false, "http:404", "/api/me/diag-reports/ZZZZ2345" },
    };
    for (auto const& c : cases) {
        // The service keeps its requests across rows, so each row counts from here.
        auto const before = service.request_count();
        auto answer = run("withdraw_debug_report", c.args);
        EXPECT_EQ(answer.ok, c.ok) << c.args;
        EXPECT_EQ(answer.text, c.answer) << c.args;
        if (!c.requested) {
            EXPECT_EQ(service.request_count(), before) << c.args;
            continue;
        }
        ASSERT_EQ(service.request_count(), before + 1) << c.args;
        EXPECT_EQ(service.requests().back().method, "DELETE");
        EXPECT_EQ(service.requests().back().path, c.requested);
    }
}

TEST_F(DiagnosticCommands, SetAnalyticsConsentStoresItOnTheServiceFirst)
{
    service.on("PUT", "/api/me/analytics", testing::FakeAnswer::json(500, R"({"error":"boom"})"));
    auto refused = run("set_analytics_consent", R"({"enabled":true})");
    EXPECT_FALSE(refused.ok);
    // The page gets the status in a general sentence, and the service's own word "boom" does not
    // appear.
    EXPECT_EQ(refused.text, "Something went wrong on the server (500)");

    // A transport failure is refused with its message and every cause after it.
    auto const url = service.base_url();
    // Nothing listens on this port, so the request fails without an HTTP status. The address is
    // changed in the live settings, and the old one is put back below for the successful call.
    lock_state(*f)->settings.server_url = "http://127.0.0.1:" + std::to_string(testing::closed_local_port());
    auto unreachable = run("set_analytics_consent", R"({"enabled":true})");
    EXPECT_FALSE(unreachable.ok);
    EXPECT_TRUE(unreachable.text.starts_with("HTTP の送受信に失敗しました（PUT ")) << unreachable.text;
    EXPECT_NE(unreachable.text.find("/api/me/analytics）: "), std::string::npos) << "the cause follows: " << unreachable.text;
    // Neither the 500 nor the failed connection has marked the consent as known. The engine
    // records a choice once the service has accepted it.
    EXPECT_FALSE(lock_state(*f)->analytics.analytics_consent_known) << "a failed request changes nothing";
    lock_state(*f)->settings.server_url = url;

    // Registered again for the same path, and this later answer replaces the 500.
    service.on("PUT", "/api/me/analytics", testing::FakeAnswer::json(204, ""));
    auto stored = run("set_analytics_consent", R"({"enabled":false})");
    ASSERT_TRUE(stored.ok) << stored.text;
    EXPECT_EQ(stored.text, "null");
    EXPECT_EQ(service.requests().back().body, R"({"consent":false})");
    auto state = lock_state(*f);
    // The known flag is separate from the value, so a stored No can be told apart from never
    // having been asked.
    EXPECT_TRUE(state->analytics.analytics_consent_known);
    EXPECT_EQ(state->analytics.analytics_consent, AnalyticsConsent::No);
}

}
}
