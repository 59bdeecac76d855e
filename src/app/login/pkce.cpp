// SPDX-License-Identifier: MIT
#include "app/login/pkce.h"

#include "core/api/web_url.h"
#include "core/base64.h"
#include "core/sha256.h"
#include "platform/random.h"

#include <array>
#include <cstdint>

namespace velmarin {

// Supplies the PKCE pair and the address of the page shown after login. pkce_challenge hashes the
// verifier's 43 characters of text, not the 32 bytes behind them, so both sides must use the same
// string.
std::optional<std::string> pkce_verifier()
{
    std::array<std::uint8_t, 32> bytes {};
    if (!platform::fill_random(bytes))
        return std::nullopt;
    return base64::encode_url(bytes);
}

std::string pkce_challenge(std::string_view verifier)
{
    auto const digest = sha256(verifier);
    return base64::encode_url(digest);
}

std::optional<std::string> auth_done_url(std::string_view id, std::string_view auth_url)
{
    auto parsed = parse_url(auth_url);
    if (!parsed)
        return std::nullopt;
    auto origin = url_origin(*parsed);
    // A URL without a usable origin has it written as the word "null".
    if (origin == "null")
        return std::nullopt;
    return origin + "/auth/app/done?id=" + std::string(id);
}

}
