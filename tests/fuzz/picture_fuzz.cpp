// SPDX-License-Identifier: MIT
// The pictures taken from the service, from arbitrary bytes: the untrusted picture decoder
// and the VR pictures' poster decoder over the same bytes. No crash; a picture is within
// the sizes allowed and holds exactly its pixels; a poster is at most 720 wide, opaque,
// and decodes only where the picture does.
#include "app/vr/feed/video_shared.h"
#include "core/photo.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::span<std::uint8_t const> const bytes(data, size);
    auto const picture = decode_untrusted_picture(bytes);
    if (picture) {
        if (picture->width == 0 || picture->height == 0 || picture->width > max_untrusted_side || picture->height > max_untrusted_side
            || std::uint64_t(picture->width) * picture->height > max_untrusted_pixels
            || picture->rgb.size() != std::size_t(picture->width) * picture->height * 3)
            std::abort();
    }
    auto const poster = vr::decode_poster(std::string(reinterpret_cast<char const*>(data), size));
    if (poster) {
        if (!picture || poster->width == 0 || poster->height == 0 || poster->width > vr::poster_max_side
            || poster->rgba.size() != std::size_t(poster->width) * poster->height * 4)
            std::abort();
        for (std::size_t i = 3; i < poster->rgba.size(); i += 4) {
            if (poster->rgba[i] != 255)
                std::abort();
        }
    }
    return 0;
}
