// SPDX-License-Identifier: MIT
// The sample data of the VR preview run: the sample phone feed and the phone states drawn
// from it, the generated sample posters, and one spatial-panel picture drawn for a preview.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/feed/phone_feed.h"
#include "app/vr/phone/phone_model.h"
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/spatial_view.h"
#include "core/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// The instant the sample feed is built around (Unix ms).
inline constexpr std::int64_t phone_sample_time_ms = 1'800'000'000'000;

/// The sample phone feed: five members ("u0" the player), two groups, clips c1 to c4 in the
/// first group's today's log and c9 unsent. Names and texts follow `lang`.
PhoneFeed phone_sample_timeline(Lang lang);

/// One phone state of the preview run: its name, the model and feed it is drawn from, and
/// whether the clips' still frames are pasted in.
struct PhoneSampleState {
    std::string name;
    PhoneModel model;
    PhoneFeed feed;
    bool with_video { true };
};

/// The phone states of the preview run in their order ("send" to "clip_pressed"), set up
/// from the sample feed; the scrolled state is drawn halfway down its list.
std::vector<PhoneSampleState> phone_sample_states(Lang lang);

/// The picture set with the 24 sample posters (320 × 180) added under "/media/sample0/sub"
/// to "/media/sample23/sub".
PictureMap load_sample_media(PictureMap pictures);

/// A finished spatial-panel picture: R, G, B, A pixels with its hit zones and overflow.
struct SpatialPreview {
    std::vector<std::uint8_t> pixels;
    std::vector<HitZone> hit_zones;
    std::vector<std::string> overflow;
    std::int32_t width { 0 };
    std::int32_t height { 0 };
};

/// The view drawn by a fresh spatial drawer; none when the drawer cannot be made or draws
/// nothing.
std::optional<SpatialPreview> render_spatial_preview(SpatialView const& view);

/// A drawn frame finished into one picture: its patches copied over `base` (or over a
/// zeroed 1440 × 900 picture), its highlight patches laid over that, and the bytes turned
/// from B, G, R, A into R, G, B, A.
SpatialPreview compose_spatial_frame(SpatialFrame const& frame, std::optional<std::vector<std::uint8_t>> base);

/// The sample of the spatial panel's large clip page: a copy of `base` showing one clip
/// titled `title` at 21:30 with the poster of sample 1 and no video, the player's own clip
/// when `own`.
SpatialView preview_sample_hints(std::string const& title, Lang lang, SpatialView const& base, bool own);

}
