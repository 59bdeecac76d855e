// SPDX-License-Identifier: MIT
// Running a pixel check through both forms of the loops that have a wide one.
#pragma once

#include "core/cpu_features.h"

#include <string_view>

namespace velmarin::testing {

/// Runs `check` with the loops this processor takes, then with the portable ones (the wide
/// ones turned off), handing it the name of the path it runs.
template<class Check>
void for_each_pixel_path(Check&& check)
{
    check(std::string_view(cpu_has_avx2() ? "wide" : "portable"));
    struct Reset {
        Reset() { testing_hooks::portable_pixel_loops = true; }
        ~Reset() { testing_hooks::portable_pixel_loops = false; }
        Reset(Reset const&) = delete;
        Reset& operator=(Reset const&) = delete;
    } const portable;
    check(std::string_view("portable"));
}

}
