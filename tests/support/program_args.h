// SPDX-License-Identifier: MIT
// Reading the command line of the test peers' programs.
#pragma once

#include <cstdlib>
#include <iostream>
#include <string>

namespace velmarin::testing {

/// The value that follows the option argv[i], moving i onto it; a missing value ends the
/// program with exit code 2.
inline std::string option_value(int argc, char** argv, int& i)
{
    if (i + 1 >= argc) {
        std::cerr << "missing value for " << argv[i] << "\n";
        std::exit(2);
    }
    return argv[++i];
}

}
