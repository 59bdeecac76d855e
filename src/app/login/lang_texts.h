// SPDX-License-Identifier: MIT
// Texts of the login given in the four UI languages.
#pragma once

#include "core/messages.h"

#include <array>
#include <string_view>

namespace velmarin {

/// One text in Japanese, English, Korean and Traditional Chinese, in the order of `Lang`.
using LangTexts = std::array<std::string_view, 4>;

/// The text of `texts` in `lang`.
inline std::string_view in_lang(Lang lang, LangTexts const& texts)
{
    return texts[static_cast<std::size_t>(lang) < texts.size() ? static_cast<std::size_t>(lang) : 1];
}

}
