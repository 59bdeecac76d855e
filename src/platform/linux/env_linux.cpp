// SPDX-License-Identifier: MIT
#include "platform/env.h"

#include <cstdlib>

// Looks up an environment variable, keeping an unset one (nullopt) apart from one that is set but
// empty.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

std::optional<std::string> env_var(std::string_view name)
{
    // getenv needs a terminating NUL, which a string_view does not promise.
    std::string key(name);
    char const* value = std::getenv(key.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

}
