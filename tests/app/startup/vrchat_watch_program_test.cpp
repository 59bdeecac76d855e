// SPDX-License-Identifier: MIT
// The watcher as the desktop starts it: the whole program with "--vrchat-watch" in a
// session of its own, a fake VRChat process, and the program the watcher starts. The test
// build counts only this test's fake VRChat, so tests running beside it do not disturb it.
#include "app/startup/registrations.h"
#include "fakes/fake_service.h"
#include "fakes/fake_vrchat_process.h"
#include "platform/named_lock.h"
#include "platform/processes.h"
#include "platform/registrations.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/program_processes.h"
#include "support/readable.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

/// Whether process `pid` holds a whole-file lock (flock), from /proc/locks.
bool holds_file_lock(pid_t pid)
{
    std::istringstream lines(read_text("/proc/locks"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index;
        std::string kind;
        std::string mode;
        std::string access;
        pid_t holder = 0;
        // A waiting request has "->" after its index; it holds nothing.
        if (words >> index >> kind >> mode >> access >> holder && kind == "FLOCK" && access == "WRITE" && holder == pid)
            return true;
    }
    return false;
}

// Tells when the watcher reads its start-up entry, which it does at every look. The folder
// is watched, not the file: the program the watcher starts writes the entry anew, which
// replaces the file. That program also reads the entry while it starts, a few reads close
// together; a read counts as a look only when it comes a while after the last one counted.
class EntryReads {
public:
    explicit EntryReads(std::filesystem::path const& entry)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
        , m_name(entry.filename().string())
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, entry.parent_path().c_str(), IN_OPEN);
    }
    ~EntryReads()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    EntryReads(EntryReads const&) = delete;
    EntryReads& operator=(EntryReads const&) = delete;

    /// Waits at most `limit` for the next look; false when none came.
    bool next(std::chrono::milliseconds limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (!readable_before(m_fd, deadline))
                return false;
            if (!read_opens_of_entry())
                continue;
            auto const now = std::chrono::steady_clock::now();
            if (m_last && now - *m_last < min_gap)
                continue;
            m_last = now;
            return true;
        }
    }

private:
    static constexpr std::chrono::milliseconds min_gap { 1500 };

    bool read_opens_of_entry()
    {
        alignas(inotify_event) char buffer[4096];
        auto const n = ::read(m_fd, buffer, sizeof buffer);
        bool found = false;
        for (ssize_t at = 0; n > 0 && at < n;) {
            auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
            if (event->len > 0 && m_name == event->name)
                found = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return found;
    }

    int m_fd;
    std::string m_name;
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

// The processes of a program file name started with `argument`.
std::vector<std::uint32_t> processes_of(std::string const& name, std::string const& argument)
{
    std::vector<std::uint32_t> out;
    auto list = platform::list_processes();
    if (!list)
        return out;
    for (auto const& process : *list) {
        if (process.name != name)
            continue;
        std::string const cmdline = read_text("/proc/" + std::to_string(process.pid) + "/cmdline");
        if (cmdline.find(argument) != std::string::npos)
            out.push_back(process.pid);
    }
    return out;
}

// Ends every process of the program file `name` when the test ends, however it ends.
struct EndProcessesOf {
    std::string name;
    ~EndProcessesOf()
    {
        for (auto pid : processes_of(name, ""))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

std::size_t count_of(std::string const& text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}

TEST(VrchatWatchProgram, StartsTheProgramOnceWhenVrchatStartsAndEndsWithItsEntry)
{
    TempDir home;
    FakeService service;
    // A name of its own, so that no other test's program counts as a running copy.
    std::string const name = "vw" + std::to_string(::getpid());
    auto const program = home / "bin" / name;
    std::filesystem::create_directories(home / "bin");
    std::filesystem::copy_file(VELMARIN_WATCHABLE, program);
    EndProcessesOf cleanup { name };
    auto const data = home / "data" / "jp.halvorsett.velmarin";
    auto const log = home / "state" / "jp.halvorsett.velmarin" / "dual-recording.log";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home / "run");
    write_text(data / "settings.json", R"({"server_url": ")" + service.base_url() + R"("})");
    set_env("XDG_CONFIG_HOME", (home / "config").c_str());
    set_env("XDG_RUNTIME_DIR", (home / "run").c_str());
    ASSERT_TRUE(platform::write_startup_entry(vrchat_launch_entry_name, "test", { program, { "--vrchat-watch" } }));
    auto const entry = home / "config" / "autostart" / "VelmarinVRChatLaunch.desktop";
    EntryReads reads(entry);

    auto const env = program_environment(home.path());
    ChildProcess watcher({ program.string(), "--vrchat-watch" }, env, home / "watcher-output.txt");
    ASSERT_TRUE(watcher.started());
    // Asking `is_held` over and over would take the lock for a moment each time, and a
    // watcher trying it just then ends as the session's second: the kernel's list of file
    // locks tells without taking it.
    ASSERT_TRUE(eventually([&] { return holds_file_lock(watcher.pid()); }, std::chrono::seconds(30)));
    auto const held = platform::NamedLock::is_held("VelmarinVRChatWatch");
    ASSERT_TRUE(held && *held);

    // A second watcher of the session ends at once.
    ChildProcess second({ program.string(), "--vrchat-watch" }, env);
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(10)), 0);

    // VRChat is seen stopped at a look, then it starts.
    ASSERT_TRUE(reads.next(std::chrono::seconds(10))) << "the watcher looked";
    fakes::FakeVrchatProcess vrchat;
    auto const vrchat_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return processes_of(name, "--minimized").size() == 1; }, std::chrono::seconds(10)))
        << read_text(log) << read_text(home / "watcher-output.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - vrchat_started, std::chrono::milliseconds(6000));
    EXPECT_TRUE(eventually([&] { return count_of(read_text(log), "[vrchat-launch] VRChat が起動したので、ツールをトレイにしまったまま起こしました") == 1; }))
        << read_text(log);

    // Two more looks while VRChat runs start nothing more.
    ASSERT_TRUE(reads.next(std::chrono::seconds(10)));
    ASSERT_TRUE(reads.next(std::chrono::seconds(10)));
    EXPECT_EQ(processes_of(name, "--minimized").size(), 1u);
    EXPECT_EQ(count_of(read_text(log), "[vrchat-launch] VRChat が起動したので"), 1u) << read_text(log);

    // The program was started detached from the watcher: none of the watcher's output.
    for (auto pid : processes_of(name, "--minimized")) {
        for (int fd = 0; fd < 3; ++fd)
            EXPECT_EQ(descriptor_target(static_cast<pid_t>(pid), fd), "/dev/null") << fd;
    }

    // The started program is the resident program, not a second watcher.
    for (auto pid : processes_of(name, "--minimized"))
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(eventually([&] { return processes_of(name, "--minimized").empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(processes_of(name, "--vrchat-watch").size(), 1u);

    // Turning the feature off ends the watcher at its next look.
    std::filesystem::remove(entry);
    EXPECT_EQ(watcher.wait_exit(std::chrono::seconds(10)), 0);
}
