// SPDX-License-Identifier: MIT
// The one error value of the program: a chain of causes, outermost first, each with a
// display text (Japanese for diagnostics, the player's UI language for a text the player
// sees) and typed details for the readers that classify failures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin {

/// How a transfer failed below the HTTP level.
enum class TransportKind : std::uint8_t {
    Timeout = 1, // a time limit ran out
    Connect,     // no connection could be made
    Request,     // sending the request failed
    Body,        // reading or writing a body failed
    Decode,      // the answer could not be decoded
    Other,
};

/// The service does not accept this device (no token, or status 401).
struct UnauthorizedInfo {
    bool operator==(UnauthorizedInfo const&) const = default;
};
/// The service refused a request.
struct HttpInfo {
    std::uint16_t status { 0 };
    std::optional<std::string> code;
    bool operator==(HttpInfo const&) const = default;
};
/// The HTTP client's own failure.
struct TransportInfo {
    TransportKind kind { TransportKind::Other };
    bool operator==(TransportInfo const&) const = default;
};
/// An answer or file that is not the JSON we expect.
struct JsonInfo {
    bool operator==(JsonInfo const&) const = default;
};
/// A failed system call.
struct SystemInfo {
    int errno_value { 0 };
    bool operator==(SystemInfo const&) const = default;
};

using ErrorDetail = std::variant<std::monostate, UnauthorizedInfo, HttpInfo, TransportInfo, JsonInfo, SystemInfo>;

/// One element of an error's cause chain.
struct ErrorCause {
    std::string text;
    ErrorDetail detail;
};

class Error {
public:
    explicit Error(std::string text, ErrorDetail detail = {});

    /// A plain message error.
    static Error message(std::string text) { return Error(std::move(text)); }
    /// A failed system call: "<call>: <strerror>".
    static Error from_errno(int errno_value, std::string_view call);
    static Error http(std::uint16_t status, std::optional<std::string> code, std::string message);
    static Error transport(TransportKind kind, std::string text);
    static Error json(std::string text);
    static Error unauthorized(std::string text);

    /// Puts `text` in front as the new outermost element; the old chain becomes its causes.
    [[nodiscard]] Error context(std::string text) &&;
    [[nodiscard]] Error context(std::string text) const&;
    /// Appends `cause` (and its chain) below the innermost element.
    [[nodiscard]] Error caused_by(Error cause) &&;

    /// The display text of the outermost element.
    std::string const& text() const { return m_chain.front().text; }
    /// Every element, outermost first; never empty.
    std::span<ErrorCause const> chain() const { return m_chain; }
    /// The outermost element's text followed by each cause, joined with ": ".
    std::string full_text() const;

    /// The detail of the first element of kind D, from the outside.
    template<typename D>
    D const* find() const
    {
        for (auto const& cause : m_chain) {
            if (auto const* d = std::get_if<D>(&cause.detail))
                return d;
        }
        return nullptr;
    }
    template<typename D>
    bool holds() const { return find<D>() != nullptr; }

private:
    std::vector<ErrorCause> m_chain;
};

}
