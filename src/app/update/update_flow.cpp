// SPDX-License-Identifier: MIT
#include "app/update/update_flow.h"

#include "app/context/app_context.h"
#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/update/self_update.h"
#include "app/update/update_marker.h"
#include "app/update/update_push.h"
#include "core/clock.h"
#include "core/diag.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <utility>

namespace velmarin {

namespace {

UpdateStatus current_status(Engine& engine)
{
    // Returns a copy, so callers can edit and push it without holding the state lock.
    return lock_state(engine)->update;
}

UpdateStatus status_of(std::string state, std::optional<std::string> version = std::nullopt,
    std::optional<std::string> reason = std::nullopt)
{
    UpdateStatus status;
    status.state = std::move(state);
    status.version = std::move(version);
    status.reason = std::move(reason);
    return status;
}

bool package_held(Engine& engine)
{
    // The lock ends with this statement, so the answer is a snapshot; `install_update_and_restart`
    // looks again when it takes the package.
    return engine.self_update->ready_update.lock()->has_value();
}

bool capture_busy(Engine& engine)
{
    auto state = lock_state(engine);
    return state->capture.holds<CaptureRecording>() || state->capture.holds<CaptureReady>();
}

Result<std::unique_ptr<Updater>> make_updater(SelfUpdate const& self)
{
    if (!self.make_updater)
        return fail(std::string("this build has no updater settings"));
    return self.make_updater();
}

// Clears a flag when the scope ends, however it ends.
class ClearOnExit {
public:
    explicit ClearOnExit(std::atomic<bool>& flag)
        : m_flag(flag)
    {
    }
    // Covers each early return of `check_and_download`; a flag left set would make later checks
    // return at once and keep the install task waiting.
    ~ClearOnExit() { m_flag.store(false); }
    ClearOnExit(ClearOnExit const&) = delete;
    ClearOnExit& operator=(ClearOnExit const&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// Runs with `update_checking` set by `check_for_update`. It returns nothing: results go to the
// status and the log, and the install task learns the outcome by looking for a held package.
void check_and_download(Engine& engine)
{
    auto& self = *engine.self_update;
    auto updater = make_updater(self);
    if (!updater) {
        diag_log("[update] 更新の準備ができません: " + updater.error().full_text());
        return;
    }
    auto offer = (*updater)->check();
    if (!offer) {
        diag_log("[update] 更新情報を取れませんでした: " + offer.error().full_text());
        // A failed check shows as an error only to a player who asked for the install; otherwise
        // it is logged and the earlier status stays.
        if (self.update_requested.load())
            push_update_status_as_requested(engine, status_of("error", current_status(engine).version, "download"));
        return;
    }
    if (!*offer) {
        diag_log(fmt::format("[update] 確かめました: 新しいバージョンはありません（いまは {}）", app_version_text()));
        // A package already held can still be installed, so its status must not be replaced by
        // "none".
        if (!package_held(engine))
            push_update_status_as_requested(engine, status_of("none"));
        return;
    }
    auto const version = (*offer)->version;
    {
        // The same version is not downloaded twice. Another version goes on, and the held package
        // stays usable until the new one has been verified.
        auto held = self.ready_update.lock();
        if (*held && (*held)->update.version == version)
            return;
    }
    diag_log(fmt::format("[update] 確かめました: {} があります（いまは {}）", version, app_version_text()));
    auto downloading = status_of("downloading", version);
    downloading.done = 0;
    push_update_status_as_requested(engine, downloading);

    // The callback reports the size of each piece, so they are summed here, before the time test.
    // With pieces at 50, 150 and 210 ms after the start, only the third is pushed, but its count
    // includes all three.
    std::uint64_t received = 0;
    std::int64_t last_push = engine.time->monotonic_ms();
    auto package = (*updater)->download(**offer, [&](std::uint64_t bytes, std::optional<std::uint64_t> total) {
        received += bytes;
        std::int64_t const now = engine.time->monotonic_ms();
        if (now - last_push < update_progress_interval_ms)
            return;
        last_push = now;
        auto progress = status_of("downloading", version);
        progress.done = received;
        progress.total = total;
        push_update_status_as_requested(engine, progress);
    });
    if (!package) {
        diag_log("[update] ダウンロードまたは署名の確認に失敗: " + package.error().full_text());
        push_update_status_as_requested(engine, status_of("error", version, self.update_requested.load() ? std::optional<std::string>("download") : std::nullopt));
        return;
    }
    *self.ready_update.lock() = ReadyUpdate { std::move(**offer), std::move(*package) };
    diag_log(fmt::format("[update] {} をダウンロードして署名を確かめました", version));
    track_analytics_event(engine, "update_ready", {});
    // Pushed after the package is stored, so whoever reacts to "ready" finds it there.
    push_update_status_as_requested(engine, status_of("ready", version));
}

void finish_install_task(Engine& engine)
{
    engine.self_update->install_task_running.store(false);
}

void switch_after_pause(std::shared_ptr<Engine> const& engine)
{
    auto switched = install_update_and_restart(*engine);
    if (!switched) {
        diag_log("[update] ［更新する］の入れ替えに失敗: " + switched.error().full_text());
        // Cleared before the push below, which reads this flag to fill in `requested`.
        engine->self_update->update_requested.store(false);
        auto status = current_status(*engine);
        // A failed install puts the package back, so a held one means the player can try again.
        // With none held there was nothing to install, and the status falls back to "none".
        if (package_held(*engine)) {
            status.state = "error";
            status.reason = "install";
        } else {
            status.state = "none";
            status.reason.reset();
        }
        push_update_status_as_requested(*engine, std::move(status));
    }
    finish_install_task(*engine);
}

// Steps 3 to 5 of the install task: wait while a clip is recording or waits to be posted,
// then show "installing" for a moment before the switch.
void install_when_capture_done(std::shared_ptr<Engine> const& engine)
{
    // The wait is a timer job that calls this function again, so no thread sleeps while the clip
    // is pending. The captured pointer keeps the engine alive between looks.
    if (capture_busy(*engine)) {
        push_update_status_as_requested(*engine, status_of("ready", current_status(*engine).version, "busy"));
        engine->timer.after(update_busy_wait_ms, "update-now", [engine] { install_when_capture_done(engine); });
        return;
    }
    push_update_status_as_requested(*engine, status_of("installing", current_status(*engine).version));
    engine->timer.after(update_installing_pause_ms, "update-now", [engine] { switch_after_pause(engine); });
}

// Step 2 of the install task: waits for a check another caller runs, then installs what it
// brought or drops the request.
void install_after_check(std::shared_ptr<Engine> const& engine)
{
    auto& self = *engine->self_update;
    // `check_for_update` returns at once when another caller is checking, so the package may still
    // be on its way at this point.
    if (self.update_checking.load()) {
        engine->timer.after(update_check_wait_ms, "update-now", [engine] { install_after_check(engine); });
        return;
    }
    if (!package_held(*engine)) {
        // The request is dropped before the push, so the status the check left goes out unchanged
        // except for `requested`.
        self.update_requested.store(false);
        push_update_status_as_requested(*engine, current_status(*engine));
        finish_install_task(*engine);
        return;
    }
    install_when_capture_done(engine);
}

}

void push_update_status_as_requested(Engine& engine, UpdateStatus status)
{
    status.requested = engine.self_update->update_requested.load();
    push_update_status(engine, std::move(status));
}

void check_for_update(Engine& engine)
{
    auto& self = *engine.self_update;
    // Sets and tests in one step, so of two callers at the same moment only one goes on.
    if (self.update_checking.exchange(true))
        return;
    // Made only after the flag was won; made earlier, it would clear the flag of the check that is
    // still running.
    ClearOnExit clear(self.update_checking);
    check_and_download(engine);
}

void check_update_task(std::shared_ptr<Engine> engine)
{
    check_for_update(*engine);
}

void request_update_install(Engine& engine)
{
    auto& self = *engine.self_update;
    self.update_requested.store(true);
    // A repeated request only shows the status again; the task that already exists serves it.
    if (self.install_task_running.exchange(true)) {
        push_update_status_as_requested(engine, current_status(engine));
        return;
    }
    bool const held = package_held(engine);
    auto status = current_status(engine);
    // An old error gives way to what comes next: "ready" with a package held, "none" with no
    // package and no known version, and "downloading" with no package but a version.
    if (status.state == "error")
        status.state = held ? "ready" : !status.version ? "none" :
                                                          "downloading";
    status.reason.reset();
    push_update_status_as_requested(engine, std::move(status));
    spawn_task(engine, "update-now", [handle = engine_handle(engine)] { update_now_task(handle); });
}

void update_now_task(std::shared_ptr<Engine> engine)
{
    if (package_held(*engine)) {
        install_when_capture_done(engine);
        return;
    }
    check_for_update(*engine);
    // Reached whether the check above ran here or was left to another caller, and sorts out both
    // cases.
    install_after_check(engine);
}

Result<void> install_update_and_restart(Engine& engine)
{
    auto& self = *engine.self_update;
    // Taking the package and emptying the slot happen under one lock, so the player's task and the
    // update loop cannot both install it. The lock ends with the statement and is not held during
    // the install.
    auto taken = std::exchange(*self.ready_update.lock(), std::nullopt);
    if (!taken)
        return fail(std::string("no update"));
    auto const& version = taken->update.version;
    track_analytics_event(engine, "update_install", {});
    diag_log(fmt::format("[update] {} に入れ替えて再起動します", version));

    auto const marker = update_marker_path();
    if (marker) {
        // Written before the install because a restart follows success. A failed write is logged
        // and does not stop the update.
        auto written = write_update_marker(*marker, UpdateMarker { version, std::string(app_version_text()), unix_now_secs() });
        if (!written)
            diag_log("[update] 入れ替えの印を置けませんでした（起動の行は「手で」になります）: " + written.error().full_text());
    }
    // The lambda gives `TRY` a place to return to, so a failure to make the updater reaches the
    // cleanup below just as a failed install does.
    auto installed = [&]() -> Result<void> {
        auto updater = TRY(make_updater(self));
        return updater->install(taken->update, taken->package);
    }();
    if (installed) {
        if (self.restart)
            self.restart();
        return {};
    }
    // Otherwise the next start would find the mark of a switch that did not happen.
    if (marker)
        platform::remove_file_quiet(*marker);
    std::string const why = installed.error().full_text();
    diag_log("[update] 入れ替えに失敗: " + why);
    {
        // A newer package verified meanwhile is kept; the older one is dropped then.
        auto slot = self.ready_update.lock();
        if (!*slot)
            *slot = std::move(*taken);
    }
    return fail(why);
}

}
