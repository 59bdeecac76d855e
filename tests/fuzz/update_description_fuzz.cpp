// SPDX-License-Identifier: MIT
// The update description as the updater reads it, from arbitrary text: no crash, an offer
// names a version, an address and a signature, and the offered version is not newer than
// itself (reading the same text as that version offers nothing).
#include "app/update/updater.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    for (std::string_view const running : { "0.1.0", "1.2.3" }) {
        auto const offer = read_update_description(text, running, update_platform_name());
        if (!offer || !*offer)
            continue;
        auto const& found = **offer;
        if (found.version.empty() || found.url.empty() || found.signature.empty())
            std::abort();
        auto const again = read_update_description(text, found.version, update_platform_name());
        if (again && *again)
            std::abort();
    }
    return 0;
}
