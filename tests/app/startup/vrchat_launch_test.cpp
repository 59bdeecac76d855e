// SPDX-License-Identifier: MIT
// Launch with VRChat: the start-up entry, and the watcher on a clock moved by hand with a
// scripted process list, then once for real with the program file and a fake VRChat.
#include "app/startup/vrchat_launch.h"

#include "app/startup/registrations.h"
#include "core/diag.h"
#include "fakes/fake_vrchat_process.h"
#include "platform/named_lock.h"
#include "platform/processes.h"
#include "platform/registrations.h"
#include "platform/system_info.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <mutex>
#include <thread>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// The session's folders in a folder of the test's own.
struct Session {
    // Each test makes its `Session` first, because the start-up entry, the log and the lock are
    // looked for through the variables set below.
    TempDir home;
    Session()
    {
        set_env("XDG_CONFIG_HOME", (home / "config").c_str());
        set_env("XDG_STATE_HOME", (home / "state").c_str());
        set_env("XDG_RUNTIME_DIR", (home / "run").c_str());
        // Only the runtime folder is made here. The entry and the log are left to the code under
        // test, so a test can also check that they do not exist.
        std::filesystem::create_directories(home / "run");
    }
    std::filesystem::path entry() const { return home / "config" / "autostart" / "VelmarinVRChatLaunch.desktop"; }
    std::filesystem::path log() const { return home / "state" / "jp.halvorsett.velmarin" / "dual-recording.log"; }
    std::size_t log_count(std::string_view text) const
    {
        std::string const all = read_text(log());
        std::size_t count = 0;
        // The search goes on after the end of each match, so matches do not overlap: "aa" is found
        // twice in "aaaa". `text` must not be empty, or the search would never move on.
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++count;
        return count;
    }
};

// Starts recorded instead of run.
struct Starts {
    // The start function runs on the watcher's thread while the test counts from its own.
    std::mutex lock;
    std::vector<std::vector<std::string>> calls;
    // While set, each start fails with this text.
    std::optional<std::string> failure;
    // The function returned holds a pointer to this object, so a `Starts` must outlive whatever
    // uses it. The tests declare it before their `Watcher` for that reason.
    DetachedStart function()
    {
        return [this](std::filesystem::path const&, std::vector<std::string> const& args) -> Result<void> {
            std::lock_guard guard(lock);
            // Recorded before the failure is looked at, so `count()` gives the attempts, including
            // the failed ones.
            calls.push_back(args);
            if (failure)
                return fail(*failure);
            return {};
        };
    }
    std::size_t count()
    {
        std::lock_guard guard(lock);
        return calls.size();
    }
};

// A watcher on its own thread, on a clock moved by hand, seeing a process list the test sets.
class Watcher {
public:
    // Returns only after the first look, so `vrchat_at_start` is what that look sees. Without the
    // wait, a `set(true)` right after construction could be taken for a VRChat that was already
    // running.
    explicit Watcher(Starts& starts, bool vrchat_at_start = false)
        : m_vrchat(vrchat_at_start)
    {
        VrchatWatchParts parts;
        parts.time = m_time;
        parts.processes = [this]() -> Result<std::vector<platform::ProcessInfo>> {
            std::lock_guard guard(m_lock);
            // Counted as the list is handed over, so a higher number says that a look has begun,
            // not that the watcher has acted on it.
            ++m_looks;
            std::vector<platform::ProcessInfo> list { { 1, "systemd", {} } };
            if (m_vrchat)
                list.push_back({ 500, "VRChat.exe", {} });
            // Another running copy of the program is recognised by its file name, so the made-up
            // process carries the name of this test's own program file.
            if (m_other_copy)
                list.push_back({ 600, m_own_name, {} });
            return list;
        };
        parts.start = starts.function();
        // Filled in before the thread starts, because the process list reads it from there.
        m_own_name = platform::executable_path()->filename().string();
        // The thread works on its own copy of `parts`, given the stop token of this very thread.
        // Destroying the `Watcher` therefore asks the watch to stop and then joins it.
        m_thread = std::jthread([this, parts](std::stop_token stop) mutable {
            parts.stop = stop;
            m_exit.set_value(vrchat_watch_main(parts));
        });
        m_ended = m_exit.get_future();
        EXPECT_TRUE(eventually([&] { return looks() >= 1; })) << "the watcher's first look";
    }

    // Both flags change under one lock, so no look sees half of a change. Leaving out `other_copy`
    // sets it back to false.
    void set(bool vrchat, bool other_copy = false)
    {
        std::lock_guard guard(m_lock);
        m_vrchat = vrchat;
        m_other_copy = other_copy;
    }
    // One period passes; gives once the watcher has looked and sleeps again (or ended).
    void poll()
    {
        // The clock may move only once the watcher sleeps on it; moved earlier, the step could
        // pass before the sleep began and wake nobody.
        ASSERT_TRUE(m_time->wait_for_sleepers(1)) << "the watcher waits for its next look";
        std::size_t const before = looks();
        m_time->advance(vrchat_watch_period_ms);
        // A new look alone is not enough, as the decision to start comes after the list is read.
        // Once the watcher sleeps again that decision is made, and the test can count the starts.
        ASSERT_TRUE(eventually([&] { return ended() || (looks() > before && m_time->sleepers() >= 1); })) << "the watcher looked";
    }
    // Asks without waiting. Not to be called after `exit_code()` has returned a value, since that
    // takes the result out of the future.
    bool ended() { return m_ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Gives nothing when the watcher is still running after 5 seconds. A value can be fetched only
    // once.
    std::optional<int> exit_code()
    {
        if (m_ended.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return std::nullopt;
        return m_ended.get();
    }
    std::size_t looks()
    {
        std::lock_guard guard(m_lock);
        return m_looks;
    }

private:
    std::shared_ptr<ManualTimeSource> m_time { std::make_shared<ManualTimeSource>() };
    std::mutex m_lock;
    bool m_vrchat { false };
    bool m_other_copy { false };
    std::size_t m_looks { 0 };
    std::string m_own_name;
    std::promise<int> m_exit;
    std::future<int> m_ended;
    // Declared last so that it is destroyed first: the thread is joined while the clock, the lock
    // and the flags it uses still exist.
    std::jthread m_thread;
};

std::string const started_line = "[vrchat-launch] VRChat が起動したので、ツールをトレイにしまったまま起こしました";

// The watcher ends when its entry is gone, so the tests that keep one running call this before
// they create it.
void register_entry()
{
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe);
    ASSERT_TRUE(platform::write_startup_entry(vrchat_launch_entry_name, "test", { *exe, { "--vrchat-watch" } }));
}

}

TEST(SetVrchatLaunch, WritesTheEntryAndStartsOneWatcher)
{
    Session session;
    set_diag_log_path(session.log());
    Starts starts;
    auto const exe = *platform::executable_path();

    set_vrchat_launch(true, true, starts.function());
    auto entry = platform::read_startup_entry(vrchat_launch_entry_name);
    // Two questions in one: whether the read worked, and whether there was an entry to read.
    ASSERT_TRUE(entry && *entry);
    // The path is quoted in the entry's command line, while the recorded start below gets the same
    // path as a plain argument.
    EXPECT_EQ((*entry)->command_line, "\"" + exe.string() + "\" --vrchat-watch");
    EXPECT_TRUE((*entry)->enabled);
    ASSERT_EQ(starts.count(), 1u);
    EXPECT_EQ(starts.calls[0], (std::vector<std::string> { exe.string(), "--vrchat-watch" }));
    EXPECT_EQ(session.log_count("[vrchat-launch] VRChat の起動の見張りを起こしました"), 1u);

    // A watcher runs (it holds the lock): the entry is written again, nothing is started.
    auto watcher_lock = platform::NamedLock::try_take(vrchat_watch_lock_name);
    ASSERT_TRUE(watcher_lock && *watcher_lock);
    // Removed so that finding the file again proves it was written anew.
    std::filesystem::remove(session.entry());
    set_vrchat_launch(true, false, starts.function());
    EXPECT_TRUE(std::filesystem::exists(session.entry()));
    EXPECT_EQ(starts.count(), 1u);

    // A failed start is logged with its reason.
    watcher_lock->reset();
    // The lock is free again by now, so a start is tried and this failure can come up.
    starts.failure = "no such file";
    set_vrchat_launch(true, false, starts.function());
    EXPECT_EQ(session.log_count("[vrchat-launch] VRChat の起動の見張りを起こせませんでした: no such file"), 1u);
}

TEST(SetVrchatLaunch, TheUsersChoiceIsClearedOnlyWhenAsked)
{
    Session session;
    set_diag_log_path(session.log());
    // Held for the whole test so that no watcher is started and only the entry matters.
    auto watcher_lock = platform::NamedLock::try_take(vrchat_watch_lock_name);
    Starts starts;
    auto const exe = *platform::executable_path();
    auto turned_off = [&] {
        // The last argument writes the entry as switched off, as it would be after the user
        // disabled it.
        ASSERT_TRUE(platform::write_startup_entry(vrchat_launch_entry_name, "old", { exe, { "--vrchat-watch" } }, false));
    };
    auto enabled = [] { return (*platform::read_startup_entry(vrchat_launch_entry_name))->enabled; };

    turned_off();
    set_vrchat_launch(true, false, starts.function());
    EXPECT_FALSE(enabled()) << "a start of the program keeps the user's choice";
    set_vrchat_launch(true, true, starts.function());
    EXPECT_TRUE(enabled()) << "turning the setting on clears it";
}

// Quiet in both cases: the log stays empty when there is no entry to remove and also when one was
// removed.
TEST(SetVrchatLaunch, TurningOffRemovesTheEntryAndIsQuietWhenThereIsNone)
{
    Session session;
    set_diag_log_path(session.log());
    set_vrchat_launch(false, false);
    EXPECT_TRUE(read_text(session.log()).empty()) << read_text(session.log());

    register_entry();
    set_vrchat_launch(false, true);
    EXPECT_FALSE(std::filesystem::exists(session.entry()));
    EXPECT_TRUE(read_text(session.log()).empty()) << read_text(session.log());
}

TEST(VrchatWatch, StartsTheProgramOncePerVrchatStart)
{
    Session session;
    register_entry();
    Starts starts;
    Watcher watcher(starts);

    watcher.poll();
    EXPECT_EQ(starts.count(), 0u);
    watcher.set(true);
    watcher.poll();
    ASSERT_EQ(starts.count(), 1u);
    // The program's path comes first in the recorded arguments, so its option is at 1.
    EXPECT_EQ(starts.calls[0].at(1), "--minimized");
    EXPECT_EQ(session.log_count(started_line), 1u);

    // VRChat keeps running, also after the player quit the program: nothing more.
    watcher.poll();
    watcher.poll();
    EXPECT_EQ(starts.count(), 1u);

    // VRChat restarts: the program starts again.
    watcher.set(false);
    // A look without VRChat has to come between the two, since the watcher compares one look with
    // the next. Stopped and started again within one period, VRChat would seem to have kept
    // running.
    watcher.poll();
    watcher.set(true);
    watcher.poll();
    EXPECT_EQ(starts.count(), 2u);

    // VRChat restarts while the program runs: nothing is started.
    watcher.set(false, true);
    watcher.poll();
    watcher.set(true, true);
    watcher.poll();
    // The count stays at 2 although VRChat went away and came back, because this time another copy
    // was in the list.
    EXPECT_EQ(starts.count(), 2u);
    EXPECT_FALSE(watcher.ended());
}

TEST(VrchatWatch, VrchatAlreadyRunningWaitsForAStopAndAStart)
{
    Session session;
    register_entry();
    Starts starts;
    // VRChat is in the list from the very first look, which must not count as a start.
    Watcher watcher(starts, true);
    watcher.poll();
    watcher.poll();
    EXPECT_EQ(starts.count(), 0u);
    watcher.set(false);
    watcher.poll();
    watcher.set(true);
    watcher.poll();
    EXPECT_EQ(starts.count(), 1u);
}

TEST(VrchatWatch, AFailedStartIsLoggedAndTriedAtTheNextVrchatStart)
{
    Session session;
    register_entry();
    Starts starts;
    starts.failure = "Permission denied";
    Watcher watcher(starts);
    watcher.set(true);
    watcher.poll();
    // VRChat is still running at this second look, so the failed start is not tried again: one
    // attempt and one log line.
    watcher.poll();
    EXPECT_EQ(starts.count(), 1u);
    EXPECT_EQ(session.log_count("[vrchat-launch] ツールを起こせませんでした: Permission denied"), 1u);
    EXPECT_EQ(session.log_count(started_line), 0u);
}

TEST(VrchatWatch, EndsWhenTheEntryIsGone)
{
    Session session;
    register_entry();
    Starts starts;
    Watcher watcher(starts);
    watcher.poll();
    EXPECT_FALSE(watcher.ended());
    std::filesystem::remove(session.entry());
    // The entry goes and VRChat starts before the same look. The missing entry wins: the watcher
    // ends with 0 and starts nothing.
    watcher.set(true);
    watcher.poll();
    EXPECT_EQ(watcher.exit_code(), 0);
    EXPECT_EQ(starts.count(), 0u);
}

TEST(VrchatWatch, ASecondWatcherEndsAtOnceWithoutALogLine)
{
    Session session;
    register_entry();
    auto first = platform::NamedLock::try_take(vrchat_watch_lock_name);
    ASSERT_TRUE(first && *first);
    VrchatWatchParts parts;
    // Nobody moves this clock, so the call below can return only if the watcher ends before its
    // first sleep.
    parts.time = std::make_shared<ManualTimeSource>();
    EXPECT_EQ(vrchat_watch_main(parts), 0);
    EXPECT_FALSE(std::filesystem::exists(session.log()));
}
