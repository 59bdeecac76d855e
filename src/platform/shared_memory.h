// SPDX-License-Identifier: MIT
// Named shared memory of the desktop session, read-only: the objects Spout senders publish
// (the sender directory, each sender's record, the shared texture data). Windows names
// such a file mapping in the session's namespace; the Linux build uses POSIX shared-memory
// objects under one name mapping that the program and the test peers share:
//
//   mapping "NAME"        ->  "/spout-<uid>-<session>-n-<escaped NAME>"
//   shared texture handle ->  "/spout-<uid>-<session>-t-<8 lower-case hex digits>"
//
// <uid> is the real user id in decimal; <session> is the escaped XDG_SESSION_ID, or "0"
// without one (Windows keeps these names apart per logon session and user). Escaping
// keeps A-Z, a-z, 0-9, "." and "_" and writes every other byte as "-" and two lower-case
// hex digits, so the result is one valid object name. An object that another user owns
// is never read.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform {

/// The POSIX object name of the session's file mapping `mapping_name`.
std::string shared_memory_object_name(std::string_view mapping_name);
/// The POSIX object name of the shared texture with `share_handle`.
std::string shared_texture_object_name(std::uint32_t share_handle);

/// A copy of the first `size` bytes of the session's mapping `mapping_name`; nothing when
/// the mapping cannot be opened, belongs to another user or is smaller than `size`, also
/// when it shrinks during the copy. The object's size is checked before it is mapped and
/// the copy is a guarded read (mapped_read.h), so a short object never faults.
std::optional<std::vector<std::uint8_t>> read_shared_memory(std::string_view mapping_name, std::size_t size);

/// What opening a mapping for reading (without a view) found.
enum class SharedMemoryAccess : std::uint8_t {
    Invalid = 0,
    Opened,
    AccessDenied, // the mapping exists and this user may not read it
    Unavailable,  // missing, or any other failure
};
SharedMemoryAccess probe_shared_memory(std::string_view mapping_name);

/// A read-only view of a whole shared-memory object, held open. The object's size is
/// read before mapping and checked again by `still_whole`; as its owner may still shrink
/// it after that check, readers read `bytes` only in guarded reads (mapped_read.h).
class SharedMemoryView {
public:
    /// Maps the object `object_name` (an already mapped name, see above). Fails when it
    /// is missing, owned by another user, or smaller than `min_size` bytes.
    static Result<SharedMemoryView> open(std::string const& object_name, std::size_t min_size);

    SharedMemoryView(SharedMemoryView&& other) noexcept;
    SharedMemoryView& operator=(SharedMemoryView&& other) noexcept;
    SharedMemoryView(SharedMemoryView const&) = delete;
    SharedMemoryView& operator=(SharedMemoryView const&) = delete;
    ~SharedMemoryView();

    /// The mapped bytes (the object's size when it was opened).
    std::span<std::uint8_t const> bytes() const { return { m_data, m_size }; }
    /// Whether the object still has at least the mapped size (a writer that shrank it
    /// would make reading fault).
    bool still_whole() const;

private:
    SharedMemoryView(int fd, std::uint8_t const* data, std::size_t size);
    int m_fd { -1 };
    std::uint8_t const* m_data { nullptr };
    std::size_t m_size { 0 };
};

}
