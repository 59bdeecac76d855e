// SPDX-License-Identifier: MIT
// A later start's hand-over as the running copy reads it, from arbitrary bytes: no crash,
// a message that reads is written back to the same bytes (the wire form has one spelling),
// and its command line goes through the link reading that the running copy does with it.
#include "app/login/deep_links.h"
#include "app/startup/link_entries.h"
#include "platform/single_instance.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    auto const message = platform::decode_instance_message(bytes);
    if (!message)
        return 0;
    if (platform::encode_instance_message(*message) != bytes)
        std::abort();
    if (auto const link = link_of_args(message->args)) {
        if (link->scheme != "velmarin")
            std::abort();
        (void)parse_open_link(*link);
    }
    return 0;
}
