// SPDX-License-Identifier: MIT
#include "app/context/app_icon.h"

#include <cstddef>

namespace velmarin::embedded {
// Exposes the icon bytes and their length, both defined elsewhere, as one view, without copying
// the picture.
extern unsigned char const app_icon_png[];
extern std::size_t const app_icon_png_size;
}

namespace velmarin {

std::string_view app_icon_png()
{
    return { reinterpret_cast<char const*>(embedded::app_icon_png), embedded::app_icon_png_size };
}

}
