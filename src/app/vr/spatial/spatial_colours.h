// SPDX-License-Identifier: MIT
// The colours the spatial panel's pages share.
#pragma once

#include "app/vr/common/picture.h"

namespace velmarin::vr::palette {

// Compile-time constants with no state behind them, so a changed value reaches the code that names
// it at the next build. The screen builder pairs them: amber_ink is text on an amber badge, well
// lies behind posters and tile badges, and a chip is filled with selected or column.
inline constexpr draw::Colour top_bar = rgb(0x1D222F);
inline constexpr draw::Colour column = rgb(0x12151D);
inline constexpr draw::Colour page = rgb(0x161A24);
inline constexpr draw::Colour white = rgb(0xF3F4F6);
inline constexpr draw::Colour muted = rgb(0xAAB1C0);
inline constexpr draw::Colour amber = rgb(0xF59E0B);
inline constexpr draw::Colour light_amber = rgb(0xFBBF24);
inline constexpr draw::Colour red = rgb(0xF87171);
inline constexpr draw::Colour selected = rgb(0x343D55);
inline constexpr draw::Colour card = rgb(0x2F374A);
inline constexpr draw::Colour well = rgb(0x0B0E14);
inline constexpr draw::Colour empty_tile = rgb(0x1C202B);
inline constexpr draw::Colour amber_ink = rgb(0x1A1204);
inline constexpr draw::Colour dim_card = rgb(0x232733);
inline constexpr draw::Colour dim_text = rgb(0x7B8394);
inline constexpr draw::Colour heart = rgb(0xFB7185);

}
