// SPDX-License-Identifier: MIT
// settings.json survives a writer that dies at any moment: a child process rewrites it
// in a loop and is killed with SIGKILL at random points; after every kill the file must
// read strictly as one complete record, never a torn one and never the defaults.
#include "app/settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// A record whose members all carry `n`, so a mix of two writes would show.
Settings record_number(std::uint64_t n)
{
    auto s = default_settings();
    s.token = "token-" + std::to_string(n);
    // The plain number, from which the test learns which write it found.
    s.osc_hint_day = std::to_string(n);
    s.capture_hotkey = "Ctrl+" + std::to_string(n);
    s.first_launch_at = n;
    s.vr_wrist_hint = static_cast<std::uint8_t>(n % 256);
    // Lengths run from 0 to 996: n = 1,000,000 gives 9 characters, the next write 10. A record
    // mixed from two writes would then seldom fit together.
    s.log_dir = std::string(static_cast<std::size_t>(n % 997), 'x'); // varying length
    return s;
}

[[noreturn]] void rewrite_forever(std::filesystem::path const& path, platform::DataProtector& protector, std::uint64_t first,
    int ready_fd)
{
    for (std::uint64_t n = first;; ++n) {
        // The child leaves through _exit, which runs none of the exit handlers and flushes none of
        // the buffers it inherited from the test.
        if (!write_settings_file(record_number(n), path, protector))
            ::_exit(3);
        // Reported once, after the first complete write, so the parent does not kill a writer that
        // has written nothing.
        if (n == first) {
            char const byte = 1;
            if (::write(ready_fd, &byte, 1) != 1)
                ::_exit(4);
        }
    }
}

}

TEST(SettingsCrashSafety, KilledWritersNeverLeaveATornFile)
{
    TempDir dir;
    write_text(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
    // Made before the fork, so writer and reader wrap and unwrap the token with the same
    // protector.
    auto protector = platform::make_data_protector({ dir / "protect.key", { dir / "machine-id" }, 1000 });
    auto const path = dir / "settings.json";
    ASSERT_TRUE(write_settings_file(record_number(0), path, *protector));

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    std::uint64_t last_seen = 0;
    constexpr int kills = 220;
    for (int kill = 1; kill <= kills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // Each writer gets its own range: the third starts at 3,000,000. The number in the file
        // therefore tells which writer left it.
        auto const first = static_cast<std::uint64_t>(kill) * 1'000'000;
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            rewrite_forever(path, *protector, first, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the first write is done. If the child ends early, the last write end closes
        // and read() gives 0.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer failed before its first write";
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Once the child is reaped, it can no longer change the file while it is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;

        auto const text = read_text(path);
        // Read strictly first, because a damaged file must fail here and not be salvaged by
        // read_settings_file() below.
        auto const strict = read_settings_json(text);
        ASSERT_TRUE(strict) << "kill " << kill << ": " << strict.error().full_text() << "\n"
                            << text;
        ASSERT_TRUE(strict->osc_hint_day);
        auto const n = std::stoull(*strict->osc_hint_day);
        EXPECT_GE(n, first) << "kill " << kill << ": the file holds a write of this writer";
        EXPECT_GE(n, last_seen);
        last_seen = n;

        auto const loaded = read_settings_file(path, *protector);
        auto expected = record_number(n);
        // Loading applies these steps as well, so the expected record needs them before the
        // comparison.
        apply_after_load_steps(expected);
        EXPECT_EQ(loaded.token, TokenLoad::Unwrapped) << "kill " << kill;
        EXPECT_EQ(loaded.settings, expected) << "kill " << kill;
        ASSERT_FALSE(std::filesystem::exists(settings_unreadable_path(path))) << "kill " << kill;
    }
}
