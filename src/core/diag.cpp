// SPDX-License-Identifier: MIT
#include "core/diag.h"

#include "base/gcc_warnings.h"
#include "base/utf8.h"
#include "core/diag_internal.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/time.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace velmarin {

namespace diag_detail {

// Turns a message into one log line and appends it to a size-limited file. A message passes
// through redaction of the home folder, then folding into one capped line, then an echo to
// standard error; if a path is set, the line is stamped and appended under the state's lock.
// Rotation runs before an append that would pass the size limit, and also when a path is set. The
// home folder is cached behind its own mutex, which is released before the log lock is taken, so
// the two are not nested. The calendar functions work on plain day counts and supply the UTC
// offset in the stamp.
DiagLogState& diag_log_state()
{
    static DiagLogState state;
    return state;
}

}

namespace {

constexpr std::string_view redaction_placeholder = "%USERPROFILE%";

// `known` separates "not read yet" from "read, and there is none", so a missing home folder is
// remembered too and the environment is not asked again for each log line.
struct HomeFolder {
    std::mutex lock;
    bool known { false };
    std::optional<std::string> value;
};

HomeFolder& home_folder()
{
    static HomeFolder home;
    return home;
}

// An empty text counts as blank, since the loop finds no other character in it.
bool is_blank(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            return false;
    }
    return true;
}

// HOME is tried when USERPROFILE gives no value or is not valid UTF-8. A blank USERPROFILE is
// still the one chosen, and the result is then nothing.
std::optional<std::string> read_home_from_environment()
{
    std::optional<std::string> chosen;
    if (auto profile = platform::env_var("USERPROFILE"); profile && utf8::is_valid(*profile))
        chosen = std::move(profile);
    else if (auto home = platform::env_var("HOME"); home && utf8::is_valid(*home))
        chosen = std::move(home);
    if (chosen && (chosen->empty() || is_blank(*chosen)))
        return std::nullopt;
    return chosen;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Matches `folder` at text[start...]; returns the end of the match in `text`, or nothing.
std::optional<std::size_t> match_folder_at(std::string_view text, std::size_t start, std::string_view folder)
{
    std::size_t at = start;
    // Walks the folder byte by byte while `at` moves through the text by itself, because one
    // separator of the folder may use up two bytes of the text. Bytes that are neither separators
    // nor ASCII letters must be equal.
    for (char f : folder) {
        if (at >= text.size())
            return std::nullopt;
        char t = text[at];
        if (is_separator(f)) {
            if (!is_separator(t))
                return std::nullopt;
            // A doubled backslash, as in escaped text, counts as one separator; a doubled "/" does
            // not.
            if (t == '\\' && at + 1 < text.size() && text[at + 1] == '\\')
                at += 2;
            else
                at += 1;
        } else if (is_ascii_letter(f)) {
            if (ascii_lower(f) != ascii_lower(t))
                return std::nullopt;
            ++at;
        } else {
            if (f != t)
                return std::nullopt;
            ++at;
        }
    }
    return at;
}

// A match stands only when the following character ends the folder's last name.
bool continues_name(std::string_view text, std::size_t at)
{
    // The end of the text ends the name as well, so a path at the very end still matches.
    if (at >= text.size())
        return false;
    char c = text[at];
    // These characters are common inside folder names: with the folder "/home/me", the text
    // "/home/me-old" names another folder and must stay.
    if (c == '-' || c == '.' || c == '_')
        return true;
    // Decodes a whole character, so a letter outside ASCII also counts as going on with the name.
    return utf8::is_alphanumeric(utf8::decode_at(text, at));
}

void write_stderr(std::string_view text)
{
    // The line break is joined to the text first, so both go out in a single write.
    std::string line(text);
    line += '\n';
    // A process without a standard error loses the echo silently.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

}

std::optional<std::string> user_home_dir()
{
    auto& home = home_folder();
    // The lock is held across the first read, so threads that arrive together share one result;
    // callers get a copy.
    std::lock_guard guard(home.lock);
    if (!home.known) {
        home.value = read_home_from_environment();
        home.known = true;
    }
    return home.value;
}

std::pair<std::string, std::size_t> replace_path_text(std::string_view text, std::string_view folder,
    std::string_view placeholder)
{
    // Trailing separators go first, so what follows a match keeps its own. With the folder
    // "C:\Users\me\" the text "at C:/Users/me/a.txt" matches from 3 to 14 and becomes the
    // placeholder between "at " and "/a.txt", count 1.
    while (!folder.empty() && is_separator(folder.back()))
        folder.remove_suffix(1);
    // What is left of a root such as "/" or "C:\" would match almost anywhere.
    if (folder.size() < 3)
        return { std::string(text), 0 };

    std::string out;
    std::size_t count = 0;
    std::size_t copied_up_to = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = match_folder_at(text, at, folder);
        if (end && !continues_name(text, *end)) {
            // Text is copied in runs, at a match or at the end. The scan goes on behind the match,
            // so the placeholder is not searched and matches cannot overlap.
            out.append(text.substr(copied_up_to, at - copied_up_to));
            out.append(placeholder);
            ++count;
            at = *end;
            copied_up_to = at;
        } else {
            ++at;
        }
    }
    out.append(text.substr(copied_up_to));
    return { std::move(out), count };
}

std::string redact_user_paths(std::string_view text)
{
    auto home = user_home_dir();
    if (!home)
        return std::string(text);
    return replace_path_text(text, *home, redaction_placeholder).first;
}

std::string fold_log_text(std::string_view text)
{
    std::string folded;
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        folded.reserve(text.size() + 16);
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\r' || c == '\n') {
                // CR LF gives one mark, a lone CR or LF one each: "a\r\nb\nc" becomes "a ⏎ b ⏎ c".
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                folded += " \xE2\x8F\x8E "; // " ⏎ "
            } else {
                folded += c;
            }
        }
    } else {
        folded.assign(text);
    }
    if (folded.size() <= diag_log_max_message_bytes)
        return folded;
    // The cut moves back to a character boundary. The cap applies to the folded text without the
    // notice: 3000 ASCII bytes keep 2048 and report 952 left out.
    std::size_t keep = utf8::floor_boundary(folded, diag_log_max_message_bytes);
    std::size_t left_out = folded.size() - keep;
    folded.resize(keep);
    folded += fmt::format("…（{} バイト省略）", left_out);
    return folded;
}

std::int64_t days_from_civil(std::int64_t year, std::int32_t month, std::int32_t day)
{
    // Years are counted from March, which puts the leap day last. 2000-03-01 has era 5 and day 0
    // of it, so 5 * 146097 - 719468 = 11017.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero; taking 399 off first makes it a floor for negative years.
    std::int64_t const era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t const yoe = year - era * 400;
    std::int64_t const mp = (month + 9) % 12;
    // Gives the days before the month, counted from March: April has mp 1 and (153 + 2) / 5 = 31.
    std::int64_t const doy = (153 * mp + 2) / 5 + day - 1;
    std::int64_t const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string local_time_iso(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
    std::int32_t minute, std::int32_t second, std::int32_t millisecond, std::optional<std::int32_t> offset_minutes)
{
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", year, month, day, hour, minute,
        second, millisecond);
    if (!offset_minutes) {
        out += 'Z';
        return out;
    }
    std::int32_t const offset = *offset_minutes;
    // The sign is printed apart, so -330 gives "-05:30" and not two negative parts.
    std::int32_t const magnitude = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return out;
}

CivilDate civil_from_days(std::int64_t days)
{
    std::int64_t const z = days + 719'468;
    std::int64_t const era = (z >= 0 ? z : z - 146'096) / 146'097;
    std::int64_t const doe = z - era * 146'097;
    // Takes the leap days out before dividing by 365. The last term keeps day 146096, the final
    // day of an era, in year 399 instead of 400.
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    auto const day = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);
    auto const month = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
    return { yoe + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

namespace {

std::int32_t offset_minutes_between(platform::CivilTime const& local, platform::CivilTime const& utc)
{
    // Counting whole days handles a date change between the two times: local 00:30 against 15:30
    // UTC on the day before is 1440 + 30 - 930 = 540 minutes.
    std::int64_t const offset = (days_from_civil(local.year, local.month, local.day) - days_from_civil(utc.year, utc.month, utc.day)) * 1440
        + local.hour * 60 + local.minute - utc.hour * 60 - utc.minute;
    // Round to the nearest quarter hour, flooring towards negative infinity.
    std::int64_t const shifted = offset + 7;
    // The negative branch floors by hand: an offset of -8 is shifted to -1 and gives -1 quarter,
    // where plain division would give 0.
    std::int64_t const quarters = shifted >= 0 ? shifted / 15 : -((-shifted + 14) / 15);
    return static_cast<std::int32_t>(quarters * 15);
}

}

std::int32_t local_offset_minutes()
{
    auto const now = platform::wall_now();
    return offset_minutes_between(platform::local_civil(now), platform::utc_civil(now));
}

std::string local_time_text()
{
    // Both conversions use this one reading; two readings could fall on either side of a minute
    // and bend the offset.
    auto const now = platform::wall_now();
    auto const local = platform::local_civil(now);
    return local_time_iso(local.year, local.month, local.day, local.hour, local.minute, local.second,
        local.millisecond, offset_minutes_between(local, platform::utc_civil(now)));
}

std::string stamp_log_line(std::string_view message)
{
    auto const now = platform::wall_now();
    // A clock set before 1970 is logged as second 0.
    std::int64_t const seconds = now.seconds < 0 ? 0 : now.seconds;
    std::string line = fmt::format("{} {} ", seconds, local_time_text());
    line.append(message);
    line += '\n';
    return line;
}

std::filesystem::path numbered_log_path(std::filesystem::path const& path, unsigned n)
{
    if (n == 0)
        return path;
    std::filesystem::path numbered = path;
    // GCC 12's false -Wrestrict (its bug 105651): it takes libstdc++'s insert at the front
    // of the moved string for a copy of 2^63 bytes onto itself.
    VELMARIN_GCC_WARNING_OFF("-Wrestrict")
    numbered += "." + std::to_string(n);
    VELMARIN_GCC_WARNING_ON
    return numbered;
}

bool remove_file_quiet(std::filesystem::path const& path)
{
    return platform::remove_file_quiet(path);
}

bool rename_file_quiet(std::filesystem::path const& from, std::filesystem::path const& to)
{
    return platform::rename_file(from, to).has_value();
}

void rotate_log_files(std::filesystem::path const& path)
{
    // Oldest first, so no step overwrites a file still to be moved. Failures are ignored, as the
    // numbered files may not exist yet.
    remove_file_quiet(numbered_log_path(path, 2));
    rename_file_quiet(numbered_log_path(path, 1), numbered_log_path(path, 2));
    // Emptying the file keeps it from growing without limit when it cannot be renamed, at the cost
    // of its lines.
    if (!rename_file_quiet(path, numbered_log_path(path, 1)))
        (void)platform::truncate_existing_file(path);
}

void append_log_file(std::filesystem::path const& path, std::string_view line)
{
    // An empty file is not rotated, so a line is appended to it whatever its length. A file of
    // 2,097,100 bytes and a line of 60 rotate; a sum of exactly the limit does not.
    if (auto size = platform::file_size(path); size && *size != 0 && *size + line.size() > diag_log_rotate_bytes)
        rotate_log_files(path);
    (void)platform::append_file(path, line);
}

void diag_log(std::string_view message)
{
    // Redaction comes before folding: the cut could otherwise split a home path, and the part left
    // would no longer match.
    std::string const folded = fold_log_text(redact_user_paths(message));
    write_stderr(folded);
    auto& state = diag_detail::diag_log_state();
    // Held over stamping, rotation and append, so two threads cannot both rotate or write between
    // each other's steps.
    std::lock_guard guard(state.lock);
    if (state.path)
        append_log_file(*state.path, stamp_log_line(folded));
}

void set_diag_log_path(std::filesystem::path const& path)
{
    // A bare file name has no parent to create.
    if (path.has_parent_path())
        (void)platform::create_folders(path.parent_path());
    if (auto size = platform::file_size(path); size && *size > diag_log_rotate_bytes)
        rotate_log_files(path);
    auto& state = diag_detail::diag_log_state();
    std::lock_guard guard(state.lock);
    state.path = path;
}

std::optional<std::filesystem::path> diag_log_path()
{
    auto& state = diag_detail::diag_log_state();
    std::lock_guard guard(state.lock);
    return state.path;
}

std::string byte_size_text(std::uint64_t bytes)
{
    // 1,048,575 bytes still round up to "1024KB"; one byte more gives "1.0MB".
    if (bytes > 1'048'575)
        return fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1'048'576.0);
    return fmt::format("{}KB", (bytes + 1023) / 1024);
}

std::string file_size_text(std::filesystem::path const& path)
{
    auto size = platform::file_size(path);
    return size ? byte_size_text(*size) : std::string("なし");
}

std::string redacted_display(std::filesystem::path const& value)
{
    return redact_user_paths(value.string());
}

std::string redacted_display(std::string_view value)
{
    return redact_user_paths(value);
}

std::string error_text_for_report(Error const& failure)
{
    // Searches the whole chain, so a time-out wrapped in other errors is still found.
    for (auto const& cause : failure.chain()) {
        if (auto const* t = std::get_if<TransportInfo>(&cause.detail); t && t->kind == TransportKind::Timeout)
            return "timeout";
    }
    return fold_log_text(failure.full_text());
}

namespace testing_hooks {

void reset_user_home_dir()
{
    auto& home = home_folder();
    std::lock_guard guard(home.lock);
    // `user_home_dir` decides by this flag alone, so clearing the value without it would cache "no
    // home folder".
    home.known = false;
    home.value.reset();
}

void clear_diag_log_path()
{
    auto& state = diag_detail::diag_log_state();
    std::lock_guard guard(state.lock);
    state.path.reset();
}

}

}
