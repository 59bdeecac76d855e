// SPDX-License-Identifier: MIT
#include "core/vrchat_photos.h"

#include "base/utf8.h"
#include "core/log_tailer.h"

#include <algorithm>
#include <chrono>

namespace velmarin {

namespace {

// Turns photo file names into shot keys, remembers recent keys and lists picture files on disk. A
// path from the log goes through note_vrchat_photo, which stores its folder and passes a valid
// name's key to a bounded list. The scan works separately: it takes a known folder plus the newest
// month folders of each root and returns raw names with write times, without parsing keys or
// consulting that list. File times are kept as 64-bit tick counts split into two halves.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty view, so callers check the lengths themselves.
bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_digit);
}

// "<digits>x<digits>", judged at the part's first "x" only.
bool is_size_part(std::string_view part)
{
    auto x = part.find('x');
    if (x == std::string_view::npos || x == 0 || x + 1 == part.size())
        return false;
    return all_digits(part.substr(0, x)) && all_digits(part.substr(x + 1));
}

// Checks the shape only: "2024-05" passes, and so does "2024-13". The length test comes first and
// keeps the index and the substrings in range.
bool is_month_name(std::string_view name)
{
    return name.size() == 7 && all_digits(name.substr(0, 4)) && name[4] == '-' && all_digits(name.substr(5));
}

// Unix epoch in FILETIME ticks.
constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;

}

std::optional<std::string> parse_vrchat_photo_name(std::string_view name)
{
    if (name.size() < 4)
        return std::nullopt;
    auto extension = name.substr(name.size() - 4);
    // Only these two spellings count; a mixed-case ".Png" gives no key.
    if (extension != ".png" && extension != ".PNG")
        return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - 4);
    if (stem.size() < 7 || !stem.starts_with("VRChat_"))
        return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        auto end = stem.find('_', start);
        auto part = stem.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The key runs from the start of the name through this part, so whatever follows is
        // dropped: "VRChat_2024-05-01_1920x1080_Layer.png" gives "VRChat_2024-05-01_1920x1080".
        if (is_size_part(part))
            return std::string(stem.substr(0, start + part.size()));
        if (end == std::string_view::npos)
            return std::nullopt;
        start = end + 1;
    }
}

void note_vrchat_photo(RecentPhotos& recent, std::string_view path)
{
    auto cut = path.find_last_of("/\\");
    // The folder is noted before the name is judged, so a path to some other file updates it too.
    // A cut at 0 keeps the separator itself, as the root folder; a bare file name leaves the last
    // folder unchanged.
    if (cut != std::string_view::npos)
        recent.last_folder = std::filesystem::path(std::string(path.substr(0, cut == 0 ? 1 : cut)));
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (name.empty() || !utf8::is_valid(name))
        return;
    if (auto key = parse_vrchat_photo_name(name))
        remember_photo(recent, *key);
}

void remember_photo(RecentPhotos& recent, std::string const& key)
{
    // A repeated key keeps its old place, so keys leave in the order they were first seen, not
    // last seen.
    if (photo_seen_before(recent, key))
        return;
    if (recent.names.size() >= RecentPhotos::max_names)
        recent.names.pop_front();
    recent.names.push_back(key);
}

bool photo_seen_before(RecentPhotos const& recent, std::string_view key)
{
    return std::find(recent.names.begin(), recent.names.end(), key) != recent.names.end();
}

std::optional<FileTime> read_last_write(std::filesystem::path const& path)
{
    std::error_code ec;
    auto const stamp = std::filesystem::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    // The file clock's epoch depends on the library, so the stamp is converted to system time,
    // which counts from 1970.
    auto const since_epoch = std::chrono::file_clock::to_sys(stamp).time_since_epoch();
    return FileTime::from_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

FileTime FileTime::from_unix_ms(std::int64_t unix_ms)
{
    // One millisecond is 10'000 ticks, so Unix time 0 becomes 116'444'736'000'000'000. A negative
    // sum would wrap to a huge unsigned value, hence the clamp to 0.
    std::int64_t ticks = unix_ms * 10'000 + unix_epoch_ticks;
    return from_ticks(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
}

// Ticks below a whole millisecond are lost. A default FileTime, with 0 ticks, gives
// -11'644'473'600'000.
std::int64_t FileTime::unix_ms() const
{
    return (static_cast<std::int64_t>(ticks()) - unix_epoch_ticks) / 10'000;
}

std::vector<std::filesystem::path> vrchat_picture_roots()
{
    static std::filesystem::path const relatives[] = { "Pictures/VRChat", "OneDrive/Pictures/VRChat" };
    return vrchat_profile_subdirs(relatives);
}

std::vector<PictureFile> scan_vrchat_pictures(std::optional<std::filesystem::path> const& known_folder)
{
    return scan_vrchat_pictures(known_folder, vrchat_picture_roots());
}

std::vector<PictureFile> scan_vrchat_pictures(std::optional<std::filesystem::path> const& known_folder,
    std::vector<std::filesystem::path> const& roots)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> folders;
    // The known folder comes first and is not required to be a month folder or to lie under a
    // root.
    if (known_folder)
        folders.push_back(*known_folder);
    for (auto const& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec))
            continue;
        std::vector<std::string> months;
        fs::directory_iterator it(root, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            // A failed step ends this listing, but the months found so far are still used.
            if (ec)
                break;
            // Real folders only: a link (the stand-in for a junction) is not followed.
            std::error_code kind_ec;
            auto status = it->symlink_status(kind_ec);
            if (kind_ec || status.type() != fs::file_type::directory)
                continue;
            std::string name = it->path().filename().string();
            if (utf8::is_valid(name) && is_month_name(name))
                months.push_back(std::move(name));
        }
        // Year first and fixed width make text order the same as date order.
        std::sort(months.begin(), months.end());
        // Counts back from the end: of "2024-03", "2024-04" and "2024-05" it takes "2024-05", then
        // "2024-04". The limit is per root, so two roots and a known folder give at most five
        // folders.
        for (std::size_t i = 0; i < 2 && i < months.size(); ++i) {
            fs::path folder = root / months[months.size() - 1 - i];
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(std::move(folder));
        }
    }
    std::vector<PictureFile> out;
    for (auto const& folder : folders) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            std::string name = it->path().filename().string();
            // Neither the extension nor the entry's type is checked, so anything with this prefix
            // is listed.
            if (name.size() < 7 || !name.starts_with("VRChat_") || !utf8::is_valid(name))
                continue;
            // A file whose time cannot be read is still listed, with a time of 0 ticks.
            out.push_back(PictureFile { folder, std::move(name), read_last_write(it->path()).value_or(FileTime {}) });
        }
    }
    return out;
}

}
