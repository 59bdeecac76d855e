// SPDX-License-Identifier: MIT
// The settings reader over arbitrary text: no crash, a strictly readable record is also
// salvaged to the same record, and a record's file text reads back strictly to the same
// record after the load steps.
#include "app/settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmarin;

namespace {

// The file text of `s` must read back strictly as `s` (the token members are not part of it).
void check_round_trip(Settings s)
{
    s.token.reset();
    s.token_dpapi.reset();
    auto const text = settings_file_text(s, std::nullopt);
    if (!text)
        std::abort();
    auto const back = read_settings_json(*text);
    if (!back || *back != s)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto strict = read_settings_json(text);
    auto salvaged = salvage_settings(text);
    if (strict) {
        if (!salvaged || *salvaged != *strict)
            std::abort();
        check_round_trip(*strict);
    }
    if (salvaged) {
        apply_after_load_steps(*salvaged);
        auto again = *salvaged;
        apply_after_load_steps(again);
        if (again != *salvaged) // the load steps settle at once
            std::abort();
        check_round_trip(*salvaged);
    }
    return 0;
}
