// SPDX-License-Identifier: MIT
// The program's icon, compiled into it: a 128 × 128 PNG with alpha.
#pragma once

#include <string_view>

namespace velmarin {

/// The icon's PNG bytes.
std::string_view app_icon_png();

}
