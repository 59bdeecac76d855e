// SPDX-License-Identifier: MIT
#include "fakes/fake_vrchat_log.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace velmarin::fakes {

namespace {

// Appends stamped log entries to a file, using a clock that moves only when a new file is started
// or the caller advances it, so the same calls give the same bytes. The start text becomes both
// the file name and, through parse_start, the clock in seconds; stamped turns that clock back into
// calendar fields, with UTC used both ways. The event methods, such as join and photo, only build
// a message and pass it to entry, which writes through append_raw.
std::int64_t parse_start(std::string_view start)
{
    std::tm tm {};
    std::string text(start);
    if (std::sscanf(text.c_str(), "%d-%d-%d_%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        throw std::invalid_argument("start must look like 2026-12-16_03-30-00");
    // A tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC. Together with gmtime_r in civil this brings 03-30-00 back as
    // 03:30:00 whatever the host's time zone is.
    return static_cast<std::int64_t>(::timegm(&tm));
}

std::tm civil(std::int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    return tm;
}

std::string id_digits(unsigned n)
{
    // 8-4-4-4-12 hex digits, as VRChat's ids are.
    auto hex = fmt::format("{:032x}", n);
    // A small number fills only the end of the last group: 26 gives
    // 00000000-0000-0000-0000-00000000001a.
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4), hex.substr(20));
}

}

std::string fake_user_id(unsigned n) { return "usr_" + id_digits(n); }
std::string fake_world_id(unsigned n) { return "wrld_" + id_digits(n); }

FakeVrchatLog::FakeVrchatLog(std::filesystem::path const& profile, std::string_view start)
    : m_folder(profile / "AppData" / "LocalLow" / "VRChat" / "VRChat")
{
    std::filesystem::create_directories(m_folder);
    start_new_file(start);
}

void FakeVrchatLog::start_new_file(std::string_view start)
{
    // Parsed first, so a malformed start throws before the clock or the current file has changed.
    m_clock_seconds = parse_start(start);
    m_file = m_folder / fmt::format("output_log_{}.txt", start);
    // Opening for append creates the file before it has any entry, and keeps what is there when a
    // start time is used again.
    std::ofstream(m_file, std::ios::binary | std::ios::app).flush();
}

void FakeVrchatLog::advance_seconds(unsigned seconds) { m_clock_seconds += seconds; }

std::string FakeVrchatLog::stamped(std::string_view level, std::string_view message) const
{
    auto tm = civil(m_clock_seconds);
    // The level is padded to ten characters, so "Log" is followed by seven spaces before the " -
    // " separator.
    return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02} {:<10} -  {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, level, message);
}

void FakeVrchatLog::entry(std::string_view level, std::string_view message)
{
    append_raw(stamped(level, message) + "\n\n");
}

void FakeVrchatLog::append_raw(std::string_view bytes)
{
    std::ofstream out(m_file, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot append to " + m_file.string());
}

void FakeVrchatLog::fill_to(std::uint64_t bytes, std::string_view filler)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(m_file, ec);
    if (ec)
        size = 0;
    if (size >= bytes)
        return;
    std::string const one = stamped("Log", filler) + "\n\n";
    // The block holds whole entries only, so any whole number of entries up to its size can be
    // written from its start.
    std::string block;
    while (block.size() < 4 * 1024 * 1024)
        block += one;
    std::ofstream out(m_file, std::ios::binary | std::ios::app);
    while (size < bytes) {
        std::uint64_t const left = bytes - size;
        // The last write is rounded up to whole entries, so the log never ends inside one: with
        // 100 bytes left and entries of 70 bytes, (100 + 69) / 70 = 2 entries, or 140 bytes, are
        // written.
        std::size_t const n = left >= block.size() ? block.size() : ((left + one.size() - 1) / one.size()) * one.size();
        out.write(block.data(), static_cast<std::streamsize>(n));
        size += n;
    }
}

void FakeVrchatLog::sign_in(std::string_view user_id, std::string_view display_name)
{
    entry("Log", fmt::format("User Authenticated: {} ({})", display_name, user_id));
}

void FakeVrchatLog::join(std::string_view world_id, std::string_view instance)
{
    entry("Log", fmt::format("[Behaviour] Joining {}:{}", world_id, instance));
}

void FakeVrchatLog::entering_room(std::string_view world_name)
{
    entry("Log", fmt::format("[Behaviour] Entering Room: {}", world_name));
}

void FakeVrchatLog::left_room() { entry("Log", "[Behaviour] OnLeftRoom"); }
void FakeVrchatLog::entered_world() { entry("Log", "[Behaviour] Finished entering world."); }

void FakeVrchatLog::photo(std::string_view path)
{
    entry("Log", fmt::format("[VRC Camera] Took screenshot to: {}", path));
}

void FakeVrchatLog::quitting() { entry("Log", "VRCApplication: OnApplicationQuit at 1234.5"); }

void FakeVrchatLog::oscquery_advertised(std::uint16_t port)
{
    entry("Log", fmt::format("Advertising Service VRChat-Client-F4K3 of type OSCQuery on {}", port));
}

void FakeVrchatLog::oscquery_unadvertised(std::uint16_t port)
{
    entry("Log", fmt::format("Unadvertising Service VRChat-Client-F4K3 of type OSCQuery on {}", port));
}

void FakeVrchatLog::osc_start_failed()
{
    entry("Error", "[VRChat OSC] Could not Start OSC: Address already in use");
}

}
