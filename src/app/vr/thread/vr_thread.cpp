// SPDX-License-Identifier: MIT
#include "app/vr/thread/vr_thread.h"

#include "app/vr/connection/input_priority.h"
#include "app/vr/engine_link/vr_status.h"
#include "app/vr/thread/vr_loop.h"
#include "app/vr/thread/vr_session.h"
#include "app/vr/window_board/tool_window_board.h"
#include "core/diag.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/processes.h"
#include "platform/system_info.h"
#include "platform/time.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace velmarin {

namespace {

// Runs the VR connection's life on one thread, as passes that either tick an open connection or
// decide whether to open one. `vr_thread_main` repeats `pass` and sleeps in `wait_for_wake` only
// when a pass ends with no connection to tick. `decide` goes through the setting, the processes,
// the library and the back-off before `attempt` opens a connection, and `tick` either paces the
// next round or releases the connection. The last server pid, the ended pid, the failure count and
// the retry time carry over from pass to pass and steer the next decision.
constexpr std::int64_t idle_wait_ms = 3'000;
constexpr std::uint64_t server_settle_secs = 5;
constexpr std::int64_t elevated_retry_ms = 30'000;
constexpr std::int64_t slow_tick_ms = 2'000;
// A timer wait is armed for at most this long, and given up this long after it was due.
constexpr std::int64_t timer_arm_limit_us = 1'000'000;
// Added to the wait itself in whole milliseconds: a 2,500 µs wait is given up after 2 + 50 = 52
// ms.
constexpr std::int64_t timer_grace_ms = 50;

// The back-off after `failures` failed attempts: 3, 6, 12, 24, 48, then 60 seconds.
std::int64_t back_off_ms(std::uint32_t failures)
{
    // `failures` must be at least 1, as the subtraction is unsigned; `back_off` increments before
    // it calls. Three failures give 2 doublings, so 3 * 4 = 12 s; six give 3 * 32 = 96, cut to 60
    // s.
    auto const doublings = std::min<std::uint32_t>(failures - 1, 5);
    return std::min<std::int64_t>(3 * (std::int64_t { 1 } << doublings), 60) * 1000;
}

// The pacer's clock is the platform's and not `m_time`, so a clock moved by hand doesn't disturb
// the tick rate.
std::int64_t now_us() { return platform::monotonic_ns() / 1000; }

}

std::vector<std::filesystem::path> vr_resource_dirs(
    std::optional<std::filesystem::path> const& resource_dir, std::optional<std::filesystem::path> const& exe_dir)
{
    std::vector<std::filesystem::path> dirs;
    auto add = [&](std::filesystem::path dir) {
        // Paths are compared as text, not on disk. With the same folder for both arguments, the
        // last candidate equals the first and is dropped, leaving two entries in the order they
        // were added.
        if (std::ranges::find(dirs, dir) == dirs.end())
            dirs.push_back(std::move(dir));
    };
    if (resource_dir) {
        add(*resource_dir / "resources" / "openvr");
        add(*resource_dir / "openvr");
    }
    if (exe_dir)
        add(*exe_dir / "resources" / "openvr");
    return dirs;
}

VrSessionHooks basic_vr_session()
{
    VrSessionHooks hooks;
    hooks.open = [](openvr::OpenVrRuntime runtime, VrThreadArgs const& args, std::uint32_t server_pid) {
        return vr::open_vr_session(std::move(runtime), args.resource_dirs, args.target_dir, server_pid);
    };
    hooks.tick = [](VrConnection& connection, Engine& engine, VrShared& shared) { return vr::vr_loop(connection, engine, shared); };
    // Runs while the runtime is still up: `VrThread::release` shuts it down only after this hook
    // returns.
    hooks.release = [](VrConnection& connection) {
        vr::hide_window_board(connection, "切断");
        vr::release_vr_overlays(connection);
        vr::give_back_triggers(connection);
    };
    hooks.pace_inputs = [](VrConnection const& connection) { return vr::vr_loop_pace_inputs(connection); };
    return hooks;
}

VrThreadSystem real_vr_thread_system()
{
    VrThreadSystem system;
    system.processes = [] { return platform::list_processes_named(steamvr_process_names); };
    system.own_elevation = [] { return platform::current_process_elevation(); };
    system.process_elevation = [](std::uint32_t pid) { return platform::process_elevation(pid); };
    system.steamvr_library_dirs = [](std::function<void(std::string const&)> const& skipped) {
        auto const file = openvr::steamvr_vrpath_file();
        // Without the file the list is empty, and `find_library` then has only the program's own
        // folders to offer.
        return file ? openvr::steamvr_library_dirs(*file, skipped) : std::vector<std::filesystem::path> {};
    };
    system.make_timer = [] { return platform::PreciseTimer::create(); };
    return system;
}

VrThread::VrThread(VrThreadArgs args, std::shared_ptr<Engine> engine, VrThreadSystem system, VrSessionHooks hooks)
    : m_args(std::move(args))
    , m_engine(std::move(engine))
    , m_vr(*m_engine->vr)
    , m_time(*m_engine->time)
    , m_system(std::move(system))
    , m_hooks(std::move(hooks))
    , m_pacer(now_us, [this](std::int64_t us) { wait_us(us); })
{
    // A clock moved by hand ends the not-connected wait early, for it to look at the clock.
    m_clock_watch = m_time.watch_moves([weak = std::weak_ptr<VrShared>(m_engine->vr)] {
        // The callback holds only a weak pointer, so a clock move after the shared record is gone
        // does nothing. The waiter keeps `main` locked from reading the clock until it sleeps, so
        // notifying under the same lock can't slip in between and be lost.
        if (auto vr = weak.lock()) {
            auto held = vr->main.lock();
            vr->wake.notify_all();
        }
    });
    auto timer = m_system.make_timer();
    if (timer)
        m_timer.emplace(std::move(*timer));
    else
        diag_log(fmt::format("[vr] 高分解能のタイマーを作れません（{}）。ふつうの待ちで回します", timer.error().full_text()));
}

VrThread::~VrThread() { release(); }

VrThread::Pass VrThread::pass(std::stop_token const& stop)
{
    // Checked before the tick, so a quit request leaves an open connection as it is;
    // `vr_thread_main` releases it after the loop.
    if (m_vr.quit_requested.load() || stop.stop_requested())
        return Pass::Quit;
    if (m_connection) {
        tick();
        // Again even if the tick has just released the connection: the next pass then goes
        // straight to `decide`. While connected, the waiting is done by the pacer inside `tick`.
        return Pass::Again;
    }
    // Nothing in VR takes the headset's queues while not connected.
    clear_vr_session(m_vr);
    bool const enabled = m_vr.vr_enabled.load();
    // The switch is read once, so both uses agree, and the process list isn't read at all while VR
    // is off.
    decide(enabled, enabled ? steamvr_running(m_system.processes) : SteamVrProcessState {});
    return m_connection ? Pass::Again : Pass::Wait;
}

void VrThread::decide(bool enabled, SteamVrProcessState const& processes)
{
    if (!enabled) {
        publish("off");
        // Makes the server count as newly seen when VR is switched on again, which costs one more
        // waiting pass. The ended pid and the back-off are kept.
        m_seen_running = false;
        return;
    }
    if (!processes.server_running) {
        publish("waiting");
        // With the server gone, the ended mark and the back-off no longer apply, so the next
        // server starts with a clean record.
        m_seen_running = false;
        m_ended = false;
        m_failures = 0;
        m_retry_not_before_ms.reset();
        return;
    }
    // A server whose connection ended by Quit or Stop isn't connected to again while it keeps
    // running. The mark goes when a pass finds no server, and a server with another pid isn't held
    // by it.
    if (m_ended && processes.server_pid == m_ended_pid) {
        publish("waiting");
        m_seen_running = true;
        m_last_pid = processes.server_pid;
        return;
    }
    // A connection needs the same pid on two passes, a server at least 5 s old and a running
    // monitor. A server already 20 s old when first seen still waits one pass, because
    // `m_seen_running` is false then.
    if (!m_seen_running || processes.server_run_secs < server_settle_secs || !processes.monitor_running
        || processes.server_pid != m_last_pid) {
        publish("waiting");
        m_seen_running = true;
        m_last_pid = processes.server_pid;
        return;
    }
    // Looked up before the back-off is checked, and a missing library doesn't count as a failure:
    // each later pass that gets here looks again.
    auto const library = find_library();
    if (!library) {
        log_once("dll", fmt::format("[vr] {} が見つかりません。VR の板は使えません", openvr::runtime_library_name));
        publish("unavailable", "dll_missing");
        m_seen_running = true;
        return;
    }
    if (m_retry_not_before_ms && m_time.monotonic_ms() < *m_retry_not_before_ms) {
        publish("waiting");
        return;
    }
    attempt(*library);
}

std::optional<std::filesystem::path> VrThread::find_library()
{
    // SteamVR's own copy is read only when the program's folders have none.
    if (auto found = openvr::find_runtime_library(m_args.resource_dirs))
        return found;
    // The line is its own key, so a repeated message about a skipped folder is logged once until
    // the next successful connection clears the set.
    auto const steamvr_dirs = m_system.steamvr_library_dirs([this](std::string const& line) { log_once(line, line); });
    return openvr::find_runtime_library(steamvr_dirs);
}

void VrThread::attempt(std::filesystem::path const& library)
{
    // The library lookup took time, so the processes are read afresh, and the pid must still be
    // the one `decide` settled on. Backing out here adds no failure.
    auto const again = steamvr_running(m_system.processes);
    if (!again.server_running || again.server_pid != m_last_pid || !again.monitor_running) {
        diag_log("[vr] 繋ぐ直前に SteamVR が終わりかけていたので、繋ぎません");
        publish("waiting");
        m_seen_running = true;
        return;
    }
    // A program that runs elevated itself (or cannot tell) connects without the check.
    if (m_system.own_elevation() == platform::Elevation::NotElevated) {
        auto const server = m_system.process_elevation(m_last_pid);
        // An elevation that can't be read lets the attempt go on; a known value other than
        // `NotElevated` refuses it.
        if (server && *server != platform::Elevation::NotElevated) {
            log_once("elevated",
                "[vr] SteamVR が管理者として動いているので繋ぎません（ツールはふつうの権限。繋ぐと SteamVR "
                "の共有の名前空間が落ち、ほかのアプリも SteamVR に繋げなくなる）。Steam をふつうに起動し直してください");
            publish("unavailable", "steamvr_elevated");
            // A fixed 30 s wait that leaves `m_failures` alone, so this refusal doesn't lengthen
            // later back-offs.
            m_retry_not_before_ms = m_time.monotonic_ms() + elevated_retry_ms;
            m_seen_running = true;
            return;
        }
    }
    std::optional<openvr::OpenVrRuntime> runtime;
    std::optional<std::string> error;
    try {
        error = open_connection(runtime, library);
    } catch (...) {
        // An initialised runtime, wherever the failure left it, is shut down as it goes.
        runtime.reset();
        log_once("panic", "[vr] 繋ぐ途中で内部エラー（panic）");
        publish("unavailable", "internal");
        back_off();
        return;
    }
    if (error) {
        log_once(*error, fmt::format("[vr] 繋げませんでした: {}", *error));
        publish("unavailable", *error);
        back_off();
        return;
    }
    // Lets a failure that was already logged be logged again if it returns after this connection.
    m_logged.clear();
    publish("connected");
    m_failures = 0;
    m_retry_not_before_ms.reset();
    m_seen_running = true;
}

std::optional<std::string> VrThread::open_connection(std::optional<openvr::OpenVrRuntime>& runtime, std::filesystem::path const& library)
{
    // Loaded again on every attempt; one handle a path is kept (the handle of a later
    // attempt goes at once, the kept one holds the library loaded), also for a library
    // that lacks an entry point.
    auto loaded = openvr::OpenVrRuntime::load_library(library);
    if (auto* error = std::get_if<std::string>(&loaded))
        return *error;
    auto const& kept = m_libraries.try_emplace(library, std::move(std::get<std::shared_ptr<platform::SharedLibrary>>(loaded))).first->second;
    auto bound = openvr::OpenVrRuntime::bind(kept);
    if (auto* error = std::get_if<std::string>(&bound))
        return *error;
    // Placed in the caller's optional before `init`, so that `attempt` can still drop the runtime
    // if a later step throws.
    runtime.emplace(std::move(std::get<openvr::OpenVrRuntime>(bound)));
    if (!runtime->runtime_installed())
        return std::string("runtime_missing");
    if (auto const code = runtime->init(); code != 0)
        return fmt::format("init_error_{}", code);
    // Ownership moves into the hook and comes back either inside the connection or inside the
    // failure, whose runtime is shut down below.
    auto opened = m_hooks.open(std::move(*runtime), m_args, m_last_pid);
    runtime.reset();
    if (auto* failure = std::get_if<VrOpenFailure>(&opened)) {
        failure->runtime.shutdown();
        return std::move(failure->error);
    }
    m_connection.emplace(std::move(std::get<VrConnection>(opened)));
    m_connection->opened_ms = m_time.monotonic_ms();
    return std::nullopt;
}

void VrThread::back_off()
{
    // Stops at the maximum, since wrapping to 0 would break the count that `back_off_ms` relies
    // on. A first failure at 10,000 ms sets the retry time to 13,000.
    if (m_failures < UINT32_MAX)
        ++m_failures;
    m_retry_not_before_ms = m_time.monotonic_ms() + back_off_ms(m_failures);
    m_seen_running = true;
}

void VrThread::tick()
{
    auto const start_ms = m_time.monotonic_ms();
    // Switching off doesn't set `m_ended`, so switching on again can reconnect to the same server.
    if (!m_vr.vr_enabled.load()) {
        diag_log("[vr] 設定がオフになったので OpenVR から手を離します");
        release();
        publish("off");
    } else {
        VrTickResult result;
        try {
            result = m_hooks.tick(*m_connection, *m_engine, m_vr);
        } catch (...) {
            diag_log("[vr] 内部エラー（panic）。切り離して待機に戻ります");
            // An exception is handled like a Stop, which also keeps the thread from reconnecting
            // to this same server process.
            result = { VrTickKind::Stop, "panic" };
        }
        switch (result.kind) {
        case VrTickKind::Continue: {
            // Taken before the pacing, so the deliberate wait isn't counted as a slow round.
            auto const elapsed_ms = m_time.monotonic_ms() - start_ms;
            if (elapsed_ms >= slow_tick_ms)
                diag_log(fmt::format("[vr] 1 周に {} ms かかりました（SteamVR の呼び出しで止まっていた見込み）", elapsed_ms));
            m_pacer.pace(vr_tick_rate(m_hooks.pace_inputs(*m_connection)));
            return;
        }
        case VrTickKind::SteamVrQuit:
            m_ended = true;
            // The pid is copied now because `release` empties `m_connection`.
            m_ended_pid = m_connection->server_pid;
            diag_log("[vr] SteamVR が終了します（Quit）。手を離します");
            break;
        case VrTickKind::Stop:
            diag_log(fmt::format("[vr] 切れました: {}", result.text));
            m_ended = true;
            m_ended_pid = m_connection->server_pid;
            break;
        }
        release();
        publish("waiting");
    }
    auto const elapsed_ms = m_time.monotonic_ms() - start_ms;
    if (elapsed_ms >= slow_tick_ms)
        diag_log(fmt::format("[vr] 1 周に {} ms かかりました（SteamVR の呼び出しで止まっていた見込み）", elapsed_ms));
}

void VrThread::release()
{
    clear_vr_session(m_vr);
    if (!m_connection)
        return;
    // The member is emptied before the hook runs, so if the hook throws, a second `release` from
    // the destructor finds nothing to release twice.
    auto connection = std::move(*m_connection);
    m_connection.reset();
    if (m_hooks.release)
        m_hooks.release(connection);
    connection.runtime.shutdown();
}

void VrThread::wait_for_wake(std::stop_token const& stop)
{
    wait_until(m_time.monotonic_ms() + idle_wait_ms, stop);
}

void VrThread::wait_until(std::int64_t until_ms, std::stop_token const& stop)
{
    // Must be set up before `main` is locked. If stop was already requested, the constructor runs
    // the callback at once on this thread, and it would block on a lock this thread held. On
    // return the lock goes first, so a callback still running can finish.
    std::stop_callback on_stop(stop, [this] {
        auto held = m_vr.main.lock();
        m_vr.wake.notify_all();
    });
    auto record = m_vr.main.lock();
    while (!record->changed && !stop.stop_requested() && !m_vr.quit_requested.load()) {
        // Recomputed after each wake, since a wake may be spurious or come from a moved clock.
        // With an end at 13,000 and the clock moved to 12,500, it waits 500 ms more.
        auto const left_ms = until_ms - m_time.monotonic_ms();
        if (left_ms <= 0)
            break;
        m_vr.wake.wait_for(record.native(), std::chrono::milliseconds(left_ms));
    }
    // Cleared under the lock, so a change made after this point stays set and ends the next wait
    // at once.
    record->changed = false;
}

void VrThread::wait_us(std::int64_t us)
{
    if (m_timer && m_timer->wait(std::min(us, timer_arm_limit_us), us / 1000 + timer_grace_ms))
        return;
    // Reached without a timer or when its wait fails; it sleeps the full length asked for.
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void VrThread::publish(std::string_view word, std::optional<std::string> reason)
{
    publish_vr_state(*m_engine, m_vr, word, std::move(reason));
}

void VrThread::log_once(std::string const& key, std::string const& line)
{
    if (m_logged.insert(key).second)
        diag_log(line);
}

void vr_thread_main(VrThreadArgs args, std::shared_ptr<Engine> engine, std::stop_token stop, VrThreadSystem system, VrSessionHooks hooks)
{
    VrThread thread(std::move(args), std::move(engine), std::move(system), std::move(hooks));
    for (;;) {
        auto const next = thread.pass(stop);
        if (next == VrThread::Pass::Quit)
            break;
        if (next == VrThread::Pass::Wait)
            thread.wait_for_wake(stop);
    }
    // Releases the connection on this thread after a quit; the destructor's own call then finds
    // none.
    thread.release();
}

std::function<void(std::shared_ptr<Engine>, std::stop_token)> program_vr_thread()
{
    return [](std::shared_ptr<Engine> engine, std::stop_token stop) {
        auto exe = platform::executable_path();
        std::optional<std::filesystem::path> exe_dir;
        // With no known executable folder the resource list stays empty, and only SteamVR's own
        // folders are searched.
        if (exe && exe->has_parent_path())
            exe_dir = exe->parent_path();
        VrThreadArgs args;
        // This program's resource folder is the executable's own folder.
        args.resource_dirs = vr_resource_dirs(exe_dir, exe_dir);
        auto local = platform::local_data_dir();
        // Reads `engine`, so it has to come before the move in the call below.
        args.target_dir = local ? *local / "vr" : engine->clips_dir / "vr";
        vr_thread_main(std::move(args), std::move(engine), std::move(stop));
    };
}

// Only the exact text "1" counts: an unset variable, "true" or "01" gives false.
bool assume_worn_from_env(std::optional<std::string_view> value) { return value == "1"; }

bool vr_assume_worn()
{
    // Evaluated on the first call and kept for the process, so later changes to the variable have
    // no effect and the log line appears at most once.
    static bool const worn = [] {
        auto value = platform::env_var("VELMARIN_VR_ASSUME_WORN");
        bool const on = assume_worn_from_env(value ? std::optional<std::string_view>(*value) : std::nullopt);
        if (on)
            diag_log("[vr] 試験用: 被っているものとして扱います（VELMARIN_VR_ASSUME_WORN=1）");
        return on;
    }();
    return worn;
}

}
