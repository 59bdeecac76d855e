// SPDX-License-Identifier: MIT
#include "app/vr/wrist/picture_flow.h"

#include "app/vr/wrist/card_content.h"

#include <algorithm>

namespace velmarin::vr {

// Only the click flash is changed here; the rest of the state is read. A card without content, a
// badge without texts or a dot without a value gives no request.
std::optional<WristPicture> wrist_picture_request(WristState& wrist, WristCard const* card,
    std::optional<CaptureTexts> const& texts, std::optional<std::uint8_t> dot, Lang lang, std::uint64_t now)
{
    // Ended before the request is built, so the look of the flash is already gone from this tick's
    // picture.
    if (!wrist.click_flash.is_none() && now >= wrist.click_flash_until) {
        wrist.click_flash = PanelAction::none();
    }
    WristTouch const& touch = wrist.touch;
    switch (wrist.kind) {
    case WristItemKind::Card:
        if (!card) {
            return std::nullopt;
        }
        // The finger wins over the laser, separately for hover and for press: with a finger
        // hovering but not pressing, a laser press still shows.
        return WristPicture { WristPicture::Card { *card, touch.finger_hover.is_none() ? wrist.laser_hover : touch.finger_hover,
            touch.armed.is_none() ? wrist.laser_press : touch.armed, wrist.click_flash, lang } };
    case WristItemKind::Badge: {
        if (!texts) {
            return std::nullopt;
        }
        // A badge without a variant has no hover look, but a press or a click flash still shows on
        // it.
        bool const hovered = wrist.badge != BadgeVariant::None && (!touch.finger_hover.is_none() || !wrist.laser_hover.is_none());
        bool const pressed = !touch.armed.is_none() || !wrist.laser_press.is_none() || !wrist.click_flash.is_none();
        return WristPicture { WristPicture::Badge { *texts, hovered, pressed, lang } };
    }
    case WristItemKind::Dot:
        if (!dot) {
            return std::nullopt;
        }
        return WristPicture { WristPicture::Dot { *dot } };
    case WristItemKind::None:
        break;
    }
    return std::nullopt;
}

PictureSource wrist_picture_source(WristState& wrist, WristPicture const& request)
{
    // The screen is checked before the cache, so an unchanged request ends here and leaves the
    // cache alone.
    if (wrist.current_picture && wrist_picture_eq(*wrist.current_picture, request)) {
        return { PictureSource::Kind::OnScreen, std::nullopt };
    }
    if (auto cached = wrist.picture_cache.take(request)) {
        return { PictureSource::Kind::Cached, std::move(cached) };
    }
    return {};
}

bool wrist_picture_shown(WristState& wrist, WristPicture request, PanelPicture picture)
{
    // Cleared for every picture, so that a dot, which adds no target, does not keep those of the
    // card or badge before it.
    wrist.touch_targets.clear();
    if (auto const* card = std::get_if<WristPicture::Card>(&request.value)) {
        wrist.touch_targets = card_touch_targets(card->content, picture.height);
    } else if (std::holds_alternative<WristPicture::Badge>(request.value)) {
        wrist.touch_targets.push_back(badge_touch_target(picture.width, picture.height));
    }
    wrist.picture_width = picture.width;
    wrist.picture_height = picture.height;
    // Must be read before the request is stored below, or it would always be false.
    bool const first = !wrist.current_picture.has_value();
    wrist.current_picture = request;
    // Comes last because both arguments are moved from; the size and the request's copy were taken
    // above.
    wrist.picture_cache.put(std::move(request), std::move(picture));
    return first;
}

bool wrist_transform_due(WristState& wrist, std::uint32_t device, Pose34 const& transform)
{
    // Leaves before anything is recorded, so `transform_set` still holds the last transform that
    // was due.
    if (wrist.pinned) {
        return false;
    }
    if (wrist.transform_set && wrist.transform_set->first == device && wrist.transform_set->second == transform) {
        return false;
    }
    wrist.transform_set = std::pair<std::uint32_t, Pose34> { device, transform };
    return true;
}

std::uint8_t recording_mark_step(std::uint64_t notice_time, std::uint64_t now)
{
    // A notice time ahead of `now` counts as 0 seconds, which avoids unsigned wrap. After 1500 ms
    // the step is 2, after 2000 ms it is 3 and stays there; the cap is applied before narrowing to
    // eight bits.
    std::uint64_t const seconds = now > notice_time ? (now - notice_time) / 1000 : 0;
    return static_cast<std::uint8_t>(1 + std::min<std::uint64_t>(seconds, 2));
}

}
