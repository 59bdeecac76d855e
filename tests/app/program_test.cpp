// SPDX-License-Identifier: MIT
// The real program file, started as a player's desktop would start it: its own HOME and
// XDG folders, a private display and session bus with a tray host, the fake service and
// a fake VRChat.
#include "fakes/fake_notification_daemon.h"
#include "fakes/fake_service.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "fakes/fake_vrchat_process.h"
#include "support/child_process.h"
#include "support/private_display.h"
#include "support/program_processes.h"
#include "support/readable.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Polls `done` until it holds or `limit` passes.
bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool has_request(FakeService const& service, std::string const& path)
{
    for (auto const& request : service.requests()) {
        if (request.path == path)
            return true;
    }
    return false;
}

// The program's output read through a pipe, as a script that captures it reads it (all
// along, so that the program never waits on a full pipe): the reader sees the end only when
// no process holds the writing end any more.
class OutputPipe {
public:
    explicit OutputPipe(std::filesystem::path path)
        : m_path(std::move(path))
    {
        if (::mkfifo(m_path.c_str(), 0600) == 0)
            m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            m_reader = std::thread([this] { read_to_end(); });
    }
    ~OutputPipe()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OutputPipe(OutputPipe const&) = delete;
    OutputPipe& operator=(OutputPipe const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    bool ready() const { return m_fd >= 0; }
    /// True once every writer has closed the pipe (waits at most `limit`).
    bool ends_within(std::chrono::milliseconds limit) const
    {
        return eventually([&] { return m_ended.load(); }, limit);
    }
    /// What was read so far.
    std::string text() const
    {
        std::lock_guard guard(m_lock);
        return m_text;
    }

private:
    void read_to_end()
    {
        // The pipe shows its end only after a writer came (the kernel reports no hang-up
        // before that), so a read of nothing after a wait means every writer left.
        while (!m_stop) {
            if (!readable_before(m_fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)))
                continue;
            char buffer[4096];
            auto const got = ::read(m_fd, buffer, sizeof buffer);
            if (got == 0) {
                m_ended = true;
                return;
            }
            if (got > 0) {
                std::lock_guard guard(m_lock);
                m_text.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }

    std::filesystem::path m_path;
    int m_fd { -1 };
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_ended { false };
    mutable std::mutex m_lock;
    std::string m_text;
    std::thread m_reader;
};

// A player's session for the program: a private display, a session bus with a tray host,
// the fake service, and HOME with the XDG folders in a temporary folder. Every copy of
// the program that ran in it (the launch watcher the program starts among them) is ended
// with it.
struct ProgramSession {
    PrivateDisplay display;
    fakes::PrivateBus bus;
    fakes::FakeStatusNotifierWatcher watcher { bus.address() };
    FakeService service;
    TempDir home;
    std::filesystem::path const data = home / "data" / "jp.halvorsett.velmarin";
    std::filesystem::path const log = home / "state" / "jp.halvorsett.velmarin" / "dual-recording.log";
    EndProgramProcesses end_programs { VELMARIN_PROGRAM, home.path() };

    ProgramSession()
    {
        service.on("GET", "/api/moment", FakeAnswer::json(503, R"({"error":"busy"})"));
        std::filesystem::create_directories(data);
    }
    /// Starts the program minimized with the fake service as its server and a private
    /// XDG_RUNTIME_DIR, and waits until its tray icon is up: nothing when it did not come.
    std::unique_ptr<ChildProcess> start_first_copy()
    {
        write_text(data / "settings.json", R"({"server_url": ")" + service.base_url() + R"("})");
        auto first = std::make_unique<ChildProcess>(std::vector<std::string> { VELMARIN_PROGRAM, "--minimized" }, env(true), home / "first-output.txt");
        if (!first->started() || !watcher.wait_for_item(std::chrono::seconds(60)))
            return nullptr;
        return first;
    }
    /// The program's environment; `runtime` adds a private XDG_RUNTIME_DIR.
    std::vector<std::pair<std::string, std::optional<std::string>>> env(bool runtime = false) const
    {
        std::vector<std::pair<std::string, std::optional<std::string>>> vars {
            { "HOME", home.path().string() },
            { "USERPROFILE", std::nullopt },
            { "XDG_DATA_HOME", (home / "data").string() },
            { "XDG_STATE_HOME", (home / "state").string() },
            { "XDG_CONFIG_HOME", (home / "config").string() },
            { "DBUS_SESSION_BUS_ADDRESS", bus.address() },
            { "VELMARIN_LANG", "en" },
            { "NO_AT_BRIDGE", "1" },
        };
        auto const network = loopback_only_network();
        vars.insert(vars.end(), network.begin(), network.end());
        if (runtime) {
            std::filesystem::create_directories(home / "runtime");
            std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
            vars.emplace_back("XDG_RUNTIME_DIR", (home / "runtime").string());
        }
        return vars;
    }
};

}

TEST(Program, RunsInTheTrayWatchesVRChatPollsTheServiceAndEndsOnSigterm)
{
    ProgramSession session;
    ASSERT_FALSE(session.display.name().empty()) << session.display.why();
    auto& watcher = session.watcher;
    auto& service = session.service;
    auto const& home = session.home;
    auto const& data = session.data;
    auto const& log = session.log;
    write_text(data / "settings.json", R"({"server_url": ")" + service.base_url() + R"(", "token": "device-token"})");
    // An account that has posted no clip yet.
    service.on("GET", "/api/me", FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"A"},"first_clip_at":null})"));

    fakes::FakeVrchatProcessOptions vrchat_options;
    vrchat_options.profile = home.path();
    fakes::FakeVrchatProcess vrchat(vrchat_options);

    // The output goes to a pipe that the test reads, as a script that captures it would.
    OutputPipe output(home / "program-output");
    ASSERT_TRUE(output.ready());
    ChildProcess program({ VELMARIN_PROGRAM, "--minimized" }, session.env(true), output.path());
    ASSERT_TRUE(program.started());

    auto item = watcher.wait_for_item(std::chrono::seconds(60));
    ASSERT_TRUE(item) << "the tray icon reached the tray host";
    // Signed in with the guide not done: once the account is read, the menu offers to hide it.
    std::vector<std::string> const labels { "Open", "Open today's log", "Hide the guide", "Quit" };
    auto view = watcher.wait_for_menu(*item, labels, std::chrono::seconds(15));
    ASSERT_TRUE(view);
    EXPECT_EQ(fakes::menu_labels(*view), labels);
    // "Open" shows the window "main", whose page its web process lays out.
    ASSERT_TRUE(watcher.click(*item, view->menu.front().id));
    EXPECT_TRUE(eventually([&] { return read_text(log).find("[window] 窓の見え方が変わりました: 見える") != std::string::npos; }, std::chrono::seconds(30)))
        << read_text(log);

    EXPECT_TRUE(eventually([&] { return read_text(log).find("[vrc] VRChat.exe: 動いています") != std::string::npos; }, std::chrono::seconds(30)))
        << read_text(log);
    EXPECT_TRUE(eventually([&] { return has_request(service, "/api/moment"); }, std::chrono::seconds(30))) << "the moment poll reached the service";
    auto const polls = service.requests();
    auto moment = std::find_if(polls.begin(), polls.end(), [](auto const& r) { return r.path == "/api/moment"; });
    ASSERT_NE(moment, polls.end());
    EXPECT_EQ(moment->header("Authorization"), "Bearer device-token");
    // Nothing was encoded or read: the video libraries are not loaded.
    auto const maps = read_text("/proc/" + std::to_string(program.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libavcodec"), std::string::npos);
    EXPECT_EQ(maps.find("libavformat"), std::string::npos);

    // Launch with VRChat is on: the program started its watcher, detached from it: a
    // session of its own, the standard streams on /dev/null.
    auto watchers = [&] {
        auto found = program_processes(VELMARIN_PROGRAM, home.path());
        std::erase_if(found, [](auto const& p) { return p.command.find("--vrchat-watch") == std::string::npos; });
        return found;
    };
    ASSERT_TRUE(eventually([&] { return watchers().size() == 1; }, std::chrono::seconds(15))) << read_text(log);
    auto const watcher_pid = watchers().front().pid;
    EXPECT_NE(::getsid(watcher_pid), ::getsid(0));
    EXPECT_NE(::getsid(watcher_pid), ::getsid(program.pid()));
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(descriptor_target(watcher_pid, fd), "/dev/null") << fd;

    program.signal(SIGTERM);
    auto code = program.wait_exit(std::chrono::seconds(15));
    ASSERT_TRUE(code) << "the program ended";
    EXPECT_EQ(*code, 0);
    // The reader of the output sees its end although the watcher runs on.
    EXPECT_TRUE(output.ends_within(std::chrono::seconds(10))) << "the output's pipe is still held open";
    EXPECT_EQ(watchers().size(), 1u);
    auto const text = read_text(log);
    EXPECT_NE(text.find("[boot] ヴェルマ 0.1.67 を起動しました（PC の起動時）"), std::string::npos) << text;
    EXPECT_NE(text.find("[boot] 終了します"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(data / "window-state.json"));
    // The fontconfig file of the web views, with the display face beside it.
    auto const fonts = home / "state" / "jp.halvorsett.velmarin" / "fontconfig";
    EXPECT_NE(read_text(fonts / "fonts.conf").find("<family>Yu Gothic UI</family><prefer><family>Noto Sans CJK JP</family>"),
        std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(fonts / "fonts" / "ZenMaruGothic_900Black.ttf"), 3710260U);
    // The web processes, in their sandbox, read that file.
    EXPECT_EQ(output.text().find("Fontconfig error"), std::string::npos) << output.text();
}

// An account whose home folder does not exist (HOME names a folder that was never made):
// the program still comes up in the tray, shows its window and ends normally.
TEST(Program, AHomeFolderThatDoesNotExistDoesNotStopIt)
{
    ProgramSession session;
    ASSERT_FALSE(session.display.name().empty()) << session.display.why();
    write_text(session.data / "settings.json", R"({"server_url": ")" + session.service.base_url() + R"("})");
    auto env = session.env(true);
    auto const absent = session.home / "absent-home";
    std::ranges::find(env, std::string("HOME"), &decltype(env)::value_type::first)->second = absent.string();
    ChildProcess program({ VELMARIN_PROGRAM, "--minimized" }, env, session.home / "output.txt");
    ASSERT_TRUE(program.started());

    auto item = session.watcher.wait_for_item(std::chrono::seconds(60));
    ASSERT_TRUE(item) << "the tray icon reached the tray host\n"
                      << read_text(session.home / "output.txt");
    auto view = session.watcher.read(*item);
    ASSERT_TRUE(view);
    auto const open = std::ranges::find(view->menu, std::string("Open"), &fakes::TrayMenuEntry::label);
    ASSERT_NE(open, view->menu.end()) << ::testing::PrintToString(fakes::menu_labels(*view));
    ASSERT_TRUE(session.watcher.click(*item, open->id));
    EXPECT_TRUE(eventually([&] { return read_text(session.log).find("[window] 窓の見え方が変わりました: 見える") != std::string::npos; },
        std::chrono::seconds(30)))
        << read_text(session.log);
    program.signal(SIGTERM);
    auto code = program.wait_exit(std::chrono::seconds(15));
    ASSERT_TRUE(code) << "the program ended";
    EXPECT_EQ(*code, 0) << read_text(session.home / "output.txt");
    EXPECT_NE(read_text(session.home / "output.txt").find("does not exist: the web processes' sandbox gets none of the program's folders"),
        std::string::npos);
}

TEST(Program, ASecondStartHandsItsLinkToTheRunningCopyAndEnds)
{
    ProgramSession session;
    ASSERT_FALSE(session.display.name().empty()) << session.display.why();
    auto const& home = session.home;
    auto const& log = session.log;
    auto first = session.start_first_copy();
    ASSERT_TRUE(first) << read_text(home / "first-output.txt");
    auto const env = session.env(true);

    // A link of no known kind: logged by its host only, the query stays out.
    ChildProcess second({ VELMARIN_PROGRAM, "velmarin://settings?code=secret-code" }, env, home / "second-output.txt");
    auto code = second.wait_exit(std::chrono::seconds(15));
    ASSERT_TRUE(code) << "the second start ended";
    EXPECT_EQ(*code, 0) << read_text(home / "second-output.txt");
    EXPECT_TRUE(eventually([&] { return read_text(log).find("[link] 読まないリンクを無視しました（settings）") != std::string::npos; },
        std::chrono::seconds(15)))
        << read_text(log);
    // A login return that this copy never asked for.
    ChildProcess third({ VELMARIN_PROGRAM, "velmarin://auth?id=login-id-9&code=abcd-1234" }, env, home / "third-output.txt");
    code = third.wait_exit(std::chrono::seconds(15));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(eventually([&] { return read_text(log).find("[login] このアプリが作っていない要求の velmarin://auth を無視しました") != std::string::npos; },
        std::chrono::seconds(15)))
        << read_text(log);
    EXPECT_EQ(read_text(log).find("secret-code"), std::string::npos);
    EXPECT_EQ(read_text(log).find("abcd-1234"), std::string::npos);
    // Only one copy ever ran: one boot block.
    auto const text = read_text(log);
    EXPECT_EQ(text.find("を起動しました"), text.rfind("を起動しました")) << text;

    first->signal(SIGTERM);
    code = first->wait_exit(std::chrono::seconds(15));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << read_text(home / "first-output.txt");
}

namespace {

// The running copy's hand-over socket, in the private folder of `runtime`.
std::optional<std::filesystem::path> instance_socket(std::filesystem::path const& runtime)
{
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(runtime / "velmarin-tmp", ignored)) {
        if (entry.path().extension() == ".sock")
            return entry.path();
    }
    return std::nullopt;
}

// A connection to `socket` that never sends a byte.
int silent_connection(std::filesystem::path const& socket)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::size_t boot_count(std::string const& log)
{
    std::size_t count = 0;
    for (auto at = log.find("を起動しました"); at != std::string::npos; at = log.find("を起動しました", at + 1))
        ++count;
    return count;
}

}

// Whether a copy runs is decided by the lock the running copy holds: a later start whose
// hand-over is refused or not taken in time ends with one line and never becomes a second
// copy; connections that send nothing do not make a later start miss its hand-over; and a
// copy that was killed leaves nothing that keeps the next start from running.
TEST(Program, ALaterStartNeverBecomesASecondCopy)
{
    ProgramSession session;
    ASSERT_FALSE(session.display.name().empty()) << session.display.why();
    auto first = session.start_first_copy();
    ASSERT_TRUE(first) << read_text(session.home / "first-output.txt");
    auto const& home = session.home;
    auto const& log = session.log;
    auto const env = session.env(true);
    auto const socket = instance_socket(home / "runtime");
    ASSERT_TRUE(socket);

    auto refused_start = [&](std::string const& name, std::string const& arg) {
        ChildProcess later({ VELMARIN_PROGRAM, arg }, env, home / (name + ".txt"));
        auto code = later.wait_exit(std::chrono::seconds(30));
        EXPECT_TRUE(code) << name << ": the later start ended";
        EXPECT_EQ(code.value_or(-1), 1) << name;
        auto const output = read_text(home / (name + ".txt"));
        EXPECT_NE(output.find("is already running and did not take this start"), std::string::npos) << name << ": " << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << name << ": one line\n"
                                                                     << output;
    };

    // A link over the hand-over's 64 KiB limit.
    refused_start("oversize", "velmarin://open?path=" + std::string(70'000, 'a'));

    // Three connections that send nothing, then a link that must still get through.
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(silent_connection(*socket));
    ChildProcess linked({ VELMARIN_PROGRAM, "velmarin://settings" }, env, home / "linked.txt");
    auto code = linked.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << read_text(home / "linked.txt");
    EXPECT_TRUE(eventually([&] { return read_text(log).find("[link] 読まないリンクを無視しました（settings）") != std::string::npos; },
        std::chrono::seconds(15)))
        << read_text(log);
    for (int fd : silent)
        ::close(fd);

    // A copy that does not answer at all.
    first->signal(SIGSTOP);
    refused_start("hung", "velmarin://settings");
    first->signal(SIGCONT);
    EXPECT_EQ(boot_count(read_text(log)), 1u) << read_text(log);

    // Killed: its lock goes with it, and the socket it left does not count.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->wait_exit(std::chrono::seconds(15)));
    first.reset();
    ASSERT_TRUE(std::filesystem::exists(*socket));
    ChildProcess next({ VELMARIN_PROGRAM, "--minimized" }, env, home / "next-output.txt");
    EXPECT_TRUE(eventually([&] { return boot_count(read_text(log)) == 2; }, std::chrono::seconds(30))) << read_text(home / "next-output.txt");
    next.signal(SIGTERM);
    code = next.wait_exit(std::chrono::seconds(15));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << read_text(home / "next-output.txt");
}

// Without a graphical session the program cannot build its windows: it ends at once.
TEST(Program, WithoutADisplayItEndsWithExitCode101)
{
    TempDir home;
    auto env = program_environment(home.path());
    env.emplace_back("DISPLAY", std::nullopt);
    env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ChildProcess program({ VELMARIN_PROGRAM }, env, home / "output.txt");
    auto code = program.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(code) << "it ended";
    EXPECT_EQ(*code, 101);
    EXPECT_NE(read_text(home / "output.txt").find("error while building ヴェルマ: "), std::string::npos) << read_text(home / "output.txt");
}
