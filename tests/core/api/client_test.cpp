// SPDX-License-Identifier: MIT
#include "core/api/client.h"

#include "core/diag.h"
#include "fakes/fake_service.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using ::testing::HasSubstr;

namespace velmarin {
namespace {

using testing::FakeAnswer;
using testing::FakeFraming;
using testing::FakeService;

// Short limits so that time-outs show within a test.
HttpLimits quick_limits()
{
    HttpLimits limits;
    limits.connect_ms = 2'000;
    limits.total_ms = 300;
    limits.long_total_ms = 300;
    return limits;
}

class ApiClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_current_lang(Lang::Ja);
        set_diag_log_path(dir / "diag.log");
    }
    void TearDown() override
    {
        testing_hooks::clear_diag_log_path();
        set_current_lang(Lang::En);
    }
    std::string log_text() { return testing::read_text(dir / "diag.log"); }

    Result<HttpResponse> get(ApiClient const& client, std::string_view path)
    {
        auto request = api_request(client, HttpMethod::Get, path);
        TRY(with_bearer(client, request));
        auto response = TRY(send_api_request(client, request));
        return check_response(std::move(response));
    }

    testing::TempDir dir;
    FakeService service;
};

TEST_F(ApiClientTest, RequestsCarryLanguageAgentAndToken)
{
    set_current_lang(Lang::Ko);
    service.on("GET", "/api/me", FakeAnswer::json(200, "{}"));
    auto client = new_api_client(service.base_url() + "///", "tok");
    EXPECT_EQ(client.base, service.base_url());
    auto response = get(client, "/api/me");
    ASSERT_TRUE(response) << response.error().full_text();
    EXPECT_EQ(response->status, 200);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/me");
    EXPECT_EQ(requests[0].header("Accept-Language"), "ko");
    EXPECT_EQ(requests[0].header("User-Agent"), "Velmarin/0.1.67");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
}

TEST_F(ApiClientTest, TheTokenNeverAppearsInDebugText)
{
    auto client = new_api_client("https://example.invalid", "secret-token");
    auto request = api_request(client, HttpMethod::Get, "/api/me");
    ASSERT_TRUE(with_bearer(client, request));
    std::string text = request_debug_text(request);
    EXPECT_THAT(text, HasSubstr("Authorization: <hidden>"));
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
}

TEST_F(ApiClientTest, WithoutATokenNothingIsSent)
{
    auto client = new_api_client(service.base_url(), std::nullopt);
    auto response = get(client, "/api/me");
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().holds<UnauthorizedInfo>());
    EXPECT_EQ(response.error().text(), "ログインが切れました。もう一度ログインしてください。");
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ApiClientTest, TheTokenTravelsOnlyOverHttpsOrLoopback)
{
    struct Case {
        char const* url;
        bool allowed;
    };
    Case const cases[] = {
        { "https://velmarin.example/api", true },
        { "HTTPS://velmarin.example", true },
        { "http://127.0.0.1:8080/api", true },
        { "http://127.9.8.7/api", true },
        { "http://localhost:3000", true },
        { "http://LocalHost", true },
        { "http://[::1]:80/x", true },
        { "http://[0:0::1]:18421/x", true },
        { "http://[0000:0:0:0:0:0:0:1]/", true },
        { "http://user@127.0.0.1/x", true },
        { "http://velmarin.example/api", false },
        { "http://127.0.0.1.evil.example/", false },
        // Not dotted decimal: the resolver reads "010" as 8 and looks "009" up as a name.
        { "http://127.0.0.010/", false },
        { "http://127.0.0.009/", false },
        { "http://localhost.evil.example/", false },
        { "http://127.0.0.1@evil.example/", false },
        { "http://10.0.0.1/", false },
        { "http://[::2]/", false },
        { "http://[::1:1]/", false },
        { "http://[0:0::1/", false },
        { "ftp://127.0.0.1/", false },
        { "127.0.0.1/api", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(may_carry_token(c.url), c.allowed) << c.url;

    // The refusal speaks the player's language.
    struct Refusal {
        Lang lang;
        std::string_view text;
    };
    Refusal const refusals[] = {
        { Lang::Ja, "暗号化されていない接続にはログインの鍵を送りません（https のサーバーを設定してください）" },
        { Lang::En, "Your login key is not sent over an unencrypted connection (please set an https server)" },
        { Lang::Ko, "암호화되지 않은 연결로는 로그인 키를 보내지 않아요(https 서버를 설정해 주세요)" },
        { Lang::ZhHant, "不會透過未加密的連線傳送登入金鑰（請設定 https 伺服器）" },
    };
    auto client = new_api_client("http://velmarin.example", "tok");
    for (auto const& refusal : refusals) {
        set_current_lang(refusal.lang);
        auto request = api_request(client, HttpMethod::Get, "/api/me");
        auto signed_request = with_bearer(client, request);
        ASSERT_FALSE(signed_request);
        EXPECT_FALSE(signed_request.error().holds<UnauthorizedInfo>()) << "a plain-http server must not sign the device out";
        EXPECT_EQ(error_user_message(signed_request.error()), refusal.text);
        EXPECT_TRUE(request.headers.empty());
    }
}

// Addresses whose authority a reader that stops only at "/", "?" and "#" ends elsewhere
// than a browser, which also stops at a backslash: the guard judges the host that is dialled, and
// the request goes to that host.
TEST_F(ApiClientTest, TheGuardJudgesTheHostThatIsDialled)
{
    service.on("GET", "/*", FakeAnswer::json(200, "{}"));
    std::string const port = std::to_string(service.port());
    std::string const clear = "暗号化されていない接続にはログインの鍵を送りません（https のサーバーを設定してください）";
    struct Case {
        std::string base;
        // The target the service sees, with the token; else the refusal, before anything
        // goes out.
        std::string reached_or_refused;
        bool reached;
    };
    Case const cases[] = {
        // The host is 0.0.0.0 (this machine, but by no name the token may travel to in clear).
        { "http://0.0.0.0:" + port + "\\@127.0.0.1", clear, false },
        { "http://127.0.0.1:" + port + "\\@0.0.0.0", "/@0.0.0.0/api/me", true },
        { "http://127.0.0.1:" + port + "\\@192.0.2.1", "/@192.0.2.1/api/me", true },
        // A user name and password in the server's address are refused as the setting refuses them.
        { "http://127.0.0.1:" + port + "@192.0.2.1", "接続先の URL が正しくありません", false },
        { "HTTP://LocalHost:" + port, "/api/me", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base);
        std::size_t const before = service.request_count();
        auto const response = get(new_api_client(c.base, "tok"), "/api/me");
        if (!c.reached) {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().text(), c.reached_or_refused);
            EXPECT_EQ(service.request_count(), before);
            continue;
        }
        ASSERT_TRUE(response) << response.error().full_text();
        ASSERT_EQ(service.request_count(), before + 1);
        EXPECT_EQ(service.requests().back().target, c.reached_or_refused);
        EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer tok");
    }
}

TEST_F(ApiClientTest, RequestsToThisMachineNeverGoThroughAProxy)
{
    // A service on another loopback address than 127.0.0.1, and a proxy that would see
    // the token in clear.
    FakeService other("127.0.0.2");
    other.on("GET", "/api/me", FakeAnswer::json(200, "{}"));
    FakeService proxy;
    struct ProxyEnvironment {
        std::optional<std::string> saved;
        explicit ProxyEnvironment(std::string const& value)
        {
            if (char const* old = std::getenv("http_proxy"))
                saved = old;
            ::setenv("http_proxy", value.c_str(), 1);
        }
        ~ProxyEnvironment()
        {
            if (saved)
                ::setenv("http_proxy", saved->c_str(), 1);
            else
                ::unsetenv("http_proxy");
        }
    } const environment(proxy.base_url());

    auto const response = get(new_api_client(other.base_url(), "tok"), "/api/me");
    ASSERT_TRUE(response) << response.error().full_text();
    EXPECT_EQ(other.request_count(), 1u);
    EXPECT_EQ(proxy.request_count(), 0u);
}

TEST(ServerUrlSetting, KeepsWhatTheTokenMayTravelToInItsCanonicalForm)
{
    set_current_lang(Lang::En);
    struct Case {
        char const* text;
        // The kept form, or the refusal's text.
        std::string_view kept;
        bool refused;
    };
    Case const cases[] = {
        { " HTTPS://Service.Test/app/ ", "https://service.test/app", false },
        { "http://[0:0::1]:18421/", "http://[::1]:18421", false },
        { "http://LOCALHOST:80", "http://localhost", false },
        { "http://127.0.0.1:8080\\@0.0.0.0/", "http://127.0.0.1:8080/@0.0.0.0", false },
        { "http://0.0.0.0:8080\\@127.0.0.1/", "Your login key is not sent over an unencrypted connection (please set an https server)", true },
        { "http://service.test", "Your login key is not sent over an unencrypted connection (please set an https server)", true },
        { "https://user:secret@service.test/", "The server URL is not valid", true },
        { "ftp://service.test", "Please use a server URL that starts with http:// or https://", true },
        { "not a url", "The server URL is not valid", true },
    };
    for (auto const& c : cases) {
        auto const checked = checked_server_url(c.text);
        if (c.refused) {
            ASSERT_FALSE(checked) << c.text;
            EXPECT_EQ(checked.error().text(), c.kept) << c.text;
        } else {
            ASSERT_TRUE(checked) << c.text << ": " << checked.error().text();
            EXPECT_EQ(*checked, c.kept) << c.text;
        }
    }
}

TEST_F(ApiClientTest, StatusCheckTurnsRefusalsIntoErrors)
{
    service.on("GET", "/ok", FakeAnswer::json(204, ""));
    service.on("GET", "/gone", FakeAnswer::json(401, R"({"error":"slot_closed"})"));
    service.on("GET", "/teapot", FakeAnswer::text(418, "bad\r\nthing"));
    service.on("GET", "/closed", FakeAnswer::json(409, R"({"error":"slot_closed","message":"closed"})"));
    service.on("GET", "/html", FakeAnswer::text(502, "<html>bad gateway</html>"));
    auto client = new_api_client(service.base_url(), "tok");

    auto ok = get(client, "/ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 204);

    auto gone = get(client, "/gone");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().holds<UnauthorizedInfo>());
    EXPECT_FALSE(gone.error().holds<HttpInfo>());

    auto teapot = get(client, "/teapot");
    ASSERT_FALSE(teapot);
    EXPECT_EQ(teapot.error().find<HttpInfo>()->status, 418);
    EXPECT_THAT(log_text(), HasSubstr("[api] サーバーの失敗 418 I'm a teapot: bad \xE2\x8F\x8E thing"));

    auto closed = get(client, "/closed");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().find<HttpInfo>()->code, "slot_closed");
    EXPECT_EQ(closed.error().text(), "締め切りを過ぎたため投稿できませんでした。次の通知を待ってください");

    auto html = get(client, "/html");
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().text(), "サーバーでエラーが起きました（502）");
    EXPECT_THAT(log_text(), HasSubstr("[api] サーバーの失敗 502 Bad Gateway: <html>bad gateway</html>"));
}

TEST_F(ApiClientTest, LogLineShowsAtMost300CharactersAndUnknownReasons)
{
    std::string body;
    for (int i = 0; i < 400; ++i)
        body += "\xE3\x81\x82"; // あ
    service.on("GET", "/long", FakeAnswer::text(599, body + "\xFF"));
    auto client = new_api_client(service.base_url(), "tok");
    ASSERT_FALSE(get(client, "/long"));
    std::string log = log_text();
    std::string expected_excerpt;
    for (int i = 0; i < 300; ++i)
        expected_excerpt += "\xE3\x81\x82";
    EXPECT_THAT(log, HasSubstr("[api] サーバーの失敗 599 <unknown status code>: " + expected_excerpt + "\n"));
}

TEST_F(ApiClientTest, TransportFailuresKeepTheirKind)
{
    // Nothing listens.
    auto closed = new_api_client("http://127.0.0.1:" + std::to_string(testing::closed_local_port()), "tok", quick_limits());
    auto refused = get(closed, "/api/me");
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_kind_code(refused.error()), "network:connect");
    EXPECT_EQ(error_label(refused.error()), "届きません（つながらない）");
    EXPECT_TRUE(is_transient_error(refused.error()));
    EXPECT_FALSE(is_timeout_error(refused.error()));
    EXPECT_EQ(error_user_message(refused.error()), "サーバーにつながりません");
    EXPECT_THAT(response_outcome_text(Result<HttpResponse>(unexpected(refused.error()))), HasSubstr("届きません（つながらない: "));

    // The server takes the request and never answers.
    service.on("GET", "/api/moment", FakeAnswer::hang());
    auto slow = new_api_client(service.base_url(), "tok", quick_limits());
    auto timed_out = get(slow, "/api/moment");
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(error_kind_code(timed_out.error()), "network:timeout");
    EXPECT_TRUE(is_timeout_error(timed_out.error()));
    EXPECT_EQ(error_user_message(timed_out.error()), "サーバーから返事がありません（通信できないか、時間切れです）");
    service.release_hanging();

    // The connection drops in the middle of the body.
    FakeAnswer dropped = FakeAnswer::json(200, std::string(10'000, 'x'));
    dropped.framing = FakeFraming::Drop;
    service.on("GET", "/drop", dropped);
    auto cut = get(slow, "/drop");
    ASSERT_FALSE(cut);
    EXPECT_EQ(transport_error_word(cut.error()), "本文");
    EXPECT_EQ(error_kind_code(cut.error()), "network");
    EXPECT_EQ(error_user_message(cut.error()), "サーバーの返事を読めませんでした");
}

TEST_F(ApiClientTest, AnswersArriveWhateverTheirFraming)
{
    auto client = new_api_client(service.base_url(), "tok");
    for (auto framing : { FakeFraming::Length, FakeFraming::Chunked, FakeFraming::UntilClose }) {
        FakeAnswer answer = FakeAnswer::json(200, R"({"a":1})");
        answer.framing = framing;
        service.on("GET", "/framed", answer);
        auto response = get(client, "/framed");
        ASSERT_TRUE(response) << static_cast<int>(framing) << ": " << response.error().full_text();
        EXPECT_EQ(response->body, R"({"a":1})");
    }
}

TEST_F(ApiClientTest, OversizedAnswersAreCutOff)
{
    HttpLimits limits;
    limits.max_answer_bytes = 1000;
    service.on("GET", "/big", FakeAnswer::json(200, std::string(5000, 'x')));
    auto client = new_api_client(service.base_url(), "tok", limits);
    auto response = get(client, "/big");
    ASSERT_FALSE(response);
    EXPECT_EQ(transport_error_word(response.error()), "本文");
    EXPECT_THAT(response.error().full_text(), HasSubstr("1000 バイトまで"));
}

TEST_F(ApiClientTest, RefusalsAreJudgedByStatusWhateverHappensToTheirBody)
{
    HttpLimits limits = quick_limits();
    limits.max_answer_bytes = 1000;
    auto client = new_api_client(service.base_url(), "tok", limits);
    std::string const big = R"({"error":"slot_closed","message":")" + std::string(5000, 'x') + R"("})";
    struct Case {
        std::string name;
        int status;
        std::string body;
        FakeFraming framing;
    };
    std::vector<Case> const cases {
        { "cut 401", 401, big, FakeFraming::Drop },
        { "401 over the cap", 401, big, FakeFraming::Length },
        { "401 over the cap without a length", 401, big, FakeFraming::Chunked },
        { "cut 503", 503, big, FakeFraming::Drop },
        { "409 over the cap", 409, big, FakeFraming::Length },
        { "500 over the cap without a length", 500, big, FakeFraming::UntilClose },
    };
    for (auto const& c : cases) {
        FakeAnswer answer = FakeAnswer::json(c.status, c.body);
        answer.framing = c.framing;
        service.on("GET", "/refused", answer);
        auto response = get(client, "/refused");
        ASSERT_FALSE(response) << c.name;
        auto const& error = response.error();
        EXPECT_FALSE(error.holds<TransportInfo>()) << c.name << ": " << error.full_text();
        if (c.status == 401) {
            EXPECT_TRUE(error.holds<UnauthorizedInfo>()) << c.name << ": a cut 401 still signs the device out";
            continue;
        }
        // The unread body counts as empty: the status alone words the refusal.
        ASSERT_NE(error.find<HttpInfo>(), nullptr) << c.name << ": " << error.full_text();
        EXPECT_EQ(error.find<HttpInfo>()->status, c.status) << c.name;
        EXPECT_EQ(error.find<HttpInfo>()->code, std::nullopt) << c.name;
        EXPECT_EQ(error.text(), "サーバーでエラーが起きました（" + std::to_string(c.status) + "）") << c.name;
        EXPECT_EQ(is_transient_error(error), c.status >= 500) << c.name;
    }

    // A successful answer still needs its whole body.
    FakeAnswer cut = FakeAnswer::json(200, big);
    cut.framing = FakeFraming::Drop;
    service.on("GET", "/cut", cut);
    auto response = get(client, "/cut");
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().holds<TransportInfo>());
}

TEST(ApiErrorBody, WordsRefusalsForThePlayer)
{
    set_current_lang(Lang::Ja);
    std::string const m201(201, 'm');
    std::string const m200(200, 'm');
    struct Case {
        std::uint16_t status;
        std::string body;
        std::optional<std::string> code;
        std::string message;
    };
    Case const cases[] = {
        { 409, R"({"error":"slot_closed","message":"closed"})", "slot_closed", "締め切りを過ぎたため投稿できませんでした。次の通知を待ってください" },
        { 400, " {\"error\":\"weird\",\"message\":\"  Plain words \\u3000\"} \n", "weird", "Plain words" },
        { 400, R"({"error":"weird","message":"a <b> c"})", "weird", "サーバーでエラーが起きました（400）" },
        { 400, R"({"error":"weird","message":"a {b} c"})", "weird", "サーバーでエラーが起きました（400）" },
        { 400, R"({"message":")" + m201 + R"("})", std::nullopt, "サーバーでエラーが起きました（400）" },
        { 400, R"({"message":")" + m200 + R"("})", std::nullopt, m200 },
        { 400, R"(["group_full"])", "group_full", "グループが満員です（最大 20 人）" },
        { 400, R"(["group_full","x",null])", std::nullopt, "サーバーでエラーが起きました（400）" },
        { 429, R"(["a","b","c"])", std::nullopt, "短い時間に何度も試されました。しばらく待ってから、もう一度お試しください。" },
        { 429, R"({"error":"group_full"})", "group_full", "グループが満員です（最大 20 人）" },
        { 400, R"({"error":"rate_limited"})", "rate_limited", "短い時間に何度も試されました。しばらく待ってから、もう一度お試しください。" },
        { 429, "", std::nullopt, "短い時間に何度も試されました。しばらく待ってから、もう一度お試しください。" },
        { 400, R"({"error":""})", std::nullopt, "サーバーでエラーが起きました（400）" },
        { 400, R"({"error":")" + std::string(65, 'e') + R"("})", std::nullopt, "サーバーでエラーが起きました（400）" },
        { 400, R"({"error":")" + std::string(64, 'e') + R"("})", std::string(64, 'e'), "サーバーでエラーが起きました（400）" },
        { 400, R"({"error":"x","error":"y","message":"m"})", std::nullopt, "サーバーでエラーが起きました（400）" },
        { 400, R"({"error":5,"message":"m"})", std::nullopt, "サーバーでエラーが起きました（400）" },
        { 400, R"({"error":null,"message":"   "})", std::nullopt, "サーバーでエラーが起きました（400）" },
        { 404, R"({"error":"clip_not_found"})", "clip_not_found", "見つかりませんでした。期限が切れたか、取り消されたのかもしれません" },
        { 413, R"({"error":"payload_too_large"})", "payload_too_large", "動画が大きすぎて送れませんでした。もう一度撮ってください" },
        { 422, R"({"error":"missing_media"})", "missing_media", "この動画は受け付けられませんでした。もう一度撮ってください" },
    };
    for (auto const& c : cases) {
        Error error = api_error_from_body(c.status, c.body);
        auto const* http = error.find<HttpInfo>();
        ASSERT_NE(http, nullptr) << c.body;
        EXPECT_EQ(http->status, c.status) << c.body;
        EXPECT_EQ(http->code, c.code) << c.body;
        EXPECT_EQ(error.text(), c.message) << c.body;
    }

    set_current_lang(Lang::En);
    EXPECT_EQ(api_error_from_body(500, "").text(), "Something went wrong on the server (500)");
}

TEST(ApiFailureReaders, ClassifyEveryKindOfFailure)
{
    set_current_lang(Lang::Ja);
    struct Case {
        Error failure;
        char const* label;
        char const* kind;
        bool transient;
        std::string user;
    };
    Error unauthorized = unauthorized_error();
    Case const cases[] = {
        { Error::http(503, std::nullopt, "m503"), "HTTP 503", "http:503", true, "m503" },
        { Error::http(429, std::nullopt, "m429"), "HTTP 429", "http:429", true, "m429" },
        { Error::http(500, std::nullopt, "m500"), "HTTP 500", "http:500", true, "m500" },
        { Error::http(400, std::nullopt, "m400"), "HTTP 400", "http:400", false, "m400" },
        { Error::http(403, std::nullopt, "m403"), "HTTP 403", "http:403", false, "m403" },
        { Error::http(404, std::nullopt, "m404"), "HTTP 404", "http:404", false, "m404" },
        { Error::http(409, "x", "m409").context("投稿できません"), "HTTP 409", "http:409", false, "m409" },
        { unauthorized, "その他", "http:401", false, "ログインが切れました。もう一度ログインしてください。" },
        { Error::transport(TransportKind::Timeout, "t"), "届きません（時間切れ）", "network:timeout", true, "サーバーから返事がありません（通信できないか、時間切れです）" },
        { Error::transport(TransportKind::Request, "t"), "届きません（送れない）", "network", true, "サーバーにつながりません" },
        { Error::transport(TransportKind::Body, "t"), "届きません（本文）", "network", true, "サーバーの返事を読めませんでした" },
        { answer_decode_error(Error::json("missing field `day`")), "届きません（通信）", "network", true, "サーバーの返事を読めませんでした" },
        { Error::json("bad").context("設定"), "その他", "other", false, "サーバーの返事を読めませんでした" },
        { Error::message("invalid clip id"), "その他", "other", false, "invalid clip id" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(error_label(c.failure), c.label) << c.failure.full_text();
        EXPECT_EQ(error_kind_code(c.failure), c.kind) << c.failure.full_text();
        EXPECT_EQ(is_transient_error(c.failure), c.transient) << c.failure.full_text();
        EXPECT_EQ(error_user_message(c.failure), c.user) << c.failure.full_text();
    }
}

TEST(ApiOutcomeText, NamesTheStatusOrTheTransportFailure)
{
    HttpResponse answer;
    answer.status = 201;
    EXPECT_EQ(response_outcome_text(answer), "201");
    EXPECT_EQ(response_outcome_text(Result<HttpResponse>(unexpected(Error::transport(TransportKind::Timeout, "t")))), "届きません（時間切れ）");
    Error with_cause = Error::transport(TransportKind::Connect, "t").caused_by(Error::message("a")).caused_by(Error::message("deepest"));
    EXPECT_EQ(response_outcome_text(Result<HttpResponse>(unexpected(with_cause))), "届きません（つながらない: deepest）");
}

TEST(ApiSafeIds, AcceptOnlyShortPlainIds)
{
    struct Case {
        std::string id;
        bool safe;
    };
    Case const cases[] = {
        { "abc_DEF-123", true },
        { std::string(64, 'a'), true },
        { std::string(65, 'a'), false },
        { "", false },
        { "a/b", false },
        { "..", false },
        { "a b", false },
        { "a%2Fb", false },
        { "\xC3\xA9", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_safe_id(c.id), c.safe) << c.id;
}

TEST(ApiReasonPhrases, KnownAndUnknown)
{
    EXPECT_EQ(http_reason_phrase(404), "Not Found");
    EXPECT_EQ(http_reason_phrase(418), "I'm a teapot");
    EXPECT_EQ(http_reason_phrase(599), "<unknown status code>");
}

}
}
