// SPDX-License-Identifier: MIT
// The desktop user's preferred UI languages.
#pragma once

#include <string>
#include <vector>

namespace velmarin::platform {

/// The user's preferred UI languages as language tags, most preferred first (for example
/// "zh_TW" or "en-GB"); empty when the desktop names none. On Linux: the entries of LANGUAGE,
/// then LC_ALL, LC_MESSAGES and LANG, each without ".codeset" or "@modifier", skipping
/// "C" and "POSIX".
std::vector<std::string> preferred_ui_languages();

}
