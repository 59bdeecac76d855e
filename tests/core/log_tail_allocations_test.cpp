// SPDX-License-Identifier: MIT
// The largest single allocation of one tail step: a log that appears after start-up is
// read from its first byte however large it is, in pieces, never into one buffer of its
// size. A program of its own, since it replaces operator new to watch the step's thread.
#include "core/log_tailer.h"

#include "support/replaced_new.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>

namespace {

thread_local bool watching = false;
std::atomic<std::size_t> largest { 0 };

void note(std::size_t size)
{
    if (!watching)
        return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

}

void velmarin::testing::on_new(std::size_t size) noexcept
{
    note(size);
}

using namespace velmarin;

TEST(LogTailAllocations, ALargeLogFoundAfterStartUpIsReadInPieces)
{
    constexpr std::uint64_t MiB = 1024 * 1024;
    velmarin::testing::TempDir dir;
    auto const folder = dir / "logs";
    std::filesystem::create_directories(folder);
    LogTail tail(folder);
    tail = tail_vrchat_log(std::move(tail)).first; // primed: a file found later is read whole

    // 64 MiB of 4 KiB lines (few lines, so the list of lines itself stays small).
    auto const path = folder / "output_log_2026-12-16_03-30-00.txt";
    std::size_t const lines = 64 * MiB / 4096;
    {
        std::ofstream out(path, std::ios::binary);
        std::string const filler(4096 - 16, 'x');
        for (std::size_t n = 0; n < lines; ++n)
            out << fmt::format("line {:09} ", n) << filler << "\n";
    }
    ASSERT_EQ(std::filesystem::file_size(path), 64 * MiB);

    largest = 0;
    watching = true;
    auto [next, step] = tail_vrchat_log(std::move(tail));
    watching = false;
    ASSERT_TRUE(step.lines.has_value()) << step.lines.error().full_text();
    ASSERT_EQ(step.lines->fresh.size(), lines);
    EXPECT_EQ(step.lines->fresh.back().substr(0, 15), fmt::format("line {:09} ", lines - 1));
    EXPECT_EQ(next.offset, 64 * MiB);
    // A piece (1 MiB) and the unfinished line it carries; the list of 16,384 lines is 512 KiB.
    EXPECT_LE(largest.load(), 3 * MiB) << "the step's largest single allocation";
}
