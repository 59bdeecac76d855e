// SPDX-License-Identifier: MIT
// Named shared memory that other programs publish (the Spout sender directory and sender
// records), read as a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform {

/// The system's object name for the shared memory that Windows calls `name`: "/" followed
/// by the namespace prefix (empty outside tests) and `name`. Nothing for a name that
/// cannot be an object name (empty, holding "/" or NUL, or longer than 200 bytes).
std::optional<std::string> shared_memory_object_name(std::string_view name);

/// Copies the first `size` bytes of the shared memory `name`. Nothing when it does not
/// exist, cannot be opened for reading, or is smaller than `size`.
std::optional<std::vector<std::uint8_t>> read_shared_memory(std::string_view name, std::size_t size);

namespace testing_hooks {
/// Puts every shared-memory name of this process under `prefix`, so tests that publish
/// objects of the same name can run side by side.
void set_shared_memory_prefix(std::string prefix);
}

}
