// SPDX-License-Identifier: MIT
// vr/spatial: the spatial panel: its control and placement, its model and pages, the views
// and the drawing thread "vr-panel" (panel_drawer) that paints them. Its step of the tick is
// panel_step/panel_requests.
//
// The spatial panel's state of one VR connection, as the connection creates it: its two
// overlays, whether the web panel may take over its content, and its own copy of the feed.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/common/page_point.h"
#include "app/vr/common/pose_geometry.h"
#include "app/vr/common/shortcut_press.h"
#include "app/vr/feed/feed_state.h"
#include "app/vr/feed/mp4_frames.h"
#include "app/vr/feed/panel_feed.h"
#include "app/vr/feed/video_shared.h"
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/feed_reads.h"
#include "app/vr/spatial/home_state.h"
#include "app/vr/spatial/home_view.h"
#include "app/vr/spatial/panel_drawer.h"
#include "app/vr/spatial/panel_screen_model.h"
#include "app/vr/spatial/spatial_view.h"
#include "app/vr/spatial/staged_poster.h"
#include "core/bounded_channel.h"
#include "core/draw/pixels.h"
#include "core/thread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace velmarin::vr {

/// The dumps of the panel's pictures being written at once (one starts at most every second).
inline constexpr std::size_t panel_dump_writers = 4;

/// What one hand's laser is on, as the panel sees it.
enum class PanelHover : std::uint8_t {
    None = 0,
    /// The grab bar above the panel.
    Bar = 1,
    Panel = 2,
    /// A CanTalkVox board in front: the panel lets that board have the laser.
    Yield = 3,
};

/// How the panel is placed: in the room, or hanging on a tracked device.
enum class PanelPlacement : std::uint8_t { Absolute = 0,
    Relative = 1 };

enum class PanelGrabKind : std::uint8_t {
    /// The panel hangs on the grabbing hand.
    Move = 0,
    /// The panel stands still and changes its width.
    Resize = 1,
};

/// The lasers on the web page the panel mirrors, in the page's CSS pixels.
struct WebPanelPointer {
    /// Per hand (left 0, right 1): where its held press went down, and where its last
    /// "move" went.
    std::array<std::optional<PagePoint>, 2> press {};
    std::array<std::optional<PagePoint>, 2> moved {};
    /// Where the hover's last mouse move went; none while no laser is on the panel.
    std::optional<PagePoint> hover {};
    /// The last point of a pointer, click or scroll event: cancels and stick scrolls go
    /// there.
    PagePoint last { 460.0, 400.0 };
    bool stick_active { false };
    std::uint64_t stick_at { 0 };
};

/// A running grab of the panel by its bar.
struct PanelGrab {
    PanelGrabKind kind { PanelGrabKind::Move };
    /// 0 left, 1 right; the hand's controller when it started.
    std::uint8_t hand { 0 };
    std::uint32_t device { 0 };
    std::uint64_t started_at { 0 };
    /// The panel's pose in the hand's frame, the hand's position when moving started and
    /// the unit direction from the head to the panel then.
    Pose34 offset {};
    Vec3 hand_start {};
    Vec3 head_to_panel {};
    /// Resizing: the hand's position when it started, the direction it stretches along, the
    /// width then, and the panel's pose meanwhile.
    Vec3 resize_start {};
    Vec3 resize_direction {};
    float resize_start_width { 0 };
    Pose34 resize_pose {};
};

/// The frame of a clip last composed over a picture layer, and the time it stands for: from
/// when it was found to when the clip's next frame is due (ms).
struct LayerFrame {
    std::uint32_t index { 0 };
    std::uint64_t from_ms { 0 };
    std::uint64_t until_ms { 0 };
};

struct SpatialPanel {
    /// The panel overlay's handle.
    std::uint64_t overlay { 0 };
    /// The grab bar's overlay beside the panel's top edge, when there is one.
    std::optional<std::uint64_t> bar_overlay;
    /// The panel starts as the web panel: its first shown tick switches to it, once.
    bool web_panel_enabled { true };
    /// The dashboard's button asked for a switch between the drawn and the web panel.
    bool web_toggle { false };
    /// Present while the panel mirrors the hidden web view: the lasers go to the page.
    std::optional<WebPanelPointer> web_pointer;
    /// The panel's width in metres.
    float width_m { 1.2F };
    /// The panel's copy of the feed data.
    FeedData feed_copy;
    /// What the feed's reads were last worked out from (none: worked out at the next tick).
    std::optional<KeptFeedReads> feed_reads;
    /// What the model's status sentence was last made from.
    std::optional<StatusLineKey> status_line_key;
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
    std::vector<std::optional<LayerFrame>> video_last_frames;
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
    /// The threads reading staged posters: the current one and one that another staged
    /// clip superseded, never waited for but when the panel goes.
    WorkerThreads poster_readers { staged_poster_readers };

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
    /// What the last view built was built from.
    std::optional<HomeViewInputs> view_inputs;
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
    /// The threads writing dumps, waited for only when the panel goes.
    WorkerThreads dump_writers { panel_dump_writers };

    // The hands on the panel (left 0, right 1), read by the pointing and the lasers too.
    /// What each hand's laser is on.
    std::array<PanelHover, 2> hover { PanelHover::None, PanelHover::None };
    /// Each hand's laser length on the bar (metres), from its last hit of the bar.
    std::array<float, 2> bar_distance {};
    /// The grab of the panel while one runs.
    std::optional<PanelGrab> grab;

    // Showing and hiding.
    /// To be shown when the SteamVR dashboard closes.
    bool show_pending { false };
    /// ShowOverlay was called for the panel and the bar.
    bool overlays_shown { false };
    std::uint64_t show_requested_at { 0 };
    /// Set at placement until the visibility check a second later.
    std::optional<std::uint64_t> placed_at;
    /// The wait for the first picture, while it runs.
    std::optional<std::uint64_t> wait_started;
    bool waiting_logged { false };
    bool cannot_place_logged { false };
    /// Set by the VR loop from the dashboard page: its show/hide button, and its tab opened.
    bool dashboard_toggle_request { false };
    /// The panel's show request: raised when the dashboard tab opens and when the web panel
    /// starts on a hidden panel.
    bool tab_opened { false };
    /// A send sheet asked for while the headset was off, and a panel shown for a send sheet.
    bool sheet_pending { false };
    bool shown_for_sheet { false };
    /// The shortcut last logged (hand 2: none) and its press detector.
    std::optional<CaptureShortcut> remembered_shortcut;
    ShortcutPressState shortcut_press {};
    /// The lines logged once per connection, by key.
    std::set<std::string> logged_once;

    // See-through.
    /// The alpha last applied (none: apply on the next call).
    std::optional<bool> last_transparent;
    /// The hand-lowered hysteresis.
    bool lowered { false };
    /// The head pose when the headset came off.
    std::optional<Pose34> removed_head;

    // Following and placement.
    /// The follow last read from the settings (none: not yet).
    std::optional<PanelFollow> follow_seen;
    /// Raised above a CanTalkVox board (metres).
    float raise_m { 0 };
    PanelPlacement placement { PanelPlacement::Absolute };
    std::uint32_t device { 0 };
    Pose34 relative_pose {};
    std::optional<Pose34> world_pose;
    HeadFollow head_follow {};

    // Pointer input.
    /// The hand whose laser highlights a button (255: none) and the button.
    std::uint8_t hovered_hand { 255 };
    std::optional<PanelAction> highlight;
    /// When each hand last pointed at the bar, and when a hand last was on bar or panel.
    std::array<std::optional<std::uint64_t>, 2> bar_pointed_at {};
    std::optional<std::uint64_t> last_interaction;
    std::array<DragTracker, 2> drags {};
    /// Per hand: where a drag scrolls (0 the left list, 1 the content, 2 nothing), whether a
    /// press may become a swipe (0 armed, 1 swiping, 2 not a swipe) and where it began.
    std::array<std::uint8_t, 2> drag_zone { 2, 2 };
    std::array<std::uint8_t, 2> swipe { 2, 2 };
    std::array<std::array<float, 2>, 2> press_at {};
    PressRecords presses {};
    /// The largest scroll of the left list and of the content (pixels), from the last frame.
    std::int32_t list_max { 0 };
    std::int32_t content_max { 0 };
    bool scroll_logged { false };
    bool stick_active { false };
    std::uint64_t stick_at { 0 };

    // Media.
    /// What the media step published last, the video with the focus (path, width, height)
    /// and the decoded posters turned into pictures, by path.
    std::vector<std::string> last_poster_keys;
    /// The home and feed `last_poster_keys` were last found for.
    std::optional<HomeViewSource> poster_keys_source;
    std::vector<MediaRequest> last_video_wants;
    std::optional<std::tuple<std::string, std::uint32_t, std::uint32_t>> focused_video;
    std::map<std::string, std::pair<std::shared_ptr<DecodedPoster const>, std::shared_ptr<Picture const>>> poster_conversions;

    // Requests.
    /// The engine and the shared feed, once the VR side has them.
    Engine* engine { nullptr };
    std::shared_ptr<PanelFeed> feed;
};

/// The hand holding the panel (0 left, 1 right), none without a grab.
inline std::optional<std::uint8_t> panel_held_by(SpatialPanel const& panel)
{
    if (!panel.grab)
        return std::nullopt;
    return panel.grab->hand;
}

/// The panel is see-through for one of its three reasons.
inline bool panel_transparent(SpatialPanel const& panel)
{
    return panel.dashboard_open || panel.hand_lowered || panel.headset_removed;
}

}
