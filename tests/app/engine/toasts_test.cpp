// SPDX-License-Identifier: MIT
#include "app/engine/toasts.h"

#include "app/engine/notice_fixture.h"
#include "app/engine/notifications.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::eventually;
using testing::NoticeFixture;
using testing::signed_in_settings;

// Announcing "body-markup" is what makes the body arrive entity-escaped. Tests that build the
// fixture without these options use the daemon's default capabilities.
fakes::FakeNotificationDaemonOptions markup_server()
{
    fakes::FakeNotificationDaemonOptions options;
    options.capabilities = { "actions", "body", "body-markup" };
    return options;
}

// The ".intl" suffix needs both conditions at once: a language other than Japanese and a
// registered second identity. English before registration stays on "id", English after it becomes
// "id.intl", and Japanese after it is still "id".
TEST(ToastAppId, TheIntlIdentityOnlyForOtherLanguagesOnceRegistered)
{
    struct Case {
        Lang lang;
        bool ready;
        char const* expected;
    };
    for (auto const& c : { Case { Lang::Ja, true, "id" }, Case { Lang::Ja, false, "id" }, Case { Lang::En, false, "id" },
             Case { Lang::En, true, "id.intl" }, Case { Lang::Ko, true, "id.intl" }, Case { Lang::ZhHant, true, "id.intl" } })
        EXPECT_EQ(toast_app_id("id", c.lang, c.ready), c.expected) << lang_tag(c.lang) << " " << c.ready;
}

TEST(EscapeXmlText, EntitiesAndControlCharacters)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // The control-character case passes its length, 16, because a plain C string would end at the
    // embedded NUL. Its three control characters vanish without a replacement, while tab, line
    // feed and carriage return are kept, as XML allows them. A lone lead byte, 0xC3, is no
    // complete UTF-8 character and turns into U+FFFD, the three bytes EF BF BD.
    std::vector<Case> const cases {
        { "a<b&\"c\"", "a&lt;b&amp;&quot;c&quot;" },
        { "it's > 0", "it&apos;s &gt; 0" },
        { "今撮れます 📸", "今撮れます 📸" },
        { "tab\tlf\ncr\r", "tab\tlf\ncr\r" },
        { std::string("bell\x07 nul\0 esc\x1b!", 16), "bell nul esc!" },
        { "broken \xC3", "broken \xEF\xBF\xBD" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(escape_xml_text(c.in), c.out);
}

TEST(SendToast, ShowsUnderTheIdentityOfTheLanguage)
{
    NoticeFixture n(signed_in_settings());
    set_current_lang(Lang::Ja);
    EXPECT_TRUE(send_toast(n.engine(), "タイトル", "本文"));
    // English before the registration still goes out under the Japanese identity, which is why the
    // second expected pair below equals the first.
    set_current_lang(Lang::En);
    EXPECT_TRUE(send_toast(n.engine(), "Title", "Body"));
    // The identity is process-wide and never cleared: this case goes last.
    set_intl_identity_ready();
    EXPECT_TRUE(send_toast(n.engine(), "Title", "Body"));
    // Going back to Japanese after the registration shows that the identity is chosen anew at each
    // send and does not stick to the last one used.
    set_current_lang(Lang::Ja);
    EXPECT_TRUE(send_toast(n.engine(), "タイトル", "本文"));

    auto seen = n.daemon->wait_for_notifications(4);
    ASSERT_EQ(seen.size(), 4u);
    std::vector<std::pair<std::string, std::string>> identities;
    for (auto const& s : seen)
        identities.emplace_back(s.app_name, s.hints.at("desktop-entry"));
    EXPECT_EQ(identities, (std::vector<std::pair<std::string, std::string>> { { "ヴェルマ", "jp.halvorsett.velmarin" }, { "ヴェルマ", "jp.halvorsett.velmarin" }, { "Velmarin", "jp.halvorsett.velmarin.intl" }, { "ヴェルマ", "jp.halvorsett.velmarin" } }));
    EXPECT_EQ(seen[0].body, "本文");
    EXPECT_EQ(seen[0].expire_timeout, 25'000);

    // Closing clears both identities, each logged.
    remove_toasts(n.engine(), "jp.halvorsett.velmarin");
    EXPECT_EQ(n.daemon->wait_for_close_calls(4).size(), 4u);
    EXPECT_EQ(n.log.count("[toast] 通知を消しました（jp.halvorsett.velmarin）"), 1u);
    EXPECT_EQ(n.log.count("[toast] 通知を消しました（jp.halvorsett.velmarin.intl）"), 1u);
    // The language is set without an engine, so it outlives this fixture and has to be put back
    // for the tests that follow.
    set_current_lang(Lang::En);
}

TEST(SendToast, BodiesAreEscapedForServersThatReadMarkup)
{
    NoticeFixture n(signed_in_settings(), markup_server());
    EXPECT_TRUE(send_toast(n.engine(), "<Group & Co>", "Join <b>us</b> & \"them\""));
    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "<Group & Co>") << "summaries are never markup";
    EXPECT_EQ(seen[0].body, "Join &lt;b&gt;us&lt;/b&gt; &amp; &quot;them&quot;");
}

TEST(SendToast, WithoutAServerItLogsAndReportsFalse)
{
    // The engine is built while the daemon is still there and loses it afterwards, so the failure
    // appears at the send and has to be reported through the return value and the log.
    NoticeFixture n(signed_in_settings());
    n.daemon.reset();
    EXPECT_FALSE(send_toast(n.engine(), "T", "B"));
    EXPECT_EQ(n.log.count("[toast] 通知を出せません: "), 1u);
}

TEST(SendToast, WithoutABusItFailsClearly)
{
    // The socket path does not exist, so connecting itself fails. This is a different failure from
    // a reachable bus without a notification server, and its log line names the reason.
    testing::EngineFixture f(default_settings(), [](Engine::Parts& parts) {
        parts.toasts = std::make_shared<Toasts>("unix:path=/nonexistent/velmarin-bus");
    });
    testing::LogCapture log;
    EXPECT_FALSE(send_toast(*f, "T", "B"));
    EXPECT_EQ(log.count("[toast] 通知を出せません: D-Bus につながりません"), 1u);
    // Nothing was raised, so there is nothing to close.
    remove_toasts(*f, "id");
    EXPECT_EQ(log.count("[toast] 通知を消しました（id）"), 1u);
    EXPECT_EQ(log.count("[toast] 通知を消しました（id.intl）"), 1u);
}

// The match is on the whole argument: another case or a trailing space counts as an ordinary press
// and opens the main window. A missing argument stands for a press on the body and is logged as
// 本文.
TEST(ToastActivation, OnlyTheExactButtonArgumentStartsACapture)
{
    struct Case {
        std::optional<std::string> argument;
        int captures;
        int windows;
        char const* line;
    };
    std::vector<Case> const cases {
        { "capture", 1, 0, "[toast] 押された: capture" },
        { std::nullopt, 0, 1, "[toast] 押された: 本文" },
        { "Capture", 0, 1, "[toast] 押された: Capture" },
        { "capture ", 0, 1, "[toast] 押された: capture " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh fixture for each case starts the counters and the log empty, so the log can be
        // compared as a whole: exactly one line, nothing extra.
        NoticeFixture n(signed_in_settings());
        on_capture_toast_activated(n.engine(), c.argument);
        // Runs whatever the activation queued, since the counters say nothing reliable before
        // that.
        n.f().tasks->run_pending();
        EXPECT_EQ(n.activation->captures.load(), c.captures);
        EXPECT_EQ(n.activation->main_windows.load(), c.windows);
        EXPECT_EQ(n.log.lines(), std::vector<std::string> { c.line });
    }
}

TEST(ToastActivation, ACaptureErrorIsShownUnderTheProductName)
{
    NoticeFixture n(signed_in_settings());
    n.activation->capture_error = "VRChat isn't running";
    on_modest_toast_activated(n.engine(), "capture");
    n.f().tasks->run_pending();
    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Velmarin");
    EXPECT_EQ(seen[0].body, "VRChat isn't running");
    EXPECT_EQ(n.log.count("[toast] 押された（控えめ）: capture"), 1u);
}

// The counters run on through the test. The button press both opens the window and installs, so
// after two presses the windows stand at 2 and the installs at 1.
TEST(ToastActivation, UpdateAndGuideToasts)
{
    NoticeFixture n(signed_in_settings());
    on_update_toast_activated(n.engine(), std::nullopt);
    EXPECT_EQ(n.activation->main_windows.load(), 1);
    EXPECT_EQ(n.activation->update_installs.load(), 0);
    on_update_toast_activated(n.engine(), "capture");
    EXPECT_EQ(n.activation->main_windows.load(), 2);
    EXPECT_EQ(n.activation->update_installs.load(), 1);
    on_guide_toast_activated(n.engine(), std::nullopt);
    on_guide_toast_activated(n.engine(), "capture");
    EXPECT_EQ(n.activation->guide_pages.load(), 2) << "body and button both open the guide";
}

TEST(ToastActivation, ABodyPressThroughTheServerShowsTheMainWindow)
{
    NoticeFixture n(signed_in_settings());
    capture_prompt(n.engine(), "T", "B", false, 0);
    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    // "default" is the action key that the desktop notification standard uses for a press on the
    // notification itself. The signal comes back over the bus at its own pace, so the window count
    // is polled, and the capture count is read only after the press has been handled.
    n.daemon->invoke_action(seen[0].id, "default");
    EXPECT_TRUE(eventually([&] { return n.activation->main_windows.load() == 1; }));
    EXPECT_EQ(n.activation->captures.load(), 0) << "a press on the body starts no capture";
}

}
}
