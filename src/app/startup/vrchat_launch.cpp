// SPDX-License-Identifier: MIT
#include "app/startup/vrchat_launch.h"

#include "app/startup/registrations.h"
#include "core/diag.h"
#include "platform/folders.h"
#include "platform/named_lock.h"
#include "platform/registrations.h"
#include "platform/system_info.h"

#include <system_error>

namespace velmarin {

namespace {

constexpr std::string_view entry_title = "ヴェルマ（VRChat と一緒に起動）";

Result<void> write_entry(std::filesystem::path const& exe, bool clear_user_choice)
{
    // Stays true for a first registration and when the old entry cannot be read. Only an existing
    // entry that was switched off, with `clear_user_choice` false, is written back as disabled.
    bool enabled = true;
    if (!clear_user_choice) {
        // The user's choice in the desktop's start-up list stays as it is.
        auto entry = platform::read_startup_entry(vrchat_launch_entry_name);
        if (entry && *entry)
            enabled = (*entry)->enabled;
    }
    return platform::write_startup_entry(vrchat_launch_entry_name, entry_title,
        { exe, { std::string(vrchat_watch_switch) } }, enabled);
}

bool entry_exists()
{
    // A failed read counts the same as a missing entry, so the watcher ends in both cases.
    auto entry = platform::read_startup_entry(vrchat_launch_entry_name);
    return entry && *entry;
}

bool file_exists(std::filesystem::path const& path)
{
    // The overload with an error code returns false instead of throwing, so a path that cannot be
    // examined counts as gone.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}

void set_vrchat_launch(bool enabled, bool clear_user_choice)
{
    set_vrchat_launch(enabled, clear_user_choice, platform::start_detached);
}

void set_vrchat_launch(bool enabled, bool clear_user_choice, DetachedStart const& start)
{
    if (!enabled) {
        if (auto removed = platform::remove_startup_entry(vrchat_launch_entry_name); !removed)
            diag_log("[vrchat-launch] 登録を消せませんでした: " + removed.error().full_text());
        return;
    }
    auto exe = platform::executable_path();
    if (!exe) {
        diag_log("[vrchat-launch] 登録に失敗しました: 実行ファイルの場所が分かりません");
        return;
    }
    // The entry is written before the watcher starts, since a watcher that finds no entry at its
    // first look in the loop ends.
    if (auto written = write_entry(*exe, clear_user_choice); !written) {
        diag_log("[vrchat-launch] 登録に失敗しました: " + written.error().full_text());
        return;
    }
    // When the lock cannot be queried a watcher is started anyway; a surplus one fails to take the
    // lock in `vrchat_watch_main` and leaves with 0.
    if (auto held = platform::NamedLock::is_held(vrchat_watch_lock_name); held && *held)
        return;
    auto started = start(*exe, { exe->string(), std::string(vrchat_watch_switch) });
    if (started)
        diag_log("[vrchat-launch] VRChat の起動の見張りを起こしました");
    else
        diag_log("[vrchat-launch] VRChat の起動の見張りを起こせませんでした: " + started.error().full_text());
}

int vrchat_watch_main(VrchatWatchParts const& parts)
{
    // Must stay in scope for the whole function, as holding it marks this watcher as the running
    // one. An error while taking it ends the watcher just as a lock held elsewhere does.
    auto lock = platform::NamedLock::try_take(vrchat_watch_lock_name);
    if (!lock || !*lock)
        return 0;
    auto exe = platform::executable_path();
    if (!exe)
        return 1;
    if (auto local = platform::local_data_dir())
        set_diag_log_path(*local / diag_log_file_name);

    std::string const own_name = exe->filename().string();
    std::uint32_t const own_pid = platform::current_process_id();
    // The baseline for spotting a start: a VRChat that already runs now does not count as one.
    // With looks of false, true, true, only the second look starts the program.
    bool last_seen = vrchat_process_state(parts.processes, own_pid, own_name).vrchat_running;
    while (parts.time->sleep_ms(parts.period_ms, parts.stop)) {
        // The entry gone means the feature was turned off; the file gone, uninstalled.
        if (!entry_exists() || !file_exists(*exe))
            break;
        auto const now = vrchat_process_state(parts.processes, own_pid, own_name);
        if (!now.vrchat_running) {
            last_seen = false;
            continue;
        }
        if (!last_seen && !now.other_instance_running) {
            auto started = parts.start(*exe, { exe->string(), "--minimized" });
            if (started)
                diag_log("[vrchat-launch] VRChat が起動したので、ツールをトレイにしまったまま起こしました");
            else
                diag_log("[vrchat-launch] ツールを起こせませんでした: " + started.error().full_text());
        }
        // Set even when another copy was running or the start failed, so one run of VRChat brings
        // at most one attempt. The next needs a look in between at which VRChat was not running.
        last_seen = true;
    }
    return 0;
}

}
