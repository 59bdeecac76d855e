// SPDX-License-Identifier: MIT
#include "app/startup/registrations.h"

#include "app/context/app_icon.h"
#include "app/engine/engine.h"
#include "app/engine/settings_changes.h"
#include "app/engine/toasts.h"
#include "core/diag.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/registrations.h"
#include "platform/system_info.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {

namespace {

// Registers the program with the system: the notification identity, the link scheme, the start
// with the PC and, through a callback, the start with VRChat. The entries written here carry the
// path of the running executable, so running them again after a move points them to the new place.
// `set_autostart` and `autostart_is_on` return their errors, while the two identity and scheme
// registrations log theirs.
constexpr std::string_view scheme = "velmarin";
constexpr std::string_view old_executable_name = "velma-tool.exe";

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    // Only A to Z change, so the result does not depend on the locale and the bytes of UTF-8
    // characters stay intact.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

Result<void> write_intl_identity()
{
    auto folder = TRY(platform::local_data_dir());
    TRY(platform::create_folders(folder));
    auto const icon = folder / toast_icon_file_name;
    auto const built_in = app_icon_png();
    // The icon is written only when it is unreadable or differs, so an ordinary start leaves the
    // file untouched.
    if (auto current = platform::read_file(icon); !current || *current != built_in)
        TRY(platform::write_file_atomic(icon, built_in, 0644));
    auto exe = TRY(platform::executable_path());
    std::string const identity = std::string(platform::bundle_identifier) + ".intl";
    TRY(platform::register_notification_identity(identity, "Velmarin", icon, { exe, {} }));
    return {};
}

platform::LaunchCommand autostart_command(std::filesystem::path exe)
{
    return { std::move(exe), { "--minimized" } };
}

}

void register_intl_identity()
{
    if (auto written = write_intl_identity(); !written) {
        diag_log("[toast] ja 以外の通知の名前（Velmarin）を登録できません（ヴェルマのまま出します）: " + written.error().full_text());
        return;
    }
    set_intl_identity_ready();
}

void reconcile_vrchat_launch(Engine& engine, SetVrchatLaunch const& set_vrchat_launch)
{
    // The value is copied out so that the state is not locked during the entry read and the
    // callback, or when it is locked again below.
    bool const on = lock_state(engine)->settings.launch_with_vrchat;
    if (on) {
        auto entry = platform::read_startup_entry(vrchat_launch_entry_name);
        // Only an entry that was read, exists and is disabled counts as switched off. A failed
        // read or a missing entry goes on to the callback, while this branch saves the setting as
        // off and returns before it.
        if (entry && *entry && !(*entry)->enabled) {
            diag_log("[vrchat-launch] タスク マネージャーなどで無効にしてあるので、VRChat と一緒に起動をオフとして扱います");
            stop_launch_with_vrchat(lock_state(engine)->settings);
            persist_settings(engine);
            return;
        }
    }
    if (set_vrchat_launch)
        set_vrchat_launch(on, false);
}

void register_link_scheme()
{
    auto registered = [&]() -> Result<void> {
        auto exe = TRY(platform::executable_path());
        return platform::register_url_scheme(scheme, platform::bundle_identifier, "ヴェルマ", { exe, {} });
    }();
    if (!registered)
        diag_log("[boot] velmarin:// の登録に失敗しました: " + registered.error().full_text());
}

Result<bool> autostart_is_on()
{
    auto entry = TRY(platform::read_startup_entry(autostart_entry_name));
    // A missing entry is a plain false; a failed read has already returned as an error.
    return entry && entry->enabled;
}

Result<void> set_autostart(bool on)
{
    if (!on)
        return platform::remove_startup_entry(autostart_entry_name);
    auto exe = TRY(platform::executable_path());
    return platform::write_startup_entry(autostart_entry_name, "ヴェルマ", autostart_command(std::move(exe)));
}

void refresh_autostart_entry()
{
    auto exe = platform::executable_path();
    if (exe) {
        auto entry = platform::read_startup_entry(autostart_entry_name);
        if (entry && *entry && ascii_lower((*entry)->command_line).find(old_executable_name) != std::string::npos) {
            // The entry's own enabled flag is passed on, so an autostart that was switched off
            // stays off while its path is renewed.
            auto rewritten = platform::write_startup_entry(autostart_entry_name, "ヴェルマ", autostart_command(*exe), (*entry)->enabled);
            if (rewritten)
                diag_log("[boot] PC の起動時に開始の登録を、古い velma-tool.exe から今の実行ファイルに書き換えました");
            else
                diag_log("[boot] PC の起動時に開始の登録の書き換えに失敗しました: " + rewritten.error().full_text());
        }
    }
    auto on = autostart_is_on();
    if (!on || !*on)
        return;
    // Reached only when autostart is on. A failed path lookup is turned into the same result type,
    // so both kinds of failure share the log line below.
    auto registered = exe ? platform::write_startup_entry(autostart_entry_name, "ヴェルマ", autostart_command(*exe)) : Result<void>(fail(std::move(exe).error()));
    if (!registered)
        diag_log("[boot] PC の起動時に開始の登録し直しに失敗しました: " + registered.error().full_text());
}

}
