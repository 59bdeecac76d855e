// SPDX-License-Identifier: MIT
#include "support/png_read.h"

#include <png.h>

#include <cstring>

namespace velmarin::testing {

// Decodes in two libpng steps, header then pixels, and sets the width and height only when both
// succeed.
std::vector<std::uint8_t> read_png_rgba(std::filesystem::path const& path, std::uint32_t& width, std::uint32_t& height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return {};
    }
    // The format must be set before the size is computed, as PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        return {};
    }
    width = image.width;
    height = image.height;
    return pixels;
}

}
