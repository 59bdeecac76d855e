// SPDX-License-Identifier: MIT
// The loopback login listener's HTTP: reading one request head into its route, and the
// exact bytes of its three answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// The most of a request that is read and looked at.
inline constexpr std::size_t loopback_head_limit = 8192;

/// 4 to 64 bytes, each an ASCII letter, digit or "-".
bool auth_code_ok(std::string_view text);
/// 1 to 32 bytes, each a lower-case ASCII letter or "_".
bool auth_error_ok(std::string_view text);
/// The error word a login return carries: "suspended" for "failed" with the reason
/// "suspended", else the error as it is.
std::string login_error_word(std::string_view error, std::optional<std::string_view> reason);

enum class LoopbackRoute : std::uint8_t {
    Start,
    CallbackCode,
    CallbackError,
    Other,
};

struct LoopbackRequest {
    LoopbackRoute route { LoopbackRoute::Other };
    /// The login id of a callback.
    std::string id;
    /// The code or the error word of a callback.
    std::string value;
};

/// Reads a request head (only its first 8,192 bytes count): a GET request line with an
/// HTTP/1.x version and a target beginning with one "/", then the path "/start", or "/cb"
/// with a valid id and a valid code or error word. Anything else is the route Other.
LoopbackRequest parse_loopback_request(std::string_view head);

/// Whether a head is complete: it holds an empty line, or the limit is reached.
bool loopback_head_complete(std::string_view received);

/// "302 Found" to `target` written out in its normal form (an empty Location when it does
/// not parse).
std::string loopback_redirect(std::string_view target);
/// "200 OK" with the notice page.
std::string loopback_notice(std::string_view text, std::string_view lang_tag);
/// The notice page: one paragraph of escaped text in a page of language `lang_tag`.
std::string loopback_notice_page(std::string_view text, std::string_view lang_tag);
/// The 89 bytes of "404 Not Found".
std::string_view loopback_not_found();

}
