// SPDX-License-Identifier: MIT
#include "core/small_video/small_maker.h"

#include "core/photo.h"
#include "core/small_video/h264_writer.h"
#include "core/small_video/mp4_rewrite.h"
#include "core/small_video/nv12_reader.h"
#include "core/small_video/nv12_scale.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace velmarin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t small_bit_rate = 450'000;
constexpr std::uint32_t poster_max_width = 480;
constexpr std::uint32_t poster_max_height = 640;
constexpr std::size_t poster_max_bytes = 65'536;

std::uint32_t round_up_16(std::uint32_t value)
{
    // 270 becomes 272, while 480 stays 480. H.264 codes pictures in blocks of 16 pixels, so a file
    // read back may show the padded size; `make_small_video` uses this as the upper limit of its
    // check.
    return (value + 15) / 16 * 16;
}

struct Written {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t source_width { 0 };
    std::uint32_t source_height { 0 };
    std::uint32_t frames { 0 };
    std::string file; // the MP4 file, index last
};

// Decodes, scales and encodes into a file in memory.
Result<Written> write_scaled(std::filesystem::path const& source)
{
    auto reader = TRY(open_nv12_reader(source, DecodeThreads::Machine));
    auto format = TRY(read_frame_format(reader));
    Written out;
    out.source_width = format.display_width;
    out.source_height = format.display_height;
    // The output size is settled once, from the first format. If the source changes its frame size
    // later, only the scaler is rebuilt and the writer keeps receiving frames of this size.
    std::tie(out.width, out.height) = small_video_size(format.display_width, format.display_height);
    // In 100-ns units: 30/1 frames per second gives 10,000,000 / 30 = 333,333. The `max` keeps a
    // rate of 0 from dividing by zero.
    std::int64_t const default_duration
        = std::int64_t(format.fps_den) * 10'000'000 / std::max<std::int64_t>(format.fps_num, 1);

    std::optional<H264Writer> writer;
    std::optional<Nv12Scaler> scaler;
    FrameFormat scaled_for;
    Nv12Sample sample;
    std::vector<std::uint8_t> scaled;
    std::optional<std::int64_t> origin;
    std::int64_t previous = -1;
    bool ended = false;
    // Stopping at the frame limit leaves `ended` false, so a long source is shortened without
    // being taken for a cut-off one.
    while (out.frames < small_video_max_frames) {
        auto step = TRY(read_nv12_sample(reader, format, sample));
        if (step == Nv12Step::EndOfStream) {
            ended = true;
            break;
        }
        if (step != Nv12Step::Sample)
            continue;
        auto const& bytes = sample.bytes;
        std::uint64_t const stride = std::max<std::uint32_t>(format.stride, 1);
        std::uint64_t rows = format.height;
        // The buffer can hold fewer rows than the format says, and the UV plane then starts
        // earlier. The row count is taken from the bytes: 3,110,400 bytes at a stride of 1920 are
        // 1080 rows, even if the format says 1088.
        if (bytes.size() < stride * format.height * 3 / 2)
            rows = (std::uint64_t(bytes.size()) * 2 / 3) / stride;
        if (!scaler || scaled_for != format) {
            scaler.emplace(format.display_width, format.display_height, out.width, out.height);
            scaled_for = format;
        }
        if (!scaler->scale(bytes, format.stride, static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX)), scaled))
            return fail(fmt::format("コマの形がおかしい（{}x{}・1 行 {}・{} バイト）", format.width, format.height, format.stride,
                bytes.size()));
        // Opened only once a frame has been scaled, so a stream without frames reaches its own
        // error below.
        if (!writer)
            writer = TRY(open_h264_memory_writer(out.width, out.height, format.fps_num, format.fps_den, small_bit_rate));
        if (!origin)
            origin = sample.time;
        // Times start at 0 and must rise strictly, even if the source repeats one or steps back:
        // 500,000, 833,333 and 833,333 become 0, 333,333 and 333,334. `previous` starts at -1 so
        // that the first frame may be 0.
        std::int64_t const time = std::max(previous + 1, sample.time - *origin);
        previous = time;
        std::int64_t const duration = sample.duration.value_or(0) > 0 ? *sample.duration : default_duration;
        TRY(write_nv12_sample(*writer, scaled, time, duration));
        ++out.frames;
    }
    // A cut-off source reads as a shorter clip: its index tells how many samples it had.
    auto const declared = declared_samples(reader);
    // Asked only after a real end of stream, and only when the index gives a count.
    if (ended && declared && samples_read(reader) < *declared)
        return fail(fmt::format("元の動画が途中で切れています（{} コマのうち {} コマしか読めません）", *declared, samples_read(reader)));
    if (!writer)
        return fail("コマがありません");
    out.file = TRY(finalize_h264_memory_writer(*writer));
    return out;
}

struct Reread {
    std::uint32_t display_width { 0 };
    std::uint32_t display_height { 0 };
    std::uint32_t frames { 0 };
};

// Reads the written file back: its first frame is decoded (its shape is what the check
// needs), the other samples are only counted.
Result<Reread> reread(std::filesystem::path const& path)
{
    auto reader = TRY(open_nv12_reader(path, DecodeThreads::One));
    auto format = TRY(read_frame_format(reader));
    Nv12Sample sample;
    Reread out;
    for (;;) {
        auto step = TRY(read_nv12_sample(reader, format, sample));
        if (step == Nv12Step::EndOfStream)
            break;
        // Steps without a frame are passed over. The count includes the frame just decoded; a file
        // that yields none leaves `frames` at 0, which the caller refuses.
        if (step == Nv12Step::Sample) {
            out.frames = TRY(count_nv12_samples(reader, small_video_max_frames));
            break;
        }
    }
    out.display_width = format.display_width;
    out.display_height = format.display_height;
    return out;
}

}

std::filesystem::path small_video_partial_path(std::filesystem::path const& target)
{
    // `clip.mp4` becomes `clip.part.mp4` in the same directory, so the final rename does not cross
    // file systems.
    auto stem = target.stem().string();
    return target.parent_path() / ((stem.empty() ? std::string("small") : stem) + ".part.mp4");
}

// Encodes in memory, moves the index to the front, writes the partial file and reads that back;
// only a file that passes the check is renamed to `target`. An older `target` is removed before
// `source` is opened, so the two must be different files, and a failed run does not bring the old
// one back.
Result<SmallVideoStats> make_small_video(std::filesystem::path const& source, std::filesystem::path const& target)
{
    std::error_code error;
    auto const size = std::filesystem::file_size(source, error);
    if (error)
        return fail(Error::from_errno(error.value(), "元の動画を読めません " + source.string()));
    if (size < 1 || size > small_source_max_bytes)
        return fail(fmt::format("元の動画の大きさがおかしい（{} バイト）", size));
    auto const started = Clock::now();
    auto const partial = small_video_partial_path(target);
    platform::remove_file_quiet(target);
    platform::remove_file_quiet(partial);

    // Anything that fails from here leaves neither file behind.
    auto outcome = [&]() -> Result<SmallVideoStats> {
        // The early returns in here leave only the lambda, so the removal of the partial file
        // after it still runs.
        auto written = TRY(write_scaled(source));
        auto moved = move_moov_first(written.file);
        if (!moved)
            return fail(Error::message("moov を先頭にできません").caused_by(std::move(moved).error()));
        written.file.clear();
        TRY(platform::write_file_atomic(partial, *moved, 0644));
        // Taken before the file is read back, so the reported time leaves out the check.
        auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();

        auto check = TRY(reread(partial));
        // Each side may be the size asked for or anything up to its next multiple of 16: for
        // 480x270 the width must be 480 and the height 270 to 272.
        if (check.frames == 0 || check.display_width < written.width || check.display_width > round_up_16(written.width)
            || check.display_height < written.height || check.display_height > round_up_16(written.height))
            return fail(fmt::format("読み直した形が違います（{}x{}・{} コマ）", check.display_width, check.display_height, check.frames));
        TRY(platform::rename_file(partial, target));

        SmallVideoStats stats;
        stats.source_width = written.source_width;
        stats.source_height = written.source_height;
        stats.width = written.width;
        stats.height = written.height;
        stats.frames = written.frames;
        stats.file_bytes = moved->size();
        stats.elapsed_ms = static_cast<std::uint64_t>(elapsed);
        return stats;
    }();
    if (!outcome)
        platform::remove_file_quiet(partial);
    return outcome;
}

Result<std::string> make_small_poster(std::filesystem::path const& poster_copy)
{
    auto bytes = TRY(platform::read_file(poster_copy));
    // Compares the opening bytes with the JPEG and PNG signatures, so data of another kind is
    // refused before it reaches the decoder.
    bool const known = (bytes.size() >= 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0)
        || (bytes.size() >= 8 && bytes.compare(0, 8, std::string_view("\x89PNG\r\n\x1A\n", 8)) == 0);
    if (!known)
        return fail("画像の形式が分かりません");
    auto picture = decode_picture(std::span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
    if (!picture)
        return fail(Error::message(fmt::format("画像を読み込めませんでした: {}", poster_copy.string())).caused_by(std::move(picture).error()));

    Picture small = std::move(*picture);
    if (small.width > poster_max_width || small.height > poster_max_height) {
        // The smaller ratio keeps both sides within their limits: 1000x1500 gives min(0.48,
        // 0.4267), so 427x640. Smaller pictures skip this and are not enlarged.
        double const factor = std::min(double(poster_max_width) / small.width, double(poster_max_height) / small.height);
        auto fit = [&](std::uint32_t side) {
            // A very thin picture could round to 0: 5000x2 has a factor of 0.096, and its height
            // is held at 1.
            return static_cast<std::uint32_t>(std::max<long>(1, std::lround(side * factor)));
        };
        small = scale_area(small, fit(small.width), fit(small.height));
    }
    std::uint32_t const side = std::max(small.width, small.height);
    // The first quality that fits in 65,536 bytes wins. The picture is not shrunk further, so one
    // still too large at 40 is an error.
    for (std::uint8_t quality : { 70, 60, 50, 40 }) {
        auto jpeg = TRY(encode_fitted_jpeg(small, side, quality));
        if (jpeg.size() <= poster_max_bytes)
            return std::string(jpeg.begin(), jpeg.end());
    }
    return fail(fmt::format("静止画の小さい版が {}KB に収まりません", poster_max_bytes / 1024));
}

}
