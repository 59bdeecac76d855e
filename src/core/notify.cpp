// SPDX-License-Identifier: MIT
#include "core/notify.h"

#include "base/utf8.h"
#include "platform/udp.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace velmarin {

// Builds a notification as JSON text by hand and sends it as one datagram to a loopback port. The
// datagram builder passes its variable strings and its fractional numbers through two helpers,
// which keep the result valid JSON even for malformed UTF-8 or non-finite numbers. Only the
// sending function reads the process-wide language; the builder depends on its arguments alone.
std::string json_string_literal(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t at = 0;
    while (at < text.size()) {
        auto const byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20)
                    out += fmt::format("\\u{:04x}", byte);
                else
                    out += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        // The lead byte gives the expected length, for example 3 for 0xE3. A stray continuation
        // byte, 0x80 to 0xBF, gets 1 and is refused below.
        std::size_t const length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 :
            byte >= 0xC0                                           ? 2 :
                                                                     1;
        auto const piece = text.substr(at, length);
        if (length > 1 && piece.size() == length && utf8::is_valid(piece)) {
            out += piece;
            at += length;
        } else {
            // Writes U+FFFD for one byte only and resumes at the next, so 0xE3 followed by "AB"
            // keeps both letters.
            out += "\xEF\xBF\xBD";
            ++at;
        }
    }
    out += '"';
    return out;
}

std::string json_double_text(double value)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value))
        return "null";
    // Fixed notation can be long: the largest double has 309 integer digits, and 5e-324 takes 326
    // characters.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out = ec == std::errc {} ? std::string(buffer, end) : fmt::format("{}", value);
    // Whole numbers come out without a point, so 110 becomes "110.0" and still reads as a
    // fractional number.
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

std::string xsoverlay_datagram(std::string_view title, std::string_view content, float timeout_s, Lang lang)
{
    std::string out = "{\"audioPath\":\"default\",\"content\":";
    out += json_string_literal(content);
    out += ",\"height\":";
    // A notification without content gets the lower height, 110 instead of 175.
    out += json_double_text(content.empty() ? 110.0 : 175.0);
    out += ",\"icon\":\"default\",\"index\":0,\"messageType\":1,\"opacity\":";
    out += json_double_text(1.0);
    out += ",\"sourceApp\":";
    out += json_string_literal(lang == Lang::Ja ? "ヴェルマ" : "Velmarin");
    out += ",\"timeout\":";
    // Widening keeps the float's exact value, so 0.1f is written as 0.10000000149011612, not 0.1.
    out += json_double_text(static_cast<double>(timeout_s));
    out += ",\"title\":";
    out += json_string_literal(title);
    out += ",\"useBase64Icon\":false,\"volume\":";
    out += json_double_text(0.7);
    out += '}';
    return out;
}

Result<void> xsoverlay_notify(std::string_view title, std::string_view content, float timeout_s, std::uint16_t port)
{
    return platform::send_loopback_datagram(port, xsoverlay_datagram(title, content, timeout_s, current_lang()));
}

}
