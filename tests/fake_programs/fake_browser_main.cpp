// SPDX-License-Identifier: MIT
// The desktop's opener in whole-program tests: placed on PATH as "xdg-open", it does with
// the address what the player's browser would do, following the service's redirects (the
// login pages lead back to the program's loopback address). Each address it opened or
// followed is appended, one a line, to the file named by FAKE_BROWSER_LOG when set.
//
//   xdg-open URL
#include "fakes/fake_login.h"

#include <cstdlib>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    velmarin::testing::FakeBrowser browser;
    bool const reached = browser.open(argv[1]);
    if (char const* log = std::getenv("FAKE_BROWSER_LOG")) {
        std::ofstream out(log, std::ios::app);
        for (auto const& address : browser.visited())
            out << address << "\n";
        if (!reached)
            out << "failed\n";
    }
    return reached ? 0 : 1;
}
