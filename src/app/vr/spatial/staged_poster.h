// SPDX-License-Identifier: MIT
// The poster of a clip that waits for the player's confirmation, read off the VR thread:
// a short-lived thread reads the file, checks it is a JPEG or PNG of a sane size before
// decoding it, fits it into 720 × 720 when it is wider than 720, and answers once.
#pragma once

#include "core/bounded_channel.h"
#include "core/photo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace velmarin::vr {

/// The widest poster kept; a wider one is scaled to fit 720 × 720.
inline constexpr std::uint32_t staged_poster_max_side = 720;
/// The largest poster file read.
inline constexpr std::uintmax_t staged_poster_max_bytes = 32 * 1024 * 1024;
/// The readings that run at once: the current poster's, and one that another staged clip
/// superseded before it ended (a large poster holds its decoded pixels until it does).
inline constexpr std::size_t staged_poster_readers = 2;

/// The one answer of a reading: the path it was given and the picture, null when the file
/// could not be read or decoded.
struct StagedPoster {
    std::filesystem::path path;
    std::shared_ptr<Picture const> picture;
};

/// The body of "vr-staged-poster": reads and decodes `path` and sends the answer (dropped
/// quietly when the receiver is gone). A failure logs "[vr] パネル: 確認待ちのポスターを読めません: {}".
void staged_poster_thread(ChannelSender<StagedPoster> sender, std::filesystem::path path);

/// The size a poster of width × height is kept at.
std::pair<std::uint32_t, std::uint32_t> staged_poster_size(std::uint32_t width, std::uint32_t height);

}
