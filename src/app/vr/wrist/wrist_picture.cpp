// SPDX-License-Identifier: MIT
#include "app/vr/wrist/wrist_picture.h"

namespace velmarin::vr {

namespace {

// Tells whether two wrist picture requests would look the same, and keeps drawn pictures keyed by
// their requests. wrist_picture_eq does the comparing and WristPictureCache::take searches with
// it, so a field left out there would bring back a picture drawn for other content. take hands the
// picture over and forgets it, so a caller that wants it kept has to put it back, which also makes
// it the newest.
bool same(PanelAction a, PanelAction b) { return actions_equal(a, b); }

bool card_buttons_eq(std::vector<CardButton> const& a, std::vector<CardButton> const& b) { return a == b; }

}

bool wrist_picture_eq(WristPicture const& a, WristPicture const& b)
{
    // Past this check b holds the same alternative as a, which the std::get calls on b rely on.
    if (a.value.index() != b.value.index()) {
        return false;
    }
    if (auto const* dot = std::get_if<WristPicture::Dot>(&a.value)) {
        return dot->colour == std::get<WristPicture::Dot>(b.value).colour;
    }
    if (auto const* badge = std::get_if<WristPicture::Badge>(&a.value)) {
        auto const& other = std::get<WristPicture::Badge>(b.value);
        return badge->texts == other.texts && badge->hovered == other.hovered && badge->pressed == other.pressed
            && badge->lang == other.lang;
    }
    auto const& card = std::get<WristPicture::Card>(a.value);
    auto const& other = std::get<WristPicture::Card>(b.value);
    return card.content.title == other.content.title && card.content.body == other.content.body
        && card_buttons_eq(card.content.buttons, other.content.buttons) && card.content.caption == other.content.caption
        && card.content.hint == other.content.hint && card.content.side_button == other.content.side_button
        && card.content.mark == other.content.mark && card.content.mark_step == other.content.mark_step
        && card.content.progress == other.content.progress && card.content.offer_hide == other.content.offer_hide
        && card.content.tone == other.content.tone && same(card.hover, other.hover) && same(card.press, other.press)
        && same(card.flash, other.flash) && card.lang == other.lang;
}

std::optional<PanelPicture> WristPictureCache::take(WristPicture const& request)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (wrist_picture_eq(it->first, request)) {
            // The picture is moved out before erase destroys its entry, and returning at once
            // avoids using the invalidated iterator.
            PanelPicture picture = std::move(it->second);
            m_entries.erase(it);
            return picture;
        }
    }
    return std::nullopt;
}

void WristPictureCache::put(WristPicture request, PanelPicture picture)
{
    if (std::holds_alternative<WristPicture::Dot>(request.value)) {
        return;
    }
    // No search for an equal request comes first, so putting one twice stores two entries.
    m_entries.emplace_back(std::move(request), std::move(picture));
    // A seventh entry is appended first, then the front one goes, leaving six.
    if (m_entries.size() > wrist_picture_cache_size) {
        m_entries.erase(m_entries.begin());
    }
}

}
