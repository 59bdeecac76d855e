// SPDX-License-Identifier: MIT
#include "app/update/program_install.h"

#include "platform/fs.h"

#include <cstdint>
#include <system_error>

namespace velmarin {

namespace {

// The machine this build runs on, as ELF names it.
#if defined(__x86_64__)
constexpr std::uint16_t elf_machine = 62;
#elif defined(__aarch64__)
constexpr std::uint16_t elf_machine = 183;
#else
#error "the package check needs this machine's ELF number"
#endif

std::uint16_t read_u16(std::string_view bytes, std::size_t at)
{
    // The low byte comes first: bytes B7 00 give 183. The casts to unsigned char keep bytes from
    // 80 up from turning negative, and the caller must make sure that `at + 1` is inside the data.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}

std::filesystem::path previous_program_path(std::filesystem::path const& program)
{
    auto old = program;
    // Appends to the file name without a separator, so "app" becomes "app.old" in the same folder,
    // where a hard link and a rename can work.
    old += ".old";
    return old;
}

Result<void> check_program_file(std::string_view bytes)
{
    constexpr std::size_t header_bytes = 64;
    // The size is tested first, because the fixed offsets read below, up to byte 19, are not
    // checked again.
    if (bytes.size() < header_bytes || !bytes.starts_with("\x7f"
                                                          "ELF"))
        return fail(std::string("the package is not a program file"));
    // 64-bit, little-endian, an executable or a position-independent one, for this machine.
    std::uint16_t const type = read_u16(bytes, 16);
    if (bytes[4] != 2 || bytes[5] != 1 || (type != 2 && type != 3) || read_u16(bytes, 18) != elf_machine)
        return fail(std::string("the package is a program for another kind of machine"));
    return {};
}

Result<void> install_program_file(std::filesystem::path const& program, std::string_view bytes)
{
    // Comes before any change on disk, so a rejected package also leaves an earlier ".old" file
    // alone.
    TRY(check_program_file(bytes));
    std::error_code error;
    auto const status = std::filesystem::status(program, error);
    if (error || !std::filesystem::is_regular_file(status))
        return fail("the installed program is not found: " + program.string());
    auto const mode = static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask);

    auto const old = previous_program_path(program);
    // A hard link cannot be created over an existing name, so a leftover from an earlier update
    // has to go first.
    platform::remove_file_quiet(old);
    // The link gives the current file a second name without moving it, so `program` exists
    // throughout. The later rename replaces only the first name and ".old" keeps the old content.
    // Where linking fails, a copy does the same job.
    std::filesystem::create_hard_link(program, old, error);
    if (error)
        TRY(platform::copy_file(program, old));
    auto written = platform::write_file_atomic(program, bytes, mode);
    if (!written) {
        platform::remove_file_quiet(old);
        return written;
    }
    return {};
}

void forget_previous_program(std::filesystem::path const& program)
{
    platform::remove_file_quiet(previous_program_path(program));
}

Result<void> restore_previous_program(std::filesystem::path const& program)
{
    // The rename overwrites the new program and uses up ".old", so this works once per install. A
    // failed folder flush is ignored, as the rename has already happened.
    TRY(platform::rename_file(previous_program_path(program), program));
    (void)platform::sync_folder(program.parent_path());
    return {};
}

}
