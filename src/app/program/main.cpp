// SPDX-License-Identifier: MIT
// The one entry of the executable.
#include "app/program/entry.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    return velmarin::run_entry(args);
}
