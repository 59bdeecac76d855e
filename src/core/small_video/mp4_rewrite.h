// SPDX-License-Identifier: MIT
// Moving the index box ("moov") of a finished MP4 file in front of its media data, so a
// player can start before the whole file has arrived. Pure byte surgery: every size read
// from the file is checked against the bytes at hand.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmarin {

/// One top-level box of a file.
struct Mp4Box {
    std::uint64_t offset { 0 }; // from the start of the file
    char type[4] {};            // the four type bytes as stored
    std::uint64_t size { 0 };   // the whole box, header included
};

/// The file with its first "moov" box moved directly before its first "mdat" box and
/// every chunk offset that pointed into the moved range shifted by the moov's size.
/// A file whose moov already comes first, or which has no mdat, is returned unchanged.
/// Fails with "箱の頭が途中で切れています", "大きな箱の頭が途中で切れています",
/// "箱の大きさがおかしい" or "moov がありません" for a broken box layout, and with the
/// errors of `shift_chunk_offsets`.
Result<std::string> move_moov_first(std::string_view bytes);

/// Adds `moov_size` to every "stco"/"co64" entry o with mdat_offset <= o < moov_offset
/// inside `payload` (the body of a moov box), in place. Walks only into the boxes that
/// hold the tables (moov, trak, edts, mdia, minf, stbl). A tail of fewer than 8 bytes is
/// ignored. Fails with "箱の頭が途中で切れています", "箱の大きさがおかしい",
/// "{type} が短い", "{type} の数が合いません" or "stco に入りきりません"; on failure the
/// payload may be partly changed.
Result<void> shift_chunk_offsets(std::span<char> payload, std::uint64_t mdat_offset, std::uint64_t moov_offset,
    std::uint64_t moov_size);

/// Rewrites `bytes` (the content of `path`) with `move_moov_first` and, when the result
/// differs, writes it through the sibling "<name>.mp4.tmp" and a rename. Returns the
/// size of the file afterwards. The rewrite's error is wrapped in "moov を先頭にできません";
/// write and rename failures are returned as they are.
Result<std::uint64_t> write_back_moov_first(std::filesystem::path const& path, std::string_view bytes);

}
