// SPDX-License-Identifier: MIT
#include "core/osc.h"

#include "base/utf8.h"
#include "core/diag.h"
#include "platform/udp.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>

namespace velmarin {

namespace {

// The bytes, then one to four NULs so the length becomes a multiple of 4.
void append_padded(std::string& out, std::string_view bytes)
{
    out.append(bytes);
    // One to four NULs are added, so the text keeps a terminating NUL even when its length already
    // is a multiple of 4: 16 bytes grow to 20, 5 bytes to 8.
    out.append(4 - bytes.size() % 4, '\0');
}

// OSC carries 32-bit numbers with the highest byte first whatever the machine's own order, so the
// shifts pick the bytes from the top down.
void append_big_endian(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// The first `limit` code points of `text`; a malformed byte counts as one.
std::string_view first_chars(std::string_view text, std::size_t limit)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < limit && at < text.size(); ++n) {
        auto const lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone proposes a length; a stray continuation byte (0x80 to 0xBF) falls
        // through to 1.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 :
            lead >= 0xE0                                    ? 3 :
            lead >= 0xC0                                    ? 2 :
                                                              1;
        // A sequence that runs past the end or does not decode shrinks to one byte, so the scan
        // goes on at the very next byte. E3 81 at the end of the text proposes three bytes, has
        // only two, and counts as two characters.
        if (length > 1 && (at + length > text.size() || utf8::decode_at(text, at) == 0xFFFD))
            length = 1;
        at += length;
    }
    return text.substr(0, at);
}

std::size_t char_count(std::string_view text)
{
    std::size_t n = 0;
    while (!text.empty()) {
        // Non-empty text loses at least one byte here, so the loop ends, and malformed bytes count
        // just as they do when text is cut.
        text.remove_prefix(first_chars(text, 1).size());
        ++n;
    }
    return n;
}

}

// Splits the scientific form into sign, digits and exponent, then places the decimal point itself.
// NaN and the infinities leave first, because their text has no exponent to split at.
std::string shortest_float_text(float value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // The shortest digits that read back, then written out without an exponent.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc {})
        return fmt::format("{}", value);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (text.starts_with('-')) {
        out += '-';
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    auto exponent_text = text.substr(e + 1);
    // from_chars takes a minus sign but no plus sign; with the plus left in, "+03" would leave the
    // exponent at 0.
    if (exponent_text.starts_with('+'))
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int const point = exponent + 1; // digits before the decimal point
    // 0.05 comes as "5e-02": point is -1, so one zero goes between "0." and the 5. 100 comes as
    // "1e+02": point is 3, so two zeros follow the single digit. 1234.5 comes as "1.2345e+03":
    // point is 4 and splits the digits after the fourth.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Walks the arguments twice, since the tags of all arguments precede their data. A Bool lives in
// its tag alone and adds no data bytes. "/usercamera/Mode" with one Int gives 20 bytes of address,
// 4 of tags (",i") and 4 of data, 28 in all.
std::string encode_osc_message(std::string_view address, std::span<OscArg const> args)
{
    std::string out;
    append_padded(out, address);
    std::string tags = ",";
    for (auto const& arg : args) {
        std::visit(
            [&](auto const& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, osc_arg::Int>)
                    tags += 'i';
                else if constexpr (std::is_same_v<A, osc_arg::Bool>)
                    tags += a.value ? 'T' : 'F';
                else if constexpr (std::is_same_v<A, osc_arg::Float>)
                    tags += 'f';
                else
                    tags += 's';
            },
            arg);
    }
    append_padded(out, tags);
    for (auto const& arg : args) {
        std::visit(
            [&](auto const& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, osc_arg::Int>)
                    append_big_endian(out, static_cast<std::uint32_t>(a.value));
                else if constexpr (std::is_same_v<A, osc_arg::Float>)
                    append_big_endian(out, std::bit_cast<std::uint32_t>(a.value));
                else if constexpr (std::is_same_v<A, osc_arg::Str>)
                    append_padded(out, a.value);
            },
            arg);
    }
    return out;
}

std::string describe_osc_args(std::span<OscArg const> args)
{
    std::string out;
    for (auto const& arg : args) {
        if (!out.empty())
            out += ", ";
        std::visit(
            [&](auto const& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, osc_arg::Int>)
                    out += fmt::format("Int({})", a.value);
                else if constexpr (std::is_same_v<A, osc_arg::Bool>)
                    out += a.value ? "Bool(true)" : "Bool(false)";
                else if constexpr (std::is_same_v<A, osc_arg::Float>)
                    out += "Float(" + shortest_float_text(a.value) + ")";
                else
                    out += fmt::format("Str(len={})", char_count(a.value));
            },
            arg);
    }
    return out;
}

Result<void> send_osc(std::uint16_t port, std::string_view address, std::span<OscArg const> args)
{
    // A failed send returns from here, so the log line below stands only for datagrams the system
    // accepted.
    TRY(platform::send_loopback_datagram(port, encode_osc_message(address, args)));
    diag_log(fmt::format("[osc] -> 127.0.0.1:{} {} [{}]", port, address, describe_osc_args(args)));
    return {};
}

Result<void> osc_set_camera_mode(std::uint16_t port, std::int32_t mode)
{
    OscArg const args[] = { osc_arg::Int { mode } };
    return send_osc(port, "/usercamera/Mode", args);
}

Result<void> osc_set_camera_streaming(std::uint16_t port, bool on)
{
    OscArg const args[] = { osc_arg::Bool { on } };
    return send_osc(port, "/usercamera/Streaming", args);
}

Result<void> osc_set_camera_look_at_me(std::uint16_t port, bool on)
{
    OscArg const args[] = { osc_arg::Bool { on } };
    return send_osc(port, "/usercamera/LookAtMe", args);
}

Result<void> osc_chatbox_input(std::uint16_t port, std::string_view text)
{
    // The cut counts code points, so it does not split the bytes of a valid character. The type
    // tags come out as ",sTF".
    OscArg const args[] = { osc_arg::Str { std::string(first_chars(text, chatbox_max_chars)) }, osc_arg::Bool { true },
        osc_arg::Bool { false } };
    return send_osc(port, "/chatbox/input", args);
}

}
