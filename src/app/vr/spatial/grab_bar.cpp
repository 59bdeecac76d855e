// SPDX-License-Identifier: MIT
#include "app/vr/spatial/grab_bar.h"

#include "app/vr/spatial/grab_bar_picture.h"
#include "core/diag.h"
#include "core/draw/canvas.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmarin::vr {

namespace {

// The bar's height in the room, times the picture's width in pixels.
constexpr float bar_height_factor = 16.896F;

// Rounds to whole rows within the range of the type, since casting a float outside it is
// undefined. The negated test also catches NaN, which gives 0. The upper bound as a float is 2^32,
// so the comparison must include equality.
std::uint32_t bar_rows_of(float value)
{
    float const r = std::round(value);
    if (!(r > 0))
        return 0;
    if (r >= 4294967295.0F)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// The signed counterpart: NaN gives 0 and values past either end give that end. The upper bound as
// a float is 2^31, one more than the type holds, hence the inclusive test.
std::int32_t bar_mm_of(float value)
{
    if (std::isnan(value))
        return 0;
    float const r = std::round(value);
    if (r >= 2147483647.0F)
        return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0F)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}

void update_grab_bar(openvr::VrGpu* gpu, openvr::FnTable const& overlay_table, openvr::OnceKeys& once_keys, SpatialPanel& panel,
    std::uint8_t look)
{
    if (!panel.bar_overlay)
        return;
    float const width = std::clamp(panel.width_m * 0.4F, 0.06F, 0.4F);
    // The height follows from square pixels: a 0.5 m panel has a 0.2 m bar, and 16.896 / 0.2 gives
    // 84 rows. A NaN width comes out as 0 rows and is raised to 8.
    std::uint32_t const height = std::max<std::uint32_t>(bar_rows_of(bar_height_factor / std::max(width, 0.01F)), 8);
    std::int32_t const mm = bar_mm_of(1000 * width);
    // Comparing whole millimetres keeps tiny width changes during a resize from causing an upload
    // each time.
    if (look == panel.bar_state && height == panel.bar_height_px && mm == panel.bar_width_mm)
        return;
    auto const picture = grab_bar_texture(height, look);
    openvr::submit_overlay_pixels(gpu, overlay_table, once_keys, *panel.bar_overlay, picture, grab_bar_picture_width, height);
    (void)openvr::call(overlay_table, openvr::overlay::set_overlay_width_in_meters, openvr::skipped, *panel.bar_overlay, width);
    // These three are what the next call compares with, so they must describe the picture and
    // width just submitted.
    panel.bar_height_px = height;
    panel.bar_state = look;
    panel.bar_width_mm = mm;
}

void panel_setraw(openvr::FnTable const& overlay_table, openvr::OnceKeys& once_keys, SpatialPanel& panel)
{
    if (!panel.full_picture)
        return;
    std::vector<draw::ImageLayer> layers;
    layers.reserve(panel.layers.size());
    for (auto const& layer : panel.layers)
        layers.push_back({ layer.pixels, layer.rect.x, layer.rect.y, layer.rect.w, layer.rect.h });
    auto buffer = draw::compose_layers(*panel.full_picture, openvr::panel_width, openvr::panel_height, layers);
    // Exchanges the first and third byte of each four-byte pixel after the layers are in, so the
    // layers are swapped too; the fourth byte stays.
    for (std::size_t i = 0; i + 4 <= buffer.size(); i += 4)
        std::swap(buffer[i], buffer[i + 2]);
    // The runtime reads a whole panel's bytes: a picture of another size is not given.
    bool const whole = buffer.size() == std::size_t { openvr::panel_width } * openvr::panel_height * 4;
    // The size is checked because the call gets a bare pointer and would read past a shorter
    // buffer.
    openvr::ErrorCode const result = whole ? openvr::call(overlay_table, openvr::overlay::set_overlay_raw, openvr::skipped, panel.overlay,
                                         static_cast<void*>(buffer.data()), openvr::panel_width, openvr::panel_height, std::uint32_t { 4 }) :
                                             openvr::skipped;
    if (result == 0) {
        panel.frame_handed_over = true;
        return;
    }
    if (once_keys.insert("panel_setraw").second)
        diag_log(fmt::format("[vr] パネルの SetOverlayRaw が失敗しました（{}）", result));
}

}
