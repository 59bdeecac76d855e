// SPDX-License-Identifier: MIT
#include "app/engine/report_facts.h"

#include "core/capture/spout_senders.h"
#include "core/diag.h"
#include "fakes/fake_service.h"
#include "fakes/fake_spout.h"
#include "fakes/fake_vrchat_log.h"
#include "support/named_process.h"
#include "support/spout_session.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace velmarin;
using velmarin::testing::TempDir;

namespace {

// Writes a VRChat log of exactly `size` bytes of filler lines with `marks` (byte offset,
// line text) placed at line starts at or after their offsets.
void write_sized_log(std::filesystem::path const& file, std::uint64_t size, std::vector<std::pair<std::uint64_t, std::string>> marks)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string const filler = "2026.12.16 03:30:00 Log        -  [Filler] nothing to see here\n";
    std::uint64_t written = 0;
    std::size_t next = 0;
    while (written < size) {
        std::string line = filler;
        if (next < marks.size() && written >= marks[next].first)
            line = marks[next++].second + "\n";
        if (written + line.size() > size)
            line = std::string(size - written - 1, '.') + "\n";
        out << line;
        written += line.size();
    }
}

}

TEST(ReportFacts, UdpOwnersPerCandidatePortInOrder)
{
    velmarin::testing::NamedProcess holder({ "VRChat.exe", {}, "", { 0 } });
    auto const held = holder.udp_ports().at(0);
    auto const free_port = static_cast<std::uint16_t>(velmarin::testing::closed_local_port());
    std::vector<std::uint16_t> const ports { free_port, held };
    auto owners = udp_owners_of(ports);
    ASSERT_TRUE(std::holds_alternative<std::vector<UdpPortOwners>>(owners)) << std::get<std::string>(owners);
    auto const& list = std::get<std::vector<UdpPortOwners>>(owners);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (UdpPortOwners { free_port, {} }));
    EXPECT_EQ(list[1], (UdpPortOwners { held, { fmt::format("VRChat.exe(pid {} 0.0.0.0)", holder.pid()) } }));
}

TEST(ReportFacts, WhyTheVrchatLogIsMissing)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "empty");
    struct Case {
        std::optional<std::filesystem::path> folder;
        std::string error;
        bool exists;
    };
    for (auto const& c : std::vector<Case> {
             { std::nullopt, "場所が分かりません", false },
             { dir / "missing", "フォルダーがありません", false },
             { dir / "empty", "ログがありません", false },
         }) {
        DiagFacts facts;
        read_vrchat_log_facts(facts, c.folder);
        EXPECT_EQ(facts.read_error, c.error);
        EXPECT_EQ(facts.log_exists, c.exists);
        EXPECT_FALSE(facts.log_size);
        EXPECT_FALSE(facts.newest_log);
    }
}

TEST(ReportFacts, HeadAndTailOfTheNewestLog)
{
    TempDir dir;
    fakes::FakeVrchatLog log(dir.path(), "2026-12-16_03-30-00");
    log.oscquery_advertised(41234);
    log.start_new_file("2026-12-16_05-00-00");
    log.osc_start_failed();
    log.entry("Log", "[Behaviour] Joining wrld_x");

    DiagFacts facts;
    read_vrchat_log_facts(facts, log.folder());
    EXPECT_EQ(facts.read_error, std::nullopt);
    EXPECT_TRUE(facts.log_exists);
    EXPECT_EQ(facts.newest_log, "output_log_2026-12-16_05-00-00.txt");
    EXPECT_EQ(facts.log_size, std::filesystem::file_size(log.file()));
    ASSERT_TRUE(facts.log_modified_ago);
    EXPECT_LT(*facts.log_modified_ago, 600u);
    ASSERT_EQ(facts.head_lines.size(), 1u) << "only lines with OSC, from the newest file";
    EXPECT_NE(facts.head_lines[0].find("Could not Start OSC"), std::string::npos);
    EXPECT_TRUE(facts.tail_lines.empty()) << "a small log is all head";
}

TEST(ReportFacts, AFortyMegabyteLogIsReadAsFourMegabytesAndTheLastThirtyTwo)
{
    constexpr std::uint64_t mib = 1024 * 1024;
    TempDir dir;
    auto const file = dir / "output_log_2026-12-16_03-30-00.txt";
    write_sized_log(file, 40 * mib,
        {
            { 0, "[OSC] at the start" },
            { 4 * mib - 200, "[OSC] just inside the head" },
            { 5 * mib, "[OSC] between the ranges" },
            { 8 * mib + 100, "[OSC] inside the tail" },
            { 40 * mib - 300, "[OSC] at the end" },
        });
    DiagFacts facts;
    read_vrchat_log_facts(facts, dir.path());
    EXPECT_EQ(facts.head_lines, (std::vector<std::string> { "[OSC] at the start", "[OSC] just inside the head" }));
    EXPECT_EQ(facts.tail_lines, (std::vector<std::string> { "[OSC] inside the tail", "[OSC] at the end" }));
    EXPECT_EQ(facts.log_size, 40 * mib);
}

TEST(ReportFacts, AtMostFourHundredLinesFromEachRange)
{
    constexpr std::uint64_t mib = 1024 * 1024;
    TempDir dir;
    std::vector<std::pair<std::uint64_t, std::string>> marks;
    for (int i = 0; i < 450; ++i)
        marks.emplace_back(i * 100, "[OSC] head " + std::to_string(i));
    for (int i = 0; i < 450; ++i)
        marks.emplace_back(5 * mib + i * 100, "[OSC] tail " + std::to_string(i));
    write_sized_log(dir / "output_log_2026-12-16_03-30-00.txt", 6 * mib, marks);
    DiagFacts facts;
    read_vrchat_log_facts(facts, dir.path());
    ASSERT_EQ(facts.head_lines.size(), 400u);
    EXPECT_EQ(facts.head_lines.front(), "[OSC] head 0");
    EXPECT_EQ(facts.head_lines.back(), "[OSC] head 399");
    ASSERT_EQ(facts.tail_lines.size(), 400u);
    EXPECT_EQ(facts.tail_lines.front(), "[OSC] tail 50");
    EXPECT_EQ(facts.tail_lines.back(), "[OSC] tail 449");
}

TEST(ReportFacts, CollectReadsSendersAndTheDiagnosticTailWithLocalTimes)
{
    velmarin::testing::SpoutSession session;
    fakes::FakeSpoutDirectory senders(2560);
    senders.add("VRCSender1");

    TempDir dir;
    set_diag_log_path(dir / "dual-recording.log");
    velmarin::testing::write_text(dir / "dual-recording.log", "1700000000 [boot] start\nno time here\n");
    std::vector<std::uint16_t> const ports { 9000 };
    auto collected = collect_diag_facts(ports, std::nullopt);
    testing_hooks::clear_diag_log_path();

    EXPECT_EQ(collected.facts.spout_senders, std::vector<std::string> { "VRCSender1" });
    EXPECT_EQ(collected.facts.read_error, "場所が分かりません");
    EXPECT_TRUE(std::holds_alternative<std::vector<UdpPortOwners>>(collected.facts.udp_owners));
    EXPECT_TRUE(collected.diag_tail.starts_with("1700000000 2023-11-1")) << collected.diag_tail;
    EXPECT_TRUE(collected.diag_tail.ends_with(" [boot] start\nno time here\n")) << collected.diag_tail;
}
