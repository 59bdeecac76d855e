// SPDX-License-Identifier: MIT
// The VR pictures' clip decoder, from arbitrary bytes, behind the checks the decoder
// threads make first (the MP4 mark, the size the file declares, the decoded clip's limit),
// at a clip page's shape and at an upright one. No crash; a clip has 1 to 120 opaque
// frames of exactly the size asked for and an interval of at least 1 ms.
#include "app/vr/feed/mp4_frames.h"
#include "app/vr/feed/video_shared.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0)
        return 0;
    std::span<std::uint8_t const> const bytes(data, size);
    struct Shape {
        std::uint32_t width;
        std::uint32_t height;
        bool smooth;
    };
    for (Shape const shape : { Shape { 64, 36, true }, Shape { 9, 16, false } }) {
        auto const clip = vr::decode_mp4_stream(bytes, shape.width, shape.height, shape.smooth, vr::media_video_cache_limit);
        if (!clip)
            continue;
        if (clip->frame_count == 0 || clip->frame_count > vr::max_clip_frames || clip->interval_ms == 0 || clip->width != shape.width
            || clip->height != shape.height || clip->pixels.size() != std::size_t(clip->frame_count) * shape.width * shape.height * 4)
            std::abort();
        for (std::size_t i = 3; i < clip->pixels.size(); i += 4) {
            if (clip->pixels[i] != 255)
                std::abort();
        }
    }
    return 0;
}
