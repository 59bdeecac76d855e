// SPDX-License-Identifier: MIT
// VRChat's camera photos: the key that names one shot, the photos already seen, and the
// scan of VRChat's pictures folders for photos that left no log line.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The key of one shot: "VRChat_" and the name's parts up to the first "<digits>x<digits>"
/// part. All layers of a multi-layer shot share it. Nothing for other names.
std::optional<std::string> parse_vrchat_photo_name(std::string_view name);

/// The photos the log watch has already seen (at most 64 keys, oldest first) and the folder
/// of the last photo path noted.
struct RecentPhotos {
    static constexpr std::size_t max_names = 64;
    std::deque<std::string> names;
    std::optional<std::filesystem::path> last_folder;
};

/// Records a photo path from VRChat's log: its folder becomes `last_folder`, and its key
/// (when the file name is a photo name) is remembered. Both "/" and "\\" separate folders:
/// VRChat writes Windows paths, also when it runs under a compatibility layer.
void note_vrchat_photo(RecentPhotos& recent, std::string_view path);
/// Adds `key` unless it is known; the oldest key goes when 64 are held.
void remember_photo(RecentPhotos& recent, std::string const& key);
bool photo_seen_before(RecentPhotos const& recent, std::string_view key);

/// A file's last-write time as Windows counts it: 100-ns steps since 1601-01-01 UTC.
struct FileTime {
    std::uint32_t low { 0 };
    std::uint32_t high { 0 };

    std::uint64_t ticks() const { return static_cast<std::uint64_t>(high) << 32 | low; }
    static FileTime from_ticks(std::uint64_t ticks) { return { static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32) }; }
    /// From Unix milliseconds (times before 1601 become 0).
    static FileTime from_unix_ms(std::int64_t unix_ms);
    std::int64_t unix_ms() const;
    bool operator==(FileTime const&) const = default;
};

/// The last-write time of the file at `path`; nothing when it cannot be read.
std::optional<FileTime> read_last_write(std::filesystem::path const& path);

/// One picture file found by the scan.
struct PictureFile {
    std::filesystem::path folder;
    std::string name;
    FileTime last_write;
};

/// VRChat's pictures roots: "Pictures/VRChat" and "OneDrive/Pictures/VRChat" under VRChat's
/// user profile (USERPROFILE, else HOME, else Steam's compatibility profile for VRChat);
/// none without one.
std::vector<std::filesystem::path> vrchat_picture_roots();

/// Lists the pictures in `known_folder` and in the two newest month folders ("YYYY-MM") of
/// each root, each folder once: every entry named "VRChat_…" with valid UTF-8. Folders that
/// cannot be read are skipped; the scan never fails.
std::vector<PictureFile> scan_vrchat_pictures(std::optional<std::filesystem::path> const& known_folder);
/// The same with the roots given.
std::vector<PictureFile> scan_vrchat_pictures(std::optional<std::filesystem::path> const& known_folder,
    std::vector<std::filesystem::path> const& roots);

}
