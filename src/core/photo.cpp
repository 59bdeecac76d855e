// SPDX-License-Identifier: MIT
#include "core/photo.h"

#include "core/base64.h"
#include "platform/fs.h"

#include <fmt/format.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmarin {

namespace {

// Decodes PNG and JPEG pictures to packed RGB, resizes them by area averaging, and makes JPEGs,
// data URLs and a short colour text from them. The first bytes choose the decoder; for files the
// extension helps when the bytes tell nothing. Data runs from file or bytes to a Picture, then
// through scale_area where the size must change, and on to encode_fitted_jpeg or poster_tint. The
// functions share no state. Only load_photo, and photo_preview through it, waits and tries again.
enum class Format {
    Png,
    Jpeg,
    Unknown,
};

Format sniff(std::span<std::uint8_t const> bytes)
{
    static constexpr std::uint8_t png_magic[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (bytes.size() >= 8 && std::equal(png_magic, png_magic + 8, bytes.begin()))
        return Format::Png;
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Format::Jpeg;
    return Format::Unknown;
}

Format from_extension(std::filesystem::path const& path)
{
    std::string ext = path.extension().string();
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes of a non-ASCII extension can be. Folding the case makes ".JPG" count as JPEG.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png")
        return Format::Png;
    if (ext == ".jpg" || ext == ".jpeg")
        return Format::Jpeg;
    return Format::Unknown;
}

// The parameters are 64 bits wide so that the product of two 32-bit sizes cannot wrap; in 32 bits
// 65536 x 65536 would come out as 0 and pass.
bool size_allowed(std::uint64_t width, std::uint64_t height)
{
    return width <= max_untrusted_side && height <= max_untrusted_side && width * height <= max_untrusted_pixels;
}

Result<Picture> decode_png(std::span<std::uint8_t const> bytes, bool bounded)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string why = image.message;
        png_image_free(&image);
        return fail(fmt::format("PNG を読めません: {}", why));
    }
    // Only the header has been read so far, so a picture that is too large is refused before its
    // pixel buffers are allocated.
    if (bounded && !size_allowed(image.width, image.height)) {
        png_image_free(&image);
        return fail(fmt::format("画像が大きすぎます: {}x{}", image.width, image.height));
    }
    // Read with alpha and drop it ourselves: letting the decoder remove it would blend
    // the colours with a background instead of keeping them.
    image.format = PNG_FORMAT_RGBA;
    std::size_t const pixels = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> rgba(pixels * 4);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return fail(fmt::format("PNG を読めません: {}", why));
    }
    Picture picture { image.width, image.height, std::vector<std::uint8_t>(pixels * 3) };
    for (std::size_t i = 0; i < pixels; ++i)
        std::copy_n(rgba.data() + i * 4, 3, picture.rgb.data() + i * 3);
    return picture;
}

// Lets a unique_ptr own a TurboJPEG handle, so the early returns of the decoder and the encoder
// release it too.
struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

Result<Picture> decode_jpeg(std::span<std::uint8_t const> bytes, bool bounded)
{
    TjHandle tj(tjInitDecompress());
    if (!tj)
        return fail("JPEG の読み手を作れません");
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    // The library takes a non-const pointer but does not write through it.
    auto* data = const_cast<unsigned char*>(bytes.data());
    auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return fail(fmt::format("JPEG を読めません: {}", tjGetErrorStr2(tj.get())));
    // Must come before the casts to unsigned types below, where a negative size would turn into a
    // huge one.
    if (width <= 0 || height <= 0)
        return fail("JPEG の大きさが 0 です");
    if (bounded && !size_allowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return fail(fmt::format("画像が大きすぎます: {}x{}", width, height));
    Picture picture { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) };
    // The 0 after the width is the row pitch and means rows without gaps, width * 3 bytes each,
    // which is the layout scale_area and the encoder count on.
    if (tjDecompress2(tj.get(), data, size, picture.rgb.data(), width, 0, height, TJPF_RGB, 0) != 0)
        return fail(fmt::format("JPEG を読めません: {}", tjGetErrorStr2(tj.get())));
    return picture;
}

// The size limits are off by default; decode_untrusted_picture is the one caller that turns them
// on.
Result<Picture> decode_as(Format format, std::span<std::uint8_t const> bytes, bool bounded = false)
{
    switch (format) {
    case Format::Png:
        return decode_png(bytes, bounded);
    case Format::Jpeg:
        return decode_jpeg(bytes, bounded);
    case Format::Unknown:
        break;
    }
    return fail("画像の形式が分かりません");
}

// Per output index along one axis: the source indices it covers and their weights
// (the covered length of each source pixel, divided by the output pixel's length).
struct Tap {
    std::uint32_t first { 0 };
    std::vector<double> weights;
};

// From 3 pixels to 2, each output pixel spans 1.5 source pixels: the first takes all of source 0
// and half of source 1 (weights 2/3 and 1/3), the second half of source 1 and all of source 2 (1/3
// and 2/3). The weights of one output pixel add up to 1 apart from rounding, so the brightness is
// kept.
std::vector<Tap> area_taps(std::uint32_t from, std::uint32_t to)
{
    std::vector<Tap> taps(to);
    double const scale = static_cast<double>(from) / to;
    for (std::uint32_t o = 0; o < to; ++o) {
        double const start = o * scale;
        double const end = (o + 1) * scale;
        auto first = static_cast<std::uint32_t>(std::floor(start));
        // Rounding can push `end` slightly past the last source pixel; the minimum keeps the index
        // inside the picture, and the maximum with 0.0 below drops a negative sliver.
        auto last = std::min<std::uint32_t>(from, static_cast<std::uint32_t>(std::ceil(end)));
        taps[o].first = first;
        for (std::uint32_t s = first; s < last; ++s) {
            double covered = std::min<double>(end, s + 1) - std::max<double>(start, s);
            taps[o].weights.push_back(std::max(0.0, covered) / scale);
        }
    }
    return taps;
}

std::uint8_t to_byte(double value)
{
    // The clamp has to come before the cast, which would turn 256 into 0 and a white pixel into a
    // black one.
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}

Result<Picture> decode_picture(std::span<std::uint8_t const> bytes)
{
    return decode_as(sniff(bytes), bytes);
}

Result<Picture> decode_untrusted_picture(std::span<std::uint8_t const> bytes)
{
    return decode_as(sniff(bytes), bytes, true);
}

Result<Picture> decode_picture_file(std::filesystem::path const& path)
{
    auto content = platform::read_file(path);
    if (!content)
        return fail(std::move(content).error());
    std::span<std::uint8_t const> bytes(reinterpret_cast<std::uint8_t const*>(content->data()), content->size());
    Format format = sniff(bytes);
    // The bytes win over the name, so a JPEG named ".png" is still read as JPEG. For unrecognised
    // bytes the extension picks a decoder, whose error then says what is wrong.
    if (format == Format::Unknown)
        format = from_extension(path);
    return decode_as(format, bytes);
}

// The weight of a source pixel is its column weight times its row weight, so one pass along each
// axis gives the full area average. The values stay doubles between the passes and are rounded
// once, at the end.
Picture scale_area(Picture const& picture, std::uint32_t width, std::uint32_t height)
{
    if (picture.width == width && picture.height == height)
        return picture;
    auto const x_taps = area_taps(picture.width, width);
    auto const y_taps = area_taps(picture.height, height);
    // Columns first into a float buffer (width × source height), then rows.
    std::vector<double> columns(static_cast<std::size_t>(width) * picture.height * 3);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::uint8_t const* row = picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3;
        double* out = columns.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            double sum[3] {};
            auto const& tap = x_taps[x];
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                std::uint8_t const* p = row + static_cast<std::size_t>(tap.first + k) * 3;
                for (int c = 0; c < 3; ++c)
                    sum[c] += p[c] * tap.weights[k];
            }
            std::copy_n(sum, 3, out + static_cast<std::size_t>(x) * 3);
        }
    }
    Picture result { width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3) };
    for (std::uint32_t y = 0; y < height; ++y) {
        auto const& tap = y_taps[y];
        std::uint8_t* out = result.rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
            double sum = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k)
                sum += columns[(static_cast<std::size_t>(tap.first + k) * width) * 3 + i] * tap.weights[k];
            out[i] = to_byte(sum);
        }
    }
    return result;
}

Result<std::vector<std::uint8_t>> encode_fitted_jpeg(Picture const& picture, std::uint32_t side, std::uint8_t quality)
{
    // A side of 0 would be a divisor in the factor below.
    if (picture.width == 0 || picture.height == 0)
        return fail("空の画像は JPEG にできません");
    Picture scaled;
    Picture const* source = &picture;
    // Pictures are shrunk but not enlarged. With a side of 1920, 4000x3000 has the factor 0.48 and
    // becomes 1920x1440, while 1000x500 is encoded as it is. The minimum of 1 keeps a very thin
    // picture from losing a side: 5000x1 becomes 1920x1.
    if (std::max(picture.width, picture.height) > side) {
        double const factor = std::min(static_cast<double>(side) / picture.width, static_cast<double>(side) / picture.height);
        auto fit = [&](std::uint32_t n) { return static_cast<std::uint32_t>(std::max(1L, std::lround(n * factor))); };
        scaled = scale_area(picture, fit(picture.width), fit(picture.height));
        source = &scaled;
    }
    TjHandle tj(tjInitCompress());
    if (!tj)
        return fail("JPEG の書き手を作れません");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int const rc = tjCompress2(tj.get(), source->rgb.data(), static_cast<int>(source->width), 0,
        static_cast<int>(source->height), TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
    // Takes ownership before `rc` is tested, so the library's buffer is freed after a failure as
    // well.
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
    if (rc != 0)
        return fail(fmt::format("JPEG にできません: {}", tjGetErrorStr2(tj.get())));
    return std::vector<std::uint8_t>(out, out + size);
}

namespace {

// The small preview of a picture as a data URL.
Result<std::string> small_data_url(Picture const& picture)
{
    auto small = TRY(encode_fitted_jpeg(picture, 320, 70));
    return "data:image/jpeg;base64," + base64::encode(small);
}

}

Result<LoadedPhoto> load_photo(std::filesystem::path const& path, TimeSource& time)
{
    std::optional<Error> last;
    // Only reading and decoding are repeated, which gives a file that is not complete yet time to
    // become readable. Ten failures include nine pauses, 4.5 s on the calling thread. An encoding
    // failure leaves through TRY at once.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        auto picture = decode_picture_file(path);
        if (picture) {
            LoadedPhoto photo;
            photo.large = TRY(encode_fitted_jpeg(*picture, 1920, 85));
            photo.small = TRY(small_data_url(*picture));
            return photo;
        }
        last = std::move(picture).error();
        if (attempt < 10)
            time.sleep_ms(500);
    }
    return fail(Error::message(fmt::format("画像を読み込めませんでした: {}", path.string())).caused_by(std::move(*last)));
}

Result<LoadedPhoto> load_photo(std::filesystem::path const& path)
{
    return load_photo(path, *system_time_source());
}

Result<std::string> make_clip_preview(std::filesystem::path const& poster)
{
    auto picture = TRY(decode_picture_file(poster));
    return small_data_url(picture);
}

std::optional<std::string> photo_preview(std::filesystem::path const& path, TimeSource& time)
{
    // This runs the full load, so it can wait as long as load_photo does, and it also encodes the
    // large JPEG, which is dropped here.
    auto photo = load_photo(path, time);
    if (!photo)
        return std::nullopt;
    return std::move(photo->small);
}

std::optional<std::string> poster_tint(std::filesystem::path const& path)
{
    auto picture = decode_picture_file(path);
    if (!picture || picture->width == 0 || picture->height == 0)
        return std::nullopt;
    // At 32x32 each quadrant has 16 x 16 = 256 pixels, which is the divisor used below; changing
    // the size means changing both. A channel's sum reaches at most 256 * 255 = 65280.
    Picture small = scale_area(*picture, 32, 32);
    std::uint32_t sums[4][3] {};
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            // 0 is top left, 1 top right, 2 bottom left and 3 bottom right, and the colours appear
            // in the text in this order.
            int const quadrant = (y >= 16 ? 2 : 0) + (x >= 16 ? 1 : 0);
            std::uint8_t const* p = small.rgb.data() + (static_cast<std::size_t>(y) * 32 + x) * 3;
            for (int c = 0; c < 3; ++c)
                sums[quadrant][c] += p[c];
        }
    }
    std::string tint;
    for (int q = 0; q < 4; ++q) {
        if (q > 0)
            tint += ',';
        // The division drops the fraction and leaves at most 255, so each channel fits two hex
        // digits: a sum of 33000 gives 128, written "80".
        tint += fmt::format("{:02x}{:02x}{:02x}", sums[q][0] / 256, sums[q][1] / 256, sums[q][2] / 256);
    }
    return tint;
}

}
