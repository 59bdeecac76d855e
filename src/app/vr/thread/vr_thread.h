// SPDX-License-Identifier: MIT
// vr/thread, the top layer of the VR side: the thread "vr" (this file), the connection's
// set-up and release (vr_session), the loop it runs tick by tick (vr_loop) and its pace
// (vr_pacing).
//
// The thread "vr": it owns everything the program holds of SteamVR. Not connected, it
// looks every 3 seconds (or when woken) whether SteamVR is really up, refuses a SteamVR
// that runs as the administrator, and connects through the runtime's client library,
// backing off after failures; connected, it runs the VR loop tick by tick at 90, 45 or 30
// ticks a second, and lets go when the setting goes off, SteamVR quits, a tick fails, or
// the program ends. Its state word is published in the status's "vr" block.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/connection/vr_connection.h"
#include "app/vr/openvr/runtime.h"
#include "app/vr/openvr/tables.h"
#include "app/vr/steamvr/steamvr_processes.h"
#include "app/vr/thread/vr_pacing.h"
#include "platform/elevation.h"
#include "platform/precise_timer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin {

/// The thread's start arguments.
struct VrThreadArgs {
    /// The folders that may hold the runtime library and the SteamVR files, in order.
    std::vector<std::filesystem::path> resource_dirs;
    /// The folder the SteamVR files are registered from.
    std::filesystem::path target_dir;
};

/// The candidate folders of the SteamVR files for a program whose shell names its resource
/// folder `resource_dir` and whose executable lies in `exe_dir`: "resources/openvr" and
/// "openvr" in the resource folder, then "resources/openvr" beside the executable, each
/// only when its base is known, and each once.
std::vector<std::filesystem::path> vr_resource_dirs(
    std::optional<std::filesystem::path> const& resource_dir, std::optional<std::filesystem::path> const& exe_dir);

enum class VrTickKind : std::uint8_t {
    Continue,
    /// SteamVR announced that it quits.
    SteamVrQuit,
    /// The connection cannot go on; `text` says why.
    Stop,
};

struct VrTickResult {
    VrTickKind kind { VrTickKind::Continue };
    std::string text;
};

/// What the thread does with an initialised runtime: the set-up, one tick of the VR loop,
/// what releasing frees besides the runtime, and the activity that sets the pace.
struct VrSessionHooks {
    std::function<std::variant<VrConnection, VrOpenFailure>(openvr::OpenVrRuntime runtime, VrThreadArgs const& args, std::uint32_t server_pid)> open;
    std::function<VrTickResult(VrConnection& connection, Engine& engine, VrShared& vr)> tick;
    /// Hides the boards, destroys the overlays and hands the trigger back; the runtime
    /// itself is shut down by the thread afterwards.
    std::function<void(VrConnection& connection)> release;
    std::function<VrPaceInputs(VrConnection const& connection)> pace_inputs;
};

/// The program's set-up and loop: the connection's full set-up with its overlays
/// (`vr::open_vr_session`), the VR loop's tick (`vr::vr_loop`) and its pace, and a release
/// that destroys the overlays and gives the triggers back to VRChat.
VrSessionHooks basic_vr_session();

/// What the thread asks of the system; tests replace parts.
struct VrThreadSystem {
    ProcessLister processes;
    std::function<platform::Elevation()> own_elevation;
    /// Nothing when the process cannot be opened.
    std::function<std::optional<platform::Elevation>(std::uint32_t pid)> process_elevation;
    /// SteamVR's own library folders; `skipped` takes a log line for each one left out.
    std::function<std::vector<std::filesystem::path>(std::function<void(std::string const&)> const& skipped)> steamvr_library_dirs;
    std::function<Result<platform::PreciseTimer>()> make_timer;
};

VrThreadSystem real_vr_thread_system();

/// The thread's state and its passes. `vr_thread_main` runs it; tests drive the passes.
class VrThread {
public:
    VrThread(VrThreadArgs args, std::shared_ptr<Engine> engine, VrThreadSystem system, VrSessionHooks hooks);
    ~VrThread();
    VrThread(VrThread const&) = delete;
    VrThread& operator=(VrThread const&) = delete;

    enum class Pass : std::uint8_t {
        /// The quit was requested: the thread ends.
        Quit,
        /// Connected (or just let go): the next pass starts at once.
        Again,
        /// Not connected: wait for a wake-up or 3 seconds.
        Wait,
    };
    /// One pass of the thread's loop. `stop` counts as a quit request.
    Pass pass(std::stop_token const& stop = {});
    /// The not-connected wait: until woken, quit, stopped, or 3 seconds of the engine's
    /// clock passed.
    void wait_for_wake(std::stop_token const& stop);
    /// The same wait until `until_ms` of the engine's monotonic clock.
    void wait_until(std::int64_t until_ms, std::stop_token const& stop);
    /// Lets go of the connection, when there is one.
    void release();
    bool connected() const { return m_connection.has_value(); }
    /// The library handles the thread keeps: one for each library path it loaded.
    std::size_t kept_libraries() const { return m_libraries.size(); }

private:
    void decide(bool enabled, SteamVrProcessState const& processes);
    void attempt(std::filesystem::path const& library);
    std::optional<std::string> open_connection(std::optional<openvr::OpenVrRuntime>& runtime, std::filesystem::path const& library);
    void tick();
    void back_off();
    void publish(std::string_view word, std::optional<std::string> reason = std::nullopt);
    void log_once(std::string const& key, std::string const& line);
    std::optional<std::filesystem::path> find_library();
    void wait_us(std::int64_t us);

    VrThreadArgs m_args;
    std::shared_ptr<Engine> m_engine;
    VrShared& m_vr;
    TimeSource& m_time;
    VrThreadSystem m_system;
    VrSessionHooks m_hooks;
    ClockWatch m_clock_watch;
    std::optional<platform::PreciseTimer> m_timer;
    VrPacer m_pacer;
    std::optional<VrConnection> m_connection;
    std::set<std::string> m_logged;
    // Libraries loaded once stay loaded (the runtime may keep threads of its own): one
    // handle a path.
    std::map<std::filesystem::path, std::shared_ptr<platform::SharedLibrary>> m_libraries;
    bool m_seen_running { false };
    std::uint32_t m_last_pid { 0 };
    bool m_ended { false };
    std::uint32_t m_ended_pid { 0 };
    std::uint32_t m_failures { 0 };
    std::optional<std::int64_t> m_retry_not_before_ms;
};

/// Whether the switch VELMARIN_VR_ASSUME_WORN asks the headset to count as worn: only the
/// exact value "1".
bool assume_worn_from_env(std::optional<std::string_view> value);

/// The switch VELMARIN_VR_ASSUME_WORN, read once per process; the first reading of an "on"
/// switch is logged.
bool vr_assume_worn();

/// The body of the thread "vr": passes until the quit, then the release.
void vr_thread_main(VrThreadArgs args, std::shared_ptr<Engine> engine, std::stop_token stop,
    VrThreadSystem system = real_vr_thread_system(), VrSessionHooks hooks = basic_vr_session());

/// The program's VR thread body for its background workers: the folders of this program
/// (its resource folder is the executable's folder), the local data folder's "vr".
std::function<void(std::shared_ptr<Engine>, std::stop_token)> program_vr_thread();

}
