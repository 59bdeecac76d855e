// SPDX-License-Identifier: MIT
#include "app/vr/spatial/qr_code.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace velmarin::vr {
namespace qr_parts {
namespace {

// Turns a text into a QR symbol and paints it on a canvas. qr_encode settles mode, version and
// level first, because the later table lookups and sizes depend on them; data_bytes then packs the
// text into codewords, interleaved_codewords adds the error correction, and place_codewords writes
// the bits into a Matrix. The fixed patterns must be drawn before that, since the Matrix remembers
// which modules they occupy and both placement and masking step around them. Masks are tried in
// place and undone again, so one Matrix serves all eight trials.
constexpr std::string_view alphanumeric_set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// Per level (M, Q, H) and version (index 0 unused): error correction codewords per block
// and the number of blocks.
constexpr std::array<std::array<std::uint8_t, 41>, 3> ecc_per_block { {
    { 0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28,
        28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28 },
    { 0, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30, 28, 30, 30, 30, 30, 28, 30,
        30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30 },
    { 0, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28, 30, 24, 30, 30, 30, 30, 30,
        30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30 },
} };
// Rows follow the numeric values of QrLevel, as level_index casts the level straight to a row. The
// two tables are read in pairs, so an entry here only makes sense with the one at the same place
// in ecc_per_block.
constexpr std::array<std::array<std::uint8_t, 41>, 3> block_count { {
    { 0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31,
        33, 35, 37, 38, 40, 43, 45, 47, 49 },
    { 0, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20, 23, 23, 25, 27, 29, 34, 34, 35, 38, 40,
        43, 45, 48, 51, 53, 56, 59, 62, 65, 68 },
    { 0, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25, 25, 34, 30, 32, 35, 37, 40, 42, 45, 48,
        51, 54, 57, 60, 63, 66, 70, 74, 77, 81 },
} };

// The two format bits of each level (M 00, Q 11, H 10).
constexpr std::array<std::uint32_t, 3> level_format_bits { 0, 3, 2 };

std::size_t level_index(QrLevel level) { return static_cast<std::size_t>(level); }

// Modules of a version left for data and error correction once the function patterns,
// format and version information are placed.
std::int32_t raw_data_modules(std::int32_t version)
{
    // Version 1 gives 144 + 64 = 208 modules, which is 26 whole codewords. Version 2 starts from
    // 384 and loses 25 for its one alignment pattern, leaving 359: 44 codewords and 7 spare
    // modules.
    std::int32_t result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        // Alignment patterns stand on a grid of aligns by aligns positions. The subtraction
        // already allows for the three corners taken by finders and for the overlap with the
        // timing lines.
        std::int32_t const aligns = version / 7 + 2;
        result -= (25 * aligns - 10) * aligns - 55;
        if (version >= 7)
            result -= 36;
    }
    return result;
}

// What remains for data after error correction is taken off, in whole codewords. Version 1 at M
// has 26 - 10 * 1 = 16, at Q 13 and at H 9.
std::int32_t data_codewords(std::int32_t version, QrLevel level)
{
    auto const l = level_index(level);
    auto const v = static_cast<std::size_t>(version);
    return raw_data_modules(version) / 8 - ecc_per_block[l][v] * block_count[l][v];
}

// Width of the character count field, which grows in three bands: versions 1 to 9, 10 to 26 and 27
// to 40. The same text can therefore need more bits in a higher version, which is why fits is
// asked anew for each version.
std::int32_t count_bits(QrMode mode, std::int32_t version)
{
    std::size_t const band = version <= 9 ? 0 : version <= 26 ? 1 :
                                                                2;
    switch (mode) {
    case QrMode::Numeric:
        return std::array { 10, 12, 14 }[band];
    case QrMode::Alphanumeric:
        return std::array { 9, 11, 13 }[band];
    case QrMode::Byte:
        return std::array { 8, 16, 16 }[band];
    case QrMode::None:
        break;
    }
    return 0;
}

// Bits of the characters alone. This must agree with what data_bytes appends: eight digits make
// two groups of three and a rest of two, so 2 * 10 + 7 = 27 bits.
std::int64_t payload_bits(QrMode mode, std::int64_t length)
{
    switch (mode) {
    case QrMode::Numeric:
        return length / 3 * 10 + std::array<std::int64_t, 3> { 0, 4, 7 }[static_cast<std::size_t>(length % 3)];
    case QrMode::Alphanumeric:
        return length / 2 * 11 + (length % 2) * 6;
    case QrMode::Byte:
        return length * 8;
    case QrMode::None:
        break;
    }
    return 0;
}

// The bits the segment needs in a version; none when its character count does not fit the
// count field.
std::optional<std::int64_t> segment_bits(QrMode mode, std::int64_t length, std::int32_t version)
{
    // An empty text has no header either, so it needs no bits and fits version 1 at every level.
    if (mode == QrMode::None)
        return 0;
    std::int32_t const cc = count_bits(mode, version);
    // An 8-bit count field holds at most 255, so a byte text of 256 characters is refused here
    // whatever the capacity of the version.
    if (length >= (std::int64_t { 1 } << cc))
        return std::nullopt;
    return 4 + cc + payload_bits(mode, length);
}

// Version 1 at M offers 16 * 8 = 128 bits. A byte text of 14 characters needs 4 + 8 + 112 = 124
// and fits; one of 15 needs 132 and does not.
bool fits(QrMode mode, std::int64_t length, std::int32_t version, QrLevel level)
{
    auto const bits = segment_bits(mode, length, version);
    return bits && *bits <= std::int64_t { data_codewords(version, level) } * 8;
}

// Collects bits one per element, most significant first, so that fields of odd widths can follow
// each other without regard to byte borders.
class BitBuffer {
public:
    void append(std::uint32_t value, std::int32_t count)
    {
        for (std::int32_t i = count - 1; i >= 0; --i)
            m_bits.push_back(static_cast<std::uint8_t>((value >> i) & 1));
    }
    std::size_t size() const { return m_bits.size(); }
    std::vector<std::uint8_t> bytes() const
    {
        // Only whole bytes come out; up to seven trailing bits would be dropped. data_bytes fills
        // up to a byte border first, so nothing is lost there.
        std::vector<std::uint8_t> out(m_bits.size() / 8, 0);
        for (std::size_t i = 0; i < out.size() * 8; ++i)
            out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (m_bits[i] << (7 - i % 8)));
        return out;
    }

private:
    std::vector<std::uint8_t> m_bits;
};

// Builds the full run of data codewords: mode, count, characters, terminator and padding. The text
// must already have passed fits for this version and level, and mode must be the one qr_mode_of
// gives, because the characters are not checked again here.
std::vector<std::uint8_t> data_bytes(std::string_view text, QrMode mode, std::int32_t version, QrLevel level)
{
    BitBuffer bits;
    if (mode != QrMode::None) {
        // The array is indexed by the QrMode value and turns it into the four-bit mode mark, where
        // byte mode is 4 and not 3.
        bits.append(std::array<std::uint32_t, 4> { 0, 1, 2, 4 }[static_cast<std::size_t>(mode)], 4);
        bits.append(static_cast<std::uint32_t>(text.size()), count_bits(mode, version));
        if (mode == QrMode::Numeric) {
            for (std::size_t i = 0; i < text.size(); i += 3) {
                std::size_t const n = std::min<std::size_t>(3, text.size() - i);
                std::uint32_t value = 0;
                for (std::size_t j = 0; j < n; ++j)
                    value = value * 10 + static_cast<std::uint32_t>(text[i + j] - '0');
                // The width follows the group size: three digits take 10 bits, two take 7 and one
                // takes 4. Leading zeros survive because the count field tells how many digits
                // there are.
                bits.append(value, static_cast<std::int32_t>(n * 3 + 1));
            }
        } else if (mode == QrMode::Alphanumeric) {
            for (std::size_t i = 0; i < text.size(); i += 2) {
                // The position in alphanumeric_set is the character's value, so the order of that
                // string matters. "AC" becomes 10 * 45 + 12 = 462, and the largest pair, 44 * 45 +
                // 44 = 2024, still fits 11 bits.
                auto const first = static_cast<std::uint32_t>(alphanumeric_set.find(text[i]));
                if (i + 1 < text.size())
                    bits.append(first * 45 + static_cast<std::uint32_t>(alphanumeric_set.find(text[i + 1])), 11);
                else
                    bits.append(first, 6);
            }
        } else {
            for (char c : text)
                bits.append(static_cast<std::uint8_t>(c), 8);
        }
    }
    auto const capacity = static_cast<std::size_t>(data_codewords(version, level)) * 8;
    // The terminator is cut short when fewer than four bits are left. The subtraction is unsigned,
    // so it relies on the text not being longer than the capacity.
    bits.append(0, static_cast<std::int32_t>(std::min<std::size_t>(4, capacity - bits.size())));
    // Capacity is a multiple of eight, so filling up to the byte border cannot pass it. The outer
    // remainder turns a gap of 8 into 0 when the border is already reached.
    bits.append(0, static_cast<std::int32_t>((8 - bits.size() % 8) % 8));
    // The XOR flips the pad between 0xEC and 0x11 on each turn, starting with 0xEC.
    for (std::uint32_t pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11)
        bits.append(pad, 8);
    return bits.bytes();
}

// Arithmetic in GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gf_multiply(std::uint8_t x, std::uint8_t y)
{
    std::uint32_t z = 0;
    for (std::int32_t i = 7; i >= 0; --i) {
        // z stays below 256 between turns, so z >> 7 is 0 or 1 and the XOR with 0x11D takes the
        // overflowing ninth bit away again. Doubling 0x80 gives 0x100 ^ 0x11D = 0x1D.
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((static_cast<std::uint32_t>(y) >> i) & 1) * x;
    }
    return static_cast<std::uint8_t>(z);
}

// Multiplies (x + 1)(x + 2)(x + 4) and so on, one factor per turn, in GF(256). Coefficients are
// stored from the highest power down, with the leading 1 left out: degree 2 gives { 3, 2 } for x^2
// + 3x + 2. The degree must be at least 1, because the last element is set at once.
std::vector<std::uint8_t> rs_divisor(std::int32_t degree)
{
    std::vector<std::uint8_t> result(static_cast<std::size_t>(degree), 0);
    result.back() = 1;
    std::uint8_t root = 1;
    for (std::int32_t i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < result.size(); ++j) {
            result[j] = gf_multiply(result[j], root);
            if (j + 1 < result.size())
                result[j] ^= result[j + 1];
        }
        root = gf_multiply(root, 0x02);
    }
    return result;
}

// Long division that keeps only the remainder, which is the block's error correction. Each data
// byte is combined with the front of the remainder, the remainder moves one place to the left, and
// the divisor times that factor is added. The implicit leading 1 of the divisor is what cancels
// the front element.
std::vector<std::uint8_t> rs_remainder(std::span<std::uint8_t const> data, std::vector<std::uint8_t> const& divisor)
{
    std::vector<std::uint8_t> result(divisor.size(), 0);
    for (std::uint8_t b : data) {
        std::uint8_t const factor = b ^ result.front();
        std::rotate(result.begin(), result.begin() + 1, result.end());
        result.back() = 0;
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] ^= gf_multiply(divisor[i], factor);
    }
    return result;
}

// The data split into blocks, each with its error correction, interleaved.
std::vector<std::uint8_t> interleaved_codewords(std::vector<std::uint8_t> const& data, std::int32_t version, QrLevel level)
{
    auto const l = level_index(level);
    auto const v = static_cast<std::size_t>(version);
    auto const blocks = static_cast<std::size_t>(block_count[l][v]);
    auto const ecc_len = static_cast<std::size_t>(ecc_per_block[l][v]);
    auto const raw_codewords = static_cast<std::size_t>(raw_data_modules(version) / 8);
    // Blocks may differ in length by one data codeword, the shorter ones first. Version 5 at Q has
    // 134 codewords in 4 blocks: 134 % 4 = 2, so two blocks hold 33 - 18 = 15 data codewords and
    // two hold 16, together the 62 that data_codewords gives.
    std::size_t const short_blocks = blocks - raw_codewords % blocks;
    std::size_t const short_len = raw_codewords / blocks;
    auto const divisor = rs_divisor(static_cast<std::int32_t>(ecc_len));

    std::vector<std::vector<std::uint8_t>> data_blocks;
    std::vector<std::vector<std::uint8_t>> ecc_blocks;
    std::size_t k = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::size_t const len = short_len - ecc_len + (i < short_blocks ? 0 : 1);
        data_blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(k), data.begin() + static_cast<std::ptrdiff_t>(k + len));
        ecc_blocks.push_back(rs_remainder(data_blocks.back(), divisor));
        k += len;
    }
    std::vector<std::uint8_t> result;
    result.reserve(raw_codewords);
    // The bound is inclusive to reach the extra codeword of the longer blocks; the size check
    // passes over the shorter ones on that last turn.
    for (std::size_t i = 0; i <= short_len - ecc_len; ++i) {
        for (auto const& block : data_blocks) {
            if (i < block.size())
                result.push_back(block[i]);
        }
    }
    for (std::size_t i = 0; i < ecc_len; ++i) {
        for (auto const& block : ecc_blocks)
            result.push_back(block[i]);
    }
    return result;
}

// The grid under construction, addressed as x (column), y (row) and stored row by row. Beside each
// colour it keeps a mark for function modules, which carry no data. The marks are never cleared,
// so a module once set through set_function stays out of placement and masking.
class Matrix {
public:
    explicit Matrix(std::int32_t size)
        : m_size(size)
        , m_dark(static_cast<std::size_t>(size * size), 0)
        , m_function(static_cast<std::size_t>(size * size), 0)
    {
    }

    std::int32_t size() const { return m_size; }
    std::uint8_t& dark(std::int32_t x, std::int32_t y) { return m_dark[index(x, y)]; }
    bool is_function(std::int32_t x, std::int32_t y) const { return m_function[index(x, y)] != 0; }
    void set_function(std::int32_t x, std::int32_t y, bool dark)
    {
        m_dark[index(x, y)] = dark ? 1 : 0;
        m_function[index(x, y)] = 1;
    }
    std::vector<std::uint8_t> const& modules() const { return m_dark; }

private:
    std::size_t index(std::int32_t x, std::int32_t y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_size) + static_cast<std::size_t>(x);
    }

    std::int32_t m_size;
    std::vector<std::uint8_t> m_dark;
    std::vector<std::uint8_t> m_function;
};

// Centre coordinates of the alignment patterns, the same for both axes. They are counted back from
// the far edge in even steps, and the first is fixed at 6 on the timing line: version 7 has a step
// of 16 and gives 6, 22, 38. For version 32 the formula would give 28, so its step of 26 is set by
// hand.
std::vector<std::int32_t> alignment_positions(std::int32_t version)
{
    if (version == 1)
        return {};
    std::int32_t const count = version / 7 + 2;
    std::int32_t const step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<std::int32_t> result(static_cast<std::size_t>(count));
    result[0] = 6;
    for (std::int32_t i = count - 1, pos = version * 4 + 10; i >= 1; --i, pos -= step)
        result[static_cast<std::size_t>(i)] = pos;
    return result;
}

// Draws the finder around its centre together with its light border. The ring number d decides the
// colour: 0, 1 and 3 are dark, 2 and 4 light. Ring 4 partly lies outside the symbol at a corner,
// hence the bounds check.
void draw_finder(Matrix& m, std::int32_t cx, std::int32_t cy)
{
    for (std::int32_t dy = -4; dy <= 4; ++dy) {
        for (std::int32_t dx = -4; dx <= 4; ++dx) {
            std::int32_t const x = cx + dx;
            std::int32_t const y = cy + dy;
            if (x < 0 || y < 0 || x >= m.size() || y >= m.size())
                continue;
            std::int32_t const d = std::max(std::abs(dx), std::abs(dy));
            m.set_function(x, y, d != 2 && d != 4);
        }
    }
}

// Writes level and mask, protected by ten check bits, in two copies. It touches the same modules
// whatever the arguments, so it can be called again for each mask without harming the data.
void draw_format(Matrix& m, QrLevel level, std::int32_t mask)
{
    std::uint32_t const data = level_format_bits[level_index(level)] << 3 | static_cast<std::uint32_t>(mask);
    std::uint32_t rem = data;
    for (std::int32_t i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    std::uint32_t const bits = (data << 10 | rem) ^ 0x5412;
    auto const bit = [bits](std::int32_t i) { return ((bits >> i) & 1) != 0; };
    std::int32_t const size = m.size();
    // The first copy bends round the top left finder and skips row 6 and column 6, which belong to
    // the timing lines.
    for (std::int32_t i = 0; i <= 5; ++i)
        m.set_function(8, i, bit(i));
    m.set_function(8, 7, bit(6));
    m.set_function(8, 8, bit(7));
    m.set_function(7, 8, bit(8));
    for (std::int32_t i = 9; i < 15; ++i)
        m.set_function(14 - i, 8, bit(i));
    for (std::int32_t i = 0; i < 8; ++i)
        m.set_function(size - 1 - i, 8, bit(i));
    for (std::int32_t i = 8; i < 15; ++i)
        m.set_function(8, size - 15 + i, bit(i));
    // This module is dark in every symbol and is not part of the format bits.
    m.set_function(8, size - 8, true);
}

// Lays down what does not depend on the text, and thereby marks the modules that place_codewords
// must skip. The timing lines go first over the full length, so that the finders drawn afterwards
// overwrite their ends.
void draw_function_patterns(Matrix& m, std::int32_t version)
{
    std::int32_t const size = m.size();
    for (std::int32_t i = 0; i < size; ++i) {
        m.set_function(6, i, i % 2 == 0);
        m.set_function(i, 6, i % 2 == 0);
    }
    draw_finder(m, 3, 3);
    draw_finder(m, size - 4, 3);
    draw_finder(m, 3, size - 4);
    auto const aligns = alignment_positions(version);
    auto const n = aligns.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // These three grid corners lie under the finders. In version 1 the list is empty and
            // the loops do not run at all.
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0))
                continue;
            for (std::int32_t dy = -2; dy <= 2; ++dy) {
                for (std::int32_t dx = -2; dx <= 2; ++dx)
                    m.set_function(aligns[i] + dx, aligns[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
            }
        }
    }
    // Reserved for the format information (written per mask).
    draw_format(m, QrLevel::M, 0);
    // From version 7 on, the version number and its twelve check bits are stored twice, in a block
    // of 3 by 6 modules beside the top right finder and mirrored beside the bottom left one.
    if (version >= 7) {
        std::uint32_t rem = static_cast<std::uint32_t>(version);
        for (std::int32_t i = 0; i < 12; ++i)
            rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        std::uint32_t const bits = static_cast<std::uint32_t>(version) << 12 | rem;
        for (std::int32_t i = 0; i < 18; ++i) {
            bool const bit = ((bits >> i) & 1) != 0;
            std::int32_t const a = size - 11 + i % 3;
            std::int32_t const b = i / 3;
            m.set_function(a, b, bit);
            m.set_function(b, a, bit);
        }
    }
}

// Walks the symbol from the right edge in strips two modules wide, going up and down in turn, and
// fills each free module with the next bit, highest bit first. Spare modules beyond the last
// codeword stay light until masking.
void place_codewords(Matrix& m, std::vector<std::uint8_t> const& codewords)
{
    std::size_t i = 0;
    std::size_t const total = codewords.size() * 8;
    std::int32_t const size = m.size();
    for (std::int32_t right = size - 1; right >= 1; right -= 2) {
        // Column 6 is the vertical timing line. Moving one to the left keeps the remaining pairs
        // whole: in version 1 the strips start at 20, 18 and so on to 8, then 5, 3, 1.
        if (right == 6)
            right = 5;
        // size - 1 is a multiple of four, so the first strip goes upward. The shift from 6 to 5
        // does not disturb the alternation: 8 goes up, 5 down, 3 up.
        bool const upward = ((right + 1) & 2) == 0;
        for (std::int32_t vert = 0; vert < size; ++vert) {
            std::int32_t const y = upward ? size - 1 - vert : vert;
            for (std::int32_t j = 0; j < 2; ++j) {
                std::int32_t const x = right - j;
                if (m.is_function(x, y) || i >= total)
                    continue;
                m.dark(x, y) = static_cast<std::uint8_t>((codewords[i >> 3] >> (7 - (i & 7))) & 1);
                ++i;
            }
        }
    }
}

// Tells whether a mask inverts the module at column x, row y. Masks run from 0 to 7; the last one
// is handled by the default case.
bool mask_bit(std::int32_t mask, std::int32_t x, std::int32_t y)
{
    switch (mask) {
    case 0:
        return (x + y) % 2 == 0;
    case 1:
        return y % 2 == 0;
    case 2:
        return x % 3 == 0;
    case 3:
        return (x + y) % 3 == 0;
    case 4:
        return (x / 3 + y / 2) % 2 == 0;
    case 5:
        return x * y % 2 + x * y % 3 == 0;
    case 6:
        return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
        return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// Inverts the data modules the mask selects. Being an XOR, a second call with the same mask
// restores the grid.
void apply_mask(Matrix& m, std::int32_t mask)
{
    for (std::int32_t y = 0; y < m.size(); ++y) {
        for (std::int32_t x = 0; x < m.size(); ++x) {
            if (!m.is_function(x, y) && mask_bit(mask, x, y))
                m.dark(x, y) ^= 1;
        }
    }
}

// The penalty of one row or column read through `at`: runs of five or more modules of one
// colour, and the finder-like pattern 1:1:3:1:1 with four light modules on one side.
template<typename At>
std::int64_t line_penalty(std::int32_t size, At at)
{
    std::int64_t score = 0;
    std::int32_t run = 1;
    // The loop goes one step past the end so that a run touching the edge is closed and counted
    // too. A run of seven scores 3 + 2 = 5.
    for (std::int32_t i = 1; i <= size; ++i) {
        if (i < size && at(i) == at(i - 1)) {
            ++run;
            continue;
        }
        if (run >= 5)
            score += 3 + (run - 5);
        run = 1;
    }
    static constexpr std::array<std::uint8_t, 11> before { 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1 };
    static constexpr std::array<std::uint8_t, 11> after { 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0 };
    // Only windows wholly inside the line count; the quiet zone is not looked at. A pattern with
    // four light modules on both sides is found in two windows and scores 80.
    for (std::int32_t i = 0; i + 11 <= size; ++i) {
        bool match_before = true;
        bool match_after = true;
        for (std::int32_t k = 0; k < 11 && (match_before || match_after); ++k) {
            auto const v = at(i + k);
            match_before = match_before && v == before[static_cast<std::size_t>(k)];
            match_after = match_after && v == after[static_cast<std::size_t>(k)];
        }
        score += (match_before ? 40 : 0) + (match_after ? 40 : 0);
    }
    return score;
}

// Sums the four penalties of the grid as it stands, so mask and format bits must be applied
// beforehand. Squares of 2 by 2 may overlap: a 3 by 3 area of one colour scores 4 * 3 = 12.
std::int64_t penalty(Matrix& m)
{
    std::int32_t const size = m.size();
    std::int64_t score = 0;
    for (std::int32_t y = 0; y < size; ++y)
        score += line_penalty(size, [&](std::int32_t x) { return m.dark(x, y); });
    for (std::int32_t x = 0; x < size; ++x)
        score += line_penalty(size, [&](std::int32_t y) { return m.dark(x, y); });
    std::int64_t dark = 0;
    for (std::int32_t y = 0; y < size; ++y) {
        for (std::int32_t x = 0; x < size; ++x) {
            dark += m.dark(x, y);
            if (x + 1 < size && y + 1 < size) {
                auto const c = m.dark(x, y);
                if (c == m.dark(x + 1, y) && c == m.dark(x, y + 1) && c == m.dark(x + 1, y + 1))
                    score += 3;
            }
        }
    }
    std::int64_t const total = std::int64_t { size } * size;
    // 10 points for every full 5 % that the dark share lies away from half.
    score += std::abs(dark * 20 - total * 10) / total * 10;
    return score;
}

}
}

// Goes from the tightest packing to the loosest. Digits also belong to the alphanumeric set, so
// they must be tested first; a single lowercase letter sends the whole text to byte mode.
QrMode qr_mode_of(std::string_view text)
{
    if (text.empty())
        return QrMode::None;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return QrMode::Numeric;
    if (std::all_of(text.begin(), text.end(), [](char c) { return qr_parts::alphanumeric_set.find(c) != std::string_view::npos; }))
        return QrMode::Alphanumeric;
    return QrMode::Byte;
}

// Takes the smallest version at M, then uses the room left over for a higher level without
// enlarging the symbol. Eleven bytes need 100 bits: version 1 offers 104 at Q but only 72 at H, so
// the result is Q.
std::optional<QrSymbol> qr_encode(std::string_view text)
{
    QrMode const mode = qr_mode_of(text);
    auto const length = static_cast<std::int64_t>(text.size());
    std::int32_t version = 1;
    while (version <= 40 && !qr_parts::fits(mode, length, version, QrLevel::M))
        ++version;
    if (version > 40)
        return std::nullopt;
    QrLevel level = QrLevel::M;
    for (QrLevel higher : { QrLevel::Q, QrLevel::H }) {
        if (!qr_parts::fits(mode, length, version, higher))
            break;
        level = higher;
    }

    qr_parts::Matrix matrix(version * 4 + 17);
    qr_parts::draw_function_patterns(matrix, version);
    qr_parts::place_codewords(matrix, qr_parts::interleaved_codewords(qr_parts::data_bytes(text, mode, version, level), version, level));

    std::int32_t best_mask = 0;
    std::int64_t best_score = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t mask = 0; mask < 8; ++mask) {
        qr_parts::apply_mask(matrix, mask);
        // The format bits name the mask and count in the penalty, so they are rewritten before
        // each score.
        qr_parts::draw_format(matrix, level, mask);
        std::int64_t const score = qr_parts::penalty(matrix);
        // The strict comparison keeps the lowest mask number when scores are equal.
        if (score < best_score) {
            best_score = score;
            best_mask = mask;
        }
        qr_parts::apply_mask(matrix, mask); // undoes it
    }
    qr_parts::apply_mask(matrix, best_mask);
    // After the trials the grid still carries the format bits of mask 7, so they must be written
    // again for the chosen mask.
    qr_parts::draw_format(matrix, level, best_mask);

    QrSymbol symbol;
    symbol.version = version;
    symbol.level = level;
    symbol.mode = mode;
    symbol.mask = best_mask;
    symbol.size = matrix.size();
    symbol.modules = matrix.modules();
    return symbol;
}

// The quiet zone adds two modules on each side, hence size + 4. A 300 by 300 rect and 25 modules
// give 300 / 29 = 10 pixels each, a side of 290 and a margin of 5. When the rect is too small the
// module stays at one pixel and the square extends beyond the rect.
QrPlacement qr_placement(draw::PixelRect rect, std::int32_t size)
{
    QrPlacement p;
    std::int32_t const m = std::min(rect.w, rect.h) / (size + 4);
    p.module = m <= 1 ? 1 : m;
    p.side = (size + 4) * p.module;
    p.left = rect.x + (rect.w - p.side) / 2;
    p.top = rect.y + (rect.h - p.side) / 2;
    return p;
}

// Encodes the text anew on each call, all eight mask trials included. The white square supplies
// both the quiet zone and the light modules, so it must be painted before the dark ones.
void draw_qr_code(draw::GdiCanvas& canvas, std::string_view text, draw::PixelRect rect)
{
    auto const symbol = qr_encode(text);
    if (!symbol)
        return;
    QrPlacement const p = qr_placement(rect, symbol->size);
    draw::canvas_fill_rect_clipped(canvas, { p.left, p.top, p.side, p.side }, 0xFFFFFF);
    for (std::int32_t r = 0; r < symbol->size; ++r) {
        for (std::int32_t c = 0; c < symbol->size; ++c) {
            if (symbol->dark(r, c))
                draw::canvas_fill_rect_clipped(
                    canvas, { p.left + (c + 2) * p.module, p.top + (r + 2) * p.module, p.module, p.module }, 0x000000);
        }
    }
}

}
