// SPDX-License-Identifier: MIT
// A test build of the program for whole-program tests that would otherwise wait out the
// engine's long delays in real time: the whole program, except that its engine's clock
// runs with the machine's and jumps one minute ahead at each byte the test writes into the
// pipe named by VELMARIN_CLOCK_JUMPS (a FIFO the test made). The wall clock stays the
// machine's. (No signal: the web engine's script engine takes the user signals.)
#include "app/program/entry.h"
#include "core/crash_hook.h"
#include "core/time_source.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace velmarin;

namespace {

constexpr std::int64_t jump_ms = 60'000;

// The machine's clock plus the jumps made so far; a jump wakes the sleepers.
class JumpingClock final : public TimeSource {
public:
    using TimeSource::sleep_ms;
    std::int64_t wall_ms() const override { return m_system->wall_ms(); }
    std::int64_t monotonic_ms() const override { return m_system->monotonic_ms() + m_jumped.load(); }
    bool sleep_ms(std::int64_t ms, std::stop_token const& stop) override
    {
        std::int64_t const until = monotonic_ms() + ms;
        std::unique_lock guard(m_lock);
        for (;;) {
            if (stop.stop_requested())
                return false;
            auto const left = until - monotonic_ms();
            if (left <= 0)
                return true;
            auto const jumps = m_jumps;
            m_changed.wait_for(guard, stop, std::chrono::milliseconds(left), [&] { return m_jumps != jumps; });
        }
    }
    void jump()
    {
        {
            std::lock_guard guard(m_lock);
            m_jumped += jump_ms;
            ++m_jumps;
        }
        m_changed.notify_all();
    }

private:
    std::shared_ptr<TimeSource> m_system = system_time_source();
    std::atomic<std::int64_t> m_jumped { 0 };
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::uint64_t m_jumps { 0 };
};

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (choose_mode(args).mode != ProcessMode::Application)
        return run_entry(args);
    install_crash_hook();
    auto clock = std::make_shared<JumpingClock>();
    if (char const* jumps = std::getenv("VELMARIN_CLOCK_JUMPS")) {
        std::thread([clock, path = std::string(jumps)] {
            for (;;) {
                int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    return;
                char bytes[16];
                ssize_t n = 0;
                while ((n = ::read(fd, bytes, sizeof bytes)) > 0) {
                    for (ssize_t i = 0; i < n; ++i)
                        clock->jump();
                }
                ::close(fd);
            }
        }).detach();
    }
    auto parts = program_parts();
    parts.time = clock;
    return run_application(args, parts);
}
