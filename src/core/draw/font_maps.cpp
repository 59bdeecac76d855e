// SPDX-License-Identifier: MIT
#include "core/draw/font_maps.h"

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmarin::draw {

namespace {

// A shared counter goes up with each font change, and a thread compares it with its own `seen`
// when it asks for its map, so a map is refreshed only by its own thread.
std::atomic<std::uint64_t> generation { 0 };
// The generation the calling thread's font map last took in.
thread_local std::uint64_t seen = 0;

struct FontMapDeleter {
    void operator()(PangoFontMap* map) const { g_object_unref(map); }
};

}

void fonts_changed() { generation.fetch_add(1); }

PangoFontMap* thread_font_map()
{
    thread_local std::unique_ptr<PangoFontMap, FontMapDeleter> map;
    // Read before the refresh, so a change landing during it is taken in by the next call.
    std::uint64_t const now = generation.load();
    if (!map) {
        map.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
        seen = now;
    } else if (seen != now && PANGO_IS_FC_FONT_MAP(map.get())) {
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map.get()));
        seen = now;
    }
    return map.get();
}

std::uint64_t thread_font_generation() { return seen; }

}
