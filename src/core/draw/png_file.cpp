// SPDX-License-Identifier: MIT
#include "core/draw/png_file.h"

#include "core/notify.h"

#include <fmt/format.h>
#include <png.h>

#include <cstring>
#include <limits>

namespace velmarin::draw {

// Moves 8-bit RGBA pictures between memory and PNG files through libpng's simplified API, and
// builds the text report for saved sample pictures. Both directions use a zeroed png_image that
// carries the size, the format and any error text. save_sample_png checks the buffer against the
// size, hands the pixels to write_png_rgba and turns the outcome into a report line and a problem
// count. Decoding reports failure as an empty vector and leaves width and height untouched.
std::vector<std::uint8_t> decode_png_rgba(std::span<unsigned char const> png, std::uint32_t& width, std::uint32_t& height)
{
    png_image image;
    // libpng requires its opaque pointer to be null and the version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        return {};
    }
    // Set between the two calls: the first fills in the file's own format, and this replaces it
    // with the wanted one. PNG_IMAGE_SIZE depends on it, so the buffer is sized afterwards.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    width = image.width;
    height = image.height;
    return pixels;
}

Result<void> write_png_rgba(
    std::filesystem::path const& path, std::span<std::uint8_t const> pixels, std::uint32_t width, std::uint32_t height)
{
    std::uint64_t const needed = std::uint64_t { width } * height * 4;
    // The width bound keeps width * 4 within the signed 32-bit row stride passed below. It also
    // covers `needed`: a width that passes is under 2²⁹, so the product with any 32-bit height
    // stays below 2⁶³ and cannot wrap.
    if (width == 0 || height == 0 || pixels.size() < needed || width > 0x7FFFFFFF / 4) {
        return unexpected(Error::message("画素の大きさが合いません"));
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), static_cast<png_int_32>(width * 4), nullptr) == 0) {
        std::string message = image.message;
        png_image_free(&image);
        return unexpected(Error::message(fmt::format("{}: {}", path.string(), message)));
    }
    return {};
}

std::string quoted_list(std::span<std::string const> texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        // Quotes inside a text are escaped, so they cannot end its entry early. An empty span
        // gives "[]".
        out += json_string_literal(texts[i]);
    }
    out += ']';
    return out;
}

void save_sample_png(std::filesystem::path const& folder, std::string_view name, CanvasImage const& image,
    std::uint32_t width, std::uint32_t height, std::string& report, std::uint64_t& problems)
{
    // width × height × 4 can pass 64 bits (2³¹ × 2³¹ × 4 wraps to 0): such a size fits no buffer.
    std::uint64_t const pixel_count = std::uint64_t { width } * height;
    bool const too_large = pixel_count > std::numeric_limits<std::uint64_t>::max() / 4;
    // The order matters: `pixel_count * 4` is only evaluated once it is known not to wrap. A zero
    // width or height passes here and is refused by write_png_rgba.
    if (too_large || image.pixels.size() < pixel_count * 4) {
        report += fmt::format("{}: 画素の大きさが合いません\n", name);
        ++problems;
        return;
    }
    std::filesystem::path const path = folder / (std::string(name) + ".png");
    if (auto written = write_png_rgba(path, image.pixels, width, height); !written) {
        report += fmt::format("{}: 保存できません: {}\n", name, written.error().full_text());
        ++problems;
        return;
    }
    if (image.overflow.empty()) {
        report += fmt::format("{}.png {}x{} ok\n", name, width, height);
        return;
    }
    // The file has already been saved at this point; clipped texts raise the problem count but do
    // not withdraw the picture.
    problems += image.overflow.size();
    report += fmt::format("{}.png {}x{} CLIPPED: {}\n", name, width, height, quoted_list(image.overflow));
}

}
