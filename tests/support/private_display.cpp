// SPDX-License-Identifier: MIT
#include "support/private_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs an Xvfb server, learns its display number through a pipe and points DISPLAY at it; the
// destructor ends the server and restores the old value. A failure in the constructor leaves a
// reason and an empty name instead of throwing. The environment belongs to the whole process, so
// lifetimes of several such objects have to nest.
extern char** environ;

namespace velmarin::testing {

PrivateDisplay::PrivateDisplay()
{
    if (char const* old = std::getenv("DISPLAY"))
        m_old_display = old;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_why = "pipe failed";
        return;
    }
    // Xvfb writes the display number it took to this descriptor once it is ready.
    std::string const fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = { "Xvfb", "-displayfd", fd_text, "-nolisten", "tcp", "-screen", "0", "1280x800x24" };
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Keep the write end open in the child (dup2 onto itself clears close-on-exec).
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        // Keeps the destructor from signalling a process that was never started.
        m_pid = -1;
        m_why = "Xvfb could not be started";
        return;
    }
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };
    for (;;) {
        // The limit of ten seconds holds for each byte, not for the whole number.
        if (::poll(&p, 1, 10'000) <= 0)
            break;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    // The pid stays set here, so the destructor still ends a server that started but reported
    // nothing.
    if (number.empty()) {
        m_why = "Xvfb did not report a display";
        return;
    }
    m_name = ":" + number;
    ::setenv("DISPLAY", m_name.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_old_display)
        ::setenv("DISPLAY", m_old_display->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}
