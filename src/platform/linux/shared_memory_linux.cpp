// SPDX-License-Identifier: MIT
// The session's named shared memory as POSIX shared-memory objects (shm_open), read-only.
#include "platform/shared_memory.h"

#include "platform/env.h"
#include "platform/mapped_read.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Opens shared-memory objects by a name built from the user id, the login session and an escaped
// mapping name or a texture handle. Each open goes through one helper that checks the owner and
// records the size. From there an object is either mapped into a view, which then owns both
// descriptor and mapping, or merely probed for access. Mappings are read-only, and since their
// size can change under the reader, copying goes through a guarded copy.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// The hyphen introduces an escape and so is escaped itself, which keeps different names different:
// "a b" gives a-20b, while "a-20b" gives a-2d20b. A slash becomes -2f, leaving only the leading
// one in the object name.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool const kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (kept)
            out += c;
        else
            out += fmt::format("-{:02x}", static_cast<unsigned char>(c));
    }
    return out;
}

std::string name_prefix()
{
    auto session = env_var("XDG_SESSION_ID");
    // An unset and an empty session id both become 0, so programs agree on names only if they see
    // the same session value.
    std::string const session_part = session && !session->empty() ? escaped(*session) : "0";
    return fmt::format("/spout-{}-{}-", ::getuid(), session_part);
}

// An object opened for reading whose owner was checked; closes its descriptor unless taken.
struct OwnedObject {
    int fd { -1 };
    std::size_t size { 0 };
    OwnedObject() = default;
    OwnedObject(OwnedObject&& other) noexcept
        : fd(std::exchange(other.fd, -1))
        , size(other.size)
    {
    }
    OwnedObject& operator=(OwnedObject&&) = delete;
    ~OwnedObject()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
    // nothing.
    int take() { return std::exchange(fd, -1); }
};

Result<OwnedObject> open_owned(std::string const& object_name)
{
    OwnedObject object;
    object.fd = ::shm_open(object_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (object.fd < 0)
        return fail(Error::from_errno(errno, "shm_open " + object_name));
    struct stat st { };
    if (::fstat(object.fd, &st) != 0)
        return fail(Error::from_errno(errno, "fstat " + object_name));
    // Reported as EACCES, so that probe_shared_memory answers AccessDenied as it would for a
    // refused open.
    if (st.st_uid != ::getuid())
        return fail(Error::from_errno(EACCES, "shm_open " + object_name + " (owned by another user)"));
    if (st.st_size < 0)
        return fail("shm_open " + object_name + ": negative size");
    object.size = static_cast<std::size_t>(st.st_size);
    return object;
}

}

std::string shared_memory_object_name(std::string_view mapping_name)
{
    return name_prefix() + "n-" + escaped(mapping_name);
}

// The t- part keeps handles apart from mapping names, which use n-. Handle 0x1f ends in
// t-0000001f.
std::string shared_texture_object_name(std::uint32_t share_handle)
{
    return name_prefix() + fmt::format("t-{:08x}", share_handle);
}

std::optional<std::vector<std::uint8_t>> read_shared_memory(std::string_view mapping_name, std::size_t size)
{
    auto view = SharedMemoryView::open(shared_memory_object_name(mapping_name), size);
    if (!view || size == 0)
        return std::nullopt;
    // The owner may shrink the object after the size check: the copy is guarded.
    std::vector<std::uint8_t> out(size);
    // The object may be larger than requested, so only the first `size` bytes are copied.
    if (!copy_from_mapping(out, view->bytes().first(size)))
        return std::nullopt;
    return out;
}

// Checks only opening and ownership, not size, so an empty object counts as Opened. The descriptor
// is closed on return.
SharedMemoryAccess probe_shared_memory(std::string_view mapping_name)
{
    auto opened = open_owned(shared_memory_object_name(mapping_name));
    if (opened)
        return SharedMemoryAccess::Opened;
    auto const* system = opened.error().find<SystemInfo>();
    if (system && (system->errno_value == EACCES || system->errno_value == EPERM))
        return SharedMemoryAccess::AccessDenied;
    return SharedMemoryAccess::Unavailable;
}

Result<SharedMemoryView> SharedMemoryView::open(std::string const& object_name, std::size_t min_size)
{
    auto object = TRY(open_owned(object_name));
    std::size_t const size = object.size;
    // mmap rejects a zero length, so an empty object fails here even when min_size is 0.
    if (size == 0 || size < min_size)
        return fail(fmt::format("{}: {} バイトしかありません（{} バイト必要）", object_name, size, min_size));
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, object.fd, 0);
    if (data == MAP_FAILED)
        return fail(Error::from_errno(errno, "mmap " + object_name));
    // The view keeps the descriptor because still_whole needs it to ask for the current size; the
    // mapping alone would survive its closing.
    return SharedMemoryView(object.take(), static_cast<std::uint8_t const*>(data), size);
}

SharedMemoryView::SharedMemoryView(int fd, std::uint8_t const* data, std::size_t size)
    : m_fd(fd)
    , m_data(data)
    , m_size(size)
{
}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept
{
    if (this != &other) {
        // The old mapping and descriptor move into a local, which releases them at the end of this
        // block, after the members have been replaced.
        SharedMemoryView old(std::move(*this));
        m_fd = std::exchange(other.m_fd, -1);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SharedMemoryView::~SharedMemoryView()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Touching mapped pages beyond the object's end raises SIGBUS, so this compares the current size
// with the mapped one. The answer holds only for the moment of the call. A moved-from view gives
// false.
bool SharedMemoryView::still_whole() const
{
    struct stat st { };
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_size >= 0 && static_cast<std::size_t>(st.st_size) >= m_size;
}

}
