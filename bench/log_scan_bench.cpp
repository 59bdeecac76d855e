// SPDX-License-Identifier: MIT
// VRChat log scanning on a generated 256 MiB log: the skipped-middle scan for OSC lines
// and the line parser, each beside `grep -c -F` with the same needles on the same file
// in the same run. All three report bytes per second of wall time.
#include "core/log_parser.h"
#include "core/log_tailer.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace velmarin;

namespace {

// A lower bound: the generator stops after the line that reaches it, so rates use the real file
// size.
constexpr std::uint64_t log_bytes = 256ull * 1024 * 1024;

// A log made of the kinds of lines VRChat writes, with a few OSC lines spread through it.
class GeneratedLog {
public:
    GeneratedLog()
    {
        // The process id keeps two runs at the same time out of each other's folder.
        m_folder = std::filesystem::temp_directory_path() / fmt::format("velmarin-bench-log-{}", ::getpid());
        std::filesystem::create_directories(m_folder);
        m_path = m_folder / "output_log_2026-12-16_03-30-00.txt";
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        // The fixed seed gives the same lines on every run, so the line and event counts can be
        // compared between runs.
        std::mt19937 random(7);
        std::string block;
        std::uint64_t size = 0;
        unsigned second = 0;
        // The order matters: 0 to 6 are the ordinary lines, 7 and 8 the OSC lines picked by index
        // below. Each text takes exactly one argument; doubled braces print as single ones.
        char const* const messages[] = {
            "[Behaviour] Initialized PlayerAPI \"Player {}\" is remote",
            "[AssetBundleDownloadManager] [{}] Verifying Files",
            "[Network Processing] RPC invoked SendRPC on VRCPlayer[Remote] {}",
            "[Always] Received Message of type: notification content: {{\"id\":\"not_{}\"}}",
            "[API] Requesting Get avatars/avtr_{} {{}} disableCache: False retryCount: 2",
            "[VRCX] ワールドに入りました {} 回目のログ行です",
            "[Behaviour] OnPlayerJoined Friend {} (usr_0000)",
            "Advertising Service VRChat-Client-AB12 of type OSCQuery on {}",
            "[VRChat OSC] Could not Start OSC: port {} in use",
        };
        while (size < log_bytes) {
            // From 0 to 999: 0 gives message 7, 1 gives message 8, and the rest are spread over 0
            // to 6, so 700 gives message 0.
            unsigned const kind = random() % 1000;
            // Mostly ordinary lines; about 1 in 500 is an OSC line.
            unsigned const index = kind < 1 ? 7 : kind < 2 ? 8 :
                                                             kind % 7;
            std::string message = fmt::format(fmt::runtime(messages[index]), random() % 60000 + 1);
            // The hour stays at 03 and the time wraps after 3,600 lines: second 3,725 is written
            // as 03:02:05. Each entry ends with an empty line.
            auto line = fmt::format("2026.12.16 03:{:02}:{:02} {:<10} -  {}\n\n", (second / 60) % 60, second % 60,
                index == 8 ? "Error" : "Log", message);
            ++second;
            block += line;
            size += line.size();
            // Written out in blocks of about 1 MiB, so the whole log is never held in memory.
            if (block.size() > 1024 * 1024) {
                out << block;
                block.clear();
            }
        }
        out << block;
        out.close();
        // Read after the close, when the buffered bytes are in the file.
        m_size = std::filesystem::file_size(m_path);
    }
    ~GeneratedLog()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    std::filesystem::path const& path() const { return m_path; }
    std::uint64_t size() const { return m_size; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    std::uint64_t m_size { 0 };
};

// Built on first use and shared by the three benchmarks, which call it before their timed loops.
// The static object removes the folder when the program ends.
GeneratedLog const& generated_log()
{
    static GeneratedLog log;
    return log;
}

void BM_ScanSkippedOscLines(benchmark::State& state)
{
    auto const& log = generated_log();
    std::size_t lines = 0;
    for (auto _ : state) {
        // The range is the whole file, as if the tail had skipped all of it.
        auto found = scan_skipped_osc_lines(log.path(), 0, log.size());
        if (!found)
            state.SkipWithError("scan failed");
        // Kept from the last pass only; a failed scan counts as 0.
        lines = found ? found->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
    state.counters["lines_kept"] = static_cast<double>(lines);
}
BENCHMARK(BM_ScanSkippedOscLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GrepCountFixed(benchmark::State& state)
{
    auto const& log = generated_log();
    // `-c` counts matching lines, not matches. The first needle finds message 7 and the second
    // message 8; the third finds none of the generated lines. The path is quoted for the shell.
    std::string const command = fmt::format(
        "grep -c -F -e 'of type OSCQuery on ' -e 'not Start OSC' -e 'not start OSC' '{}'", log.path().string());
    long count = 0;
    for (auto _ : state) {
        // The shell and grep are started anew in each iteration, so their start is part of the
        // measured time.
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("grep could not start");
            break;
        }
        // -1 marks output that was not a number, apart from a real count of 0.
        if (std::fscanf(pipe, "%ld", &count) != 1)
            count = -1;
        ::pclose(pipe);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
    state.counters["lines_matched"] = static_cast<double>(count);
}
// Wall time is needed here, because grep works in a child process and this one mostly waits.
BENCHMARK(BM_GrepCountFixed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The parser over every line of the same log, read from the file in 1 MiB chunks and
// split as the tail splits.
void BM_ParseEveryLine(benchmark::State& state)
{
    auto const& log = generated_log();
    std::size_t events = 0;
    std::string chunk(1024 * 1024, '\0');
    for (auto _ : state) {
        events = 0;
        std::ifstream in(log.path(), std::ios::binary);
        // Holds the unfinished line between chunks: after "ab\ncd" the line "ab" is parsed and
        // "cd" waits, and a following "ef\n" completes it to "cdef".
        std::string carry;
        while (in) {
            // The last read comes up short and ends the loop, but `gcount` still gives its bytes,
            // so they are parsed first.
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            std::size_t const n = static_cast<std::size_t>(in.gcount());
            if (n == 0)
                break;
            carry.append(chunk.data(), n);
            auto last = carry.rfind('\n');
            // No line end yet: the text is kept and the next chunk is added to it.
            if (last == std::string::npos)
                continue;
            for (auto const& line : split_log_lines(std::string_view(carry).substr(0, last + 1))) {
                if (parse_vrchat_log_line(line))
                    ++events;
            }
            // Must come after the loop, since the text being split is a view into `carry`.
            carry.erase(0, last + 1);
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
    // The count is reset in each pass, so this is the number for one reading of the log.
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ParseEveryLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}
