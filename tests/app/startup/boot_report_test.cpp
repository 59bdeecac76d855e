// SPDX-License-Identifier: MIT
#include "app/startup/boot_report.h"

#include "core/diag.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// Checks the wording of the start report and the reading of the files it draws on. Hand-made
// BootFacts go through the pure text functions and are compared with whole strings, so a changed
// character in a log line fails here. The log and marker readers work on real files in a temporary
// directory, written step by step, because each expectation depends on what the earlier steps left
// on disk. facts_for fixes the running version at 0.1.67 and the clock at 10'000 s, and the
// versions and marker times in the cases are chosen against those two values.
BootFacts facts_for(std::optional<UpdateMarker> marker, std::optional<std::string> previous)
{
    BootFacts facts;
    facts.running_version = "0.1.67";
    facts.now_secs = 10'000;
    facts.marker = std::move(marker);
    facts.previous_version = std::move(previous);
    return facts;
}

// Counts the equals signs, so a value holding one of its own would raise the count too.
std::size_t count_pairs(std::string const& summary)
{
    return static_cast<std::size_t>(std::count(summary.begin(), summary.end(), '='));
}

}

TEST(BootReport, StartDetailFollowsTheMarkerThenThePreviousVersion)
{
    // `marker` and `previous` are the two sources of the detail; `what` is printed when the case
    // fails.
    struct Case {
        char const* what;
        std::optional<UpdateMarker> marker;
        std::optional<std::string> previous;
        bool minimized;
        char const* detail;
    };
    // Ages are counted from 10'000: a marker of 9'100 is 900 s old and still used, while 9'099 is
    // 901 s old and the text falls back to the previous version. A marker time in the future is
    // accepted. A usable marker wins over both the previous version and `minimized`, and a marker
    // naming 0.1.68 while 0.1.67 runs gives the text for a switch that did not happen.
    Case const cases[] = {
        { "first start", std::nullopt, std::nullopt, false, "手で" },
        { "first start with the desktop", std::nullopt, std::nullopt, true, "PC の起動時" },
        { "same version as before", std::nullopt, "0.1.67", false, "手で" },
        { "new version by hand", std::nullopt, "0.1.66", false, "バージョンが替わってから初めての起動。前は 0.1.66。自動更新か入れ直しのあと" },
        { "new version with the desktop", std::nullopt, "0.1.66", true,
            "バージョンが替わってから初めての起動。前は 0.1.66。自動更新か入れ直しのあと・PC の起動時の引数つき" },
        { "after the update", UpdateMarker { "0.1.67", "0.1.66", 9'970 }, "0.1.66", true, "自動更新のあと。0.1.66 から" },
        { "update that did not switch", UpdateMarker { "0.1.68", "0.1.67", 9'970 }, "0.1.67", false,
            "自動更新のあとのはずが、入れ替わっていません。0.1.68 に入れ替えるはずでした（いまは 0.1.67）" },
        { "marker from the future", UpdateMarker { "0.1.67", "0.1.66", 20'000 }, std::nullopt, false, "自動更新のあと。0.1.66 から" },
        { "marker 900 s old", UpdateMarker { "0.1.67", "0.1.66", 9'100 }, std::nullopt, false, "自動更新のあと。0.1.66 から" },
        { "marker 901 s old", UpdateMarker { "0.1.67", "0.1.66", 9'099 }, "0.1.66", false,
            "バージョンが替わってから初めての起動。前は 0.1.66。自動更新か入れ直しのあと" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(boot_start_detail(facts_for(c.marker, c.previous), c.minimized), c.detail) << c.what;
}

TEST(BootReport, PreviousVersionIsTheLastValidStartLine)
{
    struct Case {
        char const* what;
        std::string text;
        std::optional<std::string> version;
    };
    // Thirty-three characters are already too many for a version, so the search must go on to the
    // earlier 0.1.64 line.
    std::string const long_run(33, '1');
    // The last valid line wins, with \n, \r\n or no line break after it. In the two-anchor case
    // the text after the first anchor starts with "x", which makes the whole line invalid although
    // 0.1.63 follows a second anchor.
    Case const cases[] = {
        { "none", "1 x [boot] 終了します\n", std::nullopt },
        { "last of two", "[boot] ヴェルマ 0.1.65 を起動しました（手で）\n[ui] x\n[boot] ヴェルマ 0.1.66 を起動しました（手で）\r\n[boot] 終了します\n",
            "0.1.66" },
        { "too long a version is passed over", "[boot] ヴェルマ 0.1.64 を起動しました（手で）\n[boot] ヴェルマ " + long_run + " を起動しました（手で）\n",
            "0.1.64" },
        { "only the first anchor of a line counts",
            "[boot] ヴェルマ x [boot] ヴェルマ 0.1.63 を起動しました\n", std::nullopt },
        { "the tail must follow at once", "[boot] ヴェルマ 0.1.62 は起動しました\n", std::nullopt },
        { "no line break at the end", "[boot] ヴェルマ 0.1.61 を起動しました（PC の起動時）", "0.1.61" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(previous_version_in(c.text), c.version) << c.what;
}

TEST(BootReport, SearchesTheLogThenItsFirstOlderGenerationOnly)
{
    TempDir dir;
    auto const log = dir / "dual-recording.log";
    EXPECT_EQ(find_previous_version(log), std::nullopt) << "no log yet";
    // Written while ".1" is still missing, so a search that stepped over the gap would find 0.1.50
    // here.
    write_text(numbered_log_path(log, 2), "[boot] ヴェルマ 0.1.50 を起動しました（手で）\n");
    write_text(log, "[boot] 終了します\n");
    EXPECT_EQ(find_previous_version(log), std::nullopt) << "\".2\" is never read";
    // The lone 0xFF byte is not valid UTF-8; it must not keep the start line before it from being
    // found.
    write_text(numbered_log_path(log, 1), "[boot] ヴェルマ 0.1.60 を起動しました（手で）\n\xFF\n");
    EXPECT_EQ(find_previous_version(log), "0.1.60");
    // ".1" still holds 0.1.60, so this shows that the current log is asked first.
    write_text(log, "[boot] ヴェルマ 0.1.66 を起動しました（手で）\n");
    EXPECT_EQ(find_previous_version(log), "0.1.66");
}

TEST(BootReport, TheMarkerIsConsumedWhenItCanBeRead)
{
    TempDir dir;
    auto const path = dir / "update-restart.txt";
    // The lines are the version switched to, the version before it and the time in seconds, in the
    // order of UpdateMarker's fields.
    write_text(path, "0.1.67\n0.1.66\n100\n");
    EXPECT_EQ(consume_update_marker(path), (UpdateMarker { "0.1.67", "0.1.66", 100 }));
    EXPECT_FALSE(std::filesystem::exists(path));

    write_text(path, "garbage");
    EXPECT_EQ(consume_update_marker(path), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a readable marker goes whatever it holds";
    // The file is gone by now, so a missing marker gives the same empty result as an unreadable
    // text.
    EXPECT_EQ(consume_update_marker(path), std::nullopt);
}

TEST(BootReport, SettingsLineHasTheTwentyFivePairsInOrder)
{
    auto settings = default_settings();
    // The port has to survive in the summary while the path and query go. A kept "?q=1" would also
    // make the count 26 instead of 25.
    settings.server_url = "https://h:8443/some/path?q=1";
    auto const summary = settings_summary(settings);
    EXPECT_EQ(count_pairs(summary), 25u) << summary;
    EXPECT_EQ(summary,
        "server=https://h:8443 paired=false first_run=Pending auto_post=true selfie=false sound=true hourly=true now=true "
        "after_first=same world_join=false chatbox_rec=true shutter_outside=true record_on_open=false allow_window=false "
        "osc_port=9000 xsoverlay=true vr_overlay=true vr_shortcut=true vr_panel_toggle=right.tilt.up "
        "vr_palm_button=right.none.double vr_hand_notify_button=right.tilt.down vr_phone=false include_world=true lang=- "
        "log_dir=既定");

    struct Case {
        char const* server;
        char const* shown;
    };
    // The default port 443 is dropped and 8080 stays. Text that is no URL shows "?", and a data:
    // URL, which has no host, shows "null". The space ending each expectation proves that nothing
    // follows the origin.
    Case const servers[] = {
        { "https://velmarin.example:443/x", "server=https://velmarin.example " },
        { "http://127.0.0.1:8080", "server=http://127.0.0.1:8080 " },
        { "not a url", "server=? " },
        { "data:text/plain,x", "server=null " },
    };
    for (auto const& c : servers) {
        settings.server_url = c.server;
        EXPECT_TRUE(settings_summary(settings).starts_with(c.shown)) << c.server << ": " << settings_summary(settings);
    }

    // The summary tells that a token exists through paired=true, without its text.
    settings.token = "t";
    settings.first_run = FirstRun::Done;
    settings.lang = "ko";
    // With record_on_open unset, the value shown comes from record_start: "camera_open" counts as
    // true.
    settings.record_on_open.reset();
    settings.record_start = "camera_open";
    settings.log_dir = "/somewhere/logs";
    auto const changed = settings_summary(settings);
    for (auto const* pair : { "paired=true", "first_run=Done", "lang=ko", "record_on_open=true", "log_dir=/somewhere/logs" })
        EXPECT_NE(changed.find(pair), std::string::npos) << pair << " in " << changed;
}

TEST(BootReport, LinesNameTheSystemWithPlaceholdersForWhatIsUnknown)
{
    auto facts = facts_for(std::nullopt, std::nullopt);
    facts.os = platform::OsVersion { "Debian GNU/Linux 12 (bookworm)", "12 (6.1.0)", "6.1.0" };
    facts.desktop_language = "ja_JP";
    facts.tool_language = Lang::ZhHant;
    facts.log_path = "/var/log/x.log";
    facts.executable = "/opt/velmarin/velmarin";
    // 17'163'091'968 bytes divided by 1'048'576 give the 16368 MB expected below. An unknown size
    // becomes "?", and the last flag adds the software note.
    facts.adapters = std::vector<platform::GraphicsAdapter> {
        { "amdgpu 1002:73BF", 17'163'091'968, false },
        { "i915 8086:4680", std::nullopt, false },
        { "simpledrm", std::nullopt, true },
    };
    auto lines = boot_report_lines(facts, default_settings(), TokenLoad::Unwrapped, false);
    std::vector<std::string> const expected {
        "[boot] ヴェルマ 0.1.67 を起動しました（手で）",
        "[boot] OS: Debian GNU/Linux 12 (bookworm)（12 (6.1.0)）",
        "[boot] 言語: デスクトップ=ja_JP ツール=zh-Hant",
        "[boot] 設定: " + settings_summary(default_settings()),
        "[boot] 診断ログ: /var/log/x.log",
        "[boot] VRChat のログ: 場所が分かりません",
        "[boot] 実行ファイル: /opt/velmarin/velmarin",
        "[boot] GPU 0: amdgpu 1002:73BF（VRAM 16368 MB）",
        "[boot] GPU 1: i915 8086:4680（VRAM ? MB）",
        "[boot] GPU 2: simpledrm（VRAM ? MB・ソフトウェア）",
        "[boot] 端末のトークン: DPAPI で開けました",
    };
    EXPECT_EQ(lines, expected);

    BootFacts unknown = facts_for(std::nullopt, std::nullopt);
    // A failed listing gives one line with the error text in place of the GPU lines, and the
    // report still goes on to the token line.
    unknown.adapters = fail(std::string("opendir /sys/class/drm: No such file or directory"));
    auto sparse = boot_report_lines(unknown, default_settings(), TokenLoad::NoToken, false);
    // Unknown facts keep their line with a placeholder, but the line for the executable is left
    // out altogether.
    std::vector<std::string> const expected_sparse {
        "[boot] ヴェルマ 0.1.67 を起動しました（手で）",
        "[boot] OS: ?（?）",
        "[boot] 言語: デスクトップ=? ツール=en",
        "[boot] 設定: " + settings_summary(default_settings()),
        "[boot] 診断ログ: なし",
        "[boot] VRChat のログ: 場所が分かりません",
        "[boot] GPU の一覧を読めません: opendir /sys/class/drm: No such file or directory",
        "[boot] 端末のトークン: なし",
    };
    EXPECT_EQ(sparse, expected_sparse);
}
