// SPDX-License-Identifier: MIT
#include "fakes/fake_vrchat_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts the fake VRChat as a child process and talks to it over two pipes, commands going to its
// stdin and answers coming from its stdout. The constructor returns only after the child's "ready"
// line has delivered both ports. A command is one written line followed by one line from
// read_line, so each command must be answered by exactly one line or later answers shift. Ending
// it goes through stop, after which the destructor removes the directory with the link.
extern char** environ;

namespace velmarin::fakes {

FakeVrchatProcess::FakeVrchatProcess(FakeVrchatProcessOptions options)
{
    // The system names a process after the file it was started from: start it through a
    // link that carries the wanted name.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmarin-fake-vrchat-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in place, so the pattern now holds the real path. A directory
    // of its own lets several processes run under the same name.
    m_link_dir = pattern;
    auto const link = m_link_dir / options.name;
    std::filesystem::create_symlink(VELMARIN_FAKE_VRCHAT_PROGRAM, link);

    std::vector<std::string> args = { link.string(), "--name", options.name, "--log-start", options.log_start,
        "--osc-port", std::to_string(options.osc_port), "--oscquery-port", std::to_string(options.oscquery_port),
        "--client-name", options.client_name };
    if (options.profile) {
        args.push_back("--profile");
        args.push_back(options.profile->string());
    }
    if (!options.osc_enabled)
        args.push_back("--no-osc");
    if (options.window) {
        auto const& w = *options.window;
        args.insert(args.end(), { "--window", std::to_string(w.width) + "x" + std::to_string(w.height), "--window-at", std::to_string(w.x) + "," + std::to_string(w.y), "--window-title", w.title, "--window-class", w.class_name });
        if (options.window_frames)
            args.push_back("--window-frames");
    }
    if (options.spout) {
        auto const& s = *options.spout;
        args.insert(args.end(), { "--spout", "--lens-size", std::to_string(s.lens_width) + "x" + std::to_string(s.lens_height), "--face-size", std::to_string(s.face_width) + "x" + std::to_string(s.face_height), "--spout-delay", std::to_string(s.delay.count()) });
        if (s.face_mirror)
            args.push_back("--face-mirror");
    }
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's ends. With its own copy of in[1]
    // it would never see its stdin end. The copies made by dup2 as 0 and 1 do not carry the flag
    // and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = ::posix_spawn(&m_pid, link.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed on this side by now, so the child's exit shows as end of file on
    // m_from_child.
    m_to_child = in[1];
    m_from_child = out[0];
    if (rc != 0)
        throw std::runtime_error("cannot start the fake VRChat");
    // A timeout or an early exit gives an empty line, which fails the check for "ready" like a
    // wrong word does.
    std::istringstream ready(read_line());
    std::string word;
    unsigned osc = 0, oscquery = 0;
    ready >> word >> osc >> oscquery;
    if (word != "ready") {
        stop();
        throw std::runtime_error("the fake VRChat did not start");
    }
    m_osc_port = static_cast<std::uint16_t>(osc);
    m_oscquery_port = static_cast<std::uint16_t>(oscquery);
}

FakeVrchatProcess::~FakeVrchatProcess()
{
    stop();
    std::error_code ec;
    std::filesystem::remove_all(m_link_dir, ec);
}

// Returns one line and keeps any surplus in m_pending: after reading "ok\nre" it returns "ok" and
// starts the next call with "re". An empty result can mean an empty line, a timeout, an error or
// the end of the stream.
std::string FakeVrchatProcess::read_line()
{
    for (;;) {
        auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        pollfd pfd { m_from_child, POLLIN, 0 };
        // The 30 seconds apply to each wait for more bytes, not to the line as a whole.
        if (::poll(&pfd, 1, 30'000) <= 0)
            return {};
        char buffer[4096];
        auto n = ::read(m_from_child, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string FakeVrchatProcess::command(std::string const& line)
{
    std::string const text = line + "\n";
    if (::write(m_to_child, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    return read_line();
}

void FakeVrchatProcess::stop()
{
    // Makes a second call harmless, as when the destructor follows an explicit stop.
    if (m_pid <= 0)
        return;
    if (m_to_child >= 0) {
        ::close(m_to_child);
        m_to_child = -1;
    }
    // Closing stdin ends it; give it a moment, then make sure.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once the child has been reaped its number may be given to another process, so it is
            // forgotten before the kill below is considered.
            m_pid = -1;
            break;
        }
        ::usleep(10'000);
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_from_child >= 0) {
        ::close(m_from_child);
        m_from_child = -1;
    }
}

}
