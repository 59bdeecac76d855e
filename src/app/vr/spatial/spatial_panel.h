// SPDX-License-Identifier: MIT
// The spatial panel's state of one VR connection, as the connection creates it: its two
// overlays, whether the web panel may take over its content, and its own copy of the feed.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/feed/feed_state.h"
#include "app/vr/feed/mp4_frames.h"
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/home_state.h"
#include "app/vr/spatial/panel_drawer.h"
#include "app/vr/spatial/panel_screen_model.h"
#include "app/vr/spatial/spatial_view.h"
#include "app/vr/spatial/staged_poster.h"
#include "core/bounded_channel.h"
#include "core/draw/pixels.h"
#include "core/thread.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

struct SpatialPanel {
    /// The panel overlay's handle.
    std::uint64_t overlay { 0 };
    /// The grab bar's overlay beside the panel's top edge, when there is one.
    std::optional<std::uint64_t> bar_overlay;
    /// The web panel may replace the drawn content.
    bool web_panel_enabled { true };
    /// The panel's width in metres.
    float width_m { 1.2F };
    /// The panel's copy of the feed data.
    FeedData feed_copy;
    /// What the grab bar's overlay was last given: its picture's height, its look and its
    /// width in millimetres (0 until the first picture, which no real bar matches).
    std::uint32_t bar_height_px { 0 };
    std::uint8_t bar_state { 0 };
    std::int32_t bar_width_mm { 0 };
    /// The whole 1440 x 900 panel picture last drawn, B, G, R, A.
    std::optional<std::vector<std::uint8_t>> full_picture;
    /// Pictures pasted over the panel picture when it goes whole through SetOverlayRaw, in
    /// the picture's byte order, in order: the pointer's feedback.
    std::vector<draw::PixelTile> layers;
    /// A panel picture has reached SteamVR.
    bool frame_handed_over { false };

    /// The panel has been placed in the room.
    bool placed { false };
    /// Why the panel is see-through now.
    bool dashboard_open { false };
    bool hand_lowered { false };
    bool headset_removed { false };
    /// Pictures go through SetOverlayRaw for the rest of the connection.
    bool raw_mode { false };

    /// The clip posters and videos under the picture now shown, in drawing order.
    std::vector<PictureLayer> picture_layers;
    /// Per picture layer: the frame last composed over it, none before.
    std::vector<std::optional<std::uint32_t>> video_last_frames;
    /// When each media's decoded clip was first found (ms): every layer of one media shows
    /// the same frame.
    std::map<std::string, std::uint64_t> video_started_at;
    /// Finds the clip of a media decoded at width × height, counting it as used; absent
    /// until the video decoders run.
    std::function<std::shared_ptr<DecodedClip const>(std::string const&, std::uint32_t, std::uint32_t)> decoded_clips;

    /// The drawing thread was started once: the model is kept from then on.
    bool drawer_started { false };
    /// The player has the panel switched on.
    bool shown { false };
    /// The review page was opened for the clip that waits for confirmation.
    bool review_open { false };
    /// The staged clip's poster: its path, its picture once read, and the channel its
    /// reading thread answers on while it runs.
    std::optional<std::filesystem::path> poster_source;
    std::shared_ptr<Picture const> poster_picture;
    std::optional<ChannelReceiver<StagedPoster>> poster_receiver;
    /// The thread reading the staged poster, waited for when the panel goes.
    OwnedThread poster_reader;

    /// The home the panel shows, its status part, where it follows, and the pictures it
    /// holds by key.
    HomeState home;
    PanelScreenModel model;
    PanelFollow follow { PanelFollow::Fixed };
    PictureMap poster_pictures;
    /// The action under a pressing pointer.
    std::optional<PanelAction> pressed;

    /// The drawing thread, while it runs, and the last view handed to it.
    std::optional<PanelDrawerHandle> drawer;
    std::optional<SpatialView> last_view;
    /// The pointer targets of the last frame.
    std::vector<HitZone> hit_zones;
    /// The rectangles the last frame changed.
    std::vector<PixelRect> frame_rects;
    /// Frames taken from the drawing thread, and the last one's number.
    std::uint64_t frames_received { 0 };
    std::uint64_t frame_number { 0 };
    /// The last frame's pointer feedback, shown over the texture until the next upload.
    std::vector<draw::PixelTile> highlight_tiles;
    /// When the last upload of video frames alone was made (ms).
    std::uint64_t last_video_upload { 0 };

    struct FrameStats {
        std::optional<std::uint64_t> first_frame_ms;
        std::uint64_t frames { 0 };
        std::uint64_t longest_draw_us { 0 };
        std::uint64_t total_draw_us { 0 };
        std::uint64_t longest_upload_us { 0 };
        std::uint64_t total_upload_us { 0 };
        std::uint64_t uploaded_bytes { 0 };
        std::uint64_t submissions { 0 };
        std::uint64_t slow_submissions { 0 };
        std::uint64_t longest_submit_us { 0 };
    };
    FrameStats stats;
    /// The picture dump: a frame came since the last decision, and when the last was made.
    bool dump_pending { false };
    bool dumped_once { false };
    std::uint64_t last_dump { 0 };
    /// The thread writing the last dump, waited for before the next one and when the panel goes.
    OwnedThread dump_writer;

    // What the panel's pointer input leaves for the VR loop's lasers.
    /// Per hand (0 left, 1 right): 0 none, 1 at the bar, 2 at the panel, 3 yielding to
    /// another program's board in front.
    std::array<std::uint8_t, 2> aim {};
    /// The hand that holds the panel.
    std::optional<std::uint8_t> held_by;
    /// Per hand: the laser's length toward the bar (metres).
    std::array<float, 2> laser_length {};
};

}
