// SPDX-License-Identifier: MIT
#include "core/small_video/mp4_rewrite.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// Fills the four bytes from the last to the first, so the most significant byte comes out in
// front. Only the low 32 bits of the value are kept: 0x1'0000'0005 would be written as 5.
std::string be32(std::uint64_t value)
{
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

std::string be64(std::uint64_t value)
{
    return be32(value >> 32) + be32(value & 0xFFFF'FFFFu);
}

// The size field counts its own 8-byte header, so an empty body gives a size of 8. Nested boxes
// must be built from the inside out, because each size is fixed when the box is made.
std::string box(std::string_view type, std::string_view body)
{
    return be32(8 + body.size()) + std::string(type) + std::string(body);
}

// A 32-bit size of 1 says that the real size follows the type as a 64-bit number. The header is
// then 16 bytes long, and that is what gets added to the body here.
std::string large_box(std::string_view type, std::string_view body)
{
    return be32(1) + std::string(type) + be64(16 + body.size()) + std::string(body);
}

std::string stco(std::vector<std::uint64_t> const& entries)
{
    // One word of version and flags, then the entry count, then the entries. The first entry
    // therefore lies 16 bytes from the start of the box, or 12 from its type, which
    // `table_entries` relies on.
    std::string body = be32(0) + be32(entries.size());
    for (auto e : entries)
        body += be32(e);
    return box("stco", body);
}

std::string co64(std::vector<std::uint64_t> const& entries)
{
    std::string body = be32(0) + be32(entries.size());
    for (auto e : entries)
        body += be64(e);
    return box("co64", body);
}

// A moov holding one track whose sample table carries `tables`.
std::string moov_with(std::string const& tables, std::string const& extra = {})
{
    // The zero-filled stsd puts a box that is no chunk table in front of `tables`, so the walk has
    // to step over a sibling to reach them. `extra` goes in after the trak but still counts
    // towards the size of the moov.
    std::string stbl = box("stbl", box("stsd", std::string(8, '\0')) + tables);
    return box("moov", box("mvhd", std::string(12, 'h')) + box("trak", box("mdia", box("minf", stbl))) + extra);
}

std::uint64_t read32(std::string const& bytes, std::size_t at)
{
    std::uint64_t v = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended where char
    // is signed, and would overwrite the higher bytes.
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The entries of the first table named `type` found in `bytes`.
std::vector<std::uint64_t> table_entries(std::string const& bytes, std::string_view type)
{
    // A plain byte search, not a walk through the boxes: it stops at the first place where the
    // four letters occur. `at` points at the type, so the count is 8 bytes on and the entries
    // start 12 bytes on.
    auto at = bytes.find(type);
    EXPECT_NE(at, std::string::npos);
    std::size_t count = read32(bytes, at + 8);
    std::size_t width = type == "co64" ? 8 : 4;
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t p = at + 12 + i * width;
        out.push_back(width == 4 ? read32(bytes, p) : (read32(bytes, p) << 32 | read32(bytes, p + 4)));
    }
    return out;
}

}

TEST(MoveMoovFirst, MovesTheIndexInFrontAndShiftsOffsetsIntoTheMovedRange)
{
    std::string const ftyp = box("ftyp", "isom0000");
    std::string const mdat = box("mdat", std::string(100, 'm'));
    std::string const free_box = box("free", std::string(10, 'f'));
    std::uint64_t const mdat_at = ftyp.size();
    // With these boxes the mdat starts at 16 and the moov at 16 + 108 + 18 = 142, so the entries
    // below are 4, 16, 24, 141, 142 and 192.
    std::uint64_t const moov_at = ftyp.size() + mdat.size() + free_box.size();
    // Offsets before the mdat, inside it, at the old moov position and beyond stay or move.
    std::vector<std::uint64_t> const entries { 4, mdat_at, mdat_at + 8, moov_at - 1, moov_at, moov_at + 50 };

    struct Case {
        std::string name;
        std::string moov;
        std::string table;
        bool large;
    };
    // Five stray bytes are too few for a box header. Behind the last child of the moov they are
    // tolerated, while the same tail at the top level of a file is refused in
    // RefusesBrokenLayouts.
    std::vector<Case> const cases {
        { "stco", moov_with(stco(entries)), "stco", false },
        { "co64", moov_with(co64(entries)), "co64", false },
        { "tail inside the moov is ignored", moov_with(stco(entries), "\x01\x02\x03\x04\x05"), "stco", false },
        { "64-bit moov header", "", "stco", true },
    };
    for (auto const& c : cases) {
        std::string moov = c.moov;
        if (c.large) {
            std::string inner = moov_with(stco(entries));
            // The ordinary 8-byte header is cut off and the same children are wrapped again behind
            // a 16-byte one. This moov is thus 8 bytes longer, and the expected shift grows with
            // it.
            moov = large_box("moov", inner.substr(8));
        }
        std::string const file = ftyp + mdat + free_box + moov;
        auto moved = move_moov_first(file);
        ASSERT_TRUE(moved) << c.name << ": " << moved.error().full_text();
        EXPECT_EQ(moved->size(), file.size()) << c.name;
        EXPECT_EQ(moved->substr(0, ftyp.size()), ftyp) << c.name;
        EXPECT_EQ(moved->substr(ftyp.size() + 4, 4), "moov") << c.name;
        EXPECT_EQ(moved->substr(ftyp.size() + moov.size(), mdat.size()), mdat) << c.name;
        EXPECT_EQ(moved->substr(ftyp.size() + moov.size() + mdat.size()), free_box) << c.name;
        // The shift is the whole moov with its header, since that is what now stands in front of
        // the mdat. For the plain stco case it is 116: 16 becomes 132 and 141 becomes 257, while 4
        // lies before the range and 142 is its excluded end.
        std::uint64_t const n = moov.size();
        std::vector<std::uint64_t> const expected { 4, mdat_at + n, mdat_at + 8 + n, moov_at - 1 + n, moov_at, moov_at + 50 };
        EXPECT_EQ(table_entries(*moved, c.table), expected) << c.name;
    }
}

TEST(MoveMoovFirst, LeavesFilesThatNeedNoMoveUnchanged)
{
    std::string const ftyp = box("ftyp", "isom0000");
    std::string const moov = moov_with(stco({ 100 }));
    std::string const mdat = box("mdat", std::string(40, 'm'));
    struct Case {
        std::string name;
        std::string file;
    };
    // Comparing whole files also catches an offset that was shifted although nothing moved. The
    // box of size 0 is valid here because it is the last one and takes in everything up to the
    // end.
    std::vector<Case> const cases {
        { "moov already first", ftyp + moov + mdat },
        { "no mdat", ftyp + moov + box("free", "") },
        { "last box of size 0 runs to the end", ftyp + moov + be32(0) + "mdat" + std::string(30, 'x') },
    };
    for (auto const& c : cases) {
        auto moved = move_moov_first(c.file);
        ASSERT_TRUE(moved) << c.name << ": " << moved.error().full_text();
        EXPECT_EQ(*moved, c.file) << c.name;
    }
}

TEST(MoveMoovFirst, RefusesBrokenLayouts)
{
    std::string const ftyp = box("ftyp", "isom0000");
    std::string const mdat = box("mdat", std::string(40, 'm'));
    std::string const moov = moov_with(stco({ 20 }));
    struct Case {
        std::string name;
        std::string file;
        std::string error;
    };
    // Each message is compared in full, so a layout refused for the wrong reason fails too. In the
    // third case the mdat of size 0 swallows the moov behind it. A cut 64-bit header has its own
    // message at the top level, but inside the moov it gets the one for any cut header.
    std::vector<Case> const cases {
        { "empty file", "", "moov がありません" },
        { "no moov", ftyp + mdat, "moov がありません" },
        { "moov hidden inside an mdat of size 0", ftyp + be32(0) + "mdat" + moov, "moov がありません" },
        { "5-byte tail at the top", ftyp + mdat + moov + std::string(5, '\0'), "箱の頭が途中で切れています" },
        { "cut 64-bit header at the top", ftyp + mdat + moov + be32(1) + "free" + "1234", "大きな箱の頭が途中で切れています" },
        { "box size below 8", ftyp + be32(7) + "free" + mdat + moov, "箱の大きさがおかしい" },
        { "box larger than the file", ftyp + mdat + be32(moov.size() + 1) + moov.substr(4), "箱の大きさがおかしい" },
        { "64-bit size below 8", ftyp + be32(1) + "free" + be64(4) + mdat + moov, "箱の大きさがおかしい" },
        { "cut 64-bit header inside the moov", ftyp + mdat + box("moov", box("trak", be32(1) + "stbl" + "1234")), "箱の頭が途中で切れています" },
        { "child larger than its parent", ftyp + mdat + box("moov", be32(200) + "trak"), "箱の大きさがおかしい" },
        { "stco count beyond its body", ftyp + mdat + box("moov", box("stco", be32(0) + be32(3) + be32(1))), "stco の数が合いません" },
        { "co64 count beyond its body", ftyp + mdat + box("moov", box("co64", be32(0) + be32(1) + be32(1))), "co64 の数が合いません" },
        { "stco body shorter than its count", ftyp + mdat + box("moov", box("stco", be32(0))), "stco が短い" },
    };
    for (auto const& c : cases) {
        auto moved = move_moov_first(c.file);
        ASSERT_FALSE(moved) << c.name;
        EXPECT_EQ(moved.error().full_text(), c.error) << c.name;
    }
}

TEST(ShiftChunkOffsets, StcoOverflowFailsWhileCo64Widens)
{
    std::uint64_t const mdat_at = 0x1000;
    std::uint64_t const moov_at = 0x1'0000'0000;
    std::uint64_t const moov_size = 0x100;
    // The value lies below `moov_at`, so it must be shifted, and 0xFFFF'FFF0 + 0x100 =
    // 0x1'0000'00F0 needs 33 bits. The other entry, 8, lies before the mdat and stays.
    std::uint64_t const near_top = 0xFFFF'FFF0;

    // The function takes what is inside a moov, without the moov's own header, and edits it in
    // place through the span. That is why the string is not const.
    std::string narrow = box("trak", box("stbl", stco({ 8, near_top })));
    auto failed = shift_chunk_offsets(std::span<char>(narrow.data(), narrow.size()), mdat_at, moov_at, moov_size);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "stco に入りきりません");

    std::string wide = box("trak", box("stbl", co64({ 8, near_top })));
    ASSERT_TRUE(shift_chunk_offsets(std::span<char>(wide.data(), wide.size()), mdat_at, moov_at, moov_size));
    EXPECT_EQ(table_entries(wide, "co64"), (std::vector<std::uint64_t> { 8, near_top + moov_size }));
}

TEST(ShiftChunkOffsets, SkipsTablesOutsideTheHolderBoxes)
{
    // An stco under a box that does not hold tables is not a chunk table.
    std::string payload = box("udta", stco({ 50 })) + box("trak", stco({ 50 }));
    // Both tables hold 50, which is inside the range from 10 to 100, so the parent box alone
    // decides which of them becomes 57.
    ASSERT_TRUE(shift_chunk_offsets(std::span<char>(payload.data(), payload.size()), 10, 100, 7));
    // The first entry comes after the udta header (8), the stco header (8), the version word (4)
    // and the count (4).
    EXPECT_EQ(read32(payload, 8 + 8 + 4 + 4), 50u);
    // The text is cut at the trak first, because `table_entries` would otherwise find the table
    // under udta.
    EXPECT_EQ(table_entries(payload.substr(payload.find("trak")), "stco"), (std::vector<std::uint64_t> { 57 }));
}

TEST(ShiftChunkOffsets, DeepNestingDoesNotExhaustTheStack)
{
    std::string const table = stco({ 1 });
    std::size_t const depth = 20000;
    std::string nested;
    // Writes the headers from the outside in, each size covering all the headers still to come
    // plus the table: 160,020 for the first and 28 for the last. Wrapping with `box` instead would
    // copy the growing string 20,000 times.
    for (std::size_t i = 0; i < depth; ++i)
        nested += be32(8 * (depth - i) + table.size()) + "trak";
    nested += table;
    ASSERT_TRUE(shift_chunk_offsets(std::span<char>(nested.data(), nested.size()), 0, 10, 3));
    EXPECT_EQ(table_entries(nested, "stco"), (std::vector<std::uint64_t> { 4 }));
}

TEST(WriteBackMoovFirst, RewritesOnlyWhenTheBytesChange)
{
    TempDir dir;
    std::string const ftyp = box("ftyp", "isom0000");
    std::string const mdat = box("mdat", std::string(40, 'm'));
    // The offset of the first media byte while the mdat directly follows the ftyp: 16 + 8 = 24.
    // Once the 96-byte moov is put in between, it has to read 120.
    std::string const moov = moov_with(stco({ ftyp.size() + 8 }));

    auto const first = dir / "first.mp4";
    write_text(first, ftyp + moov + mdat);
    struct stat before { };
    ASSERT_EQ(::stat(first.c_str(), &before), 0);
    auto size = write_back_moov_first(first, read_text(first));
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, ftyp.size() + moov.size() + mdat.size());
    struct stat after { };
    ASSERT_EQ(::stat(first.c_str(), &after), 0);
    // A file replaced by renaming a new one over it gets another inode, so an equal number shows
    // that no such replacement took place.
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file is not written again";

    auto const last = dir / "last.mp4";
    write_text(last, ftyp + mdat + moov);
    size = write_back_moov_first(last, read_text(last));
    ASSERT_TRUE(size);
    std::string const now = read_text(last);
    EXPECT_EQ(now.substr(ftyp.size() + 4, 4), "moov");
    EXPECT_EQ(table_entries(now, "stco"), (std::vector<std::uint64_t> { ftyp.size() + 8 + moov.size() }));
    EXPECT_FALSE(std::filesystem::exists(dir / "last.mp4.tmp"));

    auto const broken = dir / "broken.mp4";
    write_text(broken, ftyp + mdat);
    auto refused = write_back_moov_first(broken, read_text(broken));
    ASSERT_FALSE(refused);
    // The reason from the move is kept behind a prefix that names the failed step.
    EXPECT_EQ(refused.error().full_text(), "moov を先頭にできません: moov がありません");
}
