// SPDX-License-Identifier: MIT
#include "core/log_tailer.h"

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/shared_read.h"
#include "platform/steam.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <span>
#include <system_error>

namespace velmarin {

namespace {

constexpr std::size_t grep_line_max_bytes = 4096;
constexpr std::size_t grep_chunk_bytes = 1'048'576;
constexpr std::size_t user_search_files = 10;
constexpr std::size_t user_search_bytes = 262'144;

std::filesystem::path const vrchat_relative_dir = std::filesystem::path("AppData") / "LocalLow" / "VRChat" / "VRChat";

// USERPROFILE, else HOME. An empty value counts as unset: it would make the folder
// relative to whatever the working folder happens to be.
std::optional<std::filesystem::path> profile_dir()
{
    for (auto name : { "USERPROFILE", "HOME" }) {
        if (auto value = platform::env_var(name); value && !value->empty())
            return std::filesystem::path(*value);
    }
    return std::nullopt;
}

bool is_dir(std::filesystem::path const& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

Error filesystem_error(std::error_code ec, std::string_view call)
{
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return Error::from_errno(ec.value(), call);
    return Error::message(std::string(call) + ": " + ec.message());
}

// Appends the lines of already decoded `text` to `out`.
void split_decoded(std::string_view text, EmptyLines empty, std::vector<std::string>& out)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        bool const last = end == std::string_view::npos;
        if (last)
            end = text.size();
        auto piece = text.substr(start, end - start);
        while (piece.ends_with('\r'))
            piece.remove_suffix(1);
        if (!piece.empty() || (empty == EmptyLines::Keep && !(last && start == text.size())))
            out.emplace_back(piece);
        if (last)
            break;
        start = end + 1;
    }
}

// Reads up to `limit` bytes from the start of `path`, up to and including the last line
// feed (nothing without one).
Result<std::string> read_complete_head(std::filesystem::path const& path, std::size_t limit)
{
    auto file = TRY(platform::SharedReadFile::open(path));
    std::string bytes(limit, '\0');
    auto n = TRY(file.read_at(0, bytes));
    bytes.resize(n);
    auto last = bytes.rfind('\n');
    bytes.resize(last == std::string::npos ? 0 : last + 1);
    return bytes;
}

// Takes the complete lines out of `partial` once `appended` joined it; an unfinished line
// longer than the limit is abandoned.
void take_lines(std::string& partial, std::string_view appended, std::vector<std::string>& out)
{
    partial.append(appended);
    auto const last_in_appended = appended.rfind('\n');
    if (last_in_appended == std::string_view::npos) {
        if (partial.size() > log_partial_max_bytes)
            partial.clear();
        return;
    }
    // `partial` held no line feed before: the last one is the appended one.
    std::size_t const last = partial.size() - appended.size() + last_in_appended;
    auto lines = split_log_lines(std::string_view(partial).substr(0, last + 1));
    if (out.empty())
        out = std::move(lines);
    else
        out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    partial.erase(0, last + 1);
}

// The part of the tail step that reads lines, a piece of at most `chunk_bytes` at a time;
// errors leave what changed in `tail`.
Result<TailLines> read_tail_lines(LogTail& tail, bool was_primed, std::size_t chunk_bytes)
{
    auto const& path = *tail.current;
    // Most steps find nothing appended: the file's size, read by its name, says so without
    // opening it. Anything else (more, less, an error) goes through the opened file.
    std::error_code size_ec;
    if (auto const named_size = std::filesystem::file_size(path, size_ec); !size_ec && named_size == tail.offset)
        return TailLines {};
    auto file = TRY(platform::SharedReadFile::open(path));
    std::uint64_t const size = TRY(file.size());
    if (size < tail.offset) {
        tail.offset = 0;
        tail.partial.clear();
    }
    // After a catch-up the bytes up to and including the first line feed end a line that
    // began before the start point.
    bool discarding = false;
    if (!was_primed && size - tail.offset > log_backlog_bytes) {
        std::uint64_t const start = size - log_backlog_bytes;
        if (start > log_head_bytes)
            tail.skipped_middle = std::pair { log_middle_start, start };
        tail.offset = start;
        discarding = true;
    }

    TailLines out;
    auto& target = was_primed ? out.fresh : out.backlog;
    std::size_t const piece = std::max<std::size_t>(chunk_bytes, 1);
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size - tail.offset, piece)), '\0');
    bool read_any = false;
    // Bytes appended after the size was read wait for the next step.
    while (tail.offset < size) {
        std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(size - tail.offset, piece));
        auto n = file.read_at(tail.offset, std::span<char>(buffer.data(), want));
        if (!n) {
            if (!read_any)
                return fail(std::move(n).error());
            break; // the lines read so far come out; the next step meets the failure again
        }
        if (*n == 0)
            break;
        read_any = true;
        tail.offset += *n;
        std::string_view appended(buffer.data(), *n);
        if (discarding) {
            auto first = appended.find('\n');
            if (first == std::string_view::npos)
                continue;
            appended.remove_prefix(first + 1);
            discarding = false;
        }
        take_lines(tail.partial, appended, target);
    }
    return out;
}

// Every start offset of a non-overlapping occurrence of `needle` in `text`.
void find_all(std::string_view text, std::string_view needle, std::vector<std::size_t>& hits)
{
    if (needle.empty())
        return;
    char const* const base = text.data();
    std::size_t at = 0;
    while (at + needle.size() <= text.size()) {
        void const* found = ::memmem(base + at, text.size() - at, needle.data(), needle.size());
        if (!found)
            break;
        auto pos = static_cast<std::size_t>(static_cast<char const*>(found) - base);
        hits.push_back(pos);
        at = pos + needle.size();
    }
}

// The grep's line collector.
class GrepLines {
public:
    GrepLines(std::size_t max_lines, GrepKeep keep)
        : m_max(max_lines)
        , m_keep(keep)
    {
    }
    bool full() const { return m_keep == GrepKeep::First && m_lines.size() >= m_max; }

    // Examines a region of complete lines (it starts at a line start and ends with a
    // line feed).
    void examine(std::string_view region, std::span<std::string_view const> needles)
    {
        m_hits.clear();
        for (auto needle : needles)
            find_all(region, needle, m_hits);
        if (m_hits.empty())
            return;
        if (needles.size() > 1)
            std::sort(m_hits.begin(), m_hits.end());
        std::size_t taken_end = 0; // the end of the last line taken (or passed over)
        bool any = false;
        for (auto hit : m_hits) {
            if (any && hit < taken_end)
                continue;
            auto before = region.rfind('\n', hit);
            std::size_t const start = before == std::string_view::npos ? 0 : before + 1;
            auto end = region.find('\n', hit);
            if (end == std::string_view::npos)
                end = region.size();
            any = true;
            taken_end = end + 1;
            auto line = region.substr(start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (line.size() > grep_line_max_bytes)
                continue;
            take(line);
            if (full())
                return;
        }
    }

    std::vector<std::string> finish() { return { std::make_move_iterator(m_lines.begin()), std::make_move_iterator(m_lines.end()) }; }

private:
    void take(std::string_view line)
    {
        if (m_max == 0)
            return;
        m_lines.push_back(utf8::decode_lossy(line));
        if (m_keep == GrepKeep::Last && m_lines.size() > m_max)
            m_lines.pop_front();
    }

    std::size_t m_max;
    GrepKeep m_keep;
    std::deque<std::string> m_lines;
    std::vector<std::size_t> m_hits;
};

}

std::vector<std::string> split_log_lines(std::string_view bytes, EmptyLines empty)
{
    std::vector<std::string> out;
    if (utf8::is_valid(bytes)) {
        split_decoded(bytes, empty, out);
    } else {
        auto decoded = utf8::decode_lossy(bytes);
        split_decoded(decoded, empty, out);
    }
    return out;
}

std::optional<std::filesystem::path> vrchat_profile_subdir(std::filesystem::path const& relative)
{
    auto found = vrchat_profile_subdirs(std::span(&relative, 1));
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<std::filesystem::path> vrchat_profile_subdirs(std::span<std::filesystem::path const> relatives)
{
    auto profile = profile_dir();
    if (!profile)
        return {};
    // Steam's libraries are looked up once, and only when a folder is missing from the
    // profile: the pictures scan asks for its roots twice a second.
    std::optional<std::vector<std::filesystem::path>> compat_profiles;
    std::vector<std::filesystem::path> out;
    out.reserve(relatives.size());
    for (auto const& relative : relatives) {
        auto standard = *profile / relative;
        if (is_dir(standard)) {
            out.push_back(std::move(standard));
            continue;
        }
        if (!compat_profiles)
            compat_profiles = platform::steam_compat_profile_dirs(vrchat_steam_app_id);
        auto const in_compat = std::ranges::find_if(*compat_profiles, [&](auto const& compat) { return is_dir(compat / relative); });
        out.push_back(in_compat == compat_profiles->end() ? std::move(standard) : *in_compat / relative);
    }
    return out;
}

std::optional<std::filesystem::path> vrchat_data_dir()
{
    return vrchat_profile_subdir(vrchat_relative_dir);
}

std::optional<std::filesystem::path> vrchat_log_folder(std::optional<std::filesystem::path> const& log_dir)
{
    if (log_dir && !log_dir->empty())
        return *log_dir;
    return vrchat_data_dir();
}

bool is_vrchat_log_name(std::string_view name)
{
    return name.size() > 10 && name.starts_with("output_log_") && name.ends_with(".txt");
}

Result<std::optional<std::filesystem::path>> newest_vrchat_log(std::filesystem::path const& folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return fail(filesystem_error(ec, "list " + folder.string()));
    std::optional<std::string> best;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(filesystem_error(ec, "list " + folder.string()));
        std::string name = it->path().filename().string();
        if (!utf8::is_valid(name) || !is_vrchat_log_name(name))
            continue;
        if (!best || name > *best)
            best = std::move(name);
    }
    if (ec)
        return fail(filesystem_error(ec, "list " + folder.string()));
    if (!best)
        return std::optional<std::filesystem::path> {};
    return std::optional<std::filesystem::path> { folder / *best };
}

namespace {

// A folder's time of change may be coarse (two seconds on some file systems): a listing is
// trusted for later steps only when it came at least this long after that time.
constexpr auto folder_time_grain = std::chrono::seconds(2);

// The newest log of the tail's folder, listed again only when the folder changed since the
// last trusted listing (a log file added, removed or renamed changes its time).
Result<std::optional<std::filesystem::path>> newest_log_of_folder(LogTail& tail)
{
    std::error_code ec;
    auto const changed = std::filesystem::last_write_time(tail.folder, ec);
    if (!ec && tail.listed_change == changed)
        return tail.current;
    tail.listed_change.reset();
    auto newest = newest_vrchat_log(tail.folder);
    if (newest && !ec && std::filesystem::file_time_type::clock::now() - changed >= folder_time_grain)
        tail.listed_change = changed;
    return newest;
}

}

std::pair<LogTail, TailStep> tail_vrchat_log(LogTail tail)
{
    return tail_vrchat_log_in_pieces(std::move(tail), log_read_chunk_bytes);
}

std::pair<LogTail, TailStep> tail_vrchat_log_in_pieces(LogTail tail, std::size_t chunk_bytes)
{
    bool const was_primed = tail.primed;
    tail.primed = true;
    TailStep step;

    auto newest = newest_log_of_folder(tail);
    bool listed = true;
    if (!newest) {
        auto const* system = newest.error().find<SystemInfo>();
        if (system && (system->errno_value == ENOENT || system->errno_value == ENOTDIR)) {
            newest = std::optional<std::filesystem::path> {};
        } else {
            step.lines = unexpected(newest.error());
            listed = false;
        }
    }
    if (listed) {
        if (*newest != tail.current) {
            tail.current = *newest;
            tail.offset = 0;
            tail.partial.clear();
            tail.skipped_middle.reset();
            tail.head_pending = tail.current.has_value();
        }
        if (tail.current)
            step.lines = read_tail_lines(tail, was_primed, chunk_bytes);
        else
            step.lines = TailLines {};
    }

    if (tail.head_pending && tail.current) {
        tail.head_pending = false;
        if (auto head = read_complete_head(*tail.current, log_head_bytes))
            step.head = split_log_lines(*head);
    }

    if (auto middle = std::exchange(tail.skipped_middle, std::nullopt); middle && tail.current) {
        auto [from, to] = *middle;
        std::uint64_t const floor = to > log_middle_scan_bytes ? to - log_middle_scan_bytes : 0;
        step.middle = LogRange { *tail.current, std::max(from, floor), to };
    }
    return { std::move(tail), std::move(step) };
}

Result<std::vector<std::string>> grep_log_lines(std::filesystem::path const& path, std::uint64_t from,
    std::uint64_t to, std::span<std::string_view const> needles, std::size_t max_lines, GrepKeep keep)
{
    auto file = TRY(platform::SharedReadFile::open(path));
    std::uint64_t remaining = (to >= from ? to - from : 0) + grep_line_max_bytes + 1;
    std::uint64_t position = from; // file offset of the next read
    bool skipping = from != 0;     // inside a line that started before what we examine
    GrepLines lines(max_lines, keep);
    if (lines.full())
        return lines.finish();

    std::string buffer;
    buffer.reserve(grep_chunk_bytes + grep_line_max_bytes + 1);
    std::size_t carried = 0; // bytes of an unfinished line kept at the start of `buffer`
    while (remaining > 0) {
        std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, grep_chunk_bytes));
        buffer.resize(carried + want);
        auto n = TRY(file.read_at(position, std::span<char>(buffer.data() + carried, want)));
        buffer.resize(carried + n);
        if (n == 0)
            break;                                            // end of file: an unterminated rest is not examined
        std::uint64_t const data_offset = position - carried; // file offset of buffer[0]
        position += n;
        remaining -= n;

        std::string_view data = buffer;
        std::uint64_t region_offset = data_offset;
        if (skipping) {
            auto lf = data.find('\n');
            if (lf == std::string_view::npos) {
                carried = 0;
                continue;
            }
            data.remove_prefix(lf + 1);
            region_offset += lf + 1;
            skipping = false;
        }
        auto last = data.rfind('\n');
        if (last == std::string_view::npos) {
            if (data.size() > grep_line_max_bytes) {
                skipping = true;
                carried = 0;
            } else {
                std::memmove(buffer.data(), data.data(), data.size());
                carried = data.size();
            }
            continue;
        }
        std::string_view region = data.substr(0, last + 1);
        std::string_view rest = data.substr(last + 1);
        bool stop = false;
        if (region_offset + region.size() > to) {
            // The region reaches `to`: it ends at the first line feed at or after it.
            stop = true;
            if (region_offset > to) {
                region = {};
            } else {
                auto end = region.find('\n', static_cast<std::size_t>(to - region_offset));
                region = region.substr(0, end + 1);
            }
        }
        lines.examine(region, needles);
        if (stop || lines.full())
            break;
        if (rest.size() > grep_line_max_bytes) {
            skipping = true;
            carried = 0;
        } else {
            std::memmove(buffer.data(), rest.data(), rest.size());
            carried = rest.size();
        }
    }
    return lines.finish();
}

std::optional<std::vector<std::string>> scan_skipped_osc_lines(std::filesystem::path const& path,
    std::uint64_t from, std::uint64_t to)
{
    static constexpr std::string_view needles[] = { "of type OSCQuery on ", "not Start OSC", "not start OSC" };
    auto lines = grep_log_lines(path, from, to, needles, 64, GrepKeep::Last);
    if (!lines)
        return std::nullopt;
    return std::move(*lines);
}

std::optional<VrcUser> find_vrchat_user(std::filesystem::path const& folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    std::vector<std::filesystem::path> logs;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (is_vrchat_log_name(it->path().filename().string()))
            logs.push_back(it->path());
    }
    std::sort(logs.begin(), logs.end());
    std::size_t examined = 0;
    for (auto log = logs.rbegin(); log != logs.rend() && examined < user_search_files; ++log, ++examined) {
        auto bytes = read_complete_head(*log, user_search_bytes);
        if (!bytes)
            continue;
        auto lines = split_log_lines(*bytes, EmptyLines::Keep);
        if (auto user = last_authenticated_user(lines))
            return user;
    }
    return std::nullopt;
}

}
