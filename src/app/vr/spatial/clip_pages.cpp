// SPDX-License-Identifier: MIT
// The pages that show one clip large: Clip, Review and Recap.
#include "app/vr/spatial/spatial_colours.h"
#include "app/vr/spatial/spatial_pages.h"
#include "app/vr/spatial/spatial_screen.h"
#include "app/vr/spatial/spatial_words.h"
#include "core/message_ids.h"

#include <string>

namespace velmarin::vr {

namespace {

// Lays out the large views of a single clip as draw items, split between a header list and a
// content list. Each page puts a still picture in a well, or placeholder words when the view lacks
// that picture. The clip and recap pages can also add a video layer, which goes into a separate
// list and uses this same rect, so that it covers the still exactly. Position and count, taken
// from the page, decide the position text and which step buttons are live; nothing is kept between
// calls.
constexpr PixelRect clip_picture { 376, 240, 800, 450 };

/// The clip's video over its poster, decoded at full size.
void video_layer(std::vector<PictureLayerSpec>& layers, std::string const& media)
{
    // `rect` and `clip` are equal, so no part of the layer is cut off, and the radius repeats the
    // well's 20 so that the corners line up.
    layers.push_back(PictureLayerSpec {
        .media = media,
        .overlay = std::nullopt,
        .highlighted = false,
        .rect = clip_picture,
        .clip = clip_picture,
        .radius = 20,
        .full_size = true,
    });
}

// Prints both numbers as given. Positions count from 1, as the step buttons' tests expect.
std::string position_text(Lang lang, std::uint32_t position, std::uint32_t count)
{
    return format_message(lang, msg::position_of_count, { std::to_string(position), std::to_string(count) });
}

/// The step buttons under the heart and replay buttons.
void step_buttons(UiList& content, std::uint32_t position, std::uint32_t count, PageAction prev, PageAction next)
{
    // At 1 of 3 only the next button is live, at 3 of 3 only the previous one; with a count of 0
    // or 1 and a position no higher than the count, neither is.
    ui_symbol_button(content, "‹", { 1200, 594, 104, 96 }, position > 1, PanelAction::page(prev));
    ui_symbol_button(content, "›", { 1320, 594, 104, 96 }, position < count, PanelAction::page(next));
}

}

// Draws the well first, then the picture over it with the same rect and radius. Also used by the
// send sheet, so a change here shows there too.
void picture_well(UiList& list, SpatialView const& view, std::optional<std::string> const& media, PixelRect rect)
{
    ui_push_round_rect(list, rect, 20, palette::well);
    // A media name alone is not enough: until the view has that picture, the placeholder words
    // stand in the well.
    if (media && has_picture(view, *media)) {
        list.items.emplace_back(DrawPicture { .media = *media, .rect = rect, .radius = 20 });
    } else {
        ui_push_fit_text(list, words::pick(words::clip_placeholder, view.lang), rect, 46, 38, false, palette::muted,
            TextAlign::Centre);
    }
}

void build_clip_page(SpatialView const& view, HomeScreenClip const& page, UiList& header, UiList& content,
    std::vector<PictureLayerSpec>& layers)
{
    Lang const lang = view.lang;
    ui_back_button(header, lang);
    ui_push_quiet_text(header, page.title, { 592, 120, 520, 96 }, 56, true, palette::white, TextAlign::Left, false);
    // A lone clip shows just its time; from two clips on, the position follows after two spaces.
    std::string const line = page.count < 2 ? page.time : page.time + "  " + position_text(lang, page.position, page.count);
    ui_push_fit_text(header, line, { 1128, 120, 296, 96 }, 40, 34, false, palette::muted, TextAlign::Right);

    picture_well(content, view, page.sub, clip_picture);
    if (page.main) {
        video_layer(layers, *page.main);
    }
    if (page.caption) {
        DrawText caption;
        caption.text = *page.caption;
        caption.rect = { 376, 706, 800, 124 };
        // Largest and smallest are equal, so the caption keeps its size of 46 and wraps rather
        // than shrinking to fit.
        caption.largest = 46;
        caption.smallest = 46;
        caption.wrap = true;
        caption.quiet = true;
        caption.colour = palette::white;
        content.items.emplace_back(std::move(caption));
    }

    PixelRect const heart { 1200, 240, 224, 136 };
    // `own` is tested before `hearted`: the player's own clip has the dim look either way, though
    // the symbol below still follows `hearted`.
    Colour const well = page.own ? palette::dim_card : (page.hearted ? palette::selected : palette::card);
    Colour const sign = page.own ? palette::dim_text : palette::heart;
    Colour const number = page.own ? palette::dim_text : palette::white;
    ui_push_round_rect(content, heart, 24, well);
    ui_push_symbol(content, page.hearted ? "♥" : "♡", { 1200, 244, 120, 128 }, 64, sign);
    ui_push_fit_text(content, std::to_string(page.hearts), { 1312, 240, 96, 136 }, 52, 40, true, number, TextAlign::Left);
    // The target is added for an own clip too, but switched off, so the player cannot heart their
    // own clip.
    ui_push_hit(content, heart, PanelAction::page(PageAction::Heart), !page.own, 24);
    if (page.own) {
        ui_push_wrap_text(
            content, words::pick(words::own_clip, lang), { 1200, 388, 224, 104 }, 38, 32, false, palette::muted, TextAlign::Centre);
    } else {
        ui_button(content, words::pick(words::report, lang), { 1200, 392, 224, 96 }, ButtonStyle::Secondary,
            PanelAction::page(PageAction::Report));
    }
    step_buttons(content, page.position, page.count, PageAction::ClipPrev, PageAction::ClipNext);
}

// Shows the staged clip's poster without a video layer, which is why it takes no layer list.
void build_review_page(SpatialView const& view, HomeScreenReview const& page, UiList& header, UiList& content)
{
    Lang const lang = view.lang;
    ui_back_button(header, lang);
    ui_push_fit_text(
        header, words::pick(words::post_question, lang), { 592, 120, 832, 96 }, 56, 40, true, palette::white, TextAlign::Left);

    picture_well(content, view, page.poster, { 376, 240, 720, 405 });
    // The picture ends at 240 + 405 = 645, so text starts 16 below it. A deadline takes 661 to 721
    // and pushes the note to 725; its height of 888 - `y0` (227 or 163) keeps the lower edge at
    // 888 in both cases.
    std::int32_t y0 = 661;
    if (page.deadline) {
        ui_push_fit_text(content, *page.deadline, { 376, 661, 720, 60 }, 46, 38, true, palette::light_amber, TextAlign::Left);
        y0 = 725;
    }
    ui_push_wrap_text(content, words::pick(words::unseen_until_posted, lang), { 376, y0, 720, 888 - y0 }, 38, 32, false,
        palette::muted, TextAlign::Left);

    struct Choice {
        MessageId label;
        ButtonStyle style;
        PanelActionCode action;
    };
    // Listed from top to bottom; the loop's 3 must match the number of entries.
    static constexpr Choice choices[] = {
        { msg::post_button, ButtonStyle::Primary, PanelActionCode::PostStaged },
        { msg::retake_button, ButtonStyle::Secondary, PanelActionCode::Retake },
        { msg::cancel_button, ButtonStyle::Secondary, PanelActionCode::DiscardStaged },
    };
    for (std::int32_t i = 0; i < 3; ++i) {
        Choice const& choice = choices[i];
        // While posting, all three are disabled, cancel included, so the clip cannot be retaken or
        // discarded in the middle of a post.
        ui_button(content, message_text(lang, choice.label), { 1120, 240 + 136 * i, 304, 112 },
            page.posting ? ButtonStyle::Disabled : choice.style, PanelAction::of(choice.action));
    }
    if (page.posting) {
        ui_push_wrap_text(
            content, words::pick(words::sending, lang), { 1120, 648, 304, 104 }, 40, 32, false, palette::white, TextAlign::Centre);
    }
}

void build_recap_page(SpatialView const& view, HomeScreenRecap const& page, UiList& header, UiList& content,
    std::vector<PictureLayerSpec>& layers)
{
    Lang const lang = view.lang;
    ui_back_button(header, lang);
    ui_push_quiet_text(header, page.title, { 592, 120, 600, 96 }, 52, true, palette::white, TextAlign::Left, false);
    if (page.count != 0) {
        ui_push_fit_text(header, position_text(lang, page.position, page.count), { 1208, 120, 216, 96 }, 40, 34, false,
            palette::muted, TextAlign::Right);
    }
    // Both tests are needed: a loaded month may hold no clips, and a count may be set while the
    // load is not complete. Either case falls to the message below.
    if (page.load == LoadState::Loaded && page.count != 0) {
        picture_well(content, view, page.sub, clip_picture);
        if (page.main) {
            video_layer(layers, *page.main);
        }
        ui_push_quiet_text(content, page.user_name, { 376, 706, 560, 64 }, 46, true, palette::white, TextAlign::Left, false);
        ui_push_fit_text(content, page.day_label, { 952, 706, 224, 64 }, 42, 34, false, palette::muted, TextAlign::Right);
        ui_choice_button_wrap(content, words::pick(words::watch_again, lang), { 1200, 240, 224, 128 },
            page.position < page.count, PanelAction::page(PageAction::RecapReplay));
        step_buttons(content, page.position, page.count, PageAction::RecapPrev, PageAction::RecapNext);
        return;
    }
    // Reached with `Loaded` only when the count is 0, so the last choice means an empty month
    // rather than a failure.
    MessageId const message = page.load == LoadState::Loading ? msg::loading_text : page.load == LoadState::Failed ? msg::could_not_load :
                                                                                                                     msg::no_clips_this_month;
    ui_push_wrap_text(content, message_text(lang, message), { 408, 240, 736, 450 }, 46, 38, false, palette::muted, TextAlign::Centre);
}

}
