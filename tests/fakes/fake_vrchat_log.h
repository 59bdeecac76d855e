// SPDX-License-Identifier: MIT
// The fake VRChat's output log: files named and stamped as VRChat names and stamps them,
// under $USERPROFILE/AppData/LocalLow/VRChat/VRChat, with the line texts VRChat writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmarin::fakes {

/// A user id ("usr_" and 36 characters) made from a small number.
std::string fake_user_id(unsigned n);
/// A world id ("wrld_" and 36 characters) made from a small number.
std::string fake_world_id(unsigned n);

class FakeVrchatLog {
public:
    /// Writes into `profile`/AppData/LocalLow/VRChat/VRChat (created), starting a file
    /// "output_log_<stamp>.txt" for the given start time ("2026-12-16_03-30-00" form).
    explicit FakeVrchatLog(std::filesystem::path const& profile, std::string_view start = "2026-12-16_03-30-00");

    /// The log folder.
    std::filesystem::path const& folder() const { return m_folder; }
    /// The file being written.
    std::filesystem::path const& file() const { return m_file; }
    /// Starts another file (VRChat started again) for a later start time.
    void start_new_file(std::string_view start);
    /// Moves the stamp's clock forward.
    void advance_seconds(unsigned seconds);

    /// One stamped entry: "<stamp> <level padded> -  <message>", then a line break and
    /// the empty line VRChat leaves between entries.
    void entry(std::string_view level, std::string_view message);
    /// The stamped line for `message` without its line breaks.
    std::string stamped(std::string_view level, std::string_view message) const;
    /// Bytes appended as they are.
    void append_raw(std::string_view bytes);
    /// Appends filler entries until the file holds at least `bytes` bytes.
    void fill_to(std::uint64_t bytes, std::string_view filler = "[Filler] nothing to see here");

    void sign_in(std::string_view user_id, std::string_view display_name);
    void join(std::string_view world_id, std::string_view instance);
    void entering_room(std::string_view world_name);
    void left_room();
    void entered_world();
    void photo(std::string_view path);
    void quitting();
    void oscquery_advertised(std::uint16_t port);
    void oscquery_unadvertised(std::uint16_t port);
    void osc_start_failed();

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
    std::int64_t m_clock_seconds { 0 }; // seconds since 1970 of the stamp
};

}
