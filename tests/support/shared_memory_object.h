// SPDX-License-Identifier: MIT
// A shared-memory object that a test publishes under the program's name mapping, and
// removes when it goes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmarin::testing {

class SharedMemoryObject {
public:
    /// Publishes `bytes` as the shared memory `name` (replacing an object of that name).
    SharedMemoryObject(std::string_view name, std::span<std::uint8_t const> bytes);
    ~SharedMemoryObject();
    SharedMemoryObject(SharedMemoryObject const&) = delete;
    SharedMemoryObject& operator=(SharedMemoryObject const&) = delete;

private:
    std::string m_object;
};

/// Puts this test process's shared-memory names under a prefix of its own ("t<pid>-").
void isolate_shared_memory_names();

}
