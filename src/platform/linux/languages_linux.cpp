// SPDX-License-Identifier: MIT
#include "platform/languages.h"

#include "platform/env.h"

#include <string_view>

// Builds the list of preferred interface languages from the environment: first the colon-separated
// entries of LANGUAGE, then the values of LC_ALL, LC_MESSAGES and LANG, in that order. Repeated
// languages stay in the list, and it is empty when no variable names one.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// "zh_TW.UTF-8@euro" → "zh_TW"; the locale names that choose no language give "".
std::string language_of_locale(std::string_view locale)
{
    std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    if (name == "C" || name == "POSIX")
        return {};
    return std::string(name);
}

void add_locale(std::vector<std::string>& out, std::string_view locale)
{
    std::string name = language_of_locale(locale);
    if (!name.empty())
        out.push_back(std::move(name));
}

}

std::vector<std::string> preferred_ui_languages()
{
    std::vector<std::string> out;
    if (auto list = env_var("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            // For "de:fr" this adds "de", then "fr"; without a colon, substr takes all that is
            // left.
            add_locale(out, rest.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (char const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (auto value = env_var(name))
            add_locale(out, *value);
    }
    return out;
}

}
