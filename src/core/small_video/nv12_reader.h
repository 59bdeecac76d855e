// SPDX-License-Identifier: MIT
// Reading the first video stream of an MP4 file as NV12 frames.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace velmarin {

/// What the reader delivers.
struct FrameFormat {
    std::uint32_t fps_num { 30 };
    std::uint32_t fps_den { 1 };
    std::uint32_t width { 0 }; // the frame size
    std::uint32_t height { 0 };
    std::uint32_t stride { 0 };        // bytes per Y row (and per UV row)
    std::uint32_t display_width { 0 }; // the visible area, even
    std::uint32_t display_height { 0 };
    bool operator==(FrameFormat const&) const = default;
};

/// One decoded frame: `height` Y rows of `stride` bytes, then the interleaved UV rows.
struct Nv12Sample {
    std::vector<std::uint8_t> bytes;
    std::int64_t time { 0 };              // 100-ns units
    std::optional<std::int64_t> duration; // 100-ns units, when the stream says
};

/// A read step: the end, a frame, or a step without a frame (read again).
enum class Nv12Step : std::uint8_t {
    Invalid = 0,
    EndOfStream,
    Sample,
    NoSample,
};

class Nv12Reader {
public:
    struct Impl;
    explicit Nv12Reader(std::unique_ptr<Impl> impl);
    Nv12Reader(Nv12Reader&&) noexcept;
    Nv12Reader& operator=(Nv12Reader&&) noexcept;
    ~Nv12Reader();
    Impl& impl() { return *m_impl; }
    Impl const& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

/// How many threads a reader's decoder uses.
enum class DecodeThreads : std::uint8_t {
    Invalid = 0,
    One,     // for a frame or two
    Machine, // as many as the machine offers, for a whole stream
};

/// Opens the file, read as MP4, and its first video stream's decoder. Errors: "MFCreateSourceReaderFromURL"
/// (the file), "SetStreamSelection" (no video stream), "SetCurrentMediaType(NV12)" (no
/// decoder); a stream above 8,192 pixels a side or 40 megapixels is refused before
/// decoding with "大きさがおかしい {}x{}".
Result<Nv12Reader> open_nv12_reader(std::filesystem::path const& path, DecodeThreads threads);

/// The stream's current format. Sizes outside 2..8192 are "大きさがおかしい {}x{}".
Result<FrameFormat> read_frame_format(Nv12Reader& reader);

/// Reads on to the next frame and puts it into `sample` (whose byte buffer is reused from
/// call to call). When the stream's frame size changes, `format` is replaced first. A
/// sample the file holds only in part (cut off) or that the decoder cannot use gives a
/// step without a frame. Errors: "ReadSample" (cause: the library's error).
Result<Nv12Step> read_nv12_sample(Nv12Reader& reader, FrameFormat& format, Nv12Sample& sample);

/// How many samples the file's index says the stream has; nothing when it does not say.
std::optional<std::uint32_t> declared_samples(Nv12Reader const& reader);

/// How many whole samples of the stream have been read from the file so far.
std::uint32_t samples_read(Nv12Reader const& reader);

/// Reads on without decoding until the end or until `limit` whole samples of the stream
/// have been read in all (those decoded before included); returns that count. Errors:
/// "ReadSample".
Result<std::uint32_t> count_nv12_samples(Nv12Reader& reader, std::uint32_t limit);

}
