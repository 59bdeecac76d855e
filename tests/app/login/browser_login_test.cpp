// SPDX-License-Identifier: MIT
// Whole browser logins on an engine against the fake service, with a fake browser that
// follows the addresses it is given: the loopback road, the deep-link road, the typed
// code, the redemption's retries and refusals, and the start's failures.
#include "app/commands/command_fixture.h"
#include "app/engine/engine_fixture.h"
#include "app/engine/status.h"
#include "app/login/browser_login.h"
#include "app/login/deep_links.h"
#include "app/login/login_completion.h"
#include "app/login/loopback_listener.h"
#include "app/login/typed_code.h"
#include "app/settings_file.h"
#include "fakes/fake_login.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/telemetry_params.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// The engine's shell with a browser: addresses go to the fake browser.
class BrowserShell final : public NullEngineShell {
public:
    // The browser is shared with the fixture, which can read its visits while pages are still
    // being opened.
    explicit BrowserShell(std::shared_ptr<FakeBrowser> browser)
        : m_browser(std::move(browser))
    {
    }
    // Answers success at once and leaves the page to a thread of its own. That thread holds copies
    // of the browser pointer and the address, so neither depends on the caller. One lock guards
    // both lists, because logins and tests reach them from different threads.
    Result<void> open_in_browser(std::string const& url) override
    {
        // A browser runs by itself: the program does not wait for the page.
        std::lock_guard guard(m_lock);
        m_opened.push_back(url);
        m_threads.emplace_back([browser = m_browser, url] { browser->open(url); });
        return {};
    }
    // A std::thread destroyed while joinable ends the process, so every page is waited for. The
    // list is walked without the lock, so no address may be opened any more by this time.
    ~BrowserShell() override
    {
        for (auto& thread : m_threads)
            thread.join();
    }
    /// The addresses the program opened, in order.
    std::vector<std::string> opened()
    {
        std::lock_guard guard(m_lock);
        return m_opened;
    }

private:
    std::shared_ptr<FakeBrowser> m_browser;
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
    std::vector<std::string> m_opened;
};

// The language is fixed to English because the tests compare the texts shown to the player word
// for word.
Settings settings_for(FakeService const& service)
{
    auto settings = default_settings();
    settings.server_url = service.base_url();
    settings.lang = "en";
    return settings;
}

// The service's login and the browser the engine opens its addresses in.
struct LoginPeers {
    // The order matters: the fake login registers itself on the service and the shell takes the
    // browser, so each must be built after what it uses. The fixtures that derive from this add
    // the engine later still, so it is torn down before the service it talks to.
    FakeService service;
    FakeLoginService login { service };
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<BrowserShell> shell = std::make_shared<BrowserShell>(browser);

    LoginPeers() { set_current_lang(Lang::En); }
    std::function<void(Engine::Parts&)> parts()
    {
        // The function keeps a pointer to these peers, so it may only run while they exist. It
        // puts the recording shell in place of the engine's own and gives the engine a TaskPool
        // for its background jobs.
        return [this](Engine::Parts& parts) {
            parts.app = shell;
            parts.tasks = std::make_shared<TaskPool>();
        };
    }
};

struct LoginFixture : LoginPeers {
    std::unique_ptr<EngineFixture> f;

    LoginFixture()
    {
        // Registered before the engine exists, so that an account request made after signing in
        // already finds its answer.
        service.on("GET", "/api/me", FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"A"}})"));
        f = std::make_unique<EngineFixture>(settings_for(service), parts());
    }
    Engine& engine() { return *f->engine; }
    // Counts the redemption requests that reached the service, so retries show up as further ones.
    std::size_t redeems() const { return login.redeem_bodies().size(); }
    bool signed_in_now() { return signed_in(*lock_state(engine())); }
};

// The parameters of the analytics events `name` filed so far, without the app version.
std::vector<nlohmann::json> events_named(Engine& engine, std::string_view name)
{
    std::vector<nlohmann::json> out;
    for (auto const& event : lock_state(engine)->analytics.analytics_pending) {
        if (event.name != name)
            continue;
        auto params = params_json(event);
        // The tests compare whole parameter objects, so a missing or additional parameter fails
        // them. The version is taken out of this copy alone; the pending event keeps it.
        params.erase("app_version");
        out.push_back(std::move(params));
    }
    return out;
}

// Commands as the web UI calls them, on an engine whose browser is the fake browser (which
// only records what it is given).
struct LoginCommandFixture : LoginPeers {
    std::unique_ptr<CommandFixture> f;

    LoginCommandFixture()
    {
        // Turned off before the engine is made, so no page visit brings a code back by itself and
        // each command test decides when one arrives.
        browser->set_following(false);
        f = std::make_unique<CommandFixture>(settings_for(service), parts());
    }
    Engine& engine() { return **f; }
    /// The player presses Cancel in the web UI (the command runs where it is called).
    void press_cancel()
    {
        // Shared with the recorder, which fills it when the command answers. As the command runs
        // inside dispatch, the answer is already there on return, and no waiting is needed. The
        // tests call this from within the fake service's handlers, in the middle of a login
        // request.
        auto out = std::make_shared<std::optional<CommandAnswer>>();
        platform::shell::PageCall call { "cancel_oauth", "{}", { "velmarin-app://localhost/offline.html", "main", true },
            std::make_shared<AnswerRecorder>("cancel_oauth", out) };
        EXPECT_TRUE(f->dispatcher.dispatch(std::move(call)));
        EXPECT_TRUE(out->has_value() && (*out)->ok);
    }
};

}

TEST(BrowserLogin, AWholeLoginThroughTheBrowserStoresTheTokenProtected)
{
    // The browser follows addresses here, so one begin_login sets off the whole chain: start
    // request, the listener's "/start", the provider's page, the callback to the listener, and the
    // redemption. The rest of the test only waits and reads what each stage left behind.
    LoginFixture t;
    auto& engine = t.engine();
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));

    ASSERT_TRUE(eventually([&] { return lock_state(engine)->message == std::optional<std::string>("Logged in"); }, std::chrono::seconds(15)))
        << "visited: " << ::testing::PrintToString(t.browser->visited());
    auto const starts = t.login.start_bodies();
    ASSERT_EQ(starts.size(), 1u);
    // ordered_json keeps the fields in the order they were sent, which the comparison below needs;
    // plain json would sort them by name.
    auto const body = nlohmann::ordered_json::parse(starts[0]);
    std::vector<std::string> keys;
    for (auto const& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "provider", "code_challenge", "port", "return" }));
    EXPECT_EQ(body["return"], "loopback");
    // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 per character
    // make 42.7, rounded up. The verifier sent on redemption has the same length.
    EXPECT_EQ(body["code_challenge"].get<std::string>().size(), 43u);
    // The program opens its own listener first, on the port it announced in the start request; the
    // provider's page is reached from there by a redirect.
    EXPECT_EQ(t.shell->opened().at(0), "http://127.0.0.1:" + body["port"].dump() + "/start");

    auto const redeem = nlohmann::json::parse(t.login.redeem_bodies().at(0));
    EXPECT_EQ(redeem["code"], "abcd-1234");
    EXPECT_EQ(redeem["id"], "login-id-1");
    EXPECT_EQ(redeem["verifier"].get<std::string>().size(), 43u);

    {
        // The block gives the state lock back before the wait for the settings file, so the engine
        // can go on working meanwhile.
        auto state = lock_state(engine);
        EXPECT_EQ(state->settings.token, "device-token-1");
        EXPECT_FALSE(state->settings.pending_oauth);
        // A success clears the login from the status, while a failed, expired or cancelled one
        // stays there with its state and reason.
        EXPECT_FALSE(state->login_session.login) << "the login left the status";
        ASSERT_TRUE(state->onboarding.landing);
        EXPECT_EQ(state->onboarding.landing->kind, "welcome");
        EXPECT_FALSE(state->login_session.loopback);
        EXPECT_FALSE(state->login_joined_group);
    }
    // The file is written some time after the state has changed, so it is polled until the
    // protected token's key appears. Only then do the absence checks below mean anything.
    ASSERT_TRUE(eventually([&] {
        auto text = read_text(t.f->settings_path());
        return text.find("token_dpapi") != std::string::npos;
    }));
    auto const stored = read_text(t.f->settings_path());
    EXPECT_EQ(stored.find("device-token-1"), std::string::npos) << "the token is stored protected";
    EXPECT_EQ(stored.find("pending_oauth"), std::string::npos);
    // Reading the file back must give the plain token again, which shows that the stored form can
    // be undone and is more than a removal.
    EXPECT_EQ(read_settings_file(t.f->settings_path()).settings.token, "device-token-1");
}

TEST(BrowserLogin, ALoginThatJoinedAGroupLandsOnTheGroupAndSaysSoToTheAccountRefresh)
{
    LoginFixture t;
    auto& engine = t.engine();
    // The "joined" object is what changes the outcome: the landing becomes "group" with this id,
    // where the plain answer led to "welcome", and login_joined_group is set.
    t.login.set_redeem_answers({ FakeAnswer::json(200, R"({"token":"device-token-3","new_user":false,"joined":{"id":"grp_lake-1"}})") });
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    ASSERT_TRUE(eventually([&] { return lock_state(engine)->message == std::optional<std::string>("Logged in"); }, std::chrono::seconds(15)));
    // Held to the end of the test. It is declared after the fixture, so the lock is released
    // before the engine is torn down.
    auto state = lock_state(engine);
    EXPECT_EQ(state->settings.token, "device-token-3");
    EXPECT_TRUE(state->login_joined_group);
    ASSERT_TRUE(state->onboarding.landing);
    EXPECT_EQ(state->onboarding.landing->kind, "group");
    EXPECT_EQ(state->onboarding.landing->group_id, std::optional<std::string>("grp_lake-1"));
}

TEST(BrowserLogin, TheSameCodeByLoopbackAndByDeepLinkIsRedeemedOnce)
{
    LoginFixture t;
    auto& engine = t.engine();
    // With the fixture's browser standing still, the code arrives by just the two roads the test
    // opens itself.
    t.browser->set_following(false);
    ASSERT_TRUE(begin_login(engine, LoginProvider::Google, LoginEntry::Login, false));
    std::uint16_t port = 0;
    {
        auto state = lock_state(engine);
        ASSERT_TRUE(state->login_session.loopback);
        port = state->login_session.loopback->port();
    }
    // A second browser brings the code to the listener on its own thread while this thread handles
    // the link with the same id and code. Either may come first; the one that finds the login
    // already taken must not send a second redemption.
    FakeBrowser returning;
    auto const cb = "http://127.0.0.1:" + std::to_string(port) + "/cb?id=login-id-1&code=abcd-1234";
    std::thread loopback([&] { returning.open(cb); });
    LinkContext links;
    handle_deep_link(links, engine, *parse_url("velmarin://auth?id=login-id-1&code=abcd-1234"));
    loopback.join();
    ASSERT_TRUE(eventually([&] { return t.signed_in_now(); }, std::chrono::seconds(10)));
    // A further copy of the link finds no login waiting.
    LogCapture log;
    handle_deep_link(links, engine, *parse_url("velmarin://auth?id=login-id-1&code=abcd-1234"));
    EXPECT_TRUE(eventually([&] { return lock_state(engine)->onboarding.landing.has_value(); }));
    // Counted after the further copy as well, so three arrivals of one code have led to a single
    // request.
    EXPECT_EQ(t.redeems(), 1u);
    EXPECT_TRUE(log.count("[login] このアプリが作っていない要求の velmarin://auth を無視しました") > 0);
    EXPECT_FALSE(log.count("abcd-1234") > 0) << "no log line holds the code";
}

TEST(BrowserLogin, TwoTransientFailuresThenSuccessAreThreeRequestsTwoAndFourSecondsApart)
{
    LoginFixture t;
    auto& engine = t.engine();
    t.browser->set_following(false);
    t.login.set_redeem_answers({ FakeAnswer::json(503, R"({"error":"busy"})"), FakeAnswer::json(503, R"({"error":"busy"})"),
        FakeAnswer::json(200, R"({"token":"device-token-2","new_user":false})") });
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    // submit_oauth_code does not return until the redemption has ended, pauses between tries
    // included. It gets its own thread so that this one can move the clock.
    std::thread typed([&] { EXPECT_TRUE(submit_oauth_code(engine, "abcd 1234")); });
    ASSERT_TRUE(eventually([&] { return t.redeems() == 1; }));
    // The clock may move only once the redemption is asleep on it. If it moved earlier, the pause
    // would be counted from the later time and the exact steps below would not match.
    ASSERT_TRUE(t.f->clock->wait_for_sleepers(1, std::chrono::seconds(5)));
    // One millisecond short of the 2 s pause nothing may be sent; the next millisecond releases
    // the second request. The 4 s pause is checked the same way, with 3999 and then 1.
    t.f->clock->advance(1999);
    EXPECT_EQ(t.redeems(), 1u);
    t.f->clock->advance(1);
    ASSERT_TRUE(eventually([&] { return t.redeems() == 2; }));
    ASSERT_TRUE(t.f->clock->wait_for_sleepers(1, std::chrono::seconds(5)));
    t.f->clock->advance(3999);
    EXPECT_EQ(t.redeems(), 2u);
    t.f->clock->advance(1);
    // Joined before the results are read, so the third request and the stored token are complete.
    typed.join();
    EXPECT_EQ(t.redeems(), 3u);
    EXPECT_EQ(lock_state(engine)->settings.token, "device-token-2");
    // A typed code is put in standard form before it is sent: the space is dropped and the letters
    // become capitals. The code that came by loopback in the first test was sent as it arrived,
    // "abcd-1234".
    EXPECT_EQ(nlohmann::json::parse(t.login.redeem_bodies().at(0))["code"], "ABCD1234");
}

TEST(BrowserLogin, RedemptionRefusalsAndReturnedErrorsEndAsTheTableSays)
{
    struct Case {
        std::string name;
        std::optional<FakeAnswer> redeem; // else the browser returns `error`
        std::string error;
        bool typed;
        LoginState state;
        std::optional<std::string> reason;
        bool pending_kept;
        char const* result; // of "oauth_result"
        int main_window_shown;
    };
    // The same refusal ends differently by road: a wrong typed code keeps the pending login, so
    // the player can type again, while a wrong code by loopback ends it. Expiry differs too: a 410
    // answer gives no reason and the result "expired", but the word "expired" brought back by the
    // browser gives the reason "expired" and the result "failed".
    std::vector<Case> const cases {
        { "wrong typed code", FakeAnswer::json(404, R"({"error":"code_wrong"})"), "", true, LoginState::CodeWrong, std::nullopt, true, "code_wrong", 0 },
        { "wrong code by loopback", FakeAnswer::json(404, R"({"error":"code_wrong"})"), "", false, LoginState::Failed, "failed", false, "failed", 1 },
        { "expired code", FakeAnswer::json(410, R"({"error":"expired"})"), "", false, LoginState::Expired, std::nullopt, false, "expired", 1 },
        { "suspended account", FakeAnswer::json(403, R"({"error":"account_suspended"})"), "", false, LoginState::Failed, "suspended", false, "failed", 1 },
        // Too many attempts is a plain refusal: not retried into the same limit.
        { "rate-limited redemption", FakeAnswer::json(429, R"({"error":"rate_limited"})"), "", false, LoginState::Failed, "failed", false, "failed", 1 },
        { "access denied", std::nullopt, "access_denied", false, LoginState::Cancelled, "cancelled", false, "cancelled", 1 },
        { "expired word", std::nullopt, "expired", false, LoginState::Expired, "expired", false, "failed", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine and service for each row, because a finished login leaves its state, its
        // events and its window count behind.
        LoginFixture t;
        auto& engine = t.engine();
        if (c.redeem)
            t.login.set_redeem_answers({ *c.redeem });
        else
            t.login.set_error(c.error);
        // For a typed code the browser must stay put, or the loopback would deliver a code of its
        // own first.
        t.browser->set_following(!c.typed);
        ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
        if (c.typed) {
            // The call succeeds even though the service refuses the code; the refusal shows in the
            // login's state, which is polled next.
            EXPECT_TRUE(submit_oauth_code(engine, "abcd1234"));
        }
        ASSERT_TRUE(eventually([&] {
            auto state = lock_state(engine);
            return state->login_session.login && state->login_session.login->state == c.state;
        },
            std::chrono::seconds(10)));
        auto const via = c.typed ? "code" : "loopback";
        // Waits for the event before comparing, as the state may change a moment earlier.
        // Comparing the whole list then also proves that the result was filed once.
        EXPECT_TRUE(eventually([&] { return !events_named(engine, "oauth_result").empty(); }));
        EXPECT_EQ(events_named(engine, "oauth_result"),
            (std::vector<nlohmann::json> { { { "provider", "discord" }, { "result", c.result }, { "via", via }, { "new_user", false } } }));
        // A typed code is redeemed by the call itself; the loopback's code by a job of its own.
        EXPECT_TRUE(eventually([&] { return t.f->onboards == c.main_window_shown; })) << "the main window is brought forward";
        auto state = lock_state(engine);
        EXPECT_EQ(state->login_session.login->reason, c.reason);
        EXPECT_EQ(state->settings.pending_oauth.has_value(), c.pending_kept);
        EXPECT_FALSE(state->settings.token);
        EXPECT_EQ(t.redeems(), c.redeem ? 1u : 0u) << "a refusal is not retried";
    }
}

TEST(BrowserLogin, ASecondPressTakesTheLoginUpOrFallsBackToADeepLinkLogin)
{
    LoginFixture t;
    auto& engine = t.engine();
    t.browser->set_following(false);
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    // Kept from the first login, because the second press replaces that login in the state while
    // the test still wants to reach its old listener.
    std::uint16_t const port = lock_state(engine)->login_session.loopback->port();

    // "/start" never reached: a second start request with return "deeplink" and no port.
    LogCapture log;
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    auto const starts = t.login.start_bodies();
    ASSERT_EQ(starts.size(), 2u);
    auto const second = nlohmann::json::parse(starts[1]);
    EXPECT_EQ(second["return"], "deeplink");
    EXPECT_FALSE(second.contains("port"));
    EXPECT_TRUE(log.count("[login] ループバックに /start が届いていないので、velmarin:// で戻る要求に作り直して開きます") > 0);
    {
        auto state = lock_state(engine);
        ASSERT_TRUE(state->settings.pending_oauth);
        // The fake service numbers its logins, so "login-id-2" shows that the pending login was
        // replaced and that a code for the first one no longer matches.
        EXPECT_EQ(state->settings.pending_oauth->id, "login-id-2");
        EXPECT_EQ(state->settings.pending_oauth->return_mode, ReturnMode::Deeplink);
        EXPECT_EQ(state->login_session.login->via, LoginVia::Deeplink);
    }
    // A deep-link login needs no listener, so the browser is sent straight to the provider's page.
    EXPECT_EQ(t.shell->opened().back(), t.service.base_url() + "/auth/app/authorize?id=login-id-2");
    // The old listener now shows the notice on "/start".
    FakeBrowser other;
    // This browser does follow redirects, so a single visit means that the old listener answered
    // with a page of its own and did not send it on to the abandoned login.
    other.open("http://127.0.0.1:" + std::to_string(port) + "/start");
    EXPECT_EQ(other.visited().size(), 1u) << "a notice, not a redirect";

    // A third press reopens the provider page of the deep-link login without a request.
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    EXPECT_EQ(t.login.start_bodies().size(), 2u);
    EXPECT_EQ(t.shell->opened().back(), t.service.base_url() + "/auth/app/authorize?id=login-id-2");
    // Switching accounts always starts a new login.
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, true));
    EXPECT_EQ(t.login.start_bodies().size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(t.login.start_bodies()[2])["switch"], true);
}

TEST(BrowserLogin, AStartRefusedByTheServiceAnswersItsMessageAndShowsNoLogin)
{
    LoginFixture t;
    auto& engine = t.engine();
    // Takes the place of the fake login's usual answer for this address; each later registration
    // in the test replaces the one before it.
    t.service.on("POST", "/api/app-auth/start", FakeAnswer::json(404, R"({"error":"provider_disabled"})"));
    auto started = begin_login(engine, LoginProvider::Google, LoginEntry::Login, false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "This login method isn't available right now. Please try the other one");
    // A refused start must leave neither a login in the status nor an open listener, so that the
    // next press begins afresh.
    EXPECT_FALSE(lock_state(engine)->login_session.login);
    EXPECT_FALSE(lock_state(engine)->login_session.loopback);

    LogCapture log;
    t.service.on("POST", "/api/app-auth/start", FakeAnswer::json(503, R"({"error":"busy"})"));
    started = begin_login(engine, LoginProvider::Google, LoginEntry::Login, false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "Couldn't start logging in. Please wait a moment and try again");
    // The count is for the message's opening words, so any cause after them would be noticed.
    EXPECT_EQ(log.count("[login] ログインを始められません: "), 0u) << "a transient failure is not logged";

    // Too many attempts answers the service's own text, and is logged.
    t.service.on("POST", "/api/app-auth/start", FakeAnswer::json(429, R"({"error":"rate_limited"})"));
    started = begin_login(engine, LoginProvider::Google, LoginEntry::Login, false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "Too many attempts in a short time. Please wait a while and try again.");
    EXPECT_EQ(log.count("[login] ログインを始められません: Too many attempts in a short time. Please wait a while and try again."), 1u);
    EXPECT_FALSE(lock_state(engine)->login_session.login);
    // Checked once for all three refusals: the browser is opened only after the service has
    // accepted the start.
    EXPECT_TRUE(t.shell->opened().empty());
}

TEST(BrowserLogin, TypedCodesAreCheckedBeforeAnyRequest)
{
    LoginFixture t;
    auto& engine = t.engine();
    // The code itself is well formed, so this refusal comes from there being no login to redeem it
    // for.
    auto refused = submit_oauth_code(engine, "abcd1234");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The login has ended. Please press the login button again");
    t.browser->set_following(false);
    t.login.set_expires_in(0);
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    // The service offered 0 s, which is raised to 60 s. The fake clock stands still, so the
    // deadline can be compared exactly: now + 60,000 ms.
    EXPECT_EQ(lock_state(engine)->settings.pending_oauth->until, local_now_ms(engine) + 60'000) << "a lifetime of at least 60 s";
    // Too short, full-width letters, empty, and eight characters with an underscore. The last
    // shows that the kind of character is checked as well as the length, and the second that
    // full-width letters are not converted.
    for (std::string typed : { "abc", "ＡＢＣＤ1234", "", "abcd_123" }) {
        auto answer = submit_oauth_code(engine, typed);
        ASSERT_FALSE(answer) << typed;
        EXPECT_EQ(answer.error().text(), "The code has 8 characters. Please enter the code shown in your browser");
    }
    // Lands exactly on the deadline, which already counts as ended. The same well-formed code that
    // would have been sent a moment earlier is refused without a request.
    t.f->clock->advance(60'000);
    refused = submit_oauth_code(engine, "abcd1234");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The login has ended. Please press the login button again");
    EXPECT_EQ(t.redeems(), 0u);
}

TEST(DeepLinks, AJoinLinkWhileSignedOutKeepsTheInvitationAndOtherLinksAreLoggedByHost)
{
    LoginFixture t;
    auto& engine = t.engine();
    LinkContext links;
    // The code is taken from the path and kept in capitals, and the main window comes forward so
    // the player can log in to use it.
    handle_deep_link(links, engine, *parse_url("velmarin://open?path=/join/abcd"));
    EXPECT_EQ(lock_state(engine)->onboarding.invite_code, "ABCD");
    EXPECT_EQ(t.f->onboards, 1);
    LogCapture log;
    handle_deep_link(links, engine, *parse_url("velmarin://settings?secret=1"));
    // An auth link whose values do not have the expected form is logged like an unknown host. A
    // well-formed one that matches no login gets a message of its own, as the test of the repeated
    // code shows.
    handle_deep_link(links, engine, *parse_url("velmarin://auth?id=short&code=abcd"));
    handle_deep_link(links, engine, *parse_url("velmarin://capture?n=" + std::string(20, 'a')));
    EXPECT_TRUE(log.count("[link] 読まないリンクを無視しました（settings）") > 0);
    EXPECT_TRUE(log.count("[link] 読まないリンクを無視しました（auth）") > 0);
    EXPECT_TRUE(log.count("[link] 合言葉が合わない・使用済みの撮影リンクを無視しました") > 0);
    // The log lines name just the host, because a query can carry a login code or another value
    // that must not be written down.
    EXPECT_FALSE(log.count("secret") > 0) << "queries stay out of the log";
}

TEST(BrowserLogin, AStoredDeepLinkLoginSurvivesARestartAndAStoredLoopbackOneDoesNot)
{
    struct Case {
        ReturnMode mode;
        std::int64_t left_ms;
        bool kept;
    };
    // A loopback login cannot go on after a restart, since its listener ended with the old
    // process. A deep-link login can, as long as time is left: with 0 ms left its deadline equals
    // the present and it is dropped.
    for (auto const& c : { Case { ReturnMode::Deeplink, 60'000, true }, Case { ReturnMode::Loopback, 60'000, false }, Case { ReturnMode::Deeplink, 0, false } }) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + (c.left_ms > 0));
        FakeService service;
        FakeLoginService login(service);
        service.on("GET", "/api/me", FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"A"}})"));
        auto settings = settings_for(service);
        // Made only to read the fake clock, because the deadline must be in the settings before
        // the tested engine exists. This relies on the clock of each new fixture starting at the
        // same time.
        EngineFixture probe;
        auto const now = static_cast<std::uint64_t>(probe.clock->wall_ms());
        settings.pending_oauth = PendingOAuth { "login-id-7", "verifier-7", LoginProvider::Google, c.mode, now + static_cast<std::uint64_t>(c.left_ms), std::nullopt,
            LoginEntry::Login, false, service.base_url() + "/auth/app/authorize?id=login-id-7", std::nullopt };
        EngineFixture f(settings, [](Engine::Parts& parts) { parts.tasks = std::make_shared<TaskPool>(); });
        // Does what a program start does with a login found in the settings: it either puts it
        // back into the status as waiting or removes it.
        resume_stored_login(*f);
        {
            auto state = lock_state(*f);
            EXPECT_EQ(state->settings.pending_oauth.has_value(), c.kept);
            EXPECT_EQ(state->login_session.login.has_value(), c.kept);
            if (c.kept) {
                EXPECT_EQ(state->login_session.login->state, LoginState::Waiting);
                EXPECT_EQ(state->login_session.login->via, LoginVia::Deeplink);
            }
        }
        if (!c.kept)
            continue;
        LinkContext links;
        handle_deep_link(links, *f, *parse_url("velmarin://auth?id=login-id-7&code=abcd"));
        EXPECT_EQ(lock_state(*f)->settings.token, "device-token-1");
        // The redemption must use the stored verifier. A newly made one would not fit the
        // challenge sent when the login was started.
        EXPECT_EQ(nlohmann::json::parse(login.redeem_bodies().at(0))["verifier"], "verifier-7");
    }
}

TEST(BrowserLogin, AWaitingLoginExpiresAtItsDeadline)
{
    LoginFixture t;
    auto& engine = t.engine();
    t.browser->set_following(false);
    t.login.set_expires_in(120);
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    // 119 of the 120 s have passed, so the login must still be waiting; the next second brings it
    // exactly to its deadline.
    t.f->clock->advance(119'000);
    EXPECT_EQ(lock_state(engine)->login_session.login->state, LoginState::Waiting);
    t.f->clock->advance(1000);
    // The expiry is carried out in the background once the clock has moved, so it is waited for.
    // It also removes the pending login and closes the listener, so a late code finds nothing.
    ASSERT_TRUE(eventually([&] { return lock_state(engine)->login_session.login->state == LoginState::Expired; }));
    EXPECT_FALSE(lock_state(engine)->settings.pending_oauth);
    EXPECT_FALSE(lock_state(engine)->login_session.loopback);
}

TEST(BrowserLogin, ASecondPressAfterTheBrowserReachedStartOpensStartAgain)
{
    LoginFixture t;
    auto& engine = t.engine();
    t.browser->set_following(false);
    // The provider's page stays open in the browser.
    t.service.on("GET", "/auth/app/authorize", FakeAnswer::text(200, "provider"));
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    std::uint16_t const port = lock_state(engine)->login_session.loopback->port();
    auto const start = "http://127.0.0.1:" + std::to_string(port) + "/start";
    FakeBrowser reached;
    // A browser of the test's own visits "/start", which is how the program learns that the
    // loopback can be reached. That alone separates this case from the fallback to a deep link.
    ASSERT_TRUE(reached.open(start));
    ASSERT_EQ(reached.visited().size(), 2u) << "/start sent the browser on to the provider";

    LogCapture log;
    ASSERT_TRUE(begin_login(engine, LoginProvider::Discord, LoginEntry::Login, false));
    EXPECT_EQ(t.login.start_bodies().size(), 1u) << "no second start request";
    // The second press opens the same listener address again, so the first login, its id and its
    // deadline stay in use.
    EXPECT_EQ(t.shell->opened(), (std::vector<std::string> { start, start }));
    EXPECT_EQ(log.count("[login]"), 0u);
    auto state = lock_state(engine);
    EXPECT_EQ(state->settings.pending_oauth->return_mode, ReturnMode::Loopback);
    EXPECT_EQ(state->login_session.login->state, LoginState::Waiting);
}

TEST(LoginCommands, BeginOauthTakesTheEntryAndTheSwitch)
{
    struct Case {
        char const* args;
        char const* provider;
        char const* entry;
        bool switch_account;
    };
    // Both "switch" and "switchAccount" are understood, an absent entry counts as "login", and so
    // does one that is not known: "elsewhere" is filed as "login" and is not refused.
    Case const cases[] = {
        { R"({"provider":"discord"})", "discord", "login", false },
        { R"({"provider":"google","entry":"invite","switch":true})", "google", "invite", true },
        { R"({"provider":"discord","entry":"first_clip","switchAccount":true})", "discord", "first_clip", true },
        { R"({"provider":"discord","entry":"elsewhere","switch":false})", "discord", "login", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        LoginCommandFixture t;
        auto answer = t.f->call("begin_oauth", c.args);
        ASSERT_TRUE(answer.ok) << answer.text;
        auto const starts = t.login.start_bodies();
        ASSERT_EQ(starts.size(), 1u);
        auto const body = nlohmann::json::parse(starts[0]);
        // With the default of false, a request that leaves the field out and one that sends false
        // both pass.
        EXPECT_EQ(body.value("switch", false), c.switch_account) << starts[0];
        EXPECT_EQ(events_named(t.engine(), "oauth_start"), (std::vector<nlohmann::json> { { { "provider", c.provider }, { "entry", c.entry } } }));
    }
}

TEST(LoginCommands, ACancelWhileTheStartRequestRunsDropsItsAnswer)
{
    LoginCommandFixture t;
    std::string const base = t.service.base_url();
    // The handler runs while begin_oauth is waiting for this very answer, so the cancel falls in
    // the middle of the request each time, without any timing in the test.
    t.service.on("POST", "/api/app-auth/start", [&](FakeRequest const&) {
        t.press_cancel();
        // A complete, valid answer, so that it is dropped because of the cancel and for no other
        // reason.
        return FakeAnswer::json(200, R"({"id":"login-id-1","auth_url":")" + base + R"(/auth/app/authorize?id=login-id-1","expires_in":600})");
    });
    auto answer = t.f->call("begin_oauth", R"({"provider":"discord"})");
    // A cancelled start is not an error for the page: the command succeeds and shows nothing.
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_TRUE(t.shell->opened().empty()) << "no browser for the cancelled login";
    // The settings file is checked as well as the state, since a pending login left on disk could
    // be taken up at the next start.
    EXPECT_EQ(read_settings_file(t.f->engine.settings_path()).settings.pending_oauth.has_value(), false);
    auto state = lock_state(t.engine());
    EXPECT_FALSE(state->settings.pending_oauth);
    EXPECT_FALSE(state->login_session.login);
    EXPECT_FALSE(state->login_session.loopback) << "no listener for it";
}

TEST(LoginCommands, ACancelWhileTheCodeIsRedeemedLeavesTheDeviceSignedOut)
{
    LoginCommandFixture t;
    ASSERT_TRUE(t.f->call("begin_oauth", R"({"provider":"discord"})").ok);
    // The cancel comes while the service is already handing out a token. The program has to look
    // at the login again after the answer and let the token go, or the player would be signed in
    // after pressing Cancel.
    t.service.on("POST", "/api/app-auth/redeem", [&](FakeRequest const&) {
        t.press_cancel();
        return FakeAnswer::json(200, R"({"token":"device-token-1","new_user":true})");
    });
    auto answer = t.f->call("submit_oauth_code", R"({"code":"abcd1234"})");
    EXPECT_TRUE(answer.ok) << answer.text;
    // The request did go out, so the empty token below comes from dropping the answer and not from
    // stopping before it was asked for.
    EXPECT_EQ(t.login.redeem_bodies().size(), 1u);
    EXPECT_TRUE(events_named(t.engine(), "oauth_result").empty());
    auto state = lock_state(t.engine());
    EXPECT_FALSE(state->settings.token);
    EXPECT_FALSE(state->login_session.login);
    EXPECT_NE(state->message, std::optional<std::string>("Logged in"));
}

TEST(DeepLinks, AnErrorWordComingBackByLinkEndsTheLogin)
{
    LoginFixture t;
    auto& engine = t.engine();
    t.browser->set_following(false);
    ASSERT_TRUE(begin_login(engine, LoginProvider::Google, LoginEntry::Login, false));
    LinkContext links;
    handle_deep_link(links, engine, *parse_url("velmarin://auth?id=login-id-1&error=access_denied"));
    // No waiting is needed: the link is handled on this thread, and the event is filed by the time
    // the call returns.
    EXPECT_EQ(events_named(engine, "oauth_result"),
        (std::vector<nlohmann::json> { { { "provider", "google" }, { "result", "cancelled" }, { "via", "deeplink" }, { "new_user", false } } }));
    auto state = lock_state(engine);
    ASSERT_TRUE(state->login_session.login);
    EXPECT_EQ(state->login_session.login->state, LoginState::Cancelled);
    // The login was started for a loopback return, yet the road recorded is the one by which the
    // answer came.
    EXPECT_EQ(state->login_session.login->via, LoginVia::Deeplink);
    EXPECT_FALSE(state->settings.pending_oauth);
    // An error word ends the login locally: with no code to redeem, the service is not asked.
    EXPECT_EQ(t.redeems(), 0u);
}
