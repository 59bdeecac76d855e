// SPDX-License-Identifier: MIT
#include "core/report/diag_report.h"

#include "core/report/report_text.h"

#include <gtest/gtest.h>

using namespace velmarin;

namespace {

DiagSnapshot sample_snapshot()
{
    DiagSnapshot s;
    s.lens_blocked_secs = 42;
    s.settings = {
        { "allow_window_capture", false },
        { "shutter_outside_window", true },
        { "chatbox_recording", true },
        { "guide_overlay", true },
        { "record_on_camera_open", false },
        { "selfie", false },
        { "sound", true },
        { "hourly", true },
        { "now", true },
        { "auto_post", true },
        { "include_world", true },
        { "xsoverlay", false },
        { "vr_overlay", true },
        { "vr_shortcut", true },
        { "vr_phone", false },
    };
    s.first_run = "done";
    s.own_names = { "Pudding7", "PuddingVR" };
    s.vrchat_log_dir = R"(C:\Games\VRChat)";
    s.update_version = "0.1.68";
    s.screen_error = "Pudding7 さん、撮れませんでした\nもう一度";
    s.mode_residue = -2;
    s.lang = "ja";
    s.osc_state = "on";
    s.oscq_source = "log+probe";
    s.capture_state = "armed";
    s.last_trigger = "vr";
    s.update_state = "ready";
    s.lens_fail = "no_sender";
    s.clock_offset_ms = -1234;
    s.unsent = 3;
    s.oscquery_port = 41234;
    s.probe_tries = 2;
    s.setting_port = 9000;
    s.paired = true;
    s.server_default = true;
    s.log_dir_custom = true;
    s.vrchat_running = true;
    s.signed_in = true;
    s.in_world = true;
    s.vrc_log_error_only = true;
    s.osc_ok = Tristate::Yes;
    s.camera_open = Tristate::Unknown;
    return s;
}

DiagFacts sample_facts()
{
    DiagFacts f;
    f.udp_owners = std::vector<UdpPortOwners> { { 9000, { "VRChat.exe(pid 4242 127.0.0.1)" } }, { 9001, {} } };
    f.log_size = 3 * 1024 * 1024;
    f.log_modified_ago = 5;
    f.head_lines = {
        "2026.12.16 03:30:00 Log        -  [VRC] OSCQuery advertised on 127.0.0.1:41234",
        "2026.12.16 03:30:00 Log        -  [Behaviour] Joining OSC world",
        "2026.12.16 03:30:01 Log        -  [OSC] listening from 192.168.1.20",
    };
    f.tail_lines = { "2026.12.16 04:00:00 Warning    -  OSCar is not about it", "2026.12.16 04:00:01 Warning    -  Could not Start OSC: in use" };
    f.newest_log = "output_log_2026-12-16_03-30-00.txt";
    f.log_exists = true;
    f.spout_senders = { "VRCSender1", "VRCFaceCamSender" };
    f.osc_port_probe = std::uint16_t { 9000 };
    f.camera_mode_probe = std::int32_t { 1 };
    return f;
}

ReportEnvironment sample_environment()
{
    ReportEnvironment env;
    env.exe_name = "velmarin";
    env.os_product = "Debian GNU/Linux 12 (bookworm)";
    env.os_major = "6";
    env.os_build = "6.1.0-18-amd64";
    env.webview_version = "2.40.5";
    env.folders = { { "/home/alice", "%USERPROFILE%" } };
    env.user_name = "alice";
    return env;
}

constexpr std::string_view sample_diag_tail
    = "1700000000 2023-11-15T07:13:20.000+09:00 [boot] 起動しました\n"
      "1700000001 2023-11-15T07:13:21.000+09:00 [api] Bearer abc.def to C:\\Users\\Alice\\AppData\n"
      "1700000002 2023-11-15T07:13:22.000+09:00 [vrc] ログの場所: C:/Games/VRChat/output_log.txt in /home/alice/x\n";

}

TEST(DiagReport, TheWholeReportInItsFixedFormat)
{
    auto report = build_diag_report_text(sample_snapshot(), sample_facts(), sample_diag_tail, 1'700'000'100,
        "2023-11-15T07:15:00.000+09:00", sample_environment());
    std::string const expected = "# Velmarin diag report v1\n"
                                 "time: 2023-11-15T07:15:00.000+09:00 (unix 1700000100)\n"
                                 "tool: 0.1.67 velmarin lang=ja server=default\n"
                                 "os: Debian GNU/Linux 12 (bookworm)（6 (6.1.0-18-amd64)）  webview2: 2.40.5\n"
                                 "account: paired=yes guest=no\n"
                                 "[state]\n"
                                 "vrchat: running=yes signed_in=yes in_world=yes log_dir=custom exists=yes "
                                 "newest=output_log_2026-12-16_03-30-00.txt size=3.0MB modified_ago=5s read_error=none\n"
                                 "osc: state=on oscquery_port=found(41234) setting_port=9000 osc_ok=yes camera_open=unknown "
                                 "start_failed=no mode_residue=-2 lens_blocked_for=42s\n"
                                 "oscq: source=log+probe probe_tries=2 off_suspected=no vrc_log_error_only=yes port_taken=no\n"
                                 "vrc_log: VRChat のログがエラーの行だけです（ログを絞る設定の可能性）\n"
                                 "capture: state=armed lens_fail=no_sender last_trigger=vr allow_window_capture=no "
                                 "shutter_outside_window=yes chatbox_recording=yes guide_overlay=yes record_on_camera_open=no "
                                 "selfie=no sound=yes hourly=yes now=yes auto_post=yes include_world=yes xsoverlay=no "
                                 "vr_overlay=yes vr_shortcut=yes vr_phone=no\n"
                                 "update: state=ready version=0.1.68   clock: offset_ms=-1234   onboarding: first_run=done   unsent: 3\n"
                                 "screen_error: \"<自分> さん、撮れませんでした ⏎ もう一度\"\n"
                                 "[probe]   送る瞬間に確かめた（127.0.0.1 だけ・1 秒で打ち切る）\n"
                                 "oscquery: host_info_osc_port=9000 mode=1（open）\n"
                                 "spout_senders: 2 [VRCSender1, VRCFaceCamSender]\n"
                                 "udp_owner: 9000=VRChat.exe(pid 4242 127.0.0.1) 9001=none\n"
                                 "[vrchat_log]   VRChat の出力ログのうち OSC の行だけ（いちばん新しいログの先頭と末尾）\n"
                                 "2026.12.16 03:30:00 Log        -  [VRC] OSCQuery advertised on 127.0.0.1:41234\n"
                                 "2026.12.16 03:30:01 Log        -  [OSC] listening from <ip>\n"
                                 "…\n"
                                 "2026.12.16 04:00:01 Warning    -  Could not Start OSC: in use\n"
                                 "[diag]   診断ログ（dual-recording.log）の末尾\n"
                                 "1700000000 2023-11-15T07:13:20.000+09:00 [boot] 起動しました\n"
                                 "1700000001 2023-11-15T07:13:21.000+09:00 [api] Bearer <伏せた> to C:\\Users\\<user>\\AppData\n"
                                 "1700000002 2023-11-15T07:13:22.000+09:00 [vrc] ログの場所: <ログの場所>/output_log.txt in %USERPROFILE%/x\n"
                                 "[redaction] path=2 passphrase=0 url=0 token=1 id=0 name=2 mail=0 ip=1\n";
    EXPECT_EQ(report.text, expected);
    RedactionCounts counts;
    counts.path = 2;
    counts.token = 1;
    counts.name = 2;
    counts.ip = 1;
    EXPECT_EQ(report.counts, counts);
}

TEST(DiagReport, MissingValuesHaveTheirWords)
{
    DiagSnapshot s;
    s.lang = "en";
    DiagFacts f;
    f.udp_owners = std::string("GetExtendedUdpTable の表を読めません");
    f.read_error = "場所が分かりません";
    f.camera_mode_probe = std::string("never shown");
    ReportEnvironment env;
    auto report = build_diag_report_text(s, f, "", 0, "t", env);
    for (auto line : {
             "tool: 0.1.67 ? lang=en server=custom\n",
             "os: ?（? (?)）  webview2: ?\n",
             "vrchat: running=no signed_in=no in_world=no log_dir=default exists=no newest=none size=none modified_ago=none read_error=場所が分かりません\n",
             "osc: state= oscquery_port=none setting_port=0 osc_ok=unknown camera_open=unknown start_failed=no mode_residue=none lens_blocked_for=none\n",
             "oscq: source=none probe_tries=0",
             "capture: state= lens_fail=none last_trigger= \n",
             "screen_error: none\n",
             "oscquery: skipped(port none)\n",
             "spout_senders: 0 []\n",
             "udp_owner: error:GetExtendedUdpTable の表を読めません\n",
             "[vrchat_log]   VRChat の出力ログのうち OSC の行だけ（いちばん新しいログの先頭と末尾）\n（なし）\n",
             "[diag]   診断ログ（dual-recording.log）の末尾\n（なし）\n",
         })
        EXPECT_NE(report.text.find(line), std::string::npos) << line;
    EXPECT_EQ(report.text.find("vrc_log:"), std::string::npos);

    f.osc_port_probe = std::string("timeout");
    f.camera_mode_probe = std::int32_t { 0 };
    report = build_diag_report_text(s, f, "", 0, "t", env);
    EXPECT_NE(report.text.find("oscquery: host_info_osc_port=error:timeout mode=0（closed）\n"), std::string::npos);
}

TEST(DiagReport, OnlyACustomLogFolderBecomesATerm)
{
    DiagSnapshot s;
    s.vrchat_log_dir = "/srv/vrchat";
    ReportEnvironment env;
    env.folders = { { "/tmp/a", "%TEMP%" }, { "/tmp/a/", "%TEMP%" }, { " ", "%APPDATA%" } };
    auto terms = report_redaction_terms(s, env);
    ASSERT_EQ(terms.paths.size(), 1u) << "the same folder twice is one term, a blank one none";
    EXPECT_EQ(terms.paths[0], (RedactionTerm { "/tmp/a", "%TEMP%" }));
    s.log_dir_custom = true;
    terms = report_redaction_terms(s, env);
    ASSERT_EQ(terms.paths.size(), 2u);
    EXPECT_EQ(terms.paths[0], (RedactionTerm { "/srv/vrchat", "<ログの場所>" }));
}

TEST(DiagReport, HugeInputsStayWithinTheBudgetAndKeepTheHeader)
{
    // A 10 MiB diagnostic tail with long lines, secrets and invalid bytes, and a main block
    // over its own limit.
    std::string tail;
    std::string const secret_line = "1700000000 [api] Authorization: Bearer sk_live_abcdefghijklmnopqrstuvwxyz0123 back velmarin://auth?code=K7M2P9QX "
                                    "device_token=QWERTYUIOPASDFGHJKLZXCVBNM123456789 \xFF\xFE\n";
    std::string const long_line = std::string(100 * 1024, 'w') + "\n";
    while (tail.size() < 10 * 1024 * 1024) {
        tail += secret_line;
        tail += long_line;
        tail += "1700000001 [osc] ok\n";
    }
    // Every line of the main block is held to 1,000 characters, so only several long lines
    // of wide characters take it past 16,384 bytes.
    auto wide = [](std::string_view c) {
        std::string out;
        for (int i = 0; i < 2000; ++i)
            out += c;
        return out;
    };
    DiagSnapshot s = sample_snapshot();
    s.screen_error = wide("え");
    s.update_version = wide("う");
    s.last_trigger = wide("お");
    s.osc_state = wide("き");
    s.oscq_source = wide("く");
    DiagFacts f = sample_facts();
    f.read_error = wide("あ");
    f.newest_log = wide("い");
    f.udp_owners = std::vector<UdpPortOwners> { { 9000, { wide("か") } } };
    for (int i = 0; i < 100; ++i) {
        f.head_lines.push_back("[OSC] head " + std::to_string(i) + " " + std::string(1500, 'h'));
        f.tail_lines.push_back("[OSC] tail " + std::to_string(i) + " " + std::string(1500, 't'));
    }
    auto report = build_diag_report_text(s, f, tail, 1, "t", sample_environment());
    EXPECT_LE(report.text.size(), report_max_bytes);
    EXPECT_TRUE(report.text.starts_with("# Velmarin diag report v1\n"));
    EXPECT_TRUE(report.text.ends_with("\n"));
    EXPECT_NE(report.text.find("[redaction] path="), std::string::npos);
    for (auto secret : { "sk_live_abcdefghijklmnopqrstuvwxyz0123", "QWERTYUIOPASDFGHJKLZXCVBNM123456789", "K7M2P9QX" })
        EXPECT_EQ(report.text.find(secret), std::string::npos) << secret;

    // The VRChat block holds 40 head and 40 tail lines at most, each cut to 1,000 characters.
    auto const osc_start = report.text.find("[vrchat_log]");
    auto const osc_end = report.text.find("[diag]");
    std::string const osc = report.text.substr(osc_start, osc_end - osc_start);
    EXPECT_LE(osc.size(), report_osc_max_bytes + 200);
    EXPECT_EQ(osc.find("head 40 "), std::string::npos);
    EXPECT_NE(osc.find("…(+"), std::string::npos);
    // The main block was cut at a line end and marked.
    std::string const main = report.text.substr(0, osc_start);
    EXPECT_LE(main.size(), report_main_max_bytes);
    EXPECT_TRUE(main.ends_with(report_cut_mark)) << main.substr(main.size() - 40);
}

TEST(DiagReport, TheFinalLineFeedNeverCostsTheHeader)
{
    // The tail is sized so that, without a byte kept free, the kept diagnostic text would
    // fill its budget exactly and still need a line feed: the report would grow one byte
    // past its limit and lose its first line.
    DiagSnapshot s;
    DiagFacts f;
    ReportEnvironment env;
    auto const empty = build_diag_report_text(s, f, "", 0, "t", env);
    std::size_t const budget = report_max_bytes - (empty.text.size() - std::string_view("（なし）\n").size());
    std::string line;
    while (line.size() < 99)
        line += "xy ";
    line.resize(99);
    line += '\n';
    std::string tail = "head\n";
    while (tail.size() <= budget)
        tail += line;
    std::size_t const last = budget % 100 == 0 ? 100 : budget % 100;
    std::string final_piece;
    while (final_piece.size() < last)
        final_piece += "z ";
    final_piece.resize(last);
    tail += final_piece;

    auto report = build_diag_report_text(s, f, tail, 0, "t", env);
    EXPECT_LE(report.text.size(), report_max_bytes);
    EXPECT_TRUE(report.text.starts_with("# Velmarin diag report v1\n"));
    EXPECT_NE(report.text.find(final_piece + "\n[redaction] path=0"), std::string::npos);
    EXPECT_EQ(report.counts, RedactionCounts {});
}

TEST(DiagReport, TheVrchatBlockKeepsTheFirstAndTheLastFortyOscLines)
{
    DiagFacts f = sample_facts();
    f.head_lines.clear();
    f.tail_lines.clear();
    for (int i = 0; i < 100; ++i) {
        f.head_lines.push_back("[OSC] head " + std::to_string(i));
        f.tail_lines.push_back("[OSC] tail " + std::to_string(i));
    }
    auto report = build_diag_report_text(sample_snapshot(), f, sample_diag_tail, 1, "t", sample_environment());
    std::string expected = "[vrchat_log]   VRChat の出力ログのうち OSC の行だけ（いちばん新しいログの先頭と末尾）\n";
    for (int i = 0; i < 40; ++i)
        expected += "[OSC] head " + std::to_string(i) + "\n";
    expected += "…\n";
    for (int i = 60; i < 100; ++i)
        expected += "[OSC] tail " + std::to_string(i) + "\n";
    expected += "[diag]";
    EXPECT_NE(report.text.find(expected), std::string::npos) << report.text;
}
