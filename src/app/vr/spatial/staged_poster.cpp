// SPDX-License-Identifier: MIT
#include "app/vr/spatial/staged_poster.h"

#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

namespace velmarin::vr {

namespace {

// Turns each failure into an error text that starts with the path, which staged_poster_thread
// writes to the log.
Result<Picture> read_poster(std::filesystem::path const& path)
{
    // With an error code, a missing file comes back as a value; the throwing overload would end
    // the process if its exception left the thread's body.
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    if (error) {
        return fail(fmt::format("{}: {}", path.string(), error.message()));
    }
    // Checked before the buffer is allocated, so the file's size can't demand more than the limit
    // in memory.
    if (size > staged_poster_max_bytes) {
        return fail(fmt::format("{}: ファイルが大きすぎます（{} バイト）", path.string(), size));
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A file that shrank since its size was taken gives a short read and fails here.
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return fail(fmt::format("{}: 読めません", path.string()));
    }
    return decode_untrusted_picture(bytes);
}

}

std::pair<std::uint32_t, std::uint32_t> staged_poster_size(std::uint32_t width, std::uint32_t height)
{
    if (width <= staged_poster_max_side || height == 0) {
        return { width, height };
    }
    // The smaller ratio makes both sides fit: 1440 × 2880 has ratios 0.5 and 0.25 and becomes 360
    // × 720. A side that rounds to 0 is kept at 1.
    double const scale = std::min(double(staged_poster_max_side) / width, double(staged_poster_max_side) / height);
    return { std::max(1U, static_cast<std::uint32_t>(std::lround(width * scale))),
        std::max(1U, static_cast<std::uint32_t>(std::lround(height * scale))) };
}

void staged_poster_thread(ChannelSender<StagedPoster> sender, std::filesystem::path path)
{
    // The picture starts as null, so the failure path can send this answer unchanged.
    StagedPoster answer { path, nullptr };
    auto decoded = read_poster(path);
    if (!decoded) {
        diag_log(fmt::format("[vr] パネル: 確認待ちのポスターを読めません: {}", decoded.error().text()));
    } else {
        Picture picture = std::move(decoded.value());
        auto const [w, h] = staged_poster_size(picture.width, picture.height);
        if (w != picture.width || h != picture.height) {
            picture = scale_area(picture, w, h);
        }
        answer.picture = std::make_shared<Picture const>(std::move(picture));
    }
    (void)sender.send(std::move(answer));
}

}
