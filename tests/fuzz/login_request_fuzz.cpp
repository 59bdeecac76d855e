// SPDX-License-Identifier: MIT
// What reaches the login from outside, from arbitrary bytes: a request head to the
// loopback listener and a link of the program's scheme. Nothing crashes, and whatever is
// taken has the shape the checks promise.
#include "app/login/deep_links.h"
#include "app/login/loopback_http.h"
#include "app/login/typed_code.h"
#include "core/api/auth.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmarin;
    std::string_view input(reinterpret_cast<char const*>(data), size);

    auto const request = parse_loopback_request(input);
    switch (request.route) {
    case LoopbackRoute::CallbackCode:
        if (!is_auth_id(request.id) || !auth_code_ok(request.value))
            std::abort();
        break;
    case LoopbackRoute::CallbackError:
        if (!is_auth_id(request.id) || !auth_error_ok(request.value))
            std::abort();
        break;
    case LoopbackRoute::Start:
    case LoopbackRoute::Other:
        if (!request.id.empty() || !request.value.empty())
            std::abort();
        break;
    }

    if (auto url = parse_url(input)) {
        if (auto link = parse_open_link(*url)) {
            auto const& text = link->text;
            bool const join = link->kind == OpenLink::Kind::Join;
            if (text.empty() || text.size() > (join ? 16u : 64u) || text.find_first_of("/.%\\?#") != std::string::npos)
                std::abort();
            if (join && std::ranges::any_of(text, [](char c) { return c >= 'a' && c <= 'z'; }))
                std::abort();
        }
    }

    auto const code = normalize_login_code(input);
    if (login_code_ok(code) && code.size() != 8)
        std::abort();
    return 0;
}
