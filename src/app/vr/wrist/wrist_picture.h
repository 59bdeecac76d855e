// SPDX-License-Identifier: MIT
// What the wrist overlay is asked to show (a dot of a colour, a badge, a card with its
// hover, press and click flash) and the six most recent pictures kept for reuse, so that
// switching back and forth draws nothing.
#pragma once

#include "app/vr/card_pictures/wrist_card.h"
#include "app/vr/card_pictures/wrist_pill.h"
#include "app/vr/common/picture.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace velmarin::vr {

/// The picture the overlay should show: compared before anything is drawn.
struct WristPicture {
    struct Dot {
        std::uint8_t colour { 0 };
    };
    struct Badge {
        CaptureTexts texts;
        bool hovered { false };
        bool pressed { false };
        Lang lang { Lang::En };
    };
    struct Card {
        WristCard content;
        PanelAction hover;
        PanelAction press;
        PanelAction flash;
        Lang lang { Lang::En };
    };
    std::variant<Dot, Badge, Card> value;
};

/// Same variant and the same content, looks and language.
bool wrist_picture_eq(WristPicture const& a, WristPicture const& b);

/// At most this many badge and card pictures stay cached.
inline constexpr std::size_t wrist_picture_cache_size = 6;

/// Recently drawn badge and card pictures, oldest first.
class WristPictureCache {
public:
    /// Takes the picture of an equal request out of the cache.
    std::optional<PanelPicture> take(WristPicture const& request);
    /// Keeps a badge or card picture (dots are not kept), dropping the oldest beyond six.
    void put(WristPicture request, PanelPicture picture);
    std::size_t size() const { return m_entries.size(); }

private:
    std::vector<std::pair<WristPicture, PanelPicture>> m_entries;
};

}
