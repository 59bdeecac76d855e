// SPDX-License-Identifier: MIT
#include "core/messages.h"

#include "base/panic.h"
#include "platform/languages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace velmarin;

namespace {

// Sets or clears environment variables for one test and puts the old values back after it.
class EnvGuard {
public:
    // Old values go back in reverse order, so a variable set more than once ends at the value it
    // had before the first change. With VELMARIN_LANG cleared, then set to "fr" and "zh_HK", the
    // loop restores "fr", then unset, then the original.
    ~EnvGuard()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(std::string const& name, std::optional<std::string> const& value)
    {
        // The old value is copied into a string before the change, because the pointer from getenv
        // may stop being valid once setenv or unsetenv runs. An unset variable is saved as
        // nullopt, which keeps it apart from one set to an empty string.
        char const* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Clears every variable that the language choice reads.
    void clear_language_variables()
    {
        // Each name goes through `set`, so the caller's own values are saved before they are
        // removed and come back with the rest.
        for (char const* name : { "VELMARIN_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
            set(name, std::nullopt);
    }

private:
    // One entry for each call of `set`, in call order. Repeated names are kept on purpose; merging
    // them or changing the order would break the restore.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}

TEST(Lang, TagsAndNumbersAreFixed)
{
    EXPECT_EQ(lang_tag(Lang::Ja), "ja");
    EXPECT_EQ(lang_tag(Lang::En), "en");
    EXPECT_EQ(lang_tag(Lang::Ko), "ko");
    EXPECT_EQ(lang_tag(Lang::ZhHant), "zh-Hant");
    // The first and last numbers are pinned, so reordering the enum fails here even while the tags
    // still match.
    EXPECT_EQ(static_cast<int>(Lang::Ja), 0);
    EXPECT_EQ(static_cast<int>(Lang::ZhHant), 3);
    for (Lang lang : kAllLangs)
        EXPECT_EQ(lang_from_tag(lang_tag(lang)), lang) << "a code word must read back as its language";
}

TEST(CurrentLang, IsEnglishUntilChosenThenFollowsTheStore)
{
    // This test program starts with the process-wide language untouched.
    EXPECT_EQ(current_lang(), Lang::En);
    EXPECT_EQ(message_text(current_lang(), 2), "Quit");
    set_current_lang(Lang::Ko);
    EXPECT_EQ(current_lang(), Lang::Ko);
    set_current_lang(Lang::Ja);
    EXPECT_EQ(current_lang(), Lang::Ja);
    // The choice is process-wide and outlives the test, so English is put back for whatever runs
    // next in the same process.
    set_current_lang(Lang::En);
}

TEST(MessageText, BorrowsConstantStorageAndOutOfRangeIsAFault)
{
    auto first = message_text(Lang::Ja, 37);
    auto second = message_text(Lang::Ja, 37);
    // The addresses are compared, not the text: two equal copies would have different `data()`
    // pointers and fail.
    EXPECT_EQ(first.data(), second.data()) << "lookups must not copy";
    // Id 371 is a valid message whose text is empty, so an empty result is not an error sign. An
    // id equal to `kMessageCount` is already out of range and throws.
    EXPECT_EQ(message_text(Lang::En, 371), "");
    EXPECT_THROW((void)message_text(Lang::En, kMessageCount), PanicError);
}

TEST(FormatMessage, ReplacesOneIndexAfterTheOther)
{
    struct Case {
        Lang lang;
        MessageId id;
        std::vector<std::string_view> args;
        std::string expected;
    };
    // Argument order is the same for every language, and the text decides where each one lands.
    // English 159 puts index 2 first ("hold the left stick"), Japanese 159 puts it last. For the
    // row with "{1}" and "30", "{0}:{1}" becomes "{1}:{1}" after the first pass and "30:30" after
    // the second.
    Case const cases[] = {
        { Lang::En, 159, { "left", "stick", "hold" }, "hold the left stick" },
        { Lang::Ja, 159, { "左手", "スティック", "長押し" }, "左手のスティックを長押し" },
        { Lang::Ja, 246, { "2025", "7" }, "2025年7月" },
        { Lang::En, 246, { "2025", "7" }, "7/2025" },
        { Lang::En, 97, { "9", "05" }, "9:05" },
        // A placeholder without an argument stays.
        { Lang::En, 97, { "9" }, "9:{1}" },
        // No arguments: the text as it is, placeholders included.
        { Lang::En, 21, {}, "Shutter or {0}" },
        // Surplus arguments change nothing.
        { Lang::En, 21, { "F9", "x", "y" }, "Shutter or F9" },
        // The pass for index 1 also sees what the pass for index 0 inserted.
        { Lang::En, 97, { "{1}", "30" }, "30:30" },
        // Arguments go in as given: no trimming.
        { Lang::En, 21, { " F9 " }, "Shutter or  F9 " },
        // Every occurrence is replaced.
        { Lang::En, 194, { "ABCD", "https://x" }, "Velmarin passphrase: ABCD\nhttps://x" },
        { Lang::En, 371, { "x" }, "" },
    };
    for (auto const& c : cases) {
        // An empty vector becomes an empty span here, which is how the row without arguments
        // reaches the formatter.
        EXPECT_EQ(format_message(c.lang, c.id, std::span<std::string_view const>(c.args)), c.expected)
            << "message " << c.id << " in " << lang_tag(c.lang);
    }
}

TEST(FormatMessage, AcceptsOwnedArgumentsAndBracedLists)
{
    std::vector<std::string> owned { "2025", "12" };
    // A span of owned strings needs no conversion to string views by the caller. The braced lists
    // below do the same for literals.
    EXPECT_EQ(format_message(Lang::Ko, 246, std::span<std::string const>(owned)), "2025년 12월");
    EXPECT_EQ(format_message(Lang::ZhHant, 246, { "2025", "12" }), "2025年12月");
    EXPECT_EQ(format_message(Lang::En, 301, { "2", "5" }), "2 / 5");
}

TEST(LangFromTag, ReadsPrimarySubtagAndTraditionalChineseMarkers)
{
    struct Case {
        std::string_view tag;
        std::optional<Lang> expected;
    };
    // Case is ignored, and "-" and "_" both separate subtags. Subtags are compared whole, so "eng"
    // is not "en" and "zh-tww" is not "zh-TW". Chinese needs a traditional marker: plain "zh"
    // gives no language, while "zh-TW", "zh-HK" and "zh_Hant" do.
    Case const cases[] = {
        { "ja", Lang::Ja },
        { "ja-JP", Lang::Ja },
        { "en", Lang::En },
        { "EN_us", Lang::En },
        { "en-GB", Lang::En },
        { "ko-KR", Lang::Ko },
        { "zh-TW", Lang::ZhHant },
        { "zh_Hant", Lang::ZhHant },
        { "zh-Hant-MO", Lang::ZhHant },
        { " ZH-HK ", Lang::ZhHant },
        { "\u3000ja\u00a0", Lang::Ja }, // Unicode white space is trimmed too
        { "\tko\n", Lang::Ko },
        { "zh", std::nullopt },
        { "zh-CN", std::nullopt },
        { "zh-Hans", std::nullopt },
        { "zh-Hans-CN", std::nullopt },
        { "zh-tww", std::nullopt },
        { "", std::nullopt },
        { "-", std::nullopt },
        { "   ", std::nullopt },
        { "eng", std::nullopt },
        { "jp", std::nullopt },
        { "j", std::nullopt },
        { "fr", std::nullopt },
        { "en.UTF-8", std::nullopt }, // a locale name must be cut before it reaches here
        { "\xff\xfe", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(lang_from_tag(c.tag), c.expected) << "tag \"" << c.tag << "\"";
}

TEST(UiLanguage, TakesTheFirstUsableCandidate)
{
    struct Case {
        std::optional<std::string_view> env;
        std::optional<std::string_view> setting;
        std::optional<std::string_view> desktop;
        Lang expected;
    };
    // The order is environment, setting, desktop, and a candidate that names no supported language
    // passes the choice on instead of ending it. "fr" with setting "ko" gives Korean, "zh-CN" with
    // desktop "ja" gives Japanese, and empty strings are passed over like absent ones. English is
    // the result when nothing is left.
    Case const cases[] = {
        { "fr", "ko", "ja-JP", Lang::Ko },
        { std::nullopt, std::nullopt, "fr", Lang::En },
        { std::nullopt, std::nullopt, std::nullopt, Lang::En },
        { "zh-TW", "ko", "ja", Lang::ZhHant },
        { "zh-CN", std::nullopt, "ja", Lang::Ja },
        { "", "", "ko", Lang::Ko },
        { std::nullopt, "en", "ja", Lang::En },
    };
    for (auto const& c : cases) {
        // The "-" in the failure text tells an absent candidate from an empty one.
        EXPECT_EQ(ui_language_from(c.env, c.setting, c.desktop), c.expected)
            << "env " << c.env.value_or("-") << ", setting " << c.setting.value_or("-") << ", desktop "
            << c.desktop.value_or("-");
    }
}

TEST(UiLanguage, ReadsVelmarinLangThenSettingThenDesktop)
{
    EnvGuard env;
    // Values from the shell that runs the tests must go first, or a LANGUAGE set there could
    // decide the result.
    env.clear_language_variables();
    env.set("VELMARIN_LANG", "fr");
    env.set("LANG", "ja_JP.UTF-8");
    // "fr" is not supported, so the setting decides; without a setting the next line reaches LANG,
    // where "ja_JP.UTF-8" counts as Japanese.
    EXPECT_EQ(ui_language("ko"), Lang::Ko);
    EXPECT_EQ(ui_language(std::nullopt), Lang::Ja);
    env.set("VELMARIN_LANG", "zh_HK");
    // A usable VELMARIN_LANG wins over the setting, and the underscore form is accepted.
    EXPECT_EQ(ui_language("ko"), Lang::ZhHant);
    env.set("VELMARIN_LANG", "\xff"); // not valid Unicode: skipped
    EXPECT_EQ(ui_language("ko"), Lang::Ko);
}

TEST(UiLanguage, DesktopLanguagesFollowTheLocaleVariables)
{
    struct Case {
        std::optional<std::string> language;
        std::optional<std::string> lc_all;
        std::optional<std::string> lc_messages;
        std::optional<std::string> lang;
        Lang expected;
    };
    // LANGUAGE comes first, then LC_ALL, LC_MESSAGES and LANG. Empty values and the C and POSIX
    // locales are passed over, so "C", "C.UTF-8", "ja_JP.UTF-8" ends at Japanese. Among the locale
    // variables only the first real one counts: in the last row LC_ALL holds "zh_CN.UTF-8", which
    // matches no language, and the result is English although LANG is Japanese.
    Case const cases[] = {
        { "fr", std::nullopt, std::nullopt, std::nullopt, Lang::En },
        { std::nullopt, std::nullopt, std::nullopt, "zh_TW.UTF-8", Lang::ZhHant },
        { std::nullopt, std::nullopt, std::nullopt, "ko_KR.UTF-8@modifier", Lang::Ko },
        { "ja:en", std::nullopt, std::nullopt, "ko_KR.UTF-8", Lang::Ja },
        { "", "C", "C.UTF-8", "ja_JP.UTF-8", Lang::Ja },
        { std::nullopt, "POSIX", "ko_KR", "ja_JP", Lang::Ko },
        { std::nullopt, "C", std::nullopt, std::nullopt, Lang::En },
        { std::nullopt, "zh_CN.UTF-8", std::nullopt, "ja_JP.UTF-8", Lang::En },
    };
    for (auto const& c : cases) {
        // A guard for each row puts the environment back before the next row starts, so no row
        // sees values of the one before.
        EnvGuard env;
        env.clear_language_variables();
        env.set("LANGUAGE", c.language);
        env.set("LC_ALL", c.lc_all);
        env.set("LC_MESSAGES", c.lc_messages);
        env.set("LANG", c.lang);
        EXPECT_EQ(ui_language(std::nullopt), c.expected)
            << "LANGUAGE=" << c.language.value_or("-") << " LC_ALL=" << c.lc_all.value_or("-")
            << " LC_MESSAGES=" << c.lc_messages.value_or("-") << " LANG=" << c.lang.value_or("-");
    }
}

TEST(PreferredUiLanguages, ListsLanguageEntriesThenLocalesWithoutCodesets)
{
    EnvGuard env;
    env.clear_language_variables();
    // The empty entry and "C" are dropped and "@euro" is cut, which leaves "ko" and "en_GB". POSIX
    // in LC_MESSAGES adds nothing, so LANG supplies the last entry, cut at the dot to "zh_TW".
    env.set("LANGUAGE", "ko::en_GB@euro:C");
    env.set("LC_MESSAGES", "POSIX");
    env.set("LANG", "zh_TW.Big5");
    std::vector<std::string> expected { "ko", "en_GB", "zh_TW" };
    EXPECT_EQ(platform::preferred_ui_languages(), expected);
}

TEST(CapturePromptLines, NamesTheShortcutWhenGiven)
{
    struct Case {
        Lang lang;
        std::uint8_t variant;
        std::optional<std::string_view> shortcut;
        std::string_view line1;
        std::string line2;
    };
    // The variant changes the first line and the shortcut changes the second. The shortcut is
    // trimmed before use, so " F9\t" shows as "F9", and a blank or empty one gives the same text
    // as none.
    Case const cases[] = {
        { Lang::En, 0, std::nullopt, "Ready to capture", "Press the shutter" },
        { Lang::En, 1, " F9\t", "NOW!", "Shutter or F9" },
        { Lang::En, 1, "   ", "NOW!", "Press the shutter" },
        { Lang::En, 0, "", "Ready to capture", "Press the shutter" },
        { Lang::Ja, 1, "Ctrl+F9", "今だ！", "シャッターか Ctrl+F9" },
        { Lang::Ko, 0, std::nullopt, "지금 찍을 수 있어요", "셔터를 눌러요" },
        { Lang::ZhHant, 0, "F9", "現在可以拍", "按快門或F9" },
    };
    for (auto const& c : cases) {
        auto lines = capture_prompt_lines(c.lang, c.variant, c.shortcut);
        // The variant is a `std::uint8_t`, which a stream would print as a character, hence the
        // `int`.
        EXPECT_EQ(lines.line1, c.line1) << lang_tag(c.lang) << " variant " << int(c.variant);
        EXPECT_EQ(lines.line2, c.line2) << lang_tag(c.lang) << " variant " << int(c.variant);
    }
}

TEST(CameraOpenPrompt, WrapsTheOpenCameraTextInTheSameLanguage)
{
    // Both slots share the text about opening the camera. `Yes` puts the call to shoot now in
    // front of it, and `No` adds the time limit in brackets at the end, in the language asked for.
    EXPECT_EQ(camera_open_prompt(Lang::En, NowSlot::Yes),
        "NOW! Everyone at once. Open the VRChat camera and press the shutter to record 3 seconds of the camera view");
    EXPECT_EQ(camera_open_prompt(Lang::En, NowSlot::No),
        "Open the VRChat camera and press the shutter to record 3 seconds of the camera view (within 10 minutes)");
    EXPECT_EQ(camera_open_prompt(Lang::Ja, NowSlot::No),
        "VRChat のカメラを開いてシャッターを押すと、カメラの映像を 3 秒録画します（10 分以内）");
    EXPECT_EQ(camera_open_prompt(Lang::ZhHant, NowSlot::Yes),
        "就是現在！大家同時拍。打開 VRChat 相機並按下快門，就會錄下 3 秒的相機畫面");
}
