// SPDX-License-Identifier: MIT
#include "platform/opener.h"

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velmarin::platform {

namespace {

// Exit codes of the intermediate child.
constexpr int child_started = 0;
constexpr int child_no_fork = 126;

}

Result<void> open_with_default_program(std::string_view uri)
{
    std::string program = "xdg-open";
    std::string argument(uri);
    char* argv[] = { program.data(), argument.data(), nullptr };
    // A child that starts the opener as its own child and ends at once: the opener is
    // taken over by the system and never left as a zombie of this process.
    pid_t const child = ::fork();
    if (child < 0)
        return fail(Error::from_errno(errno, "fork"));
    if (child == 0) {
        ::setsid();
        pid_t const opener = ::fork();
        if (opener < 0)
            ::_exit(child_no_fork);
        if (opener == 0) {
            ::execvp(argv[0], argv);
            ::_exit(127);
        }
        ::_exit(child_started);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(Error::from_errno(errno, "waitpid"));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != child_started)
        return fail(std::string("xdg-open could not be started"));
    return {};
}

}
