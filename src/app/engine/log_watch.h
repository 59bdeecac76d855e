// SPDX-License-Identifier: MIT
// The long-lived watch of VRChat: follows its output log, turns the lines into changes of
// the Engine's state, checks VRChat's process every five seconds and, while a capture is
// armed, watches the pictures folder for photos that left no log line.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/log_errors.h"
#include "app/engine/vrchat_check.h"
#include "app/engine/vrchat_link.h"
#include "core/log_tailer.h"
#include "core/vrchat_photos.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmarin {

/// The file work of the watch; tests replace parts of it.
struct LogWatchSystem {
    std::function<std::pair<LogTail, TailStep>(LogTail)> tail = tail_vrchat_log;
    std::function<std::optional<std::vector<std::string>>(std::filesystem::path const&, std::uint64_t, std::uint64_t)> scan_middle
        = scan_skipped_osc_lines;
    std::function<std::optional<VrcUser>(std::filesystem::path const&)> find_user = find_vrchat_user;
    std::function<std::vector<PictureFile>(std::optional<std::filesystem::path> const&)> scan_pictures
        = [](std::optional<std::filesystem::path> const& known) { return scan_vrchat_pictures(known); };
    ProcessLister processes = list_vrchat_check_processes;
    /// The tables, names and OSCQuery reads of the probe.
    ProbeSystem probe = system_probe();
    /// The default log folder when the setting is unset.
    std::function<std::optional<std::filesystem::path>()> data_dir = vrchat_data_dir;
};

/// The name of the job that scans the skipped middle of a long log.
inline constexpr char const* log_middle_job = "vrc-log-middle";

class LogWatch {
public:
    /// The watch holds the engine through a strong handle for its whole run.
    explicit LogWatch(std::shared_ptr<Engine> engine, LogWatchSystem system = {});
    ~LogWatch();
    LogWatch(LogWatch const&) = delete;
    LogWatch& operator=(LogWatch const&) = delete;

    /// Picks the log folder. Without one it logs so, marks VRChat checked, pushes the
    /// status and returns false: the watch ends.
    bool start();
    /// One pass over what the log grew by. False when the watch must end (the tail step
    /// failed abnormally).
    bool pass();
    /// The pause after a pass: 250 ms while VRChat runs with a capture armed, else 1 s.
    std::int64_t pause_ms() const { return m_fast ? 250 : 1000; }
    /// A skipped middle is still being scanned (its job has not finished or its result
    /// was not applied yet).
    bool middle_pending() const { return m_pending != nullptr; }
    RecentPhotos const& recent_photos() const { return m_recent; }

private:
    struct MiddleScan;

    void on_new_file(std::vector<std::string> const& head);
    void start_middle_scan(LogRange const& range);
    /// A photo's path as VRChat wrote it becomes this system's path when the log lies in a
    /// compatibility prefix (VRChat names its files by Windows paths there); a path that
    /// maps nowhere stays as written.
    void map_photo_path(VrcLogEvent& event) const;
    void apply_backlog(std::vector<std::string> const& lines);
    void apply_fresh(std::vector<std::string> const& lines);
    void fill_user(std::optional<VrcUser> const& head_user, bool backlog_seen);
    void apply_finished_middle();
    void pictures_fallback();
    void drop_middle_scan();

    std::shared_ptr<Engine> m_engine;
    LogWatchSystem m_system;
    std::optional<LogTail> m_tail;
    std::filesystem::path m_folder;
    /// The compatibility prefix the log folder lies in.
    std::optional<std::filesystem::path> m_prefix;
    std::optional<std::string> m_last_read_error;
    ErrorOnlyDetector m_errors;
    std::shared_ptr<MiddleScan> m_pending;
    /// The OSC events seen while a middle scan is pending (exists only then).
    std::optional<std::vector<HistoryEvent>> m_history;
    OscqNote m_note;
    bool m_first_pass { true };
    RecentPhotos m_recent;
    std::optional<std::int64_t> m_fast_since_ms;
    std::optional<std::int64_t> m_last_picture_scan_ms;
    bool m_fast { false };
    VrchatProcessCheck m_check;
};

/// The whole task: starts, then runs passes with their pauses on the engine's clock until
/// `stop` is requested, the log folder is unknown or the tail step fails abnormally.
void log_watch(std::shared_ptr<Engine> engine, std::stop_token stop, LogWatchSystem system = {});

/// The name of the VRChat watch's thread.
inline constexpr std::string_view vrchat_watch_thread = "velmarin-vrc-watch";

/// Starts the watch of VRChat among the engine's loops: its thread runs `log_watch` with
/// the loops' stop token, and its passes also make the five-second process check and
/// start the OSCQuery probes as jobs.
void start_vrchat_watch(std::shared_ptr<Engine> engine, LogWatchSystem system = {});

}
