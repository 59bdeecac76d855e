// SPDX-License-Identifier: MIT
#include "fakes/fake_spout.h"

#include "platform/shared_memory.h"
#include "platform/shared_texture.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace velmarin::fakes {

namespace {

// Builds the shared-memory objects that a reader of Spout frames opens: a directory of 256-byte
// name slots, a 16-byte record per sender, and a texture object with a header followed by rows.
// FakeSharedMemory owns each mapping, and the other classes write their fields through its
// bytes(). A sender creates its record, then a texture under a fresh handle, and last copies
// handle, size and format into the record, which so leads from the sender's name to the texture.
// Copies of rows are bracketed by a counter in the texture header that is odd while they run.
void put_u32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The counter lives in the mapping itself, so whoever maps the same object sees the stores.
std::atomic<std::uint64_t>& counter_of(std::span<std::uint8_t> bytes)
{
    return *reinterpret_cast<std::atomic<std::uint64_t>*>(bytes.data() + platform::shared_texture_counter_offset);
}

}

FakeSharedMemory::FakeSharedMemory(std::string object_name, std::size_t size)
    : m_name(std::move(object_name))
    , m_size(size)
{
    ::shm_unlink(m_name.c_str()); // a leftover of an ended run
    // O_EXCL makes sure the object is new after the unlink, so that growing it below yields only
    // zero bytes.
    m_fd = ::shm_open(m_name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw std::runtime_error("shm_open " + m_name + ": " + std::strerror(errno));
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("ftruncate " + m_name);
    // mmap refuses a length of zero; an empty object keeps m_data null and bytes() gives an empty
    // span.
    if (size > 0) {
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (data == MAP_FAILED)
            throw std::runtime_error("mmap " + m_name);
        m_data = static_cast<std::uint8_t*>(data);
    }
}

FakeSharedMemory::~FakeSharedMemory()
{
    if (m_data)
        ::munmap(m_data, m_size);
    if (m_fd >= 0)
        ::close(m_fd);
    ::shm_unlink(m_name.c_str());
}

void FakeSharedMemory::truncate(std::size_t size)
{
    // m_size stays the mapped length, which munmap needs later. After shrinking, bytes() still
    // spans the old length, and touching a page wholly past the new end raises SIGBUS.
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("ftruncate " + m_name);
}

// A group of -1 leaves the group unchanged; only the owner changes.
bool FakeSharedMemory::give_to(unsigned uid) { return ::fchown(m_fd, uid, static_cast<gid_t>(-1)) == 0; }

FakeSpoutDirectory::FakeSpoutDirectory(std::size_t size)
    : m_memory(platform::shared_memory_object_name("SpoutSenderNames"), size)
{
}

void FakeSpoutDirectory::set_slot(std::size_t index, std::string_view bytes)
{
    auto slot = m_memory.bytes().subspan(index * 256, 256);
    // Clears the whole slot first, so that no tail of a longer old name is left behind a shorter
    // one.
    std::fill(slot.begin(), slot.end(), std::uint8_t(0));
    // clear_slot() passes an empty view with a null pointer, which must not reach memcpy.
    if (!bytes.empty())
        std::memcpy(slot.data(), bytes.data(), std::min<std::size_t>(bytes.size(), 256));
}

void FakeSpoutDirectory::clear_slot(std::size_t index) { set_slot(index, {}); }

void FakeSpoutDirectory::add(std::string_view name)
{
    auto all = m_memory.bytes();
    for (std::size_t at = 0; at + 256 <= all.size(); at += 256) {
        // A zero first byte marks a free slot, so a slot cleared in the middle is used again
        // before later ones.
        if (all[at] == 0) {
            set_slot(at / 256, name);
            return;
        }
    }
    throw std::runtime_error("the sender directory is full");
}

void FakeSpoutDirectory::remove(std::string_view name)
{
    auto all = m_memory.bytes();
    for (std::size_t at = 0; at + 256 <= all.size(); at += 256) {
        auto slot = all.subspan(at, 256);
        // The zero after the name must match too: removing "Cam" leaves "Cam2" alone, whose byte 3
        // is '2'. The loop goes on after a match, so duplicates are cleared as well.
        if (slot.size() > name.size() && std::memcmp(slot.data(), name.data(), name.size()) == 0 && slot[name.size()] == 0)
            clear_slot(at / 256);
    }
}

// m_pitch is declared before m_memory and so is ready when the size is computed: 1920 × 1080
// without a given pitch has 7680 bytes a row and 8294400 bytes after the header.
FakeSpoutTexture::FakeSpoutTexture(std::uint32_t share_handle, FakeTextureShape shape)
    : m_handle(share_handle)
    , m_shape(shape)
    , m_pitch(shape.row_pitch ? shape.row_pitch : shape.width * 4)
    , m_memory(platform::shared_texture_object_name(share_handle),
          platform::shared_texture_header_size + std::size_t(m_pitch) * shape.height)
{
    auto bytes = m_memory.bytes();
    put_u32(bytes, 0, platform::shared_texture_magic);
    put_u32(bytes, 4, static_cast<std::uint32_t>(platform::shared_texture_header_size));
    // A claimed size changes only the header; the object stays as large as the real width and
    // height need.
    put_u32(bytes, 8, shape.claimed_width ? shape.claimed_width : shape.width);
    put_u32(bytes, 12, shape.claimed_height ? shape.claimed_height : shape.height);
    put_u32(bytes, 16, shape.format);
    put_u32(bytes, 20, shape.sample_count);
    put_u32(bytes, 24, 1);
    put_u32(bytes, 28, 1);
    put_u32(bytes, 32, m_pitch);
}

void FakeSpoutTexture::set_writing(bool writing)
{
    auto& counter = counter_of(m_memory.bytes());
    std::uint64_t const value = counter.load();
    // Steps only when the parity has to change, so a repeated call does nothing: 4 becomes 5 for
    // writing, then 6 when whole again. The release order makes the rows visible to a reader that
    // acquires the even value.
    if ((value % 2 == 1) != writing)
        counter.store(value + 1, std::memory_order_release);
}

void FakeSpoutTexture::draw(std::uint32_t number, PatternLook look)
{
    // Drawn aside and copied in, so that the picture is marked as being written only as
    // long as a sender's copy takes, not as long as the drawing.
    m_scratch.resize(m_memory.bytes().size() - platform::shared_texture_header_size);
    draw_pattern(m_scratch, m_shape.width, m_shape.height, m_pitch, number, look, m_shape.format == 28 || m_shape.format == 29);
    write(m_scratch);
}

void FakeSpoutTexture::write(std::span<std::uint8_t const> rows)
{
    auto pixels = m_memory.bytes().subspan(platform::shared_texture_header_size);
    set_writing(true);
    // Shorter input leaves the remaining old rows in place; longer input is cut at the end of the
    // object.
    std::memcpy(pixels.data(), rows.data(), std::min(rows.size(), pixels.size()));
    set_writing(false);
}

FakeSpoutSender::FakeSpoutSender(std::string name, FakeTextureShape shape)
    : m_name(std::move(name))
    , m_record(platform::shared_memory_object_name(m_name), 16)
    , m_texture(std::make_unique<FakeSpoutTexture>(next_share_handle(), shape))
{
    restore_record();
}

void FakeSpoutSender::replace_texture(FakeTextureShape shape)
{
    // The new texture exists before the old one is destroyed, which works because their handles,
    // and so their object names, differ.
    m_texture = std::make_unique<FakeSpoutTexture>(next_share_handle(), shape);
    restore_record();
}

void FakeSpoutSender::set_record(std::uint32_t handle, std::uint32_t width, std::uint32_t height, std::uint32_t format)
{
    auto bytes = m_record.bytes();
    put_u32(bytes, 0, handle);
    put_u32(bytes, 4, width);
    put_u32(bytes, 8, height);
    put_u32(bytes, 12, format);
}

void FakeSpoutSender::restore_record()
{
    auto const& shape = m_texture->shape();
    set_record(m_texture->handle(), shape.width, shape.height, shape.format);
}

std::uint32_t next_share_handle()
{
    static std::atomic<std::uint32_t> counter { 0 };
    // The upper 20 bits come from the process id and the lower 12 count, which keeps apart test
    // processes whose ids differ in their low 20 bits. Process 5 gets base 0x5000 and first handle
    // 0x5001; the count repeats after 4096 handles.
    std::uint32_t const base = (static_cast<std::uint32_t>(::getpid()) & 0xFFFFF) << 12;
    return base | ((counter.fetch_add(1) + 1) & 0xFFF);
}

}
