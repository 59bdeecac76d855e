// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_media_wants.h"

#include "app/vr/spatial/video_patches.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin::vr {

namespace {

// Works out which posters and videos the current page needs, hands that list to the shared media
// store and collects the posters that are ready as pictures. panel_media_wants first compares the
// needs with those of the last call without building lists, and does the larger work only if they
// differ or the store has raised its changed flag. for_each_poster_key is the single walk over the
// page's clips, used both for comparing and for listing, so the two agree on the order.
constexpr std::size_t most_videos = 8;

// Calls `each` with the sub picture of every clip the current page shows, in order.
template<typename Each>
void for_each_poster_key(SpatialPanel& panel, Each&& each)
{
    auto& home = panel.home;
    auto const& feed = panel.feed_copy;
    auto const page = home_current_page(home);
    auto const add = [&](ClipRow const& row) {
        if (row.sub_url)
            each(*row.sub_url);
    };
    if (page.is<HomePage::Home>()) {
        for (auto const& item : home_day_items(home, feed)) {
            for (auto const& clip : item.clips)
                add(clip);
        }
    } else if (auto const* clip = page.as<HomePage::Clip>()) {
        // The same clip may be in several day logs; the first one found is enough.
        for (auto const& [key, entry] : *feed.day_logs) {
            auto const found = entry ? std::ranges::find(entry->rows, clip->clip_id, &ClipRow::id) : std::vector<ClipRow>::const_iterator {};
            // The entry is tested first, because for a null one the iterator is a placeholder that
            // must not be compared or read.
            if (entry && found != entry->rows.end()) {
                add(*found);
                break;
            }
        }
    } else if (page.is<HomePage::Sheet>()) {
        if (auto const* row = find_sheet_clip(home, feed))
            add(*row);
    } else if (auto const* recap = page.as<HomePage::Recap>()) {
        auto const cached = feed.month_summaries->find({ home_log_key(home, feed), recap->month });
        // The position indexes the cached summary, so it has to be below its size; a missing or
        // null summary gives no key.
        if (cached != feed.month_summaries->end() && cached->second && recap->position < cached->second->size())
            add((*cached->second)[recap->position].second);
    }
}

// Whether the page shows the posters of `keys`, in that order (without copying a key).
bool shows_poster_keys(SpatialPanel& panel, std::vector<std::string> const& keys)
{
    std::size_t count = 0;
    bool same = true;
    for_each_poster_key(panel, [&](std::string const& key) {
        // The size test guards keys[count]. With keys a and b, a page showing a, b, c fails on the
        // third, and a page showing only a passes here but fails the count below.
        same = same && count < keys.size() && keys[count] == key;
        ++count;
    });
    return same && count == keys.size();
}

std::vector<std::string> poster_keys(SpatialPanel& panel)
{
    std::vector<std::string> keys;
    for_each_poster_key(panel, [&](std::string const& key) { keys.push_back(key); });
    return keys;
}

bool plays_videos(SpatialPanel const& panel)
{
    // Once one of these no longer holds, the list of wanted videos becomes empty, and the next
    // replace_wanted passes on posters alone.
    return panel.placed && !panel_transparent(panel) && !panel.raw_mode && panel.frame_handed_over;
}

std::vector<MediaRequest> video_wants(SpatialPanel const& panel)
{
    std::vector<MediaRequest> wants;
    if (!plays_videos(panel))
        return wants;
    for (auto const& layer : panel.picture_layers) {
        // The first eight layers win, in the order of picture_layers.
        if (wants.size() == most_videos)
            break;
        auto const [width, height] = layer_decode_size(layer);
        wants.push_back(MediaRequest { MediaRequest::Kind::Video, layer.media, width, height, layer.full_size });
    }
    return wants;
}

// Whether `video_wants` would give `wants` (without copying a path).
bool wants_videos(SpatialPanel const& panel, std::vector<MediaRequest> const& wants)
{
    if (!plays_videos(panel))
        return wants.empty();
    // Has to mirror video_wants in its limit and in every field: 11 layers give a count of 8. A
    // field set there but not compared here could change without being noticed.
    std::size_t const count = std::min(panel.picture_layers.size(), most_videos);
    if (wants.size() != count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        PictureLayer const& layer = panel.picture_layers[i];
        auto const [width, height] = layer_decode_size(layer);
        MediaRequest const& want = wants[i];
        if (want.kind != MediaRequest::Kind::Video || want.path != layer.media || want.width != width || want.height != height
            || want.smooth != layer.full_size)
            return false;
    }
    return true;
}

std::shared_ptr<Picture const> as_picture(SpatialPanel& panel, std::string const& path, std::shared_ptr<DecodedPoster const> const& poster)
{
    auto& kept = panel.poster_conversions[path];
    // A conversion is reused while the store gives the same poster object. The kept pointer also
    // holds that object alive, so its address cannot come to belong to another poster.
    if (kept.first == poster && kept.second)
        return kept.second;
    Picture picture { poster->width, poster->height, {} };
    picture.rgb.reserve(std::size_t { poster->width } * poster->height * 3);
    // Drops the fourth byte of each pixel: 8 bytes for two pixels become 6. An incomplete pixel at
    // the end is skipped.
    for (std::size_t i = 0; i + 4 <= poster->rgba.size(); i += 4) {
        picture.rgb.push_back(poster->rgba[i]);
        picture.rgb.push_back(poster->rgba[i + 1]);
        picture.rgb.push_back(poster->rgba[i + 2]);
    }
    kept = { poster, std::make_shared<Picture const>(std::move(picture)) };
    return kept.second;
}

}

void panel_media_wants(SpatialPanel& panel, std::shared_ptr<VideoShared> const& media)
{
    // The clips shown change with the home and the feed alone: looked for again only when
    // one of them has changed.
    bool const keys_stand
        = panel.poster_keys_source && same_home_view_source(*panel.poster_keys_source, panel.home, panel.feed_copy);
    // With an unchanged source the walk over the page is skipped altogether.
    bool const same_keys = keys_stand || shows_poster_keys(panel, panel.last_poster_keys);
    // Read and cleared in one step, before any poster is looked up: one that arrives during the
    // lookup raises the flag again for the next call.
    bool const fresh = media && media->changed.exchange(false);
    bool const same = same_keys && wants_videos(panel, panel.last_video_wants);
    if (!same || fresh) {
        auto wants = video_wants(panel);
        auto keys = same_keys ? panel.last_poster_keys : poster_keys(panel);
        if (media) {
            // If only the store changed, the wanted list stands and just the pictures are gathered
            // again.
            if (!same) {
                std::vector<MediaRequest> wanted;
                wanted.reserve(keys.size() + wants.size());
                for (auto const& key : keys)
                    wanted.push_back(MediaRequest::poster(key));
                wanted.insert(wanted.end(), wants.begin(), wants.end());
                (void)replace_wanted(*media, std::move(wanted));
            }
            PictureMap pictures;
            for (auto const& key : keys) {
                // A poster that is not there yet or has no area is left out of the map.
                if (auto const poster = find_poster(*media, key); poster && poster->width > 0 && poster->height > 0)
                    pictures[key] = as_picture(panel, key, poster);
            }
            // Conversions without a picture on this page are let go. This must come before
            // pictures is moved from on the next line.
            std::erase_if(panel.poster_conversions, [&](auto const& entry) { return !pictures.contains(entry.first); });
            panel.poster_pictures = std::move(pictures);

            std::optional<std::tuple<std::string, std::uint32_t, std::uint32_t>> focus;
            for (auto const& want : wants) {
                // The first video wanted at full size is the one in focus.
                if (want.smooth) {
                    focus.emplace(want.path, want.width, want.height);
                    break;
                }
            }
            // The size is part of the comparison, so the same path at a new size also removes the
            // old entry from the video cache.
            if (focus != panel.focused_video) {
                if (panel.focused_video) {
                    auto const& [path, width, height] = *panel.focused_video;
                    cache_remove_entry(media->videos, path, width, height);
                }
                panel.focused_video = std::move(focus);
            }
        }
        // Logs only the change between no videos and some; going from three to two says nothing.
        if (panel.last_video_wants.empty() != wants.empty())
            diag_log(fmt::format("[vr] パネル: 動画を{}", wants.empty() ? "止めました" : "流します"));
        panel.last_poster_keys = std::move(keys);
        panel.last_video_wants = std::move(wants);
    }
    if (!keys_stand)
        panel.poster_keys_source = home_view_source(panel.home, panel.feed_copy);
    // The staged clip's own poster stays in the map while the review lasts.
    if (panel.model.review && panel.model.review->poster_key && panel.poster_source && panel.poster_picture) {
        // Comes after the map may have been replaced above, and runs on every call, since a
        // rebuilt map holds only the page's own posters.
        auto& entry = panel.poster_pictures[*panel.model.review->poster_key];
        if (entry != panel.poster_picture)
            entry = panel.poster_picture;
    }
}

}
