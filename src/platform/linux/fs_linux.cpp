// SPDX-License-Identifier: MIT
#include "platform/fs.h"

#include "platform/linux/fd.h"
#include "platform/memory.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads, writes, copies, moves and removes files through raw system calls, reporting errno as a
// result. Writers share one loop that copes with short writes, and descriptors live in Fd, so
// early returns close them. Where data must last, the order is write, fsync, checked close, then
// the rename or unlink that makes the change final. Reading a whole file grows one string until
// read reports the end.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// A write may take fewer bytes than asked: if 4 of 10 go out, the view shrinks to the other 6 and
// the loop goes on. Empty input succeeds without a call.
Result<void> write_all(int fd, std::string_view bytes, std::string const& what)
{
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return fail(Error::from_errno(errno, "write " + what));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// `to_opened` tells the caller whether `to` was opened (and so may hold a partial copy).
Result<void> copy_file_contents(std::filesystem::path const& from, std::filesystem::path const& to, bool* to_opened = nullptr)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return fail(Error::from_errno(errno, "open " + from.string()));
    struct stat st { };
    if (::fstat(in.get(), &st) != 0)
        return fail(Error::from_errno(errno, "fstat " + from.string()));
    // A new file gets the source's permission bits less the umask; an existing one is emptied and
    // keeps its own mode.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (!out.valid())
        return fail(Error::from_errno(errno, "open " + to.string()));
    if (to_opened)
        *to_opened = true;
    char buffer[64 * 1024];
    for (;;) {
        auto n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::from_errno(errno, "read " + from.string()));
        }
        if (n == 0)
            break;
        TRY(write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)), to.string()));
    }
    // The data must be on disk before success is reported, because move_file deletes the source on
    // the strength of it.
    if (::fsync(out.get()) != 0)
        return fail(Error::from_errno(errno, "fsync " + to.string()));
    return out.close_checked(to.string());
}

}

Result<void> sync_folder(std::filesystem::path const& folder)
{
    // The parent of a bare file name is an empty path, which stands for the current folder.
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return fail(Error::from_errno(errno, "open " + folder.string()));
    if (::fsync(fd.get()) != 0)
        return fail(Error::from_errno(errno, "fsync " + folder.string()));
    return {};
}

// Writes a sibling file and renames it over `path`, so a reader sees the old content or the new
// but not a half-written mix. On failure the sibling is removed and `path` stays as it was.
Result<void> write_file_atomic(std::filesystem::path const& path, std::string_view bytes, unsigned mode,
    std::string_view tmp_extension)
{
    std::filesystem::path tmp = path;
    // An empty extension turns "a/b.json" into "a/b.json.tmp"; ".new" turns it into "a/b.new".
    // Either way the sibling is in the same folder, since rename can't cross file systems.
    if (tmp_extension.empty())
        tmp += ".tmp";
    else
        tmp.replace_extension(std::string(tmp_extension));
    std::string const tmp_text = tmp.string();

    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.valid())
        return fail(Error::from_errno(errno, "open " + tmp_text));
    // An existing sibling keeps its old mode through O_CREAT; set ours.
    ::fchmod(fd.get(), mode);
    auto written = write_all(fd.get(), bytes, tmp_text);
    // Each step runs only if the ones before it succeeded, so `written` keeps the first error.
    if (written && ::fsync(fd.get()) != 0)
        written = fail(Error::from_errno(errno, "fsync " + tmp_text));
    // Closing before the rename lets an error reported only at close still stop the replacement.
    if (written)
        written = fd.close_checked(tmp_text);
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // The error is captured before unlink, which may overwrite errno.
        auto error = Error::from_errno(errno, "rename " + tmp_text);
        ::unlink(tmp.c_str());
        return fail(std::move(error));
    }
    // The rename is in place; a failed folder flush only weakens durability.
    (void)sync_folder(path.parent_path());
    return {};
}

Result<void> rename_file(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(Error::from_errno(errno, "rename " + from.string()));
    return {};
}

// A rename does the job within one file system. Between file systems the content is copied and
// synced, and the source is then deleted.
Result<void> move_file(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    int const rename_errno = errno;
    // Only EXDEV, meaning two file systems, is worth a copy; other errors go straight back.
    if (rename_errno != EXDEV)
        return fail(Error::from_errno(rename_errno, "rename " + from.string()));
    if (auto copied = copy_file_contents(from, to); !copied) {
        ::unlink(to.c_str());
        return copied;
    }
    // If this fails, the complete copy stays beside the source and the caller gets the error.
    if (::unlink(from.c_str()) != 0)
        return fail(Error::from_errno(errno, "unlink " + from.string()));
    return {};
}

Result<void> copy_file(std::filesystem::path const& from, std::filesystem::path const& to)
{
    // Stays false when the copy failed before opening `to`; a file already there is then untouched
    // and must not be deleted.
    bool opened = false;
    auto copied = copy_file_contents(from, to, &opened);
    if (!copied && opened)
        ::unlink(to.c_str());
    return copied;
}

bool remove_file_quiet(std::filesystem::path const& path)
{
    return ::unlink(path.c_str()) == 0;
}

std::optional<std::uint64_t> file_size(std::filesystem::path const& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void> append_file(std::filesystem::path const& path, std::string_view bytes)
{
    // O_APPEND makes each write land at the current end, even if another writer has extended the
    // file since the open.
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return fail(Error::from_errno(errno, "open " + path.string()));
    TRY(write_all(fd.get(), bytes, path.string()));
    return fd.close_checked(path.string());
}

Result<void> truncate_existing_file(std::filesystem::path const& path)
{
    // Without O_CREAT a missing file is an error and is not created.
    Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid())
        return fail(Error::from_errno(errno, "open " + path.string()));
    return fd.close_checked(path.string());
}

Result<void> create_folders(std::filesystem::path const& folder)
{
    std::error_code ec;
    // Folders that already exist are not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail(Error::from_errno(ec.value(), "mkdir " + folder.string()));
    return {};
}

Result<std::string> read_file(std::filesystem::path const& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return fail(Error::from_errno(errno, "open " + path.string()));
    // Read straight into the text, sized by the file's length plus one byte to see the end
    // at once; a file that grows meanwhile (or reports no length) makes the text grow.
    struct stat st { };
    std::size_t capacity = 64 * 1024;
    // A 10-byte file gets room for 11: the first read fills 10 and the next one finds the end
    // without growing the text.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    std::string out;
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            // The first round uses `capacity`, later ones double. A file that reports length 0 but
            // has content starts at 1 byte and goes on to 2, 4, 8.
            out.resize_and_overwrite(std::max(capacity, used * 2), [](char*, std::size_t size) { return size; });
            prepare_for_filling(out.data() + used, out.size() - used);
        }
        auto n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::from_errno(errno, "read " + path.string()));
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the room that was never filled.
    out.resize(used);
    return out;
}

}
