// SPDX-License-Identifier: MIT
// Pictures for posting and display: PNG/JPEG decoding, area-averaged scaling, JPEG
// encoding, the photo loader (large JPEG + small data URL) and the poster tint.
#pragma once

#include "base/result.h"
#include "core/time_source.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin {

/// A decoded picture: 8-bit RGB, rows top to bottom, no padding.
struct Picture {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgb;
};

/// Decodes a PNG or JPEG file; the format comes from the content, else from the extension.
/// Alpha is dropped, 16-bit samples are cut to 8 bits, grey and palettes become RGB.
Result<Picture> decode_picture_file(std::filesystem::path const& path);
/// The same for bytes in memory (the content alone decides the format).
Result<Picture> decode_picture(std::span<std::uint8_t const> bytes);

/// The largest picture `decode_untrusted_picture` decodes: 8,192 px a side, 40 megapixels.
inline constexpr std::uint32_t max_untrusted_side = 8192;
inline constexpr std::uint64_t max_untrusted_pixels = 40'000'000;

/// Decodes a PNG or JPEG recognised by its first bytes alone, after checking the size its
/// header declares: a larger picture fails before any pixel is decoded.
Result<Picture> decode_untrusted_picture(std::span<std::uint8_t const> bytes);

/// Scales to exactly `width` × `height` by area averaging: each output pixel is the mean of
/// the source area it covers, rounded to the nearest value.
Picture scale_area(Picture const& picture, std::uint32_t width, std::uint32_t height);

/// A JPEG (quality `quality`) of the picture, scaled with its aspect kept to fit a
/// `side` × `side` square when its longer side is larger than `side`.
Result<std::vector<std::uint8_t>> encode_fitted_jpeg(Picture const& picture, std::uint32_t side, std::uint8_t quality);

/// What `load_photo` gives: the JPEG to post and the small preview as a data URL.
struct LoadedPhoto {
    /// JPEG, longest side at most 1920, quality 85.
    std::vector<std::uint8_t> large;
    /// "data:image/jpeg;base64,…" of a JPEG with longest side at most 320, quality 70.
    std::string small;
};

/// Loads a photo that may still be being written: up to 10 attempts 0.5 s apart (on
/// `time`'s clock). Fails with "画像を読み込めませんでした: {path}" (caused by the last
/// attempt's failure); an encoding failure is returned at once.
Result<LoadedPhoto> load_photo(std::filesystem::path const& path, TimeSource& time);
Result<LoadedPhoto> load_photo(std::filesystem::path const& path);

/// The preview of a recorded clip from its poster: the small data URL of `load_photo`,
/// made from one read. The recorder wrote the poster before the clip was staged, so a
/// failed read does not get better by waiting; it fails with the read's error.
Result<std::string> make_clip_preview(std::filesystem::path const& poster);

/// The small data URL of a photo, or nothing when it cannot be loaded.
std::optional<std::string> photo_preview(std::filesystem::path const& path, TimeSource& time);

/// "rrggbb,rrggbb,rrggbb,rrggbb": the mean colours of the four quadrants (top-left,
/// top-right, bottom-left, bottom-right) of the poster scaled to 32 × 32. Nothing when the
/// file cannot be decoded.
std::optional<std::string> poster_tint(std::filesystem::path const& path);

}
