// SPDX-License-Identifier: MIT
// Commands called from a real page: the program's own page in "main" points the program
// at another server, and receives the last clip's bytes, through WebKit, the bridge and
// the dispatcher.
#include "app/engine/engine_fixture.h"
#include "support/temp_dir.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

// Three calls made by the page itself, with each outcome filed under its name: a scheme that is
// refused, a server that is accepted, and a call without its required key. The refused ones must
// not disturb the accepted change.
constexpr char const* steps = R"JS(
window.__velmarinTest([
  { name: "ftp", cmd: "set_server_url", args: { url: "ftp://x.test" } },
  { name: "other", cmd: "set_server_url", args: { url: "https://other.test/" } },
  { name: "missing", cmd: "set_server_url", args: {} },
]);
)JS";

// Opens the window "main" on the local test page at `path`.
void open_main(testing::WebShell& web, std::string_view path)
{
    platform::shell::WindowSpec window;
    window.label = "main";
    window.title = "test";
    window.url = web.shell().local_url(path);
    // The window must be created for anything to follow, so a failure here ends the test at its
    // cause.
    MUST(web.shell().create_window(std::move(window)));
}

TEST(PageCommands, LocalPageChangesTheServer)
{
    set_current_lang(Lang::En);
    // The helper script comes first in cmd.js because the steps call the __velmarinTest function
    // at once.
    testing::WebShell web({ { "/cmd.html", "<!doctype html><meta charset=\"utf-8\"><script src=\"cmd.js\"></script>" }, { "/cmd.js", std::string(testing::invoke_test_script) + steps } });
    // Where no web view can run, the test is skipped with the reason rather than failed.
    if (!web.ready())
        GTEST_SKIP() << web.why_not();
    Settings settings = default_settings();
    // A server and a token to start from, so that both the change and the loss of the token can be
    // seen.
    settings.server_url = "https://service.test";
    settings.token = "device-token";
    testing::EngineFixture engine(settings);
    // Connects the page's commands to this engine; it has to happen before the page loads and
    // starts calling.
    web.dispatcher().manage_engine(engine.engine);

    // The expression gives null until the page is done, which keeps run_until waiting.
    auto answer = web.run_until([&] { open_main(web, "/cmd.html"); }, "main", "window.__done === true ? JSON.stringify(window.__results) : null");
    ASSERT_TRUE(answer) << "the page did not finish";
    // Parsed twice: the page turns its results into a string, and run_until returns that string
    // encoded as JSON once more.
    auto results = MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
    EXPECT_EQ(results.find("ftp")->find("error")->text(), "Please use a server URL that starts with http:// or https://");
    EXPECT_TRUE(results.find("other")->find("ok")->boolean());
    EXPECT_EQ(results.find("missing")->find("error")->text(), "invalid args `url` for command `set_server_url`: command set_server_url missing required key url");

    auto state = lock_state(*engine.engine);
    EXPECT_EQ(state->settings.server_url, "https://other.test");
    // The token belonged to the previous server and is not carried over to the new one.
    EXPECT_FALSE(state->settings.token);
}

TEST(PageCommands, TheLastClipArrivesAsBytes)
{
    set_current_lang(Lang::En);
    // Reports the type as well as the values, so an ordinary array would not pass for bytes. A
    // refusal also sets __clip, which ends the wait with a readable reason.
    constexpr char const* fetch = R"JS(
window.__VELMARIN__.invoke("get_last_clip", { part: "screen" }).then(function (clip) {
  window.__clip = Object.prototype.toString.call(clip) + " " + Array.prototype.join.call(clip, ",");
}, function (e) { window.__clip = "refused: " + e; });
)JS";
    testing::WebShell web({ { "/clip.html", "<!doctype html><meta charset=\"utf-8\"><script src=\"clip.js\"></script>" }, { "/clip.js", fetch } });
    if (!web.ready())
        GTEST_SKIP() << web.why_not();
    testing::EngineFixture engine;
    web.dispatcher().manage_engine(engine.engine);
    auto last = engine.engine->clips_dir / "last";
    std::filesystem::create_directories(last);
    // The length is given because the first byte is zero; without it the string would end there
    // and the file would be empty.
    testing::write_text(last / "last.mp4", std::string("\x00\x01\xff\x7f", 4));
    // The file alone is not enough: the capture flow is also told that a last clip is kept.
    lock_state(*engine.engine)->capture_flow.note_last_clip_kept(0, false, false, false, false);
    // The service's desktop page has the command; here the local test page gets it.
    ASSERT_TRUE(web.shell().add_capability({ "test-last-clip", "", {}, true, { "main" }, {}, { "allow-get-last-clip" } }));

    auto answer = web.run_until([&] { open_main(web, "/clip.html"); }, "main", "window.__clip === undefined ? null : window.__clip");
    ASSERT_TRUE(answer) << "the page got no answer";
    // The bytes 00 01 ff 7f arrive as 0,1,255,127, so nothing on the way treated them as text. The
    // outer quotes come from the JSON encoding of the answer.
    EXPECT_EQ(*answer, "\"[object Uint8Array] 0,1,255,127\"");
}

}
}
