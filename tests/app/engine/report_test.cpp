// SPDX-License-Identifier: MIT
#include "app/engine/report.h"

#include "core/diag.h"
#include "core/tasks.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "fakes/fake_vrchat.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <future>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::LogCapture;

namespace {

Settings signed_in_settings(std::string const& server)
{
    Settings settings = default_settings();
    settings.server_url = server;
    settings.token = "device-token-0123";
    return settings;
}

// Probes that are never asked and facts that need no machine.
DiagReportDeps quiet_deps()
{
    DiagReportDeps deps;
    deps.read_osc_port = [](std::uint16_t) -> Result<std::uint16_t> { return fail("unexpected probe"); };
    deps.read_camera_mode = [](std::uint16_t) -> Result<std::int32_t> { return fail("unexpected probe"); };
    deps.collect_facts = [](std::span<std::uint16_t const> ports, std::optional<std::filesystem::path> const&) {
        CollectedFacts collected;
        std::vector<UdpPortOwners> owners;
        for (auto port : ports)
            owners.push_back({ port, {} });
        collected.facts.udp_owners = owners;
        collected.diag_tail = "1700000000 [boot] started\n";
        return collected;
    };
    deps.environment = [](Engine&) { return ReportEnvironment {}; };
    return deps;
}

class ReportSending : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_hooks::reset_report_gate();
        service.on("POST", "/api/me/diag-reports", FakeAnswer::json(201, R"({"id":"ABCD2345","expires_at":1700000000})"));
    }
    void TearDown() override { testing_hooks::reset_report_gate(); }

    std::string word_of(Result<SentDiagReport> const& result)
    {
        return result ? std::string("sent") : result.error().text();
    }

    LogCapture log;
    FakeService service;
    EngineFixture f { signed_in_settings(service.base_url()) };
};

}

TEST_F(ReportSending, TheRedactedReportIsPostedAsPlainText)
{
    auto sent = send_diag_report(*f, quiet_deps());
    ASSERT_TRUE(sent) << sent.error().text();
    ASSERT_EQ(service.request_count(), 1u);
    auto request = service.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/me/diag-reports");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-0123");
    EXPECT_EQ(request.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(request.body, sent->text);
    EXPECT_TRUE(sent->text.starts_with("# Velmarin diag report v1\n"));
    EXPECT_NE(sent->text.find("oscquery: skipped(port none)\n"), std::string::npos) << "no port, no probe";
    EXPECT_NE(sent->text.find("udp_owner: 9000=none 9001=none\n"), std::string::npos);

    auto json = nlohmann::ordered_json::parse(sent_diag_report_json(*sent));
    std::vector<std::string> keys;
    for (auto const& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "expires_at", "text", "bytes", "redacted" }));
    EXPECT_EQ(json["id"], "ABCD2345");
    EXPECT_EQ(json["expires_at"], 1700000000u);
    EXPECT_EQ(json["bytes"], sent->text.size());
    EXPECT_EQ(json["redacted"].dump(), R"({"path":0,"passphrase":0,"url":0,"token":0,"id":0,"name":0,"mail":0,"ip":0})");
    EXPECT_EQ(log.count(fmt::format("[report] ログを送りました（ABCD2345・{}・伏せた 0 か所）", byte_size_text(sent->text.size()))), 1u);
}

// The page received these bytes from the JSON library the program used before: the sent
// report keeps them (its member order, escapes, numbers and bad UTF-8 replaced).
TEST(SentReportJson, IsWrittenByteForByteAsBefore)
{
    SentDiagReport report { "ABCD2345", 1700000000, "# report\n\tpath \"C:\\x\" \x01 é \xff\xfe end", 4'294'967'296, {} };
    report.redacted.path = 3;
    report.redacted.ip = 4'294'967'295u;
    auto const& c = report.redacted;
    nlohmann::ordered_json const before {
        { "id", report.id },
        { "expires_at", report.expires_at },
        { "text", report.text },
        { "bytes", report.bytes },
        { "redacted",
            nlohmann::ordered_json { { "path", c.path }, { "passphrase", c.passphrase }, { "url", c.url }, { "token", c.token }, { "id", c.id }, { "name", c.name }, { "mail", c.mail }, { "ip", c.ip } } },
    };
    EXPECT_EQ(sent_diag_report_json(report), before.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

TEST_F(ReportSending, SendsAreSpacedByAMinuteOnTheEngineClock)
{
    ASSERT_TRUE(send_diag_report(*f, quiet_deps()));
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "too_soon:60");
    f.clock->advance(500);
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "too_soon:59");
    f.clock->advance(9'500);
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "too_soon:50");
    f.clock->advance(49'500);
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "too_soon:1");
    f.clock->advance(400);
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "too_soon:1") << "59.9 s";
    f.clock->advance(100);
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "sent");
    EXPECT_EQ(service.request_count(), 2u) << "refused sends send nothing";
}

TEST_F(ReportSending, RefusalsAndFailuresGiveTheirWords)
{
    struct Case {
        FakeAnswer answer;
        std::string word;
        std::optional<std::string> log_line;
    };
    for (auto const& c : std::vector<Case> {
             { FakeAnswer::json(404, R"({"error":"nope"})"), "http:404", "[report] ログを送れませんでした: HTTP 404" },
             { FakeAnswer::json(429, R"({"message":"wait"})"), "http:429", "[report] ログを送れませんでした: HTTP 429" },
             { FakeAnswer::json(500, "{}"), "http:500", "[report] ログを送れませんでした: HTTP 500" },
             { FakeAnswer::json(401, "{}"), "http:401", "[report] ログを送れませんでした: その他" },
             { FakeAnswer::json(201, R"({"id":"abc","expires_at":1})"), "other", "[report] ログを送れませんでした: その他" },
             { FakeAnswer::json(201, R"({"id":"ABCD2345"})"), "network", std::nullopt },
         }) {
        service.on("POST", "/api/me/diag-reports", c.answer);
        log.take();
        EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), c.word) << c.answer.body;
        if (c.log_line) {
            auto const fresh = log.take();
            EXPECT_EQ(std::count(fresh.begin(), fresh.end(), *c.log_line), 1) << *c.log_line;
        }
    }
    // None of the failures started the spacing.
    service.on("POST", "/api/me/diag-reports", FakeAnswer::json(201, R"({"id":"abcd2345","expires_at":7})"));
    auto sent = send_diag_report(*f, quiet_deps());
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->id, "abcd2345") << "the id as the service gave it";
}

TEST_F(ReportSending, WithoutATokenNothingIsSentAndNothingStaysBusy)
{
    lock_state(*f)->settings.token.reset();
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "need_login");
    lock_state(*f)->settings.token = "t";
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "sent");
    EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(ReportSending, OneSendAtATime)
{
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    auto deps = quiet_deps();
    auto plain = deps.collect_facts;
    deps.collect_facts = [&](std::span<std::uint16_t const> ports, std::optional<std::filesystem::path> const& folder) {
        std::unique_lock guard(lock);
        inside = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
        return plain(ports, folder);
    };
    service.on("POST", "/api/me/diag-reports", FakeAnswer::json(404, "{}"));
    auto first = std::async(std::launch::async, [&] { return send_diag_report(*f, deps); });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside; })) << "the first send never gathered";
    }
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "busy");
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(word_of(first.get()), "http:404");
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "http:404") << "the busy flag went with the first send";
}

TEST_F(ReportSending, FactsThatFailEndTheSend)
{
    auto deps = quiet_deps();
    deps.collect_facts = [](std::span<std::uint16_t const>, std::optional<std::filesystem::path> const&) -> CollectedFacts {
        throw std::runtime_error("facts broke");
    };
    EXPECT_EQ(word_of(send_diag_report(*f, deps)), "collect_failed");
    EXPECT_EQ(log.count("[report] ログを集められませんでした（panic）"), 1u);
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_EQ(word_of(send_diag_report(*f, quiet_deps())), "sent") << "not busy, not too soon";
}

TEST_F(ReportSending, ProbesAskVrchatsOscQueryAndTheirFailuresBecomeText)
{
    fakes::FakeVrchat vrchat;
    vrchat.set_camera(1, true, false);
    lock_state(*f)->session.oscquery.effective = vrchat.oscquery_port();
    std::vector<std::uint16_t> asked;
    auto deps = DiagReportDeps::system();
    auto facts = quiet_deps().collect_facts;
    deps.collect_facts = [&](std::span<std::uint16_t const> ports, std::optional<std::filesystem::path> const& folder) {
        asked.assign(ports.begin(), ports.end());
        return facts(ports, folder);
    };
    deps.environment = quiet_deps().environment;

    auto sent = send_diag_report(*f, deps);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_NE(sent->text.find(fmt::format("oscquery: host_info_osc_port={} mode=1（open）\n", vrchat.osc_port())), std::string::npos)
        << sent->text;
    EXPECT_EQ(asked, (std::vector<std::uint16_t> { 9000, 9001, vrchat.osc_port() }));

    testing_hooks::reset_report_gate();
    deps.read_osc_port = [](std::uint16_t) -> Result<std::uint16_t> {
        return fail(Error::transport(TransportKind::Timeout, "timed out"));
    };
    deps.read_camera_mode = [](std::uint16_t) -> Result<std::int32_t> { return fail("OSCQuery の Mode を読めません"); };
    sent = send_diag_report(*f, deps);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_NE(sent->text.find("oscquery: host_info_osc_port=error:timeout mode=error:OSCQuery の Mode を読めません\n"), std::string::npos);
    EXPECT_EQ(asked, (std::vector<std::uint16_t> { 9000, 9001 }));
}

TEST_F(ReportSending, HugeLogsWithSecretsStayWithinTheBudgetAndHidden)
{
    // A 10 MiB diagnostic log and a 40 MiB VRChat log, both with 100 KB lines, invalid
    // bytes, a bearer token, a device token and a login code.
    std::string const bearer = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c3JfMSJ9.c2lnbmF0dXJl";
    std::string const device_token = "dt_9fK2mQ7xL0pR4vW8zB1nC5yT3hJ6gD0sA";
    std::string const login_code = "K7M2P9QX";
    std::string const secrets = "Authorization: Bearer " + bearer + " token=" + device_token
        + " redirect http://127.0.0.1:53123/cb?code=" + login_code + "&state=x velmarin://auth?code=" + login_code;
    auto chunk = [&](std::string_view stamp) {
        return std::string(stamp) + " [api] " + secrets + " \xC3\x28\xFF\n" + std::string(stamp) + " "
            + std::string(100 * 1024, 'L') + "\n" + std::string(stamp) + " [OSC] " + secrets + "\n";
    };
    {
        std::ofstream out(*diag_log_path(), std::ios::binary | std::ios::app);
        std::string const block = chunk("1700000000");
        for (std::size_t written = 0; written < 10 * 1024 * 1024; written += block.size())
            out << block;
    }
    velmarin::testing::TempDir vrc;
    {
        std::ofstream out(vrc / "output_log_2026-12-16_03-30-00.txt", std::ios::binary);
        std::string const block = chunk("2026.12.16 03:30:00 Log        -");
        for (std::size_t written = 0; written < 40 * 1024 * 1024; written += block.size())
            out << block;
    }
    {
        auto state = lock_state(*f);
        state->settings.log_dir = vrc.path().string();
    }
    auto deps = DiagReportDeps::system();
    deps.environment = quiet_deps().environment;
    auto sent = send_diag_report(*f, deps);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_LE(sent->text.size(), 307'200u);
    EXPECT_TRUE(sent->text.starts_with("# Velmarin diag report v1\n"));
    EXPECT_NE(sent->text.find("[OSC] Authorization: Bearer <伏せた>"), std::string::npos) << "the VRChat block was read";
    EXPECT_NE(sent->text.find("[api] Authorization: Bearer <伏せた>"), std::string::npos) << "the diagnostic block was read";
    auto const body = service.requests().at(0).body;
    for (auto const& secret : { bearer, device_token, login_code, std::string("device-token-0123") }) {
        EXPECT_EQ(sent->text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    }
}

TEST(ReportPorts, CandidatesNeverRepeat)
{
    struct Case {
        std::uint16_t setting;
        std::optional<std::uint16_t> probed;
        std::vector<std::uint16_t> expected;
    };
    for (auto const& c : std::vector<Case> {
             { 9000, 9001, { 9000, 9001 } },
             { 9000, std::nullopt, { 9000, 9001 } },
             { 9100, 9000, { 9000, 9001, 9100 } },
             { 9100, 9200, { 9000, 9001, 9100, 9200 } },
             { 9100, 9100, { 9000, 9001, 9100 } },
         })
        EXPECT_EQ(report_candidate_ports(c.setting, c.probed), c.expected);
}

TEST(ReportSnapshot, TheStateAsTheReportShowsIt)
{
    EngineState state;
    state.settings.server_url = std::string(default_server_url) + "/";
    state.settings.token = "t";
    state.settings.log_dir = "/srv/vrc";
    state.settings.record_on_open = std::nullopt;
    state.settings.record_start = "camera_open";
    state.account_state.account = MeUser { "u1", "Pudding", "PuddingVR", true };
    state.session.vrc.display_name = "PuddingVR2";
    state.session.vrc.user_id = "usr_1";
    state.capture_flow.skip_lens_until(1'000'000 + 42'500);
    state.session.expect_camera_mode(2);
    state.capture_flow.note_recording_started(RecordingTrigger::Toast);
    state.lens_fail = LensFail { LensFailKind::NoSender, "x" };
    state.session.osc.port_owner = "other(pid 1)";
    state.session.camera.state = CameraState::Closed;
    auto s = diag_snapshot(state, 1'000'000);
    EXPECT_EQ(s.lens_blocked_secs, 42u);
    EXPECT_EQ(s.mode_residue, 2);
    EXPECT_EQ(s.last_trigger, "toast");
    EXPECT_EQ(s.lens_fail, "no_sender");
    EXPECT_TRUE(s.server_default) << "a trailing slash does not make the server custom";
    EXPECT_TRUE(s.paired);
    EXPECT_TRUE(s.guest);
    EXPECT_TRUE(s.port_taken);
    EXPECT_TRUE(s.signed_in);
    EXPECT_TRUE(s.log_dir_custom);
    EXPECT_EQ(s.vrchat_log_dir, "/srv/vrc");
    EXPECT_EQ(s.camera_open, Tristate::No);
    EXPECT_EQ(s.own_names, (std::vector<std::string> { "Pudding", "PuddingVR", "PuddingVR2", "usr_1" }));
    ASSERT_EQ(s.settings.size(), 15u);
    EXPECT_EQ(s.settings[4], (std::pair<std::string, bool> { "record_on_camera_open", true }));
    EXPECT_EQ(s.settings[13].first, "vr_shortcut");
    EXPECT_EQ(s.capture_state, "idle");
    EXPECT_EQ(diag_snapshot(state, 1'042'500).lens_blocked_secs, std::nullopt) << "a block that has ended";

    struct Source {
        std::optional<std::uint16_t> effective, log, probe;
        char const* word;
    };
    for (auto const& c : std::vector<Source> {
             { std::nullopt, 1, 1, "none" },
             { 1, 1, std::nullopt, "log" },
             { 1, 1, 2, "log" },
             { 1, std::nullopt, 1, "probe" },
             { 1, 2, 1, "probe" },
             { 1, 1, 1, "log+probe" },
         }) {
        state.session.oscquery.effective = c.effective;
        state.session.oscquery.log_endpoint = c.log;
        state.session.oscquery.probe_endpoint = c.probe;
        EXPECT_EQ(diag_snapshot(state, 0).oscq_source, c.word);
    }
}

class ReportWithdrawal : public ::testing::Test {
protected:
    LogCapture log;
    FakeService service;
    EngineFixture f { signed_in_settings(service.base_url()) };
};

TEST_F(ReportWithdrawal, TheNormalisedIdIsDeleted)
{
    service.on("DELETE", "/api/me/diag-reports/ABCD2345", FakeAnswer::json(204, ""));
    ASSERT_TRUE(withdraw_debug_report(*f, " abcd-2345 "));
    ASSERT_EQ(service.request_count(), 1u);
    EXPECT_EQ(service.requests().at(0).method, "DELETE");
    EXPECT_EQ(service.requests().at(0).target, "/api/me/diag-reports/ABCD2345");
    EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer device-token-0123");
    EXPECT_EQ(log.count("[report] 送ったログを取り下げました（abcd-2345）"), 1u);
}

TEST_F(ReportWithdrawal, BadIdsAndFailures)
{
    for (auto id : { "abc0-1234", "ABCD234", "ABCD23456", "../../device/logout" }) {
        auto result = withdraw_debug_report(*f, id);
        ASSERT_FALSE(result) << id;
        EXPECT_EQ(result.error().text(), "other");
    }
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_EQ(log.count("[report] 送ったログを取り下げられませんでした: その他"), 4u) << "a plain failure, logged";

    service.on("DELETE", "/api/me/diag-reports/ABCD2345", FakeAnswer::json(404, "{}"));
    auto missing = withdraw_debug_report(*f, "ABCD2345");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "http:404");
    EXPECT_EQ(log.count("[report] 送ったログを取り下げられませんでした: HTTP 404"), 1u);

    lock_state(*f)->settings.token.reset();
    auto signed_out = withdraw_debug_report(*f, "ABCD2345");
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().text(), "http:401");
    EXPECT_EQ(log.count("[report] 送ったログを取り下げられませんでした: その他"), 5u);
    EXPECT_EQ(service.request_count(), 1u);
}
