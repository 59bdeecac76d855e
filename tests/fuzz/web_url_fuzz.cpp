// SPDX-License-Identifier: MIT
// URLs from arbitrary text: the parser never crashes, a parsed URL written out parses to
// the same URL again, and the query helpers keep their shape.
#include "core/api/web_url.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmarin;
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto url = parse_url(input);
    if (!url)
        return 0;
    std::string const text = url->text();
    auto again = parse_url(text);
    if (!again || again->text() != text)
        std::abort();
    (void)url_origin(*url);
    Url raised = send_raise_url(*url);
    if (query_value(raised, "send") != "raise" || !raised.text().ends_with("send=raise" + (url->fragment ? "#" + *url->fragment : std::string())))
        std::abort();
    if (auto value = query_value(*url, "id"))
        (void)escape_html(*value);
    return 0;
}
