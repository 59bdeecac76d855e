// SPDX-License-Identifier: MIT
// Looks things up in a spatial screen's lists for the page tests: texts by their words,
// rects by place, pointer targets by action.
#pragma once

#include "app/vr/spatial/spatial_screen.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace velmarin::vr::probe {

inline std::vector<DrawText const*> texts(UiList const& list)
{
    std::vector<DrawText const*> found;
    for (auto const& item : list.items) {
        if (auto const* text = std::get_if<DrawText>(&item)) {
            found.push_back(text);
        }
    }
    return found;
}

/// The first text item with exactly these words; null when there is none.
inline DrawText const* text(UiList const& list, std::string_view words)
{
    for (auto const* item : texts(list)) {
        if (item->text == words) {
            return item;
        }
    }
    return nullptr;
}

/// The first filled rect with this place; null when there is none.
inline DrawRect const* rect(UiList const& list, PixelRect place)
{
    for (auto const& item : list.items) {
        if (auto const* r = std::get_if<DrawRect>(&item); r != nullptr && r->rect == place) {
            return r;
        }
    }
    return nullptr;
}

template<typename Item>
std::vector<Item const*> all(UiList const& list)
{
    std::vector<Item const*> found;
    for (auto const& item : list.items) {
        if (auto const* it = std::get_if<Item>(&item)) {
            found.push_back(it);
        }
    }
    return found;
}

/// The pointer targets with this action code (any payload).
inline std::vector<HitItem> hits(SpatialScreen const& screen, std::uint8_t code)
{
    std::vector<HitItem> found;
    for (auto const& hit : *screen.hits) {
        if (hit.action.code() == code) {
            found.push_back(hit);
        }
    }
    return found;
}

inline std::vector<HitItem> hits(SpatialScreen const& screen, PageAction action)
{
    return hits(screen, static_cast<std::uint8_t>(action));
}

inline std::vector<HitItem> hits(SpatialScreen const& screen, PanelActionCode action)
{
    return hits(screen, static_cast<std::uint8_t>(action));
}

/// The one target with this action code; fails the test when there is not exactly one.
inline HitItem only_hit(SpatialScreen const& screen, std::uint8_t code)
{
    auto const found = hits(screen, code);
    EXPECT_EQ(found.size(), 1U) << "targets of action " << int(code);
    return found.empty() ? HitItem {} : found.front();
}

inline HitItem only_hit(SpatialScreen const& screen, PageAction action) { return only_hit(screen, static_cast<std::uint8_t>(action)); }
inline HitItem only_hit(SpatialScreen const& screen, PanelActionCode action)
{
    return only_hit(screen, static_cast<std::uint8_t>(action));
}

/// The button face (rounded rect of radius 24) at `place`: its colour.
inline std::optional<Colour> button_at(UiList const& list, PixelRect place)
{
    DrawRect const* face = rect(list, place);
    if (face == nullptr || face->radius != 24) {
        return std::nullopt;
    }
    return face->colour;
}

}
