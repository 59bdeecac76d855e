// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_samples.h"

#include "app/vr/phone/phone_page.h"
#include "core/api/feeds.h"
#include "core/draw/canvas.h"
#include "core/draw/pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace velmarin::vr {

namespace {

using Four = std::array<std::string_view, 4>;

// Words stand in the order Japanese, English, Korean, Chinese, and the numeric value of Lang picks
// one, so the two orders must agree. A value past the fourth falls back to English.
std::string in(Four const& words, Lang lang)
{
    auto const index = static_cast<std::size_t>(lang);
    return std::string(index < words.size() ? words[index] : words[1]);
}

/// The members' names, "u0" (the player) first; "Leo" reads the same in every language.
std::vector<std::string> member_names(Lang lang)
{
    return {
        in({ "わたし", "Me", "나", "我" }, lang),
        in({ "ゆい", "Yui", "유이", "結衣" }, lang),
        "Leo",
        in({ "さくら", "Sakura", "사쿠라", "小櫻" }, lang),
        in({ "そうた", "Sota", "소타", "颯太" }, lang),
    };
}

// Copies a sample clip into the row type the feed holds; display_name, counts and mine become
// user_name, reaction_counts and my_reaction.
ClipRow row_of(SampleClip const& clip)
{
    ClipRow row;
    row.id = clip.id;
    row.user_id = clip.user_id;
    row.user_name = clip.display_name;
    row.slot = clip.slot;
    row.main_url = clip.main_url;
    row.caption = clip.caption;
    row.sub_url = clip.sub_url;
    row.posted_at = clip.posted_at;
    row.reaction_counts = clip.counts;
    row.utc_offset_min = clip.utc_offset_min;
    row.my_reaction = clip.mine;
    return row;
}

// Lies outside the six reaction indexes 0 to 5, so it cannot be taken for one; c4 passes 0
// instead, as a clip the player has reacted to.
constexpr std::uint8_t no_reaction = 255;

}

// Builds the feed that the sample states copy and vary. It depends only on the language and the
// fixed sample time, so repeated runs get the same data.
PhoneFeed phone_sample_timeline(Lang lang)
{
    auto const names = member_names(lang);
    auto clip = [&](std::uint32_t n, std::size_t member, std::int64_t minutes, std::string_view slot,
                    std::optional<std::string> caption, std::array<std::uint32_t, 6> counts, std::uint8_t mine) {
        // A view into the lambda's own caption parameter, which outlives the call it is passed to.
        std::optional<std::string_view> text;
        if (caption)
            text = *caption;
        return row_of(sample_clip(names, phone_sample_time_ms, n, member, minutes, slot, text, counts, mine));
    };

    PhoneFeed feed;
    feed.self_id = "u0";
    FeedGroup usual { "g1", in({ "いつものメンバー", "The usual crew", "늘 함께하는 멤버", "老班底" }, lang), {} };
    // Ids follow the index in names, "u0" to "u4", so index 0 agrees with self_id and is the
    // player.
    for (std::size_t i = 0; i < names.size(); ++i)
        usual.members.push_back({ "u" + std::to_string(i), names[i] });
    // Copies two members out of usual, so it must come before usual is moved into the groups.
    FeedGroup pair { "g2", in({ "ゆいと", "With Yui", "유이와 함께", "和結衣" }, lang), { usual.members[0], usual.members[1] } };
    feed.groups = std::vector<FeedGroup> { std::move(usual), std::move(pair) };

    auto const c1 = clip(1, 1, 150, "h1430", std::nullopt, { 2, 0, 1, 0, 0, 0 }, no_reaction);
    auto const c2 = clip(2, 3, 95, "h15", in({ "夕日がきれいだった", "What a sunset", "노을이 예뻤어", "夕陽好美" }, lang),
        { 0, 1, 0, 0, 0, 0 }, no_reaction);
    auto const c3 = clip(3, 0, 62, "h1530", std::nullopt, { 1, 0, 0, 0, 1, 0 }, no_reaction);
    auto const c4 = clip(4, 1, 30, "now",
        in({ "みんなで灯籠流し。また来ようね", "Floating lanterns with everyone. Let's come back again",
               "다 같이 등불 띄우기. 또 오자", "大家一起放水燈，下次再來吧" },
            lang),
        { 3, 1, 0, 1, 0, 2 }, 0);
    auto const c9 = clip(9, 0, 1, "h1630", std::nullopt, { 0, 0, 0, 0, 0, 0 }, no_reaction);

    // Only g1 gets a log. The missing entry for g2 is what the "today_loading" state shows.
    feed.today_logs["g1"] = { c1, c2, c3, c4 };
    // 1,860,000 ms is 31 minutes, one more than the 30 given for c4, the clip in the "now" slot.
    feed.now_starts["g1"] = phone_sample_time_ms - 1'860'000;
    // c9 is kept out of today's log and appears only as the unsent clip, aimed at g1.
    feed.unsent_rows = std::vector<ClipRow> { c9 };
    feed.unsent_targets = std::vector<std::string> { "g1" };
    feed.change_counter = 1;
    feed.unsent_version = 1;
    return feed;
}

// Makes the list of named screens, each with its own copy of model and feed, so changing one state
// cannot affect another.
std::vector<PhoneSampleState> phone_sample_states(Lang lang)
{
    PhoneFeed const sample = phone_sample_timeline(lang);
    std::vector<PhoneSampleState> states;
    auto add = [&](std::string name, PhoneModel model, PhoneFeed feed, bool with_video = true) {
        states.push_back({ std::move(name), std::move(model), std::move(feed), with_video });
    };
    // Works on a copy, leaving send reusable. The model must be on the send screen, or std::get
    // throws.
    auto with_step = [](PhoneModel model, SendStep step) {
        std::get<PhoneSendScreen>(model.screen).step = step;
        return model;
    };

    PhoneModel send = phone_model_new();
    // The model first sees the feed at unsent_version 0 and is then filled from the same feed at
    // version 1, so the two calls differ in that version alone.
    PhoneFeed before = sample;
    before.unsent_version = 0;
    phone_model_sample(send, before);
    phone_model_fill_sample(send, sample);
    add("send", send, sample);
    add("send_sending", with_step(send, SendStep::Sending), sample);
    add("send_sent", with_step(send, SendStep::Sent), sample);
    add("send_failed", with_step(send, SendStep::Failed), sample);
    PhoneModel none_picked = send;
    // Both choices have to go, the groups and just_me, to leave nothing picked.
    std::get<PhoneSendScreen>(none_picked.screen).targets.clear();
    std::get<PhoneSendScreen>(none_picked.screen).just_me = false;
    add("send_none_picked", none_picked, sample, false);
    PhoneModel loading = phone_model_new();
    phone_model_sample(loading, PhoneFeed {});
    add("send_loading", loading, PhoneFeed {}, false);

    add("today", phone_model_new(), sample);
    PhoneModel second_group = phone_model_new();
    // Index 1 is g2, which has no log in the sample feed.
    second_group.group_index = 1;
    add("today_loading", second_group, sample, false);

    PhoneFeed crowded = sample;
    static constexpr std::array<std::string_view, 15> extra_names { "Aoi", "Ben", "Chika", "Dan", "Emi", "Finn",
        "Gen", "Hana", "Ivy", "Jun", "Kai", "Luna", "Mio", "Nao", "Omar" };
    // Fifteen extra members on top of the five make the 20 in the state's name; the "x" ids cannot
    // clash with the "u" ids.
    for (std::size_t i = 0; i < extra_names.size(); ++i)
        (*crowded.groups)[0].members.push_back({ "x" + std::to_string(i), std::string(extra_names[i]) });
    PhoneModel scrolled = phone_model_new();
    // Lays the page out once at the initial scroll just to learn max_scroll, then stops halfway,
    // so rows are cut at the list's edges. The 540 minutes are an offset of nine hours.
    scrolled.scroll = build_phone_page(scrolled, crowded, PhoneContext { phone_sample_time_ms, 540, lang }).max_scroll / 2;
    add("today_20_scrolled", scrolled, crowded);

    PhoneFeed empty = sample;
    // Set but empty, unlike the default feed of "send_loading": the groups are known and there are
    // none.
    empty.groups = std::vector<FeedGroup> {};
    empty.unsent_rows = std::vector<ClipRow> {};
    add("today_no_groups", phone_model_new(), empty, false);
    PhoneModel detached = phone_model_new();
    detached.detached = true;
    add("today_detached", detached, sample);

    // The id should be one in the sample log: c4 is from another member, c3 from the player.
    auto clip_model = [](std::string id) {
        PhoneModel model = phone_model_new();
        model.screen = PhoneClipScreen { std::move(id) };
        return model;
    };
    add("clip", clip_model("c4"), sample);
    add("clip_own", clip_model("c3"), sample);
    PhoneModel pressed = clip_model("c2");
    pressed.pressed = PhoneAction::react(1);
    add("clip_pressed", pressed, sample);
    return states;
}

// Generates its pictures in code instead of reading files, and adds them to the given map; other
// entries stay, while one under the same path is replaced.
PictureMap load_sample_media(PictureMap pictures)
{
    static constexpr std::array<std::array<std::uint8_t, 3>, 6> bases { { { 59, 130, 246 }, { 16, 185, 129 },
        { 245, 158, 11 }, { 236, 72, 153 }, { 139, 92, 246 }, { 6, 182, 212 } } };
    constexpr std::uint32_t width = 320;
    constexpr std::uint32_t height = 180;
    for (std::size_t i = 0; i < 24; ++i) {
        // Six base colours repeat over the 24 pictures, so 0, 6, 12 and 18 look alike.
        auto const& base = bases[i % bases.size()];
        auto picture = std::make_shared<Picture>();
        picture->width = width;
        picture->height = height;
        picture->rgb.resize(std::size_t(width) * height * 3);
        for (std::uint32_t r = 0; r < height; ++r) {
            for (std::uint32_t c = 0; c < width; ++c) {
                // Brightness is 0.55 down the left edge and grows to the right, less so in lower
                // rows: about 1.0 at the top right, 0.78 at the bottom right. A base value of 246
                // gives 135 at the left.
                double const f = (1.0 - r / 360.0) * (c / 320.0 * 0.45) + 0.55;
                std::uint8_t* pixel = &picture->rgb[(std::size_t(r) * width + c) * 3];
                for (std::size_t k = 0; k < 3; ++k)
                    pixel[k] = static_cast<std::uint8_t>(std::clamp(base[k] * f, 0.0, 255.0));
            }
        }
        pictures["/media/sample" + std::to_string(i) + "/sub"] = std::move(picture);
    }
    return pictures;
}

// Makes a drawer for this one call and composes over an empty base; none when either the drawer or
// the frame fails.
std::optional<SpatialPreview> render_spatial_preview(SpatialView const& view)
{
    auto drawer = spatial_drawer_new();
    if (!drawer)
        return std::nullopt;
    auto frame = spatial_draw(*drawer, view);
    if (!frame)
        return std::nullopt;
    return compose_spatial_frame(*frame, std::nullopt);
}

// Lays the patches into the base in order, then the highlights over the result, then swaps
// channels. Zones and overflow pass through unchanged.
SpatialPreview compose_spatial_frame(SpatialFrame const& frame, std::optional<std::vector<std::uint8_t>> base)
{
    constexpr std::int32_t width = 1440;
    constexpr std::int32_t height = 900;
    std::size_t const bytes = std::size_t(width) * height * 4;
    std::vector<std::uint8_t> picture = base ? std::move(*base) : std::vector<std::uint8_t>(bytes, 0);
    picture.resize(bytes, 0); // a base of another size is cut or padded to the panel's
    for (auto const& patch : frame.patches)
        draw::blit_rgba(picture, width, height, draw::PixelTile { patch.pixels, { patch.x, patch.y, patch.w, patch.h } });
    std::vector<draw::ImageLayer> layers;
    layers.reserve(frame.highlight_patches.size());
    for (auto const& patch : frame.highlight_patches)
        layers.push_back({ patch.pixels, patch.x, patch.y, patch.w, patch.h });

    SpatialPreview preview;
    preview.pixels = draw::compose_layers(picture, width, height, layers);
    // Swaps the first and third byte of each pixel, after composing so that base, patches and
    // highlights are converted together: 10, 20, 30, 255 becomes 30, 20, 10, 255.
    for (std::size_t at = 0; at + 3 < preview.pixels.size(); at += 4)
        std::swap(preview.pixels[at], preview.pixels[at + 2]);
    preview.hit_zones = frame.hit_zones;
    preview.overflow = frame.overflow;
    preview.width = width;
    preview.height = height;
    return preview;
}

// Changes a copy of base, replacing just its language and screen.
SpatialView preview_sample_hints(std::string const& title, Lang lang, SpatialView const& base, bool own)
{
    SpatialView view = base;
    view.lang = lang;
    HomeScreenClip clip;
    clip.title = title;
    clip.time = "21:30";
    // One of the paths load_sample_media fills, so the clip has a picture when that map is used.
    clip.sub = "/media/sample1/sub";
    clip.own = own;
    view.screen = std::move(clip);
    return view;
}

}
