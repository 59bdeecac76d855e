// SPDX-License-Identifier: MIT
// The offline page as the shell serves it (policy with a fresh nonce and the stored script
// hash) and as it runs in a real web view: its language, version line, retries on a test
// clock and the server field, with the page's commands played by the test.
#include "app/context/app_context.h"
#include "app/context/embedded_assets.h"
#include "core/api/web_url.h"
#include "core/base64.h"
#include "core/brotli.h"
#include "core/json_strict.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <mutex>

namespace velmarin {
namespace {

using testing::WebShell;

// Finds an asset by its path with the leading slash and unpacks it. An unknown path gives an empty
// string and no failure, so a caller has to notice that itself.
std::string embedded(std::string_view path)
{
    for (auto const& asset : embedded_assets()) {
        if (asset.path == path)
            return MUST(brotli_decompress(asset.brotli, 1 << 20));
    }
    return {};
}

// Writes the hash the way a content security policy names a script: the SHA-256 digest in base64
// behind "sha256-", with the single quotes as part of the text.
std::string csp_hash(std::string_view bytes)
{
    // The buffer has room for the largest digest OpenSSL knows. EVP_Digest stores the real size in
    // length, 32 for SHA-256, and only that many bytes are encoded.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return "'sha256-" + base64::encode(std::span<std::uint8_t const>(digest.data(), length)) + "'";
}

TEST(OfflinePageFiles, StoredScriptHashMatchesTheScript)
{
    auto script = embedded("/offline.js");
    // Without this a missing asset would be hashed as empty text and look like a changed script.
    ASSERT_FALSE(script.empty());
    // 32 bytes make 44 characters of base64; "sha256-" adds 7 and the two quotes 2, which gives
    // 53.
    EXPECT_EQ(offline_script_hash.size(), 53u);
    EXPECT_EQ(csp_hash(script), offline_script_hash) << "offline.js changed: store its new hash in offline_script_hash";
}

TEST(OfflinePageFiles, EachServingGetsAFreshNonceAndTheScriptHash)
{
    auto context = MUST(generated_context());
    auto files = local_files(context);
    // The same path is asked for twice through one function, so a nonce made once and kept would
    // show up as two equal ones.
    auto first = files("/offline.html");
    auto second = files("/offline.html");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->mime_type, "text/html");

    auto nonce_of = [](platform::shell::LocalFile const& file) {
        // The searched text is 7 characters long, so the nonce starts at at + 7 and runs to the
        // next quote. With at = 100 and the quote at 131 the length is 131 - 100 - 7 = 24.
        auto at = file.content_security_policy.find("'nonce-");
        auto end = file.content_security_policy.find('\'', at + 7);
        return file.content_security_policy.substr(at + 7, end - at - 7);
    };
    auto nonce = nonce_of(*first);
    EXPECT_EQ(nonce.size(), 24u) << "16 random bytes in base64";
    EXPECT_NE(nonce, nonce_of(*second));
    // The whole policy is compared, with only the nonce taken from the answer itself, so a
    // directive added, dropped or moved shows here.
    EXPECT_EQ(first->content_security_policy,
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-" + nonce
            + "'; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'; script-src 'self' "
            + std::string(offline_script_hash));
    // The nonce in the page has to be the one in the policy. Browsers ignore 'unsafe-inline' once
    // a nonce is listed, so a style element with another nonce would not be applied.
    EXPECT_NE(first->body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_NE(first->body.find("<script src=\"offline.js\"></script>"), std::string::npos);
    EXPECT_EQ(first->body.find("__"), std::string::npos) << "no placeholder is left";

    // Only the page itself gets a nonce. These files carry the context's policy unchanged.
    for (auto path : { "/offline.js", "/lockup-light.svg", "/lockup-dark.svg" }) {
        auto file = files(path);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->content_security_policy, context.content_security_policy) << path;
    }
    EXPECT_EQ(files("/lockup-dark.svg")->mime_type, "image/svg+xml");
}

TEST(OfflinePageFiles, LogosAreOutlinesOfTheirSize)
{
    // The two logos differ in width, 568 and 576, and share the height 200. Text elements are
    // ruled out because they would be drawn with whatever font the machine has.
    for (auto [path, width] : { std::pair { "/lockup-light.svg", "568" }, std::pair { "/lockup-dark.svg", "576" } }) {
        auto svg = embedded(path);
        EXPECT_NE(svg.find(std::string("viewBox=\"0 0 ") + width + " 200\""), std::string::npos) << path;
        EXPECT_EQ(svg.find("<text"), std::string::npos) << path << " draws its letters as outlines";
        EXPECT_NE(svg.find("#EE6A2F"), std::string::npos) << path;
    }
}

// A test clock for the page: setInterval is recorded and `__advance(ms)` runs what is due.
constexpr char const* fake_timers = R"JS(
(function () {
  var now = 0, timers = [];
  window.setInterval = function (fn, ms) { timers.push({ fn: fn, ms: ms, next: now + ms }); return timers.length; };
  window.__intervals = function () { return timers.map(function (t) { return t.ms; }); };
  window.__advance = function (ms) {
    var end = now + ms;
    for (;;) {
      var due = null;
      timers.forEach(function (t) { if (t.next <= end && (!due || t.next < due.next)) due = t; });
      if (!due) break;
      now = due.next; due.next += due.ms; due.fn();
    }
    now = end;
  };
})();
)JS";

// The page's commands as the test plays them.
class PlayedCommands {
public:
    // What get_status answers, as JSON text. The page asks for it while it starts, so a test that
    // wants another language or server replaces it before calling run().
    std::string status { R"({"settings":{"server_url":"https://svc.example"},"lang":"ko"})" };

    // Answers the commands the tests play and returns true for them; false means that the call was
    // not handled here. The lock covers the whole method, because the test reads the counters
    // through retries() and saved().
    bool answer(platform::shell::PageCall& call)
    {
        std::lock_guard guard(m_lock);
        if (call.name == "get_status") {
            call.reply->resolve(status);
            return true;
        }
        if (call.name == "retry_remote") {
            ++m_retries;
            // The reply is kept and not answered, so the page's retry stays under way until a test
            // makes it fail. Holding the shared pointer keeps the reply usable after this call
            // returns.
            m_held.push_back(call.reply);
            return true;
        }
        if (call.name == "set_server_url") {
            auto args = MUST(parse_json_strict(call.args));
            // Stored before it is checked, so saved() also lists addresses that are then refused,
            // exactly as the page sent them.
            m_saved.push_back(args.find("url")->text());
            // Uses the program's own check, so the page receives a real refusal text. Resolving
            // takes JSON text, hence "null" for a success without a value.
            if (auto parsed = parse_server_url(args.find("url")->text()); !parsed)
                call.reply->reject(parsed.error().text());
            else
                call.reply->resolve("null");
            return true;
        }
        // The page's way to make the held retry fail: app_version with {"fail": text}.
        if (call.name == "app_version" && call.args.find("\"fail\"") != std::string::npos) {
            // Every retry held so far is rejected with this text and then forgotten, so none is
            // answered twice. An app_version call without "fail" does not come here and is
            // reported as not handled.
            auto text = MUST(parse_json_strict(call.args)).find("fail")->text();
            for (auto& held : m_held)
                held->reject(text);
            m_held.clear();
            call.reply->resolve("null");
            return true;
        }
        return false;
    }
    int retries() const
    {
        std::lock_guard guard(m_lock);
        return m_retries;
    }
    std::vector<std::string> saved() const
    {
        std::lock_guard guard(m_lock);
        return m_saved;
    }

private:
    // Mutable so that the const readers below can take it.
    mutable std::mutex m_lock;
    int m_retries { 0 };
    // Retries the page is still waiting for, emptied when they are rejected.
    std::vector<std::shared_ptr<platform::shell::PageReply>> m_held;
    std::vector<std::string> m_saved;
};

class OfflinePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!web->ready())
            GTEST_SKIP() << web->why_not();
        // Installed before a window exists, so the very first command of the page already reaches
        // played. When the shell is not ready, the skip above returns before this.
        web->intercept_commands([this](platform::shell::PageCall& call) { return played.answer(call); });
    }

    // Opens the offline page in "main" with the test clock, runs `scenario` (a script body
    // that ends by setting window.__done) after the page's own start, and answers what it
    // stored in window.__out.
    JsonValue run(std::string scenario)
    {
        // Gives null until the scenario sets __done, and then everything it stored as one string.
        std::string probe = "window.__done === true ? JSON.stringify(window.__out) : null";
        auto answer = web->run_until(
            [&] {
                platform::shell::WindowSpec description;
                description.label = "main";
                description.url = web->shell().local_url("/offline.html");
                // The test clock comes first, because it must replace setInterval before the
                // page's own script asks for it. setTimeout stays real, so wait() can look every
                // 10 ms until the version line is filled, the sign that the page has started.
                // After 200 looks, about two seconds, the scenario runs anyway.
                description.init_script = std::string(fake_timers) + "window.__out = {}; window.__done = false; addEventListener('load', function () {"
                    + "var t = 0; (function wait() { if (document.getElementById('version').textContent || ++t > 200) { " + scenario
                    + " } else setTimeout(wait, 10); })(); });";
                MUST(web->shell().create_window(std::move(description)));
            },
            "main", probe);
        EXPECT_TRUE(answer) << "the page's scenario did not end within the deadline";
        // With an empty object each later text() gives "<missing>", so the test fails on its
        // comparisons and does not stop here.
        if (!answer)
            return JsonValue::make_object({});
        // Parsed twice: the probe's result is a JavaScript string and arrives encoded as JSON, so
        // the first pass gives back the string and the second reads the object written in it.
        return MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    }

    // "<missing>" keeps a key the scenario never stored apart from an empty text, which several
    // tests expect for "error".
    std::string text(JsonValue const& out, std::string_view key) const
    {
        auto const* value = out.find(key);
        return value ? value->text() : std::string("<missing>");
    }

    // Declared before web on purpose. Members are destroyed in reverse order, so the shell, whose
    // handler uses played, goes first.
    PlayedCommands played;
    std::unique_ptr<WebShell> web = std::make_unique<WebShell>();
};

// Reads the page's state into window.__out under the names given.
constexpr char const* read_page = R"JS(
function read(prefix) {
  var q = function (sel) { return document.querySelector(sel); };
  __out[prefix + "lang"] = document.documentElement.lang;
  __out[prefix + "title"] = document.title;
  __out[prefix + "brand"] = q('#brand').getAttribute('aria-label');
  __out[prefix + "heading"] = q('h1').textContent;
  __out[prefix + "retry"] = q('#retry').textContent;
  __out[prefix + "save"] = q('#save').textContent;
  __out[prefix + "server"] = q('#server').value;
  __out[prefix + "version"] = q('#version').parentNode.textContent;
  __out[prefix + "error"] = q('#error').textContent;
  __out[prefix + "disabled"] = String(q('#retry').disabled);
}
)JS";

TEST_F(OfflinePage, KoreanStatusTurnsThePageKorean)
{
    // The scenario brings its own read() and calls it with an empty prefix, so the keys below
    // carry plain names.
    auto out = run(std::string(read_page) + "read(''); window.__done = true;");
    EXPECT_EQ(text(out, "lang"), "ko");
    EXPECT_EQ(text(out, "title"), "Velmarin");
    EXPECT_EQ(text(out, "brand"), "Velmarin");
    EXPECT_EQ(text(out, "heading"), "서버에 연결할 수 없어요");
    EXPECT_EQ(text(out, "retry"), "다시 시도");
    EXPECT_EQ(text(out, "save"), "저장");
    EXPECT_EQ(text(out, "server"), "https://svc.example");
    // read() takes the text of the element around #version, so the "v" in front of the number is
    // part of it.
    EXPECT_EQ(text(out, "version"), "v0.1.67");
    EXPECT_EQ(text(out, "error"), "");
}

TEST_F(OfflinePage, UnknownLanguageGivesEnglish)
{
    // The page has no "fr" texts, so this status has to lead to the English ones.
    played.status = R"({"settings":{"server_url":"http://127.0.0.1:9"},"lang":"fr"})";
    auto out = run(std::string(read_page) + "read(''); window.__done = true;");
    EXPECT_EQ(text(out, "lang"), "en");
    EXPECT_EQ(text(out, "heading"), "Can't reach the server");
    EXPECT_EQ(text(out, "retry"), "Retry");
}

TEST_F(OfflinePage, RetriesEveryFifteenSecondsAndNeverTwiceAtOnce)
{
    // The first retry at 15 s holds; neither the next tick nor a click starts another; once
    // it fails, the text shows and the next tick retries again.
    auto out = run(std::string(read_page) + R"JS(
      __out.intervals = JSON.stringify(__intervals());
      __advance(14999); __out.before = String(document.getElementById('error').textContent);
      __advance(1); read('running_');
      __advance(15000); document.getElementById('retry').click();
      window.__VELMARIN__.invoke('app_version', { fail: 'The server is not responding (503)' }).then(function () {
        var looks = 0;
        (function look() {
          if (document.getElementById('retry').disabled && ++looks < 1000) return setTimeout(look, 10);
          read('failed_');
          __advance(14999); __out.still_failed = document.getElementById('error').textContent;
          __advance(1); read('again_');
          window.__done = true;
        })();
      });
    )JS");
    // A single interval drives the retries. On the test clock it ticks at 15000 and starts the
    // first retry, at 30000 while that one is still held, and at 45000 after the failure, which
    // starts the second.
    EXPECT_EQ(text(out, "intervals"), "[15000]");
    EXPECT_EQ(text(out, "before"), "") << "no retry before 15 s";
    EXPECT_EQ(text(out, "running_error"), "연결을 확인하는 중…");
    EXPECT_EQ(text(out, "running_disabled"), "true");
    // The rejection reaches the page asynchronously, so the scenario watches in real time for the
    // button to be enabled before it reads this.
    EXPECT_EQ(text(out, "failed_error"), "The server is not responding (503)");
    EXPECT_EQ(text(out, "failed_disabled"), "false");
    EXPECT_EQ(text(out, "still_failed"), "The server is not responding (503)") << "the failure stays until the next retry";
    EXPECT_EQ(text(out, "again_disabled"), "true");
    // Counted on the side that receives the commands, so a second call would show even if the page
    // looked right.
    EXPECT_EQ(played.retries(), 2) << "one retry while the first ran, then one more after it failed";
}

TEST_F(OfflinePage, SavingARefusedAddressShowsTheRefusalAndDoesNotRetry)
{
    // "Checking the connection…" below is the page's own text and follows the language named here.
    played.status = R"({"settings":{"server_url":"https://svc.example"},"lang":"en"})";
    // Each step waits for the page's answer to the save (its text changes) rather than a
    // fixed time, with a deadline of its own.
    auto out = run(R"JS(
      var field = document.getElementById('server');
      var error = function () { return document.getElementById('error').textContent; };
      var until = function (changed, then) {
        var looks = 0;
        (function look() { if (changed() || ++looks > 1000) then(); else setTimeout(look, 10); })();
      };
      field.value = 'ftp://x';
      document.getElementById('save').click();
      until(function () { return error() !== ''; }, function () {
        __out.refused = error();
        __out.refused_disabled = String(document.getElementById('retry').disabled);
        field.value = ' https://other.example ';
        document.getElementById('save').click();
        until(function () { return error() !== __out.refused; }, function () {
          __out.saved = error();
          __out.saved_disabled = String(document.getElementById('retry').disabled);
          window.__done = true;
        });
      });
    )JS");
    // Comes from parse_server_url by way of the rejected reply, and the page shows it unchanged.
    // The button stays enabled because no retry was started.
    EXPECT_EQ(text(out, "refused"), "Please use a server URL that starts with http:// or https://");
    EXPECT_EQ(text(out, "refused_disabled"), "false");
    EXPECT_EQ(text(out, "saved"), "Checking the connection…") << "a good address starts a retry at once";
    // The retry that follows the good address is held by played and never answered, so the button
    // is still disabled when it is read.
    EXPECT_EQ(text(out, "saved_disabled"), "true");
    EXPECT_EQ(played.saved(), (std::vector<std::string> { "ftp://x", " https://other.example " })) << "the field's text as typed";
    // Two saves but one retry: the refused address started none.
    EXPECT_EQ(played.retries(), 1);
}

TEST(OfflinePageScript, AScriptThatDoesNotMatchTheStoredHashIsNotServed)
{
    // offline.js edited without storing its new hash: the shell does not serve it, so the
    // page would stay as written; the tests of the page show that the stored one runs.
    auto context = MUST(generated_context());
    // Changing the hash in the context has the same effect as editing the script and keeping the
    // old hash: the two no longer agree.
    context.script_hash = csp_hash(embedded("/offline.js") + "\n// edited\n");
    auto files = local_files(context);
    EXPECT_FALSE(files("/offline.js"));
    ASSERT_TRUE(files("/offline.html"));
    // The page itself is still served, and its policy names the hash from the context, not the one
    // stored in offline_script_hash.
    EXPECT_NE(files("/offline.html")->content_security_policy.find(context.script_hash), std::string::npos);
}

}
}
