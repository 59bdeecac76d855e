// SPDX-License-Identifier: MIT
// The program's one shared application object: the data-folder paths, the VR mailbox, the
// small-version queue, the desk-cue sender slot, the run-time state behind one mutex, and
// the runtime every flow runs on (job pool, timer, loop threads), with the small
// operations every flow uses on it.
//
// Threads. The engine's flows run as pool jobs (`spawn_task`), as timer jobs
// (`engine.timer`) and on loop threads (`engine.loops`); the shell's main thread (the GTK
// main loop) only calls in for quick work and never waits for a job.
//
// The shell's threading contract (`EngineShell`):
// - Every method may be called from any thread, and is called with no engine lock held.
// - A method that acts on windows, web views, the tray or notifications (`emit`,
//   `apply_language`, `after_sign_out`, `eval_in_main`, `navigate_main`,
//   `show_notification`) posts its work to the main thread and returns at once. It never
//   waits for the main thread and gives no result: failures are the shell's to log, and a
//   call that finds no window does nothing. Calls from one thread run in the order made.
//   Only `navigate_main` answers, later and on the main thread, through its callback.
// - A method that reads a window value (`main_window_url`, `webview_version`) answers from
//   the shell's own copy, which the shell refreshes on the main thread whenever the value
//   changes; it never blocks on the main thread.
// - `hotkey_state_word` takes the hotkey state's own lock only.
//
// Locks, outermost first. A lock is only taken while holding locks above it in this list
// (a debug build aborts on any other order: each lock below has its `LockRank`):
//   1. the state lock (`lock_state`);
//   2. the VR status lock (`lock_vr_status`; `build_status` reads it under the state lock);
//   3. leaf locks, held only for their own short work and taking no lock of this list:
//      the VR main and input locks, the desk-cue slot, the pool's, the timer's (it reads
//      its clock), the ordered file writes' (held for the write of its one file), the
//      status pushes' order (held while the shell's `emit` posts the event), the toasts'
//      (held while connecting to the notification bus) and the diagnostic log's.
// The VR input lock is released before the state lock is taken. Neither the state lock
// nor a VR lock is held across a shell call, a file write, a network request, a sleep or
// a wait for a thread: what must be written or pushed is copied under the state lock (with
// an `OrderedWrites` ticket) and written after it is released.
//
// Shut-down (`shutdown_engine`) ends the background work in this order, within one budget:
// the VR thread is asked to quit, the timer stops (waiting jobs dropped), the loops are
// asked to stop, the pool closes (queued jobs dropped), the toasts stop delivering presses;
// then the loops, the running jobs and the VR thread are waited for until the budget ends.
#pragma once

#include "app/engine/capture_hooks.h"
#include "app/engine/engine_state.h"
#include "app/engine/uploader.h"
#include "app/engine/vr_shared.h"
#include "base/result.h"
#include "core/bounded_channel.h"
#include "core/guarded.h"
#include "core/lock_order.h"
#include "core/loop_threads.h"
#include "core/messages.h"
#include "core/ordered_writes.h"
#include "core/tasks.h"
#include "core/time_source.h"
#include "core/timer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmarin {

namespace platform::shell {
class Shell;
}

/// What the engine needs of the application shell; the contract at the top of this file
/// holds for every method.
class EngineShell {
public:
    virtual ~EngineShell() = default;
    /// Delivers `payload` (JSON text) as the event `name` to every web view and to the
    /// application's own listeners.
    virtual void emit(std::string_view name, std::string payload) = 0;
    /// Rebuilds the tray menu in `lang` and sets the tray tooltip and the "main" window's
    /// title to `product_name`.
    virtual void apply_language(Lang lang, std::string_view product_name) = 0;
    /// Sign-out's last steps: all the browsing data of the main window's web view (its
    /// cookies and storage) and of the VR panel's store is cleared, then the window goes to
    /// the desktop page with the start flag.
    virtual void after_sign_out() = 0;
    /// The capture hotkey's registration word ("off", "ok", "failed", "invalid").
    virtual std::string hotkey_state_word() = 0;
    /// The address of the page the "main" window shows as the shell last saw it; nothing
    /// when there is no such window or its address cannot be read.
    virtual std::optional<std::string> main_window_url() = 0;
    /// Runs `script` in the "main" window's page; nothing happens without that window.
    virtual void eval_in_main(std::string script) = 0;
    /// The address of the page the VR panel's hidden web view ("vrpanel") shows as the shell
    /// last saw it; nothing when there is no such window.
    virtual std::optional<std::string> vrpanel_url() { return std::nullopt; }
    /// Runs `script` in the "vrpanel" window's page; nothing happens without that window.
    virtual void eval_in_vrpanel(std::string) { } // NOLINT(performance-unnecessary-value-param): the window's link keeps the text
    /// Sends the "main" window to `url`; nothing happens without that window or when the
    /// navigation is refused. `accepted` (when given) is then called on the main thread with
    /// whether the window took the navigation.
    virtual void navigate_main(std::string url, std::function<void(bool accepted)> accepted) = 0;
    /// The shell's own notification (a title and a body), used when the desktop
    /// notification could not be shown.
    virtual void show_notification(std::string title, std::string body) = 0;
    /// The version of the web-view engine the windows run on; nothing when it cannot be read.
    virtual std::optional<std::string> webview_version() = 0;
    /// Opens `url` in the desktop's web browser. Not a window call: it starts the browser
    /// on the calling thread and answers whether that worked. None without a desktop.
    virtual Result<void> open_in_browser(std::string const& url)
    {
        (void)url;
        return fail(std::string("there is no web browser here"));
    }
    /// The application shell itself, while the program runs: the VR side's mirrors of the
    /// program's own windows find them there and hand them pointer input through its link
    /// (`Shell::link`), which their threads may keep after the shell is gone. None where
    /// there are no windows.
    virtual platform::shell::Shell* web_shell() { return nullptr; }
};

/// A shell that has no windows: events and window calls go nowhere. Test doubles extend it.
class NullEngineShell : public EngineShell {
public:
    void emit(std::string_view, std::string) override { }
    void apply_language(Lang, std::string_view) override { }
    void after_sign_out() override { }
    std::string hotkey_state_word() override { return "off"; }
    std::optional<std::string> main_window_url() override { return std::nullopt; }
    void eval_in_main(std::string) override { }
    void navigate_main(std::string, std::function<void(bool)> accepted) override
    {
        if (accepted)
            accepted(false);
    }
    void show_notification(std::string, std::string) override { }
    std::optional<std::string> webview_version() override { return std::nullopt; }
};

/// A one-line text for the centre of VRChat's window.
struct DeskCueText {
    std::string text;
};
/// What the thread "desk-cue" is asked to show.
using DeskCueRequest = std::variant<DeskCueText, VrCue>;

/// The small-version queue of the capture side; the engine only holds it.
struct SmallQueue;

/// The engine's link to the notification server (app/engine/toast_link.h).
class Toasts;

/// The self-update's state and parts (app/update/self_update.h); the engine only holds it.
class SelfUpdate;

/// The paths under the data folder.
struct EnginePaths {
    std::filesystem::path settings_path;
    std::filesystem::path clips_dir;
    std::filesystem::path trial_queue_path;
    std::filesystem::path trial_queue_dir;
    std::filesystem::path first_run_dir;

    /// settings.json, clips, trial_queue.json, trial_queue and first_run in `data_dir`.
    static EnginePaths in(std::filesystem::path const& data_dir);
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
    struct Parts {
        std::shared_ptr<EngineShell> app;
        EnginePaths paths;
        std::shared_ptr<VrShared> vr;
        std::shared_ptr<SmallQueue> small_queue;
        /// The clock of every time reading of the engine (the system clock outside tests).
        std::shared_ptr<TimeSource> time;
        /// Where the engine's short jobs run (a `TaskPool` that grows as needed when empty).
        std::shared_ptr<Tasks> tasks;
        /// Shows the main window, then runs the next onboarding step (the onboarding flow's
        /// rule); nothing happens while it is empty.
        std::function<void(Engine&)> show_main_then_onboard;
        /// The capture flow's reactions to VRChat (none: skipped).
        std::shared_ptr<CaptureHooks> capture_hooks;
        /// Posts clips to the service (`upload_clip`); without one every post fails.
        std::shared_ptr<Uploader> uploader;
        /// The capture flow's retake task (the flag: started from the app's own window);
        /// `spawn_retake_task` starts nothing while it is empty.
        std::function<void(Engine&, bool)> run_retake_task;
        /// The desktop notifications (on the session bus when empty).
        std::shared_ptr<Toasts> toasts;
        /// XSOverlay's notification port on this machine.
        std::uint16_t xsoverlay_port { 42069 };
        /// The self-update's updater, restart and state, made by the update flow's side
        /// (one without an updater updates nothing). Required: the engine only holds it.
        std::shared_ptr<SelfUpdate> self_update;
    };

    Engine(Parts parts, EngineState initial);
    Engine(Engine const&) = delete;
    Engine& operator=(Engine const&) = delete;

    std::shared_ptr<EngineShell> const app;
    std::filesystem::path const settings_path;
    std::filesystem::path const clips_dir;
    std::filesystem::path const trial_queue_path;
    std::filesystem::path const trial_queue_dir;
    std::filesystem::path const first_run_dir;
    std::shared_ptr<VrShared> const vr;
    std::shared_ptr<SmallQueue> const small_queue;
    std::shared_ptr<TimeSource> const time;
    std::shared_ptr<Tasks> const tasks;
    std::function<void(Engine&)> const show_main_then_onboard;
    std::shared_ptr<CaptureHooks> const capture_hooks;
    std::shared_ptr<Uploader> const uploader;
    std::function<void(Engine&, bool)> const run_retake_task;
    std::shared_ptr<Toasts> const toasts;
    std::uint16_t const xsoverlay_port;
    /// Never null.
    std::shared_ptr<SelfUpdate> const self_update;

    Guarded<EngineState> state;
    /// The sending end of the desk-cue channel; empty until the thread "desk-cue" starts.
    Guarded<std::optional<ChannelSender<DeskCueRequest>>> desk_cue_tx { LockPlace { LockRank::Leaf, "desk-cue slot" } };
    /// The order of the writes of settings.json and of trial_queue.json.
    OrderedWrites settings_writes;
    OrderedWrites clip_list_writes;
    /// The order of the "status" events (`emit_status`).
    OrderedWrites status_pushes;
    /// Held across each nearby-presence request (a report or its withdrawal), so that they
    /// reach the service in the order they were decided; the sign-out holds it from its
    /// withdrawal until the token is forgotten, so no report lands after the withdrawal.
    RankedMutex presence_sends { LockRank::Request, "nearby presence" };

    /// The engine's one timer, on `time`, handing due jobs to `tasks`.
    Timer timer;
    /// The engine's endless loops (day loop, VRChat watch, ...); declared last, so that
    /// they have ended before anything they use goes away.
    LoopThreads loops;
};

/// A handle that keeps the engine alive for a job that outlives its caller. The engine
/// is always owned by a `std::shared_ptr`.
inline std::shared_ptr<Engine> engine_handle(Engine& engine) { return engine.shared_from_this(); }

/// Starts `body` as a job of its own on the engine's task pool; the caller does not wait.
inline void spawn_task(Engine& engine, std::string name, std::function<void()> body)
{
    engine.tasks->spawn(std::move(name), std::move(body));
}

/// How long `shutdown_engine` waits at most, in milliseconds of the engine's clock.
inline constexpr std::int64_t shutdown_budget_ms = 800;

/// What `shutdown_engine` left running when its budget ran out (all zero or false when
/// everything ended). What is left ends with the process.
struct ShutdownLeft {
    std::size_t loops { 0 };
    bool jobs { false };
    bool vr_thread { false };
    bool operator==(ShutdownLeft const&) const = default;
};

/// Ends the engine's background work, in the order given at the top of this file: sets
/// the VR thread's quit flag and wakes it, stops the timer, asks the loops to stop, closes
/// the pool, stops the toasts' press delivery, then waits on the engine's clock until the
/// loops and the running jobs have ended and the VR thread has finished (its flag read
/// every 10 ms), at most `budget_ms` in all. Logs what was left when the budget ran out.
/// Called once, by the shell when its event loop ends; afterwards no job, timer job or
/// loop is started any more.
ShutdownLeft shutdown_engine(Engine& engine, std::int64_t budget_ms = shutdown_budget_ms);

/// Takes the state lock. Never fails; a holder that threw left the lock free.
inline Guarded<EngineState>::Guard lock_state(Engine& engine) { return engine.state.lock(); }

/// Copies the settings under the state lock and writes them to settings.json after
/// releasing it (a copy older than one already written is skipped); a failure is logged
/// ("[settings] 設定を保存できませんでした: ...") and otherwise ignored. No status push.
void persist_settings(Engine& engine);

/// Writes `settings`, copied under the state lock together with `ticket` from
/// `engine.settings_writes`, to settings.json unless a newer copy was written already;
/// a failure is logged as `persist_settings` logs it. Call with no lock held.
void write_settings_copy(Engine& engine, Settings const& settings, std::uint64_t ticket);

/// A copy of the server URL.
std::string server_url(Engine& engine);

/// The service's time as this PC estimates it: the local clock plus the measured offset,
/// saturated to the unsigned 64-bit range.
std::uint64_t server_now_ms(Engine& engine);

/// The local clock of the engine in Unix milliseconds (0 before 1970).
std::uint64_t local_now_ms(Engine const& engine);

/// The service day of the engine's "now" at the stored region offset (540 when unset).
std::string today_key(Engine& engine);

/// The follow targets of the spatial panel, in the order of the `vr_panel_follow` words.
enum class PanelFollow : std::uint8_t {
    Fixed = 0,
    Head = 1,
    Right = 2,
    Left = 3,
};

/// "ヴェルマ" for Japanese, "Velmarin" otherwise.
std::string_view product_name(Lang lang);

/// Monotonic milliseconds of the engine's time source (never negative).
std::uint64_t monotonic_now_ms(Engine const& engine);

/// Hands a request to the thread "desk-cue"; dropped while that thread has not started.
void desk_cue_send(Engine& engine, DeskCueRequest request);
/// Wakes the thread "desk-cue" to read the state again: what it shows may follow a change.
void desk_cue_wake(Engine& engine);

/// Routes a cue: into the VR cue queue while the headset is worn, else to the desk cue.
void show_cue(Engine& engine, CueKind kind, std::uint8_t value);
inline void show_cue(Engine& engine, CameraWaitEnd end) { show_cue(engine, CueKind::CameraWaitStopped, std::to_underlying(end)); }
inline void show_cue(Engine& engine, PostedCue posted) { show_cue(engine, CueKind::ClipPosted, std::to_underlying(posted)); }
inline void show_cue(Engine& engine, ProblemCue problem) { show_cue(engine, CueKind::Problem, std::to_underlying(problem)); }

/// `remove_clip_files` inside the engine's clip work folder.
void remove_clip_files(Engine& engine, CaptureReady const& clip);

/// Forgets the last clip's entry, then removes the folder "last" of the clip work folder;
/// gives the removal's failure.
Result<void> discard_last_clip_files(Engine& engine);

}
