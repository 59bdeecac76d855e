// SPDX-License-Identifier: MIT
#include "platform/system_info.h"

#include "platform/fs.h"

#include <sys/utsname.h>

#include <cerrno>
#include <string_view>

// Describes the running system and locates the running program. os_version gathers the raw texts
// from os-release and uname, and os_version_from combines them without touching the system, so the
// choice of fallbacks depends on its arguments alone. A source that cannot be read leaves its part
// empty instead of failing the whole. executable_path is separate and asks /proc for the program's
// file.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// One value of an os-release line: the text after "=", without its quotes and with the
// shell escapes of a quoted value undone.
std::string os_release_value(std::string_view raw)
{
    // Two characters are the minimum, or a lone quote would count as both the opening and the
    // closing one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        char const quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        // Within single quotes a shell takes backslashes literally, so nothing is undone.
        if (quote == '\'')
            return std::string(raw);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Steps over the backslash and keeps the next character: \$ becomes $. A backslash at
            // the very end is kept.
            if (raw[i] == '\\' && i + 1 < raw.size())
                ++i;
            out += raw[i];
        }
        return out;
    }
    return std::string(raw);
}

std::optional<std::string> os_release_field(std::string_view text, std::string_view key)
{
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        // The "=" must come right after the key, and the key must start the line, so asking for
        // NAME does not match PRETTY_NAME. Comment lines fail the same test.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            auto value = os_release_value(line.substr(key.size() + 1));
            // An empty value counts as absent, which lets the caller's fallback take over; a later
            // line with the same key may still supply one.
            if (!value.empty())
                return value;
        }
    }
    return std::nullopt;
}

}

OsVersion os_version_from(std::optional<std::string> const& os_release, std::optional<std::string> const& kernel_name,
    std::optional<std::string> const& kernel_release)
{
    OsVersion out;
    std::optional<std::string> version_id;
    if (os_release) {
        out.name = os_release_field(*os_release, "PRETTY_NAME");
        if (!out.name)
            out.name = os_release_field(*os_release, "NAME");
        version_id = os_release_field(*os_release, "VERSION_ID");
    }
    if (!out.name)
        out.name = kernel_name;
    out.kernel_release = kernel_release;
    // VERSION_ID 24.04 with kernel 6.8.0 gives "24.04 (6.8.0)"; with one of them missing the other
    // stands alone, and with neither the version stays empty.
    if (version_id && kernel_release)
        out.version = *version_id + " (" + *kernel_release + ")";
    else if (version_id)
        out.version = version_id;
    else
        out.version = kernel_release;
    return out;
}

OsVersion os_version()
{
    std::optional<std::string> os_release;
    // /etc/os-release takes precedence; the copy under /usr/lib is the fallback the os-release
    // format defines.
    if (auto text = read_file("/etc/os-release"))
        os_release = std::move(*text);
    else if (auto other = read_file("/usr/lib/os-release"))
        os_release = std::move(*other);
    std::optional<std::string> kernel_name, kernel_release;
    struct utsname system { };
    if (::uname(&system) == 0) {
        kernel_name = std::string(system.sysname);
        kernel_release = std::string(system.release);
    }
    return os_version_from(os_release, kernel_name, kernel_release);
}

Result<std::filesystem::path> executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(Error::from_errno(error.value(), "readlink /proc/self/exe"));
    // A program file replaced while it runs (an update) is named with this mark; the
    // path itself now holds the new program.
    constexpr std::string_view replaced = " (deleted)";
    // `text` is a copy of the path's string, so it can be shortened and then assigned back:
    // "/opt/app (deleted)" becomes "/opt/app".
    if (auto text = path.native(); text.ends_with(replaced)) {
        text.resize(text.size() - replaced.size());
        path = text;
    }
    return path;
}

}
