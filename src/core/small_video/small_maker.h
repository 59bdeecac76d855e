// SPDX-License-Identifier: MIT
// The smaller versions of a posted clip: a video inside 480 × 270 (at most 600 frames,
// 450 kbit/s, index first) and a JPEG poster inside 480 × 640 of at most 64 KiB.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmarin {

/// What `make_small_video` made.
struct SmallVideoStats {
    std::uint32_t source_width { 0 }; // the source's display size
    std::uint32_t source_height { 0 };
    std::uint32_t width { 0 }; // the small video's size
    std::uint32_t height { 0 };
    std::uint32_t frames { 0 };     // frames written
    std::uint64_t file_bytes { 0 }; // size of the finished file
    std::uint64_t elapsed_ms { 0 };
};

/// The largest source accepted, in bytes.
inline constexpr std::uint64_t small_source_max_bytes = 12'582'912;
/// The most frames a small version holds.
inline constexpr std::uint32_t small_video_max_frames = 600;

/// Decodes `source`, scales every frame (at most 600) and writes the small version. The
/// file is made in memory, written (flushed) beside `target` and renamed to `target` only
/// after it was read back and checked, so on any failure no `target` file remains (a
/// leftover one is removed at the start); `source` is only read. A source whose index
/// declares more samples than the file holds fails with "元の動画が途中で切れています（{}
/// コマのうち {} コマしか読めません）". Other errors: "元の動画の大きさがおかしい（{} バイト）",
/// "コマの形がおかしい（…）", "コマがありません", "moov を先頭にできません",
/// "読み直した形が違います（{}x{}・{} コマ）", and those of the reader, the writer and the file.
Result<SmallVideoStats> make_small_video(std::filesystem::path const& source, std::filesystem::path const& target);

/// The poster shrunk to fit 480 × 640 (never enlarged) as JPEG bytes of at most 65,536,
/// trying qualities 70, 60, 50 and 40. Errors: the file's own read error, "画像の形式が
/// 分かりません", "画像を読み込めませんでした: {path}" (decoder error as cause),
/// "静止画の小さい版が 64KB に収まりません". Nothing is written.
Result<std::string> make_small_poster(std::filesystem::path const& poster_copy);

/// The side of the small video's partial file: "{stem}.part.mp4" beside `target`.
std::filesystem::path small_video_partial_path(std::filesystem::path const& target);

}
