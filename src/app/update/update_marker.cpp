// SPDX-License-Identifier: MIT
#include "app/update/update_marker.h"

#include "app/context/app_context.h"
#include "app/settings.h"
#include "base/utf8.h"
#include "core/clock.h"
#include "core/diag.h"
#include "platform/fs.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace velmarin {

namespace {

// Turns the restart marker into three lines of text and back, and decides from it whether this run
// follows an update. Parsing is all or nothing: one bad line discards the whole marker, and a
// missing file, bad text, another version or too great an age all end as "not just updated". The
// marker's folder comes from the diagnostic log's path, so without a log path there is no marker
// path either.
std::optional<std::string> version_line(std::string_view piece)
{
    auto const text = utf8::trim(piece);
    if (text.empty() || text.size() > 32)
        return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    return std::string(text);
}

std::optional<std::uint64_t> seconds_line(std::string_view piece)
{
    auto text = utf8::trim(piece);
    // `std::from_chars` takes no leading "+", so one is dropped here; a second fails the digit
    // check, so "+5" reads as 5 and "++5" as nothing.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number past 64 bits, such as 18446744073709551616, passes the digit check and is refused
    // here.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

std::optional<std::filesystem::path> update_marker_path()
{
    auto log = diag_log_path();
    if (!log || !log->has_parent_path())
        return std::nullopt;
    return log->parent_path() / update_marker_file_name;
}

std::optional<UpdateMarker> parse_update_marker(std::string_view text)
{
    std::vector<std::string_view> pieces;
    // The last piece needs no newline: "1.2\n1.1\n5" gives three pieces, while "1.2\n1.1" stops at
    // two and is refused below.
    while (pieces.size() < 3) {
        auto end = text.find('\n');
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (pieces.size() < 3)
        return std::nullopt;
    auto new_version = version_line(pieces[0]);
    auto old_version = version_line(pieces[1]);
    auto written_at = seconds_line(pieces[2]);
    if (!new_version || !old_version || !written_at)
        return std::nullopt;
    return UpdateMarker { std::move(*new_version), std::move(*old_version), *written_at };
}

std::string format_update_marker(UpdateMarker const& marker)
{
    return marker.new_version + "\n" + marker.old_version + "\n" + std::to_string(marker.written_at) + "\n";
}

Result<void> write_update_marker(std::filesystem::path const& path, UpdateMarker const& marker)
{
    // The write below appends, and the parser reads only the first three lines, so an old marker
    // left in place would hide the new one.
    platform::remove_file_quiet(path);
    return platform::append_file(path, format_update_marker(marker));
}

bool update_marker_is_recent(std::uint64_t written_at, std::uint64_t now_secs)
{
    // The subtraction is unsigned: a marker time after `now_secs` would wrap to a huge age, so it
    // counts as age 0.
    std::uint64_t const age = now_secs > written_at ? now_secs - written_at : 0;
    return age <= update_marker_max_age_secs;
}

bool marker_says_just_updated(std::optional<std::filesystem::path> const& path, std::string_view running_version,
    std::uint64_t now_secs)
{
    if (!path)
        return false;
    auto text = platform::read_file(*path);
    if (!text)
        return false;
    auto marker = parse_update_marker(*text);
    return marker && marker->new_version == running_version && update_marker_is_recent(marker->written_at, now_secs);
}

bool just_updated()
{
    static bool const value = marker_says_just_updated(update_marker_path(), app_version_text(), unix_now_secs());
    return value;
}

}
