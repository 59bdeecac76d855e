// SPDX-License-Identifier: MIT
// Environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmarin::platform {

/// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> env_var(std::string_view name);

}
