// SPDX-License-Identifier: MIT
// The phone pictures of the VR preview run: a phone page painted into a finished 720 × 1280
// picture with a still frame of each clip pasted into its tile, written as a PNG file; and
// the wait of the run's timing for the textures handed to the runtime.
#pragma once

#include "app/vr/feed/mp4_frames.h"
#include "app/vr/feed/phone_feed.h"
#include "app/vr/openvr/vr_gpu.h"
#include "app/vr/phone/phone_model.h"
#include "app/vr/phone/phone_page.h"
#include "app/vr/spatial/spatial_view.h"
#include "core/draw/canvas.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velmarin::vr {

/// The sample clip file named by a media path ("/media/<id>/..."): "aquarium" (c1), "beach"
/// (c2), "cafeday" (c3), "lake" (c4), "lanterns" (c9); none for other ids.
std::optional<std::string_view> sample_clip_name(std::string_view media_path);

/// The decoded clips of a preview run by (media path, width, height): each clip is read and
/// decoded at most once per size, and a failure is kept too so that it is not tried again.
/// One picture at a time borrows it; a second borrow while one is active stops the program.
class VideoFrameCache {
public:
    using Key = std::tuple<std::string, std::int32_t, std::int32_t>;
    /// The decoded clip, or none when it could not be read or decoded.
    using Entry = std::shared_ptr<DecodedClip const>;

    class Borrow {
    public:
        explicit Borrow(VideoFrameCache& cache);
        ~Borrow();
        Borrow(Borrow const&) = delete;
        Borrow& operator=(Borrow const&) = delete;

        /// The entry of `key`, made by `load` when absent.
        Entry const& get(Key const& key, std::function<Entry()> const& load);

    private:
        VideoFrameCache& m_cache;
    };

    /// Read-and-decode attempts so far (one per key).
    std::size_t attempts() const { return m_entries.size(); }

private:
    std::map<Key, Entry> m_entries;
    bool m_borrowed { false };
};

/// What `draw_phone` needs besides the page; all borrowed for the call.
struct PhonePictureContext {
    PhoneContext const& context;
    Lang lang;
    /// Decoded posters by the media path the page names.
    PictureMap const& posters;
    VideoFrameCache& video_cache;
    /// The sample folder; the clips are "<samples>/clips/<name>.mp4".
    std::filesystem::path samples;
    /// Where the pictures are written.
    std::filesystem::path folder;
    /// The language code of the pass, first part of every file name.
    std::string prefix;
    std::string& report;
    std::uint64_t& problems;
};

/// The finished picture of a page (720 × 1280, R, G, B, A with rounded corners of radius
/// 48), with the clips' still frames pasted over their tiles when `with_video`; none when
/// the canvas cannot be made.
std::optional<draw::CanvasImage> paint_phone_page(PhonePictureContext const& picture, PhonePage const& page, bool with_video);

/// Builds the page of `model` and `feed`, paints it, and writes it as
/// "<prefix>_phone_<state>.png" with its report line.
void draw_phone(PhonePictureContext const& picture, std::string_view state, PhoneModel const& model, PhoneFeed const& feed,
    bool with_video);

/// The frame shown 1.4 s into a clip of `count` frames `interval_ms` apart (an interval of
/// 0 counts as 1 ms), wrapping round for shorter clips. `count` is above 0.
std::uint32_t still_frame_index(std::uint32_t interval_ms, std::uint32_t count);

/// Pastes one frame (R, G, B, A, `tile.frame` sized) into a 720 × 1280 picture over the
/// tile's visible rect; the top and bottom 20 rows blend with the corners of the whole
/// frame rounded at radius 20. A frame shorter than its size is not pasted.
void paste_video_frame(std::span<std::uint8_t> picture, PhoneVideoTile const& tile, std::span<std::uint8_t const> frame);

/// The clock `drain_until_ready` reads.
using DrainClock = std::function<std::chrono::steady_clock::time_point()>;

/// Waits for a texture hand-over notice: takes the notices (`take` empties its list into
/// the given one) and returns the elapsed time as soon as one was there, or once more than
/// 500 ms have passed; between looks it releases stale textures (`release_stale`) and
/// yields the processor.
std::chrono::nanoseconds drain_until_ready(
    std::function<void(std::vector<openvr::SubmitRecord>&)> const& take,
    std::function<void()> const& release_stale, DrainClock const& clock = [] { return std::chrono::steady_clock::now(); });

/// The same over a VR device's texture caches: its hand-over records and its pump.
std::chrono::nanoseconds drain_until_ready(openvr::VrGpu& gpu, openvr::FnTable const& overlay_table);

}
