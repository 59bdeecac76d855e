// SPDX-License-Identifier: MIT
// Proton keeps each game's Windows profile in
// <library>/steamapps/compatdata/<app id>/pfx/drive_c/users/steamuser. The libraries are
// Steam's own folder and every "path" listed in its steamapps/libraryfolders.vdf. A path
// the game writes names the prefix's drive_c as C:, the system's root as Z:, and other
// drives through the prefix's dosdevices links.
#include "platform/steam.h"

#include "base/ascii.h"
#include "platform/env.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

// Finds the Windows profile folders that Proton made for one game, and turns Windows paths into
// paths of this system. steam_compat_profile_dirs gathers the possible Steam roots, widens them to
// a list of distinct libraries, and keeps those that hold a profile for the app id.
// compat_prefix_of recovers the prefix from a path inside it, and map_compat_path takes such a
// prefix and resolves a drive path below it name by name. Filesystem errors in the lookups count
// as "not there" instead of being thrown.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// The quoted values that follow a "path" key in a libraryfolders.vdf text.
std::vector<std::filesystem::path> vdf_library_paths(std::string const& text)
{
    std::vector<std::filesystem::path> out;
    std::size_t at = 0;
    // Returns the next quoted string at or after `from` and sets `end` just past its closing
    // quote; an unterminated string gives nullopt and leaves `end` alone. On the text "path"
    // "/mnt/a" the first call yields path, and a second call from `end` yields /mnt/a.
    auto read_quoted = [&](std::size_t from, std::size_t& end) -> std::optional<std::string> {
        auto open = text.find('"', from);
        if (open == std::string::npos)
            return std::nullopt;
        std::string value;
        for (std::size_t i = open + 1; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the value and a doubled backslash becomes one.
                value += text[++i];
                continue;
            }
            if (text[i] == '"') {
                end = i + 1;
                return value;
            }
            value += text[i];
        }
        return std::nullopt;
    };
    while (true) {
        std::size_t end = 0;
        auto key = read_quoted(at, end);
        if (!key)
            break;
        at = end;
        // Braces and nesting are ignored: the strings are taken one after another, and just the
        // one that follows a "path" is used as a value.
        if (*key != "path")
            continue;
        auto value = read_quoted(at, end);
        if (!value)
            break;
        at = end;
        if (!value->empty() && (*value)[0] == '/')
            out.emplace_back(*value);
    }
    return out;
}

bool is_dir(std::filesystem::path const& path)
{
    // The error_code overload does not throw for a missing or unreadable path; the answer is then
    // false.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// The entry of `dir` named `name` in exactly that case, else one that matches it without
// regard to ASCII case (the first the listing gives).
std::optional<std::string> entry_named(std::filesystem::path const& dir, std::string const& name)
{
    std::error_code ec;
    // The exact name is tried first, which spares the listing and decides between entries that
    // differ in case alone.
    if (std::filesystem::exists(dir / name, ec))
        return name;
    std::filesystem::directory_iterator it(dir, ec);
    // A failed increment sets ec, which ends the search as if no entry had matched.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (ascii_iequals(entry, name))
            return entry;
    }
    return std::nullopt;
}

}

std::vector<std::filesystem::path> steam_compat_profile_dirs(std::uint32_t app_id)
{
    // Without HOME the result is empty, even when XDG_DATA_HOME is set.
    auto home = env_var("HOME");
    if (!home || home->empty())
        return {};
    std::filesystem::path const home_dir(*home);
    std::vector<std::filesystem::path> roots;
    // A relative XDG_DATA_HOME is passed over, as the XDG base directory rules ask.
    if (auto data = env_var("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/')
        roots.push_back(std::filesystem::path(*data) / "Steam");
    roots.push_back(home_dir / ".local/share/Steam");
    roots.push_back(home_dir / ".steam/steam");
    roots.push_back(home_dir / ".steam/root");
    roots.push_back(home_dir / ".var/app/com.valvesoftware.Steam/.local/share/Steam");

    std::vector<std::filesystem::path> libraries;
    // Several roots are often symbolic links to one folder. Comparing resolved paths keeps a
    // library from being listed twice and its profiles from being returned twice; a path that
    // cannot be resolved is compared as given.
    auto add_library = [&](std::filesystem::path const& path) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(path, ec);
        auto const& key = ec ? path : canonical;
        for (auto const& known : libraries) {
            if (known == key)
                return;
        }
        libraries.push_back(key);
    };
    for (auto const& root : roots) {
        if (!is_dir(root))
            continue;
        add_library(root);
        std::ifstream in(root / "steamapps/libraryfolders.vdf", std::ios::binary);
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        // Listed libraries are added without a check that they exist, for instance on an unmounted
        // drive; the is_dir test on the profile sorts them out later.
        for (auto const& library : vdf_library_paths(text.str()))
            add_library(library);
    }

    std::vector<std::filesystem::path> out;
    for (auto const& library : libraries) {
        auto profile = library / "steamapps/compatdata" / std::to_string(app_id) / "pfx/drive_c/users/steamuser";
        if (is_dir(profile))
            out.push_back(std::move(profile));
    }
    return out;
}

std::optional<std::filesystem::path> compat_prefix_of(std::filesystem::path const& path)
{
    std::optional<std::filesystem::path> prefix;
    std::filesystem::path walked;
    // The prefix is what was walked before the last drive_c: /a/pfx/drive_c/users gives /a/pfx. A
    // path without that component gives nullopt, and the comparison respects case.
    for (auto const& component : path) {
        if (component == "drive_c")
            prefix = walked;
        walked /= component;
    }
    return prefix;
}

std::optional<std::filesystem::path> map_compat_path(std::filesystem::path const& prefix, std::string_view windows_path)
{
    // A separator must follow the colon, so C:save.dat, which is relative to the drive's current
    // folder, is refused along with network paths.
    if (windows_path.size() < 3 || windows_path[1] != ':' || (windows_path[2] != '\\' && windows_path[2] != '/'))
        return std::nullopt;
    char const letter = ascii_lower(windows_path[0]);
    if (letter < 'a' || letter > 'z')
        return std::nullopt;
    std::filesystem::path mapped = letter == 'c' ? prefix / "drive_c" :
        letter == 'z'                            ? std::filesystem::path("/") :
                                                   prefix / "dosdevices" / std::string { letter, ':' };
    // A drive letter that has no link in dosdevices ends here, as does a prefix without drive_c.
    if (!is_dir(mapped))
        return std::nullopt;
    // Stays true while the names so far exist. After the first missing one nothing below it can be
    // looked up, so the rest is appended as written: with Users on disk as users and no New in it,
    // C:\Users\New\a.txt becomes drive_c/users/New/a.txt. The result may thus name a file that is
    // yet to be created.
    bool found = true;
    std::string_view rest = windows_path.substr(3);
    while (!rest.empty()) {
        auto const cut = rest.find_first_of("\\/");
        std::string const name(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view {} : rest.substr(cut + 1);
        // Doubled and trailing separators yield empty names, which add nothing.
        if (name.empty())
            continue;
        std::optional<std::string> entry;
        if (found)
            entry = entry_named(mapped, name);
        found = entry.has_value();
        mapped /= entry.value_or(name);
    }
    return mapped;
}

}
