// SPDX-License-Identifier: MIT
#include "core/base64.h"

#include <fmt/format.h>

namespace velmarin::base64 {

namespace {

// Converts bytes to padded base64 and back. Encoding looks characters up in this table, and
// encode_url rewrites what encode returns; decoding maps characters back through sextet, whose
// ranges must stay in step with the table's order. Both directions gather 24 bits at a time, so
// three bytes and four characters stand for each other.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}

std::string encode(std::span<std::uint8_t const> bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t const v = (std::uint32_t { bytes[i] } << 16) | (std::uint32_t { bytes[i + 1] } << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left, and the absent ones count as zero bits: the single byte 0xFF
    // becomes "/w==".
    if (auto const rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t { bytes[i] } << 16;
        if (rest == 2)
            v |= std::uint32_t { bytes[i + 1] } << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string encode_url(std::span<std::uint8_t const> bytes)
{
    auto out = encode(bytes);
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (auto& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text)
{
    // Lets the loop below read four characters per step without a bounds test. Empty text passes
    // and gives an empty result.
    if (text.size() % 4 != 0)
        return fail(fmt::format("長さ {} は 4 の倍数ではありません", text.size()));
    std::size_t padding = 0;
    // Counts two "=" at most; a third one falls outside the pad slots, where sextet refuses it.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool const last = i + 4 == text.size();
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char const c = text[i + j];
            bool const pad_slot = last && j >= 4 - padding;
            if (pad_slot) {
                // Padding still shifts, so the earlier characters land on the same bits as in a
                // full group.
                v <<= 6;
                continue;
            }
            int const s = sextet(c);
            if (s < 0)
                return fail(fmt::format("{} 文字目（0x{:02X}）は使えない文字です", i + j + 1, static_cast<unsigned char>(text[i + j])));
            v = (v << 6) | static_cast<std::uint32_t>(s);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (!last || padding < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (!last || padding < 1)
            out.push_back(static_cast<std::uint8_t>(v));
        // "/w==" leaves 0xFF0000 and passes, while "/x==" leaves 0xFF1000 and is refused, so no
        // two texts decode to the same bytes.
        if (last && padding == 2 && (v & 0xFFFF) != 0)
            return fail("最後の文字に余分なビットがあります");
        if (last && padding == 1 && (v & 0xFF) != 0)
            return fail("最後の文字に余分なビットがあります");
    }
    return out;
}

}
