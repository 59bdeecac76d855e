// SPDX-License-Identifier: MIT
// The panel's media wants: the videos the last frame placed, sized for the decoders and
// published only when they change, stopped while the panel is see-through.
#include "app/vr/spatial/panel_media_wants.h"

#include "home_samples.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::LogCapture;

namespace {

PictureLayer layer(std::string media, std::int32_t w, std::int32_t h, bool full_size = false)
{
    PictureLayer out;
    out.media = std::move(media);
    out.rect = { 0, 0, w, h };
    out.clip = out.rect;
    out.full_size = full_size;
    return out;
}

std::vector<MediaRequest> wanted(VideoShared& shared) { return *shared.wanted.lock(); }

std::vector<std::string> wanted_posters(VideoShared& shared)
{
    std::vector<std::string> paths;
    for (auto const& request : *shared.wanted.lock()) {
        if (request.kind == MediaRequest::Kind::Poster)
            paths.push_back(request.path);
    }
    return paths;
}

}

TEST(PanelMediaWants, TheFirstEightPlacedVideosAreWantedAtHalfTheirSize)
{
    LogCapture log;
    auto const media = std::make_shared<VideoShared>([](std::string const&) -> Result<std::string> { return std::string(); });
    SpatialPanel panel;
    panel.placed = true;
    panel.frame_handed_over = true;
    panel.picture_layers = { layer("a.mp4", 301, 169), layer("b.mp4", 4, 5), layer("c.mp4", 200, 100, true) };
    for (int i = 0; i < 7; ++i)
        panel.picture_layers.push_back(layer("more" + std::to_string(i) + ".mp4", 100, 100));

    panel_media_wants(panel, media);
    auto const list = wanted(*media);
    ASSERT_EQ(list.size(), 8U) << "ten placed, eight wanted";
    EXPECT_EQ(list[0], (MediaRequest { MediaRequest::Kind::Video, "a.mp4", 150, 84, false }));
    EXPECT_EQ(list[1], (MediaRequest { MediaRequest::Kind::Video, "b.mp4", 2, 2, false }));
    EXPECT_EQ(list[2], (MediaRequest { MediaRequest::Kind::Video, "c.mp4", 640, 360, true }));
    EXPECT_EQ(panel.focused_video, std::make_tuple(std::string("c.mp4"), 640U, 360U));
    EXPECT_EQ(log.count("[vr] パネル: 動画を流します"), 1U);

    // The same lists again: nothing is published, nothing logged.
    media->wanted.lock()->clear();
    panel_media_wants(panel, media);
    EXPECT_TRUE(wanted(*media).empty());

    // The dashboard makes the panel see-through: the videos stop once, and start again.
    panel.dashboard_open = true;
    panel_media_wants(panel, media);
    panel_media_wants(panel, media);
    EXPECT_TRUE(wanted(*media).empty());
    EXPECT_FALSE(panel.focused_video);
    EXPECT_EQ(log.count("[vr] パネル: 動画を止めました"), 1U);
    panel.dashboard_open = false;
    panel_media_wants(panel, media);
    EXPECT_EQ(wanted(*media).size(), 8U);
    EXPECT_EQ(log.count("[vr] パネル: 動画を流します"), 2U);

    // On the raw-pixel path no video plays.
    panel.raw_mode = true;
    panel_media_wants(panel, media);
    EXPECT_TRUE(panel.last_video_wants.empty());
}

// The posters wanted are those of the clips the page shows; they follow every change of
// the page, the chosen log and the feed, and stay unpublished while none comes.
TEST(PanelMediaWants, ThePostersWantedFollowThePageAndTheFeed)
{
    using namespace home_samples;
    auto const media = std::make_shared<VideoShared>([](std::string const&) -> Result<std::string> { return std::string(); });
    SpatialPanel panel;
    panel.placed = true;
    panel.feed_copy = sample_feed();
    panel.home.log_key = "g1";

    panel_media_wants(panel, media);
    std::vector<std::string> const day = wanted_posters(*media);
    ASSERT_FALSE(day.empty());
    EXPECT_TRUE(std::ranges::find(day, "/media/c2/sub") != day.end());

    media->wanted.lock()->clear();
    panel_media_wants(panel, media);
    EXPECT_TRUE(wanted(*media).empty()) << "nothing changed";

    panel.home.page = HomePage { HomePage::Clip { "u2", "c2" } };
    panel_media_wants(panel, media);
    EXPECT_EQ(wanted_posters(*media), std::vector<std::string> { "/media/c2/sub" });

    // The feed's day changes under the page: the clip's new poster is wanted.
    put_day(panel.feed_copy, "g1", "2024-03-01", { [] {
        ClipRow row = clip("c2", "u2", "Cam", kDay + 9 * kHour);
        row.sub_url = "/media/c2/sub-2";
        return row;
    }() });
    panel_media_wants(panel, media);
    EXPECT_EQ(wanted_posters(*media), std::vector<std::string> { "/media/c2/sub-2" });

    // Back home, on a log without clips that day.
    panel.home.page.reset();
    panel.home.log_key = "g2";
    media->wanted.lock()->clear();
    panel_media_wants(panel, media);
    EXPECT_TRUE(wanted_posters(*media).empty());
    EXPECT_TRUE(panel.last_poster_keys.empty());
}
