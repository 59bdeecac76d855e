// SPDX-License-Identifier: MIT
// VRChat log lines from arbitrary bytes: splitting and parsing never crash, and every
// event the parser gives carries a well-formed payload.
#include "core/log_parser.h"
#include "core/log_tailer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool is_lower_hex(std::string_view text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmarin;
    std::string_view input(reinterpret_cast<char const*>(data), size);
    VrcState state;
    for (auto const& line : split_log_lines(input)) {
        check(line.find('\n') == std::string::npos && !line.empty());
        auto event = parse_vrchat_log_line(line);
        if (!event)
            continue;
        if (auto const* e = std::get_if<vrc_log::Authenticated>(&*event))
            check(e->user_id.size() == 40 && e->user_id.starts_with("usr_"));
        if (auto const* e = std::get_if<vrc_log::Joining>(&*event))
            check(e->world_id.size() == 41 && e->world_id.starts_with("wrld_") && e->instance_key.size() == 64 && is_lower_hex(e->instance_key));
        if (auto const* e = std::get_if<vrc_log::OscQueryAdvertised>(&*event))
            check(e->port != 0);
        if (auto const* e = std::get_if<vrc_log::OscQueryUnadvertised>(&*event))
            check(e->port != 0);
        apply_log_event(state, *event);
        check(!state.world_ready || state.world_id.has_value());
    }
    // The raw bytes as one line too, without the splitter's cleaning.
    (void)parse_vrchat_log_line(input);
    (void)is_osc_start_failure(input);
    (void)trim_unicode_space(input);
    return 0;
}
