// SPDX-License-Identifier: MIT
// A stand-in for one of SteamVR's processes, which the VR side knows by name only:
//
//   fake_steamvr --name vrserver|vrmonitor [--uid N]
//
// It takes the given process name, gives up the administrator's rights for user N when
// asked (as a SteamVR started normally runs), and then does nothing until it is ended or
// its parent ends.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string name = "vrserver";
    long uid = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--name") == 0)
            name = argv[i + 1];
        else if (std::strcmp(argv[i], "--uid") == 0)
            uid = std::strtol(argv[i + 1], nullptr, 10);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (uid >= 0 && ::setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0)
        return 3;
    // Last, so that a test that sees the name sees the rights too.
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    for (;;)
        ::pause();
}
