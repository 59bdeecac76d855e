// SPDX-License-Identifier: MIT
#include "core/small_video/mp4_rewrite.h"

#include "platform/fs.h"

#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace velmarin {

namespace {

// Moves an MP4 file's index ahead of its media data and corrects the absolute file positions
// stored in that index. The top-level boxes are listed first, then a copy of the index is patched
// in place, and only then is the output joined from slices of the input. Both the top-level scan
// and the nested walk parse headers with the same reader, and each checks the size against the
// bytes left before stepping on. The disk is touched last, once the whole result exists in memory.
constexpr std::string_view cut_header_text = "箱の頭が途中で切れています";
constexpr std::string_view cut_large_header_text = "大きな箱の頭が途中で切れています";
constexpr std::string_view bad_size_text = "箱の大きさがおかしい";

std::uint32_t read_u32(char const* at)
{
    // Plain char may be signed, so a byte such as 0xF0 would sign-extend and spoil the upper bits.
    // Bytes 00 00 01 2C give 300.
    auto const* b = reinterpret_cast<unsigned char const*>(at);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

std::uint64_t read_u64(char const* at)
{
    return (std::uint64_t(read_u32(at)) << 32) | read_u32(at + 4);
}

void write_u32(char* at, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        at[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

void write_u64(char* at, std::uint64_t value)
{
    write_u32(at, static_cast<std::uint32_t>(value >> 32));
    write_u32(at + 4, static_cast<std::uint32_t>(value));
}

// `type` points into raw file bytes with no terminator, so exactly four bytes are compared; the
// array of five is a four-letter literal plus its NUL.
bool type_is(char const* type, char const (&name)[5])
{
    return std::memcmp(type, name, 4) == 0;
}

// `size` counts the whole box including its header; `header` is 8, or 16 when a 64-bit size
// follows the type.
struct BoxHeader {
    std::uint64_t size { 0 };
    std::uint64_t header { 0 };
};

// Reads the header of the box at `at` with `remaining` bytes from there to the end of
// its parent. `large_cut_text` is the error for a cut 64-bit header.
Result<BoxHeader> read_box_header(char const* at, std::uint64_t remaining, std::string_view large_cut_text)
{
    if (remaining < 8)
        return fail(std::string(cut_header_text));
    std::uint32_t size32 = read_u32(at);
    BoxHeader box;
    // In MP4 a 32-bit size of 1 announces a 64-bit size after the type, and 0 means the box runs
    // to the end of its parent.
    if (size32 == 1) {
        if (remaining < 16)
            return fail(std::string(large_cut_text));
        box.size = read_u64(at + 8);
        box.header = 16;
    } else {
        box.size = size32 == 0 ? remaining : size32;
        box.header = 8;
    }
    return box;
}

bool is_table_holder(char const* type)
{
    return type_is(type, "moov") || type_is(type, "trak") || type_is(type, "edts") || type_is(type, "mdia")
        || type_is(type, "minf") || type_is(type, "stbl");
}

Result<void> shift_table(std::span<char> body, char const* type, std::uint64_t mdat_offset, std::uint64_t moov_offset,
    std::uint64_t moov_size)
{
    std::string const name(type, 4);
    if (body.size() < 8)
        return fail(fmt::format("{} が短い", name));
    bool const wide = type_is(type, "co64");
    std::uint64_t const count = read_u32(body.data() + 4);
    std::uint64_t const entry = wide ? 8 : 4;
    // The 8 bytes before the entries are version, flags and count. The check above keeps the
    // subtraction from wrapping, and a 32-bit count times 8 fits in 64 bits. Three stco entries
    // need 12 bytes here.
    if (body.size() - 8 < count * entry)
        return fail(fmt::format("{} の数が合いません", name));
    char* at = body.data() + 8;
    for (std::uint64_t i = 0; i < count; ++i, at += entry) {
        std::uint64_t offset = wide ? read_u64(at) : read_u32(at);
        // Only data between mdat's start and the old moov slides back. With mdat at 32 and a
        // 200-byte moov at 1032, offset 40 becomes 240, while 1300, behind the old moov, stays.
        std::uint64_t shift = (mdat_offset <= offset && offset < moov_offset) ? moov_size : 0;
        std::uint64_t moved = offset + shift;
        if (wide) {
            write_u64(at, moved);
        } else {
            if (moved > 0xFFFF'FFFFu)
                return fail("stco に入りきりません");
            write_u32(at, static_cast<std::uint32_t>(moved));
        }
    }
    return {};
}

}

Result<void> shift_chunk_offsets(std::span<char> payload, std::uint64_t mdat_offset, std::uint64_t moov_offset,
    std::uint64_t moov_size)
{
    // Depth-first over the table holders with an explicit stack: a file nesting holders
    // a million deep must not exhaust the thread's stack.
    struct Range {
        std::uint64_t position;
        std::uint64_t end;
    };
    std::vector<Range> stack { { 0, payload.size() } };
    while (!stack.empty()) {
        Range& range = stack.back();
        if (range.end - range.position < 8) {
            stack.pop_back();
            continue;
        }
        char* at = payload.data() + range.position;
        std::uint64_t const remaining = range.end - range.position;
        auto header = TRY(read_box_header(at, remaining, cut_header_text));
        // A 64-bit header claiming 8 to 15 bytes would put the body's end before its start. The
        // minimum of 8 also makes every pass advance, so the loop ends.
        if (header.size < 8 || header.size < header.header || header.size > remaining)
            return fail(std::string(bad_size_text));
        char const* type = at + 4;
        std::uint64_t const body_start = range.position + header.header;
        std::uint64_t const body_end = range.position + header.size;
        // Step past this box before pushing: push_back may reallocate the stack and leave `range`
        // dangling.
        range.position = body_end;
        if (is_table_holder(type)) {
            stack.push_back({ body_start, body_end });
        } else if (type_is(type, "stco") || type_is(type, "co64")) {
            TRY(shift_table(payload.subspan(body_start, body_end - body_start), type, mdat_offset, moov_offset, moov_size));
        }
    }
    return {};
}

Result<std::string> move_moov_first(std::string_view bytes)
{
    std::uint64_t const length = bytes.size();
    std::vector<Mp4Box> boxes;
    std::uint64_t offset = 0;
    while (offset < length) {
        std::uint64_t const remaining = length - offset;
        auto header = TRY(read_box_header(bytes.data() + offset, remaining, cut_large_header_text));
        if (header.size < 8 || header.size > remaining)
            return fail(std::string(bad_size_text));
        Mp4Box box;
        box.offset = offset;
        std::memcpy(box.type, bytes.data() + offset + 4, 4);
        box.size = header.size;
        boxes.push_back(box);
        offset += header.size;
    }

    std::optional<std::size_t> moov;
    std::optional<std::size_t> mdat;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!moov && type_is(boxes[i].type, "moov"))
            moov = i;
        if (!mdat && type_is(boxes[i].type, "mdat"))
            mdat = i;
    }
    if (!moov)
        return fail("moov がありません");
    if (!mdat || *moov < *mdat)
        return std::string(bytes);

    Mp4Box const& moov_box = boxes[*moov];
    std::uint64_t const header = read_u32(bytes.data() + moov_box.offset) == 1 ? 16 : 8;
    // The scan above accepts any size from 8, so a 16-byte header claiming 10 would make the
    // subtraction below wrap.
    if (moov_box.size < header)
        return fail(std::string(bad_size_text));
    std::string moved(bytes.substr(moov_box.offset, moov_box.size));
    TRY(shift_chunk_offsets(std::span<char>(moved.data() + header, moved.size() - header), boxes[*mdat].offset,
        moov_box.offset, moov_box.size));

    std::string out;
    out.reserve(bytes.size());
    // ftyp, mdat, moov comes out as ftyp, moov, mdat. Boxes other than the first moov keep their
    // order and bytes.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i == *mdat)
            out += moved;
        if (i != *moov)
            out += bytes.substr(boxes[i].offset, boxes[i].size);
    }
    return out;
}

Result<std::uint64_t> write_back_moov_first(std::filesystem::path const& path, std::string_view bytes)
{
    auto moved = move_moov_first(bytes);
    if (!moved)
        return fail(Error::message("moov を先頭にできません").caused_by(std::move(moved).error()));
    if (*moved == bytes)
        return bytes.size();
    TRY(platform::write_file_atomic(path, *moved, 0644, "mp4.tmp"));
    return moved->size();
}

}
