// SPDX-License-Identifier: MIT
// The real program in a stand-in VR session, for watching the VR side outside a test
// (scripts/demo --vr) and for the end-to-end test of a capture started from the controller.
// Every peer is a local stand-in: SteamVR's "vrserver" and "vrmonitor" processes, the fake
// SteamVR runtime library in the program's resource folder (driven from here through its
// control folder), the fake service on 127.0.0.1 and the fake VRChat ("VRChat.exe").
//
//   vr_demo --out DIR [--program FILE] [--runtime DIR] [--limit S] [--scenario NAME]
//           [--first-picture-limit-ms MS] [--bench-seconds S]
//
// Every scenario starts alike: SteamVR runs, the program connects; the headset is put on and
// the controllers come up in front of it; the service opens a NOW slot. Then, in scenario
// "long-press" (the default), the right controller holds the capture button until the
// program starts a capture; the program records from the fake VRChat's camera and posts the
// clip. In scenario "small-window" SteamVR refuses the wrist card's overlay and VRChat starts
// once the headset is on: the moment shows on the small window, and the right controller's
// laser presses its Capture button. In scenario "wrist" the moment shows on the left palm's
// card and the right hand's finger tip touches its Capture button. In scenario "panel" the
// right stick shows the drawn spatial panel, the right laser opens a tile's clip page, and a
// cue of the service's live stream makes the panel read today's logs again. In scenario
// "panel-capture" the drawn panel goes through a whole capture with auto-send off, each of
// its pictures compared with the program's own drawing of the expected view.
// Scenario "bench" measures the program's thread "vr" (see bench_scenario below); --runtime
// names the folder of the fake runtime to use (a Release build's for a Release program).
// At each step the overlays the runtime holds are taken:
// DIR/pictures/<step>/<overlay>.png, each overlay's last picture.
//
// One line per event on stdout, each starting with the seconds since the start:
//   step NAME TEXT          overlay KEY ...           picture PATH
//   clip PATH BYTES         log LINE                  done | failed TEXT
// Exit 0 when the clip was posted, 1 when a step did not happen in time, 2 for bad
// arguments. Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS (scripts/demo --vr gives both).
// (One file past 1,500 lines: every scenario drives the same Session and Demo records and
// shares their helpers, which stay in this program alone.)
#include "app/engine/hints.h"
#include "app/vr/card_pictures/popup.h"
#include "app/vr/card_pictures/wrist_card_picture.h"
#include "app/vr/common/panel_texts.h"
#include "app/vr/common/pose_geometry.h"
#include "app/vr/connection/panel_state.h"
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/panel_control.h"
#include "app/vr/spatial/spatial_colours.h"
#include "app/vr/spatial/spatial_screen.h"
#include "app/vr/thread/vr_session.h"
#include "app/vr/tick/small_window.h"
#include "app/vr/wrist/card_content.h"
#include "core/clock.h"
#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "fakes/fake_capture_service.h"
#include "fakes/fake_feed_service.h"
#include "fakes/fake_notification_daemon.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "fakes/fake_steamvr_process.h"
#include "fakes/fake_vrchat_process.h"
#include "fakes/openvr/fake_openvr.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/program_args.h"
#include "support/spout_session.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace velmarin;
using namespace velmarin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto look_step = 50ms;
constexpr std::string_view key_prefix = "jp.halvorsett.velmarin.";
// The log lines the demo repeats: the VR side's, the notices', the recording's and the upload's.
constexpr std::array<std::string_view, 6> log_tags { "[vr]", "[notify]", "[rec]", "[enc]", "[up]", "[toast]" };

auto const started = std::chrono::steady_clock::now();

// SIGTERM or SIGINT ends every wait at once: the program is then asked to end and the
// stand-ins are taken down before the driver exits.
std::atomic<bool> stopping { false };

void stop_waiting(int) { stopping = true; }

/// Waits until `done` holds (true) or `limit` passed or a stop was asked for (false).
template<typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit, std::chrono::milliseconds step)
{
    return eventually([&] { return stopping.load() || done(); }, limit, step) && !stopping;
}

void event(std::string const& text)
{
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << fmt::format("{:7.2f} {}", seconds, text) << std::endl;
}

bool has(std::string const& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string pose_text(std::array<float, 12> const& pose)
{
    std::string out;
    for (float const value : pose)
        out += fmt::format(" {}", value);
    return out;
}

/// A pose at (x, y, z) looking along -z.
std::array<float, 12> pose_at(float x, float y, float z) { return { 1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z }; }

/// One overlay of the program as the fake runtime's dump lists it.
struct DumpedOverlay {
    std::string key;
    bool visible { false };
    float width { 0 };
    int transform_type { 0 };
    std::uint32_t device { 0 };
    std::array<float, 12> transform {};
    // 0 no picture, 1 a texture, 2 a raw picture.
    int kind { 0 };
    std::uint32_t picture_width { 0 };
    std::uint32_t picture_height { 0 };
    int format { 0 };
};

/// The overlays of a dump's overlays.txt, in its order.
std::vector<DumpedOverlay> dumped_overlays(fs::path const& list)
{
    std::vector<DumpedOverlay> overlays;
    std::istringstream lines(read_text(list));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        DumpedOverlay o;
        int visible = 0;
        words >> o.key >> visible >> o.width >> o.transform_type >> o.device;
        for (auto& value : o.transform)
            words >> value;
        words >> o.kind >> o.picture_width >> o.picture_height >> o.format;
        o.visible = visible != 0;
        overlays.push_back(std::move(o));
    }
    return overlays;
}

class Session {
public:
    explicit Session(fs::path out)
        : m_out(std::move(out))
    {
    }

    fs::path const& out() const { return m_out; }
    fs::path home() const { return m_out / "home"; }
    fs::path control() const { return home() / "openvr-control"; }
    fs::path calls() const { return home() / "openvr-calls.txt"; }
    fs::path log() const { return home() / "state" / "jp.halvorsett.velmarin" / "dual-recording.log"; }

    /// Appends `command` to the fake runtime's commands; true once the program's VR loop
    /// took it (its next tick).
    bool command(std::string const& line)
    {
        {
            std::ofstream commands(control() / "commands", std::ios::app);
            commands << line << "\n";
        }
        ++m_sent;
        return wait_until([&] { return taken_count() >= m_sent; }, 10s, look_step / 5);
    }

    /// How many commands the fake has taken: its line holds the count twice, and a read that
    /// met a rewrite halfway (the two differ) counts as none yet.
    std::uint64_t taken_count() const
    {
        std::istringstream line(read_text(control() / "taken"));
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        if (!(line >> first >> second) || first != second)
            return 0;
        return first;
    }

    /// Takes what the runtime holds of each overlay into DIR/pictures/<name>/, as PNG files.
    bool take_pictures(std::string const& name)
    {
        auto const dumped = control() / name;
        if (!command("dump " + name) || !wait_until([&] { return fs::exists(dumped / "overlays.txt"); }, 10s, look_step))
            return false;
        auto const folder = m_out / "pictures" / name;
        fs::create_directories(folder);
        std::vector<std::string> untouched;
        for (auto const& [key, visible, width, transform_type, device, transform, kind, picture_width, picture_height, format] :
            dumped_overlays(dumped / "overlays.txt")) {
            auto const short_key = key.starts_with(key_prefix) ? key.substr(key_prefix.size()) : key;
            std::string placed = transform_type == 1 ? fmt::format("on device {}", device) : std::string("in the room");
            std::string text = fmt::format("overlay {} {} {:.2f} m wide, {} at ({:.2f}, {:.2f}, {:.2f})", short_key,
                visible ? "SHOWN" : "hidden", width, placed, transform[3], transform[7], transform[11]);
            if (kind == 0) {
                if (visible)
                    event(text + ", no picture");
                else
                    untouched.push_back(short_key);
                continue;
            }
            text += fmt::format(", {} {}x{}", kind == 1 ? "texture" : "raw picture", picture_width, picture_height);
            auto pixels = read_text(dumped / (key + ".rgba"));
            std::vector<std::uint8_t> rgba(pixels.begin(), pixels.end());
            // A raw picture of three bytes a pixel becomes opaque R, G, B, A.
            if (kind == 2 && format == 3) {
                rgba.clear();
                for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
                    rgba.insert(rgba.end(), { static_cast<std::uint8_t>(pixels[i]), static_cast<std::uint8_t>(pixels[i + 1]), static_cast<std::uint8_t>(pixels[i + 2]), 255 });
            }
            auto const png = folder / (short_key + ".png");
            if (draw::write_png_rgba(png, rgba, picture_width, picture_height)) {
                event(text);
                event("picture " + png.string());
            } else {
                event(text + " (its pixels could not be written as PNG)");
            }
        }
        std::string names;
        for (auto const& key : untouched)
            names += (names.empty() ? "" : ", ") + key;
        if (!names.empty())
            event("overlays hidden without a picture: " + names);
        return true;
    }

    std::string log_text() const { return read_text(log()); }

private:
    fs::path m_out;
    std::uint64_t m_sent { 0 };
};

struct Options {
    fs::path out;
    fs::path program { VELMARIN_PROGRAM };
    /// The folder of the fake runtime library put into the program's resource folder.
    fs::path runtime { fakes::FakeOpenVr::library_dir() };
    std::chrono::seconds limit { 240s };
    std::string scenario { "long-press" };
    /// Scenario "panel": the longest wait from the gesture to the panel's first picture.
    std::chrono::milliseconds first_picture_limit { 2000ms };
    /// Scenario "bench": the length of each measured stretch.
    std::chrono::seconds bench_stretch { 120s };
};

int stopped(std::string const& text)
{
    event("failed " + text);
    return 1;
}

/// What a scenario sets before the program starts: lines of the fake runtime's script
/// (for example "fail CreateOverlay KEY 10" to refuse an overlay) and the program's
/// environment beyond the session's own.
struct Setup {
    std::vector<std::string> script_lines;
    ChildEnvironment env;
    /// The fake VRChat runs before the program starts; else the scenario starts it
    /// (Demo::start_vrchat).
    bool vrchat_first { true };
    /// Settings beyond the session's own (members of settings.json).
    nlohmann::json settings = nlohmann::json::object();
    /// The fake runtime writes every call to the session's calls file.
    bool call_log { true };
};

/// The stand-in world and the real program in it, set up in the order the player meets
/// them: the fake service, the desktop's tray host and notification server, the fake
/// VRChat signed in and in a world, SteamVR's stand-in processes, then the program.
class Demo {
public:
    Demo(Options const& options, char const* bus)
        : m_options(options)
        , m_session(options.out)
        , m_tray(bus)
        , m_notifications(bus)
        , m_give_up(std::chrono::steady_clock::now() + options.limit)
    {
    }

    Options const& options() const { return m_options; }
    Session& session() { return m_session; }
    /// The program's process id (0 before it started).
    pid_t program_pid() const { return m_program ? m_program->pid() : 0; }
    FakeCaptureService& service() { return m_fake; }
    fakes::FakeVrchatProcess& vrchat() { return *m_vrchat; }

    /// `limit`, or what is left of the whole run's limit if that is shorter.
    std::chrono::milliseconds within(std::chrono::milliseconds limit) const
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(m_give_up - std::chrono::steady_clock::now());
        return std::min(limit, std::max(std::chrono::milliseconds(1), left));
    }

    /// True once the program's log holds `part`, within `limit`.
    bool wait_log(std::string_view part, std::chrono::milliseconds limit)
    {
        return wait_until([&] { return has(m_session.log_text(), part); }, within(limit), look_step / 5);
    }

    /// Waits for the program to say it placed the panel, then for the panel's guard against
    /// presses to end: the program ignores a trigger pulled sooner after it placed the
    /// panel, and it placed the panel before the line could be read.
    bool wait_panel_placed(std::chrono::milliseconds limit)
    {
        if (!wait_log("[vr] パネルを出しました（", limit))
            return false;
        auto const guarded = std::chrono::steady_clock::now() + std::chrono::milliseconds(vr::press_guard_ms);
        return wait_until([&] { return std::chrono::steady_clock::now() >= guarded; }, within(limit), look_step / 5);
    }

    /// Starts the stand-ins and the program; false (with the reason told) when it did not start.
    bool start(Setup const& setup)
    {
        auto const home = m_session.home();
        auto const data = home / "data" / "jp.halvorsett.velmarin";
        auto const program_dir = home / "program";
        fs::create_directories(data);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        fs::create_directories(m_session.control());
        write_text(m_session.control() / "commands", "");

        // The program file in a folder of its own, the fake runtime and SteamVR's files in its
        // resource folder, as the build places them.
        fs::create_directories(program_dir / "resources" / "openvr");
        fs::copy_file(m_options.program, program_dir / "velmarin", fs::copy_options::overwrite_existing);
        fs::copy_file(m_options.runtime / "libopenvr_api.so", program_dir / "resources" / "openvr" / "libopenvr_api.so",
            fs::copy_options::overwrite_existing);
        for (auto const& file : fs::directory_iterator(VELMARIN_VR_RESOURCES))
            fs::copy_file(file.path(), program_dir / "resources" / "openvr" / file.path().filename(), fs::copy_options::overwrite_existing);

        auto settings = nlohmann::json { { "server_url", m_fake.service.base_url() }, { "token", "device-token" }, { "launch_with_vrchat", false },
            { "record_on_open", true } };
        settings.update(setup.settings);
        write_text(data / "settings.json", settings.dump());

        if (setup.vrchat_first)
            start_vrchat();
        event("step steamvr SteamVR's stand-in processes run; the program starts");
        m_server.emplace("vrserver");
        m_monitor.emplace("vrmonitor");
        std::string script = "version 2.7.3\n";
        for (auto const& line : setup.script_lines)
            script += line + "\n";
        write_text(home / "openvr-script.txt", script);

        auto env = program_environment(home);
        env.push_back({ "VELMARIN_FAKE_OPENVR_SCRIPT", (home / "openvr-script.txt").string() });
        if (setup.call_log)
            env.push_back({ "VELMARIN_FAKE_OPENVR_LOG", m_session.calls().string() });
        env.push_back({ "VELMARIN_FAKE_OPENVR_CONTROL", m_session.control().string() });
        env.insert(env.end(), setup.env.begin(), setup.env.end());
        m_program.emplace(std::vector<std::string> { (program_dir / "velmarin").string(), "--minimized" }, env, home / "program-output.txt");
        if (!m_program->started()) {
            event("failed the program did not start");
            return false;
        }
        return true;
    }

    /// Starts the fake VRChat, signed in and in a world.
    void start_vrchat()
    {
        fakes::FakeVrchatProcessOptions vrchat_options;
        vrchat_options.profile = m_session.home();
        // A small lens keeps a sanitizer build's encoder ahead of 30 frames a second.
        vrchat_options.spout = fakes::FakeVrchatSpoutOptions { 320, 180, false, 1280, 720, 150ms };
        m_vrchat.emplace(vrchat_options);
        for (auto const* line : { "log sign_in usr_demo Aki", "log join wrld_demo 12345~public", "log entering_room Quiet Lake",
                 "log entered_world", "log advertise" })
            m_vrchat->command(line);
    }

    /// True once the program tells the service that it is connected to the runtime.
    bool connected()
    {
        auto const done = wait_until(
            [&] {
                auto const status = nlohmann::json::parse(m_fake.status(), nullptr, false);
                return status.is_object() && status.contains("vr") && status["vr"].value("state", "") == "connected";
            },
            within(90s), look_step);
        if (done)
            event("step connected the program connected to the fake runtime (SteamVR 2.7.3)");
        return done;
    }

    /// The headset on (in use) at eye height, the left and right controllers in front of it,
    /// pointing forward.
    bool wear()
    {
        auto const head = pose_at(0, 1.6F, 0);
        auto const left_hand = pose_at(-0.2F, 1.2F, -0.3F);
        auto const right_hand = pose_at(0.2F, 1.2F, -0.3F);
        bool const worn = m_session.command("device 0 1 1 0" + pose_text(head))
            && m_session.command("device 1 1 1 1" + pose_text(left_hand)) && m_session.command("device 2 1 1 2" + pose_text(right_hand))
            && m_session.command("action /actions/velmarin/in/pointer_left 1 0 0 0" + pose_text(left_hand))
            && m_session.command("action /actions/velmarin/in/pointer_right 1 0 0 0" + pose_text(right_hand));
        if (worn)
            event("step worn the headset is on; both controllers are in front of it");
        return worn;
    }

    /// The service opens its NOW slot as the program first asks; true once the program
    /// announced it on the channels it picked (the small window, the wrist card, the desktop).
    bool moment()
    {
        auto const done = wait_log("[notify] 撮影の通知: ", 60s);
        if (done)
            event("step moment the service opened a NOW slot; the program knows it");
        return done;
    }

    /// The cue card's 3-2-1 once the camera is open, the recording, then the posted clip
    /// written to DIR/posted-1.mp4; false when no clip was posted.
    bool countdown_and_post()
    {
        if (wait_log("[vr] 合図: 3・2・1 の 3", 30s)) {
            event("step countdown the camera is open; the cue card counts 3-2-1");
            m_session.take_pictures("3-countdown");
        }
        if (wait_log("[vr] 合図: 録画中の合図を出します", 30s)) {
            event("step recording the program records from the fake VRChat's camera");
            m_session.take_pictures("4-recording");
        }
        if (!wait_until([&] { return !m_fake.posts().empty(); }, within(120s), look_step)) {
            m_session.take_pictures("5-not-posted");
            return false;
        }
        auto const video = form_part(m_fake.posts().front(), "main");
        auto const clip = m_options.out / "posted-1.mp4";
        write_text(clip, video ? video->content : std::string());
        event("step posted the clip went up to the service");
        event(fmt::format("clip {} {}", clip.string(), video ? video->content.size() : 0));
        m_session.take_pictures("5-posted");
        return true;
    }

    /// Starts the program with `setup`, waits for its connection and puts the headset on:
    /// nothing when all of it happened, else the run's exit code (its reason told).
    std::optional<int> start_worn(Setup const& setup)
    {
        if (!start(setup))
            return 1;
        if (!connected())
            return fail("the program did not connect to the runtime");
        if (!wear())
            return fail("the fake runtime did not take the headset's pose");
        return std::nullopt;
    }

    /// The countdown and the post, then the end of the run: 0 once the clip was posted.
    int post_and_finish()
    {
        if (!countdown_and_post())
            return fail("no clip was posted");
        finish();
        event("done");
        return 0;
    }

    /// Asks the program to end (SIGTERM) unless it has.
    void end_program()
    {
        if (!m_program || m_program->wait_exit(0ms))
            return;
        m_program->signal(SIGTERM);
        if (!m_program->wait_exit(20s))
            event("failed the program did not end within 20 s of SIGTERM");
    }

    /// Ends the program, then repeats its log lines of the VR side, the notices, the
    /// recording and the upload, and counts the runtime's overlay shows.
    void finish()
    {
        end_program();
        std::istringstream lines(m_session.log_text());
        std::string line;
        while (std::getline(lines, line)) {
            if (std::ranges::any_of(log_tags, [&](std::string_view tag) { return has(line, tag); }))
                event("log " + line);
        }
        std::size_t shows = 0;
        std::istringstream calls(read_text(m_session.calls()));
        while (std::getline(calls, line))
            shows += has(line, " ShowOverlay ") ? 1 : 0;
        event(fmt::format("step calls the runtime was asked {} times to show an overlay (every call: {})", shows, m_session.calls().string()));
    }

    /// Ends the program and tells why the run stopped; exit code 1.
    int fail(std::string const& text)
    {
        end_program();
        return stopped(text);
    }

private:
    Options const& m_options;
    // The lens's shared-memory names of this run's own, apart from other runs beside it.
    SpoutSession m_spout;
    Session m_session;
    FakeCaptureService m_fake;
    fakes::FakeStatusNotifierWatcher m_tray;
    fakes::FakeNotificationDaemon m_notifications;
    std::optional<fakes::FakeVrchatProcess> m_vrchat;
    std::optional<fakes::FakeSteamVrProcess> m_server;
    std::optional<fakes::FakeSteamVrProcess> m_monitor;
    std::optional<ChildProcess> m_program;
    std::chrono::steady_clock::time_point m_give_up;
};

/// Waits until the program has read its actions five more times, so that a press or a
/// release set now lasts a few of its ticks.
bool hold_for_ticks(Demo& demo)
{
    auto const ticks = [&] {
        std::size_t count = 0;
        std::istringstream lines(read_text(demo.session().calls()));
        std::string line;
        while (std::getline(lines, line))
            count += has(line, " UpdateActionState ") ? 1 : 0;
        return count;
    };
    auto const from = ticks();
    return wait_until([&] { return ticks() >= from + 5; }, demo.within(10s), look_step / 5);
}

// Scenario "long-press": the right controller holds the capture button until the program
// starts a capture; the program records from the fake VRChat's camera and posts the clip.
int long_press(Demo& demo)
{
    if (auto const exit = demo.start_worn({}))
        return *exit;
    demo.session().take_pictures("1-worn");
    if (!demo.moment())
        return demo.fail("no NOW slot reached the program");
    demo.session().take_pictures("2-moment");

    auto const pressed_at = std::chrono::steady_clock::now();
    demo.session().command("action /actions/velmarin/in/capture 1 1 0 0");
    auto const fired = demo.wait_log("[vr] コントローラーのショートカット（長押し）: 録画します", 15s);
    auto const held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed_at);
    demo.session().command("action /actions/velmarin/in/capture 1 0 0 0");
    if (!fired)
        return demo.fail("holding the capture button started no capture");
    event(fmt::format("step long-press the capture button held {} ms started a capture", held.count()));

    return demo.post_and_finish();
}

// Scenario "small-window": SteamVR refuses the wrist card's overlay, so the program tells of
// the moment on its small window. VRChat starts once the headset is on: a slot that opened
// before would have been told on the desktop only. The right controller's laser is aimed at
// the small window's Capture button and its trigger pressed and released there; the program
// records from the fake VRChat's camera and posts the clip.

using Point = std::array<float, 3>;

// Where the right controller is held while it aims, in front of the player.
constexpr Point right_hand_at { 0.2F, 1.2F, -0.3F };

/// A quiet dump (not taken into pictures) of the overlays, repeated until `overlay_key`'s
/// overlay is as `wanted` says or `limit` passed.
std::optional<DumpedOverlay> wait_overlay(
    Demo& demo, std::string_view overlay_key, std::function<bool(DumpedOverlay const&)> const& wanted, std::chrono::milliseconds limit)
{
    // Every look dumps into a folder of its own.
    static int looks = 0;
    std::optional<DumpedOverlay> found;
    wait_until(
        [&] {
            auto const name = fmt::format("look-{}", ++looks);
            auto const list = demo.session().control() / name / "overlays.txt";
            if (!demo.session().command("dump " + name) || !wait_until([&] { return fs::exists(list); }, 10s, look_step / 5))
                return false;
            for (auto& o : dumped_overlays(list)) {
                if (o.key == overlay_key && wanted(o)) {
                    found = std::move(o);
                    return true;
                }
            }
            return false;
        },
        demo.within(limit), look_step);
    return found;
}

/// The centre of the Capture button on the small window's picture of a capture notice, in
/// picture pixels from the top left, as the program lays that picture out.
std::optional<std::array<float, 2>> capture_button_centre()
{
    vr::PanelState state;
    state.prompt = vr::CaptureWindowPrompt { "NOW!", "", 1, 0 };
    vr::VrStatusView status;
    status.popup_mode = true;
    status.can_capture = true;
    auto const view = vr::build_popup_view(state, status, false);
    auto const picture = view.card ? vr::draw_popup(*view.card, Lang::Ja, false, vr::PanelAction::none(), vr::PanelAction::none()) : std::nullopt;
    if (!picture)
        return std::nullopt;
    for (auto const& zone : picture->zones) {
        if (zone.action.code() == static_cast<std::uint8_t>(vr::PanelActionCode::CaptureNow))
            return std::array { static_cast<float>(zone.x) + static_cast<float>(zone.w) / 2.0F, static_cast<float>(zone.y) + static_cast<float>(zone.h) / 2.0F };
    }
    return std::nullopt;
}

/// Where the picture pixel (x, y) of a shown overlay is in the room: the overlay's width
/// spans the picture's width, its height follows the picture's proportions, and its y axis
/// points up the picture.
Point room_point(DumpedOverlay const& o, std::array<float, 2> pixel)
{
    auto const w = static_cast<float>(o.picture_width);
    auto const h = static_cast<float>(o.picture_height);
    float const x = (pixel[0] / w - 0.5F) * o.width;
    float const y = (h / 2.0F - pixel[1]) / w * o.width;
    auto const& m = o.transform;
    return { m[3] + x * m[0] + y * m[1], m[7] + x * m[4] + y * m[5], m[11] + x * m[8] + y * m[9] };
}

/// A pose at `from` whose forward (-z) points at `at`, its x axis level.
std::array<float, 12> pose_aimed(Point from, Point at)
{
    Point d { at[0] - from[0], at[1] - from[1], at[2] - from[2] };
    float const length = std::hypot(d[0], d[1], d[2]);
    Point const z { -d[0] / length, -d[1] / length, -d[2] / length };
    float const level = std::hypot(z[0], z[2]);
    Point const x { z[2] / level, 0, -z[0] / level };
    Point const y { z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0] };
    return { x[0], y[0], z[0], from[0], x[1], y[1], z[1], from[1], x[2], y[2], z[2], from[2] };
}

int small_window(Demo& demo)
{
    Setup setup;
    setup.script_lines.push_back(fmt::format("fail CreateOverlay {} 10", vr::wrist_key));
    setup.vrchat_first = false;
    if (auto const exit = demo.start_worn(setup))
        return *exit;
    auto& session = demo.session();
    session.take_pictures("1-worn");
    demo.start_vrchat();
    event("step vrchat VRChat starts, signed in and in a world");
    if (!demo.moment())
        return demo.fail("no NOW slot reached the program");
    if (!demo.wait_log("[vr] 小窓を出しました（撮影の通知）", 15s))
        return demo.fail("the moment's notice did not go to the small window");
    auto const popup = wait_overlay(
        demo, vr::popup_key, [](DumpedOverlay const& o) { return o.visible && o.transform_type == 0 && o.kind != 0 && o.picture_width > 0; },
        15s);
    if (!popup)
        return demo.fail("the small window was not shown in the room with a picture");
    session.take_pictures("2-moment");
    event(fmt::format("step small-window the moment's notice is on the small window, {}x{} pixels", popup->picture_width, popup->picture_height));

    auto const button = capture_button_centre();
    if (!button)
        return demo.fail("the small window's Capture button could not be laid out");
    auto const target = room_point(*popup, *button);
    // The right controller aimed at the button; the pointer pose is the controller's own. The
    // trigger reads released first: one that becomes readable while held is no press.
    auto const aimed = pose_aimed(right_hand_at, target);
    if (!session.command("hits computed") || !session.command("action /actions/velmarin/in/trigger_right 1 0 0 0")
        || !session.command("device 2 1 1 2" + pose_text(aimed)) || !session.command("action /actions/velmarin/in/pointer_right 1 0 0 0" + pose_text(aimed)))
        return demo.fail("the fake runtime did not take the right controller's aim");
    auto const shown = [](DumpedOverlay const& o) { return o.visible; };
    if (!wait_overlay(demo, vr::laser_right_key, shown, 15s))
        return demo.fail("the right controller's laser did not reach the small window");
    session.take_pictures("2a-aimed");
    event(fmt::format("step aimed the right laser points at the Capture button ({:.0f}, {:.0f}) at ({:.3f}, {:.3f}, {:.3f})", (*button)[0],
        (*button)[1], target[0], target[1], target[2]));

    if (!session.command("action /actions/velmarin/in/trigger_right 1 1 0 0"))
        return demo.fail("the fake runtime did not take the trigger's press");
    session.take_pictures("2b-pressed");
    session.command("action /actions/velmarin/in/trigger_right 1 0 0 0");
    if (!demo.wait_log("[vr] 板の［撮る］を押しました", 15s))
        return demo.fail("the laser's press on the Capture button started no capture");
    event("step laser-press the trigger pressed and released on the Capture button started a capture");

    return demo.post_and_finish();
}

// Scenario "wrist": the notice shows on the palm card of the left hand; the right hand's
// finger tip presses the card's Capture button; the dial counts down and the clip is posted.
namespace wrist_touch {

/// A dumped overlay's transform as the program's pose record.
vr::Pose34 pose34(std::array<float, 12> const& flat)
{
    vr::Pose34 pose {};
    for (std::size_t i = 0; i < flat.size(); ++i)
        pose[i / 4][i % 4] = flat[i];
    return pose;
}

std::array<float, 12> flat(vr::Pose34 const& pose)
{
    std::array<float, 12> out {};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = pose[i / 4][i % 4];
    return out;
}

// The left hand turned so that its palm faces the headset, the palm card 30 cm below the
// eyes and 35 cm in front of them: the hand's x axis towards the player, its y axis to
// the player's left, its z axis down.
vr::Pose34 const raised_left_hand { { { 0, -1, 0, 0 }, { 0, 0, -1, 1.27F }, { 1, 0, 0, -0.415F } } };

// Where the right controller is for its finger tip (1 cm ahead of it along -z) to be at
// (x, y, z) of the card's plane whose world pose is `card`.
std::array<float, 12> right_hand_for_tip(vr::Pose34 const& card, float x, float y, float z)
{
    auto const tip = vr::transform_point(card, { x, y, z });
    return pose_at(tip[0], tip[1], tip[2] + 0.01F);
}

// The Capture button's centre on the card (metres from the card's centre), as the program
// lays out a "now" slot's card on a picture `height` pixels tall.
std::optional<std::array<float, 2>> capture_button(std::uint32_t height)
{
    vr::VrStatusView view;
    view.lang = Lang::Ja;
    view.can_capture = true;
    auto const card = vr::build_wrist_card({ vr::NoticeKind::NowAlert, {}, 0 }, view);
    for (auto const& target : vr::card_touch_targets(card, height)) {
        if (target.action.code() == static_cast<std::uint8_t>(vr::PanelActionCode::CaptureNow))
            return std::array<float, 2> { (target.x0 + target.x1) / 2, (target.y0 + target.y1) / 2 };
    }
    return std::nullopt;
}

// One touch: the tip comes from 5 cm in front of the button towards it in steps of a few
// millimetres (a finger's speed at the loop's ticks), crosses the plane 5 mm in front of
// it, rests there 60 ms and comes back out. False when the runtime did not take a pose.
bool touch(Demo& demo, vr::Pose34 const& card, std::array<float, 2> button)
{
    auto const right = [&](float z) { return demo.session().command("device 2 1 1 2" + pose_text(right_hand_for_tip(card, button[0], button[1], z))); };
    for (float const z : { 0.05F, 0.03F, 0.024F, 0.018F, 0.013F, 0.009F, 0.006F }) {
        if (!right(z))
            return false;
    }
    if (!right(0.002F))
        return false;
    auto const crossed = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - crossed < 60ms) {
        if (!right(0.002F))
            return false;
    }
    return right(0.03F) && right(0.05F);
}

int run(Demo& demo)
{
    // VRChat starts once the headset is on, so the slot opens while the player wears it.
    Setup setup;
    setup.vrchat_first = false;
    if (auto const exit = demo.start_worn(setup))
        return *exit;
    demo.start_vrchat();
    event("step vrchat VRChat starts, signed in and in a world");
    if (!demo.moment())
        return demo.fail("no NOW slot reached the program");

    // The player turns the left palm to the face: the card comes up with the notice.
    if (!demo.session().command("device 1 1 1 1" + pose_text(flat(raised_left_hand))))
        return demo.fail("the fake runtime did not take the left hand's pose");
    event("step raised the left palm faces the headset");
    if (!demo.wait_log("[vr] 手首の通知: 大きい通知（", 20s))
        return demo.fail("the wrist card did not come up");
    event("step wrist-card the palm card shows the notice");
    std::optional<DumpedOverlay> shown;
    auto const wrist_key = std::string(key_prefix) + "wrist";
    // The card's first picture may follow the mode line by a tick.
    bool const taken = wait_until(
        [&] {
            if (!demo.session().take_pictures("2-wrist"))
                return false;
            shown.reset();
            for (auto& o : dumped_overlays(demo.session().control() / "2-wrist" / "overlays.txt")) {
                if (o.key == wrist_key)
                    shown = std::move(o);
            }
            if (!shown || !shown->visible || shown->kind == 0)
                fs::remove_all(demo.session().control() / "2-wrist");
            return shown && shown->visible && shown->kind != 0;
        },
        demo.within(10s), look_step);
    if (!taken)
        return demo.fail("the runtime holds no picture of the wrist card");
    event(fmt::format("step wrist-transform the card follows device {} (transform type {})", shown->device, shown->transform_type));
    if (shown->transform_type != 1 || shown->device != 1)
        return demo.fail("the wrist card is not placed relative to the left hand");

    auto const button = capture_button(shown->picture_height);
    if (!button)
        return demo.fail("the card's layout has no Capture button");
    auto const card = vr::mat34_mul(raised_left_hand, pose34(shown->transform));
    // A touch the program turned down (it logs why) is tried again, as a player would.
    bool pressed = false;
    for (int attempt = 1; attempt <= 3 && !pressed; ++attempt) {
        if (!touch(demo, card, *button))
            return demo.fail("the fake runtime did not take the right hand's pose");
        pressed = demo.wait_log("[vr] 板の［撮る］を押しました", 3s);
        if (pressed)
            event(fmt::format("step touch the finger tip pressed the card's Capture button (try {})", attempt));
    }
    demo.session().command("device 2 1 1 2" + pose_text(pose_at(0.2F, 1.2F, -0.3F)));
    if (!pressed)
        return demo.fail("touching the card's Capture button started no capture");

    return demo.post_and_finish();
}

}

// Scenario "panel": the drawn spatial panel (VELMARIN_VR_WEBPANEL=0) over the fake service's
// feed and its live cue stream. The right stick held up shows the panel; the runtime gets
// its first 1440x900 picture within 2 s; the right laser aimed at the first tile of today's
// log and a trigger press open the clip page, and the service sees the panel's reads and
// the clip's media asked for; a live cue "clips" makes the panel read today's logs again.
namespace panel_scenario {

constexpr std::string_view panel_key = "jp.halvorsett.velmarin.panel";
constexpr std::string_view stick = "/actions/velmarin/in/panel_scroll";
constexpr std::string_view trigger = "/actions/velmarin/in/trigger_right";
constexpr std::uint32_t panel_width_px = 1440;
constexpr std::uint32_t panel_height_px = 900;
// The right stick must stay tilted this long before the gesture fires.
constexpr std::int64_t hold_ms = 600;

std::int64_t monotonic_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// An overlay of a dump with the pixels the runtime shows of it.
struct Dumped : DumpedOverlay {
    std::string rgba;
};

std::optional<Dumped> dumped_overlay(Session& session, std::string const& name, std::string_view key)
{
    for (auto& o : dumped_overlays(session.control() / name / "overlays.txt")) {
        if (o.key == key)
            return Dumped { std::move(o), read_text(session.control() / name / (std::string(key) + ".rgba")) };
    }
    return std::nullopt;
}

/// The monotonic ms of the runtime's first picture of `overlay` (texture or raw pixels).
std::optional<std::int64_t> first_picture_at(Session& session, std::string const& handle)
{
    std::istringstream lines(read_text(session.calls()));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::int64_t ms = 0;
        std::string call;
        std::string target;
        words >> ms >> call >> target;
        if ((call == "SetOverlayTexture" || call == "SetOverlayRaw") && target == handle)
            return ms;
    }
    return std::nullopt;
}

/// The runtime's handle of the overlay made under `key`, as its call log gives it.
std::optional<std::string> handle_of(Session& session, std::string_view key)
{
    std::istringstream lines(read_text(session.calls()));
    std::string line;
    auto const made = fmt::format(" CreateOverlay {} ", key);
    while (std::getline(lines, line)) {
        auto const at = line.find(made);
        auto const arrow = line.rfind("-> ");
        if (at != std::string::npos && arrow != std::string::npos && !has(line, "error"))
            return line.substr(arrow + 3);
    }
    return std::nullopt;
}

/// The first tile's rectangle of a Home page of `tiles` people, `posting` of them with
/// clips, from the program's own layout of the panel.
std::optional<vr::HitZone> first_tile(std::size_t tiles, std::size_t posting)
{
    vr::HomeScreenHome home;
    home.load = vr::LoadState::Loaded;
    for (std::size_t k = 0; k < tiles; ++k) {
        vr::HomeTile tile;
        tile.title = fmt::format("Member {}", k);
        tile.clip_count = k < posting ? 1 : 0;
        tile.no_clip = k >= posting;
        if (k < posting)
            tile.main = fmt::format("/media/{}/main", k);
        home.tiles.push_back(std::move(tile));
    }
    vr::SpatialView view;
    view.screen = std::move(home);
    auto const screen = vr::build_spatial_screen(view);
    for (auto const& zone : vr::hit_items_to_zones(*screen.hits)) {
        if (vr::actions_equal(zone.action, vr::PanelAction::page(vr::PageAction::Tile, 0)))
            return zone;
    }
    return std::nullopt;
}

/// The heart button of the clip page, from the same layout.
std::optional<vr::HitZone> clip_heart()
{
    vr::HomeScreenClip clip;
    clip.title = "Member 0";
    clip.count = 3;
    clip.hearts = 2;
    vr::SpatialView view;
    view.screen = std::move(clip);
    auto const screen = vr::build_spatial_screen(view);
    for (auto const& zone : vr::hit_items_to_zones(*screen.hits)) {
        if (vr::actions_equal(zone.action, vr::PanelAction::page(vr::PageAction::Heart)))
            return zone;
    }
    return std::nullopt;
}

/// A pose 0.4 m out of the face of the overlay at picture pixel (x, y), facing it: its -z
/// axis, where the laser goes, points at that pixel.
std::array<float, 12> aimed_at(Dumped const& overlay, float x, float y)
{
    float const u = x / static_cast<float>(panel_width_px);
    float const v = 0.5F + (static_cast<float>(panel_height_px) / 2 - y) / static_cast<float>(panel_width_px);
    float const local[3] { (u - 0.5F) * overlay.width, (v - 0.5F) * overlay.width, 0.4F };
    auto pose = overlay.transform;
    auto const& t = overlay.transform;
    for (int r = 0; r < 3; ++r)
        pose[r * 4 + 3] = t[r * 4 + 0] * local[0] + t[r * 4 + 1] * local[1] + t[r * 4 + 2] * local[2] + t[r * 4 + 3];
    return pose;
}

/// The picture's pixel (x, y) is `colour`, within a step of rounding.
bool pixel_is(Dumped const& picture, std::int32_t x, std::int32_t y, draw::Colour colour)
{
    auto const at = (static_cast<std::size_t>(y) * picture.picture_width + static_cast<std::size_t>(x)) * 4;
    if (picture.rgba.size() < at + 4)
        return false;
    std::array<int, 3> const want { static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>((colour >> 16) & 0xFF) };
    for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(static_cast<int>(static_cast<unsigned char>(picture.rgba[at + c])) - want[c]) > 2)
            return false;
    }
    return true;
}

int run(Demo& demo)
{
    // The feed of the service's today: groups g1 and g2 (the player, u1 and u2), three clips
    // a day in each, posted by u0, u1 and u2 in that order.
    FakeFeedService feed(demo.service().service, demo.service().day());
    demo.service().service.serve_live();
    Setup setup;
    setup.env.push_back({ "VELMARIN_VR_WEBPANEL", "0" });
    if (auto const exit = demo.start_worn(setup))
        return *exit;
    auto& session = demo.session();
    auto const handle = handle_of(session, panel_key);
    if (!handle)
        return demo.fail("the program made no panel overlay");
    // Lasers meet the overlays where they are shown.
    session.command("hits computed");

    auto const tilted_at = monotonic_ms();
    session.command(fmt::format("action {} 1 0 0 1", stick));
    bool const shown = demo.wait_log("[vr] パネルを出します（", 15s);
    session.command(fmt::format("action {} 1 0 0 0", stick));
    if (!shown)
        return demo.fail("holding the right stick up did not show the panel");
    event("step panel-shown the right stick held up asked for the panel");

    if (!wait_until([&] { return first_picture_at(session, *handle).has_value(); }, demo.within(30s), look_step))
        return demo.fail("the runtime got no picture of the panel");
    auto const after = *first_picture_at(session, *handle) - (tilted_at + hold_ms);
    if (!demo.wait_panel_placed(15s))
        return demo.fail("the panel was not placed after its first picture");
    session.take_pictures("2-panel");
    auto const placed = dumped_overlay(session, "2-panel", panel_key);
    if (!placed || !placed->visible || placed->picture_width != panel_width_px || placed->picture_height != panel_height_px)
        return demo.fail("the runtime does not show a 1440x900 panel picture");
    event(fmt::format("step first-picture the runtime got the panel's first 1440x900 picture {} ms after the gesture", after));
    if (after > demo.options().first_picture_limit.count())
        return demo.fail(fmt::format("the first picture came {} ms after the gesture", after));
    if (placed->transform_type != 0)
        return demo.fail("the panel does not stand in the room");

    // Today's log of g1 in tiles: u0, u1 and u2 posted (in that order), the player did not.
    auto const clip = FakeFeedService::clip_id("g1", feed.today(), 0);
    auto const clip_media = fmt::format("/media/{}/main", clip);
    if (!wait_until([&] { return !demo.service().requests_to("GET", clip_media).empty(); }, demo.within(30s), look_step))
        return demo.fail("the panel drew no tiles of today's log");
    event("step tiles the panel shows today's log of g1 and asks for its clips' videos");

    auto const tile = first_tile(4, 3);
    auto const heart = clip_heart();
    if (!tile || !heart)
        return demo.fail("the panel's layout has no first tile or no heart button");
    auto const x = static_cast<float>(tile->x) + static_cast<float>(tile->w) / 2;
    auto const y = static_cast<float>(tile->y) + static_cast<float>(tile->h) / 2;
    auto const hand = aimed_at(*placed, x, y);
    if (!session.command("device 2 1 1 2" + pose_text(hand)) || !session.command(fmt::format("action /actions/velmarin/in/pointer_right 1 0 0 0{}", pose_text(hand))))
        return demo.fail("the fake runtime did not take the right hand's pose");
    event(fmt::format("step aimed the right laser points at the first tile's centre ({:.0f}, {:.0f})", x, y));

    // Each press and release stays for a few of the program's ticks.
    auto const hold_ticks = [&] { return hold_for_ticks(demo); };
    // The trigger reads released first: a trigger that comes up already held is no press.
    if (!session.command(fmt::format("action {} 1 0 0 0", trigger)) || !hold_ticks() || !session.command(fmt::format("action {} 1 1 0 0", trigger)) || !hold_ticks()
        || !session.command(fmt::format("action {} 1 0 0 0", trigger)))
        return demo.fail("the fake runtime did not take the trigger");
    if (!demo.wait_log("[vr] パネル: 押しました Panel(Tile(0))", 15s)) {
        session.take_pictures("3-not-pressed");
        return demo.fail("the trigger on the first tile pressed nothing");
    }
    event("step pressed the trigger on the first tile pressed it");

    auto const clip_poster = fmt::format("/media/{}/sub", clip);
    auto const heart_x = heart->x + heart->w - 34;
    auto const heart_y = heart->y + heart->h / 2;
    auto const card = vr::palette::card;
    bool clip_page = false;
    std::size_t taken = 0;
    wait_until(
        [&] {
            auto const name = fmt::format("3-clip-{}", ++taken);
            if (!session.take_pictures(name))
                return false;
            auto const picture = dumped_overlay(session, name, panel_key);
            clip_page = picture && picture->picture_width == panel_width_px && pixel_is(*picture, heart_x, heart_y, card);
            return clip_page;
        },
        demo.within(15s), look_step * 4);
    if (!clip_page)
        return demo.fail("the panel did not turn to the clip page");
    event(fmt::format("step clip-page the panel shows the clip page of {} (its heart button at ({}, {}))", clip, heart_x, heart_y));

    // The panel's reads: the account, the groups, the unsent clips, today's logs list and
    // g1's log of today; the seen mark of g1's unread clips; the clip's poster and video.
    auto const day_read = [&] {
        for (auto const& request : demo.service().requests_to("GET", "/api/day")) {
            if (query_value_of(request.target, "group") == "g1" && query_value_of(request.target, "day") == feed.today())
                return true;
        }
        return false;
    };
    std::vector<std::pair<std::string, std::string>> const reads { { "GET", "/api/me" }, { "GET", "/api/groups" },
        { "GET", "/api/clips/unsent" }, { "GET", "/api/logs" }, { "POST", "/api/logs/g1/seen" }, { "GET", clip_poster },
        { "GET", clip_media } };
    auto const missing = [&] {
        std::string out;
        for (auto const& [method, path] : reads) {
            if (demo.service().requests_to(method, path).empty())
                out += fmt::format(" {} {}", method, path);
        }
        if (!day_read())
            out += " GET /api/day?group=g1&day=" + feed.today();
        return out;
    };
    if (!wait_until([&] { return missing().empty(); }, demo.within(15s), look_step))
        return demo.fail("the service was not asked for" + missing());
    event("step reads the service was asked for the account, the groups, the unsent clips, today's logs, g1's day, its seen mark and the clip's poster and video");

    // The service's live cue stream: connected, its cue "clips" makes the panel read today's
    // logs again at once, long before its wait of two minutes would.
    if (!demo.wait_log("[vr] パネル: リアルタイムの合図（/api/live）につながりました", 15s) || demo.service().service.live_streams() != 1)
        return demo.fail("the live cue stream did not connect to the service");
    auto const logs_reads = [&] { return demo.service().requests_to("GET", "/api/logs").size(); };
    // What the connection's own cue asked for has come once the reads stand still for a
    // few of the program's ticks.
    std::size_t before = logs_reads();
    for (int settled = 0; settled < 3;) {
        if (!hold_ticks())
            return demo.fail("the program's ticks stopped");
        auto const now = logs_reads();
        settled = now == before ? settled + 1 : 0;
        before = now;
    }
    demo.service().service.send_live_cue(R"({"t":"clips","g":["g1"]})");
    if (!wait_until([&] { return logs_reads() > before; }, demo.within(15s), look_step))
        return demo.fail("a live cue did not make the panel read today's logs again");
    event(fmt::format("step live-cue the service's live cue \"clips\" made the panel read today's logs again ({} reads before it)", before));
    demo.finish();
    event("done");
    return 0;
}

}

// Scenario "panel-capture": the drawn spatial panel through a whole capture, against the
// fake service's feed and its NOW slot, with auto-send off. The loop's pace is read from
// the runtime's PollNextEvent calls while nothing happens and while the right laser points
// at the panel; the panel's Capture button is live and its status line counts the slot's
// minutes; a laser press on Capture records the clip; the Review page shows its poster and
// deadline and its Post button posts it; the send sheet opens and the wrist's Captured card
// tells the capture time with its Retake; once the sheet is closed a tile plays the posted
// clip's frames (the service serves that clip as the log's media); the dashboard's toggle
// reads "Hide panel" and hides the panel. Each look compares what the runtime shows with
// what the program's own drawing code makes of the expected view.
namespace panel_capture {

using panel_scenario::aimed_at;
using panel_scenario::Dumped;
using panel_scenario::handle_of;
using panel_scenario::panel_height_px;
using panel_scenario::panel_key;
using panel_scenario::panel_width_px;

constexpr std::string_view stick = "/actions/velmarin/in/panel_scroll";
constexpr std::string_view trigger = "/actions/velmarin/in/trigger_right";
constexpr std::string_view pointer = "/actions/velmarin/in/pointer_right";

/// The overlay `key` of the dump `name`, its pixels R, G, B, A.
std::optional<Dumped> overlay_of(Session& session, std::string const& name, std::string_view key)
{
    for (auto& o : dumped_overlays(session.control() / name / "overlays.txt")) {
        if (o.key != key)
            continue;
        auto pixels = read_text(session.control() / name / (std::string(key) + ".rgba"));
        if (o.kind == 2 && o.format == 3) {
            std::string rgba;
            for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
                rgba.append({ pixels[i], pixels[i + 1], pixels[i + 2], static_cast<char>(255) });
            pixels = std::move(rgba);
        }
        return Dumped { std::move(o), std::move(pixels) };
    }
    return std::nullopt;
}

/// A fresh dump of the overlay `key` (a folder of its own for each look).
std::optional<Dumped> look(Session& session, std::string_view key)
{
    static int looks = 0;
    auto const name = fmt::format("capture-look-{}", ++looks);
    if (!session.take_pictures(name))
        return std::nullopt;
    return overlay_of(session, name, key);
}

/// The ticks a second of the program's VR loop over `span` from now: the runtime's
/// PollNextEvent calls (one a tick) between the two monotonic times.
double measured_rate(Session& session, std::chrono::milliseconds span)
{
    auto const from = panel_scenario::monotonic_ms();
    std::this_thread::sleep_for(span);
    auto const to = panel_scenario::monotonic_ms();
    std::size_t ticks = 0;
    std::istringstream lines(read_text(session.calls()));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::int64_t ms = 0;
        std::string call;
        words >> ms >> call;
        if (call == "PollNextEvent" && ms >= from && ms < to)
            ++ticks;
    }
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(to - from);
}

/// The program's drawing of `view`: the whole 1440 x 900 picture, R, G, B, A.
std::vector<std::uint8_t> drawn_panel(vr::SpatialView const& view)
{
    std::vector<std::uint8_t> picture(std::size_t { panel_width_px } * panel_height_px * 4);
    auto drawer = vr::spatial_drawer_new();
    if (!drawer)
        return {};
    auto frame = vr::spatial_draw(*drawer, view);
    if (!frame)
        return {};
    for (auto const& patch : frame->patches) {
        for (std::int32_t row = 0; row < patch.h; ++row) {
            for (std::int32_t col = 0; col < patch.w; ++col) {
                auto const from = (static_cast<std::size_t>(row) * static_cast<std::size_t>(patch.w) + static_cast<std::size_t>(col)) * 4;
                auto const to = (static_cast<std::size_t>(patch.y + row) * panel_width_px + static_cast<std::size_t>(patch.x + col)) * 4;
                picture[to] = patch.pixels[from + 2];
                picture[to + 1] = patch.pixels[from + 1];
                picture[to + 2] = patch.pixels[from];
                picture[to + 3] = patch.pixels[from + 3];
            }
        }
    }
    return picture;
}

/// The share of the pixels of `rect` (of a picture `width` wide) in which the runtime's
/// picture and `want` differ by at most 2 in each colour.
double same_share(std::string const& shown, std::span<std::uint8_t const> want, std::uint32_t width, vr::HitZone const& rect)
{
    std::size_t same = 0;
    std::size_t all = 0;
    for (std::int32_t y = rect.y; y < rect.y + rect.h; ++y) {
        for (std::int32_t x = rect.x; x < rect.x + rect.w; ++x) {
            auto const at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
            if (at + 3 >= shown.size() || at + 3 >= want.size())
                return 0;
            ++all;
            bool close = true;
            for (std::size_t c = 0; c < 3; ++c)
                close = close && std::abs(static_cast<int>(static_cast<unsigned char>(shown[at + c])) - static_cast<int>(want[at + c])) <= 2;
            same += close ? 1 : 0;
        }
    }
    return all == 0 ? 0 : static_cast<double>(same) / static_cast<double>(all);
}

/// The share of the pixels of `rect` that differ between two pictures of the same size.
double changed_share(std::string const& a, std::string const& b, std::uint32_t width, vr::HitZone const& rect)
{
    std::span<std::uint8_t const> const want(reinterpret_cast<std::uint8_t const*>(b.data()), b.size());
    return 1.0 - same_share(a, want, width, rect);
}

vr::HitZone rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    vr::HitZone zone;
    zone.x = x;
    zone.y = y;
    zone.w = w;
    zone.h = h;
    return zone;
}

/// The pointer target of `action` on the screen of `view`.
std::optional<vr::HitZone> zone_of(vr::SpatialView const& view, vr::PanelAction action)
{
    auto const screen = vr::build_spatial_screen(view);
    for (auto const& zone : vr::hit_items_to_zones(*screen.hits)) {
        if (vr::actions_equal(zone.action, action))
            return zone;
    }
    return std::nullopt;
}

/// The top bar of a view with the "New" and "Unsent" buttons or without: they move the
/// Capture button and narrow the status line.
vr::SpatialView top_bar_view(bool new_clips, bool unsent, std::string status)
{
    vr::SpatialView view;
    view.new_today = new_clips ? 1 : 0;
    view.unsent_count = unsent ? 1 : 0;
    view.can_capture = true;
    view.status_text = std::move(status);
    view.status_shown = true;
    return view;
}

/// The centre of `zone`, in picture pixels.
std::array<float, 2> centre(vr::HitZone const& zone)
{
    return { static_cast<float>(zone.x) + static_cast<float>(zone.w) / 2, static_cast<float>(zone.y) + static_cast<float>(zone.h) / 2 };
}

/// Aims the right laser at pixel (x, y) of the panel and clicks its trigger there.
bool click(Demo& demo, Dumped const& panel, float x, float y)
{
    auto& session = demo.session();
    auto const hand = aimed_at(panel, x, y);
    if (!session.command("device 2 1 1 2" + pose_text(hand)) || !session.command(fmt::format("action {} 1 0 0 0{}", pointer, pose_text(hand))))
        return false;
    // Each press and release stays for a few of the program's ticks; the trigger reads
    // released first.
    auto const hold_ticks = [&] { return hold_for_ticks(demo); };
    return session.command(fmt::format("action {} 1 0 0 0", trigger)) && hold_ticks() && session.command(fmt::format("action {} 1 1 0 0", trigger))
        && hold_ticks() && session.command(fmt::format("action {} 1 0 0 0", trigger)) && hold_ticks();
}

/// The program's status as its desktop page last reported it.
nlohmann::json status_of(Demo& demo) { return nlohmann::json::parse(demo.service().status(), nullptr, false); }

std::int32_t region_offset(Demo& demo)
{
    auto const status = status_of(demo);
    if (status.is_object() && status.contains("settings") && status["settings"].contains("region_offset_min") && status["settings"]["region_offset_min"].is_number())
        return status["settings"]["region_offset_min"].get<std::int32_t>();
    return 540;
}

/// The time `ms` (Unix ms) as the clock texts show it in the player's region.
std::string clock_text(Demo& demo, std::uint64_t ms) { return format_clock_hhmm(ms, region_offset(demo)); }

/// The Unix seconds of the first line of the program's log that holds `part`.
std::optional<std::uint64_t> logged_at(Demo& demo, std::string_view part)
{
    std::istringstream lines(demo.session().log_text());
    std::string line;
    while (std::getline(lines, line)) {
        if (has(line, part))
            return std::stoull(line.substr(0, line.find(' ')));
    }
    return std::nullopt;
}

int run(Demo& demo)
{
    auto& session = demo.session();
    // The reference pictures are drawn with the faces the program draws with.
    if (!draw::install_font_config(session.out() / "fonts"))
        return demo.fail("the program's fonts could not be set up for the reference pictures");
    FakeFeedService feed(demo.service().service, demo.service().day());
    Setup setup;
    setup.env.push_back({ "VELMARIN_VR_WEBPANEL", "0" });
    setup.settings["auto_post"] = false;
    if (auto const exit = demo.start_worn(setup))
        return *exit;
    if (!handle_of(session, panel_key))
        return demo.fail("the program made no panel overlay");
    session.command("hits computed");
    if (!demo.moment())
        return demo.fail("no NOW slot reached the program");

    // Nothing happens: the slot is told at the wrist, which is down, and the panel is away.
    auto const idle = measured_rate(session, 2s);
    event(fmt::format("step pace-idle nothing happens: the loop ticks {:.1f} times a second", idle));
    if (idle < 24 || idle > 36)
        return demo.fail(fmt::format("with nothing happening the loop ticked {:.1f} times a second, not about 30", idle));

    session.command(fmt::format("action {} 1 0 0 1", stick));
    bool const shown = demo.wait_log("[vr] パネルを出します（", 15s);
    session.command(fmt::format("action {} 1 0 0 0", stick));
    if (!shown || !demo.wait_panel_placed(30s))
        return demo.fail("holding the right stick up did not show and place the panel");
    event("step panel-shown the right stick held up showed the drawn panel");
    auto const first_clip_main = fmt::format("/media/{}/main", FakeFeedService::clip_id("g1", feed.today(), 0));
    if (!wait_until([&] { return !demo.service().requests_to("GET", first_clip_main).empty(); }, demo.within(30s), look_step))
        return demo.fail("the panel drew no tiles of today's log");

    // The Capture button is live where the layout of the top bar puts it, and the status
    // line counts the slot's minutes.
    std::optional<Dumped> panel;
    std::optional<vr::HitZone> capture;
    std::optional<std::string> status_text;
    wait_until(
        [&] {
            panel = look(session, panel_key);
            if (!panel || panel->picture_width != panel_width_px)
                return false;
            auto const armed = status_of(demo);
            if (!armed.is_object() || !armed.contains("capture") || armed["capture"].value("state", "") != "armed")
                return false;
            auto const window_end = armed["capture"]["target"].value("window_end", std::uint64_t { 0 });
            auto const now = unix_now_ms();
            for (bool const new_clips : { true, false }) {
                for (bool const unsent : { true, false }) {
                    auto const zone = zone_of(top_bar_view(new_clips, unsent, ""), vr::PanelAction::of(vr::PanelActionCode::CaptureNow));
                    if (!zone || !panel_scenario::pixel_is(*panel, zone->x + 12, zone->y + zone->h / 2, vr::button_colours(vr::ButtonStyle::Primary).background))
                        continue;
                    capture = zone;
                    // The minutes left as the program counted them when it drew, a minute
                    // either way of the driver's clock.
                    auto const left = window_end > now ? (window_end - now + 59'999) / 60'000 : 0;
                    for (std::uint64_t minutes = left > 0 ? left - 1 : 0; minutes <= left + 1; ++minutes) {
                        auto const text = fmt::format("You can capture now ({} min left)", minutes);
                        auto const view = top_bar_view(new_clips, unsent, text);
                        auto const want = drawn_panel(view);
                        // The status line ends 44 px before the Capture button.
                        auto const line = rect(24, 8, capture->x - 44, 96);
                        if (same_share(panel->rgba, want, panel_width_px, line) >= 0.995) {
                            status_text = text;
                            return true;
                        }
                    }
                }
            }
            return false;
        },
        demo.within(20s), look_step * 4);
    if (!capture)
        return demo.fail("the panel's Capture button is not live while the slot is open");
    if (!status_text)
        return demo.fail("the panel's status line does not count the slot's minutes");
    event(fmt::format("step capture-live the Capture button at ({}, {}) is live and the status line reads \"{}\"", capture->x, capture->y, *status_text));

    // A laser resting on the panel: the loop ticks well above 30 a second.
    auto const rest = aimed_at(*panel, 900, 860);
    session.command("device 2 1 1 2" + pose_text(rest));
    session.command(fmt::format("action {} 1 0 0 0{}", pointer, pose_text(rest)));
    auto const pointing = measured_rate(session, 2s);
    event(fmt::format("step pace-pointing a laser points at the panel: the loop ticks {:.1f} times a second", pointing));
    if (pointing < 40)
        return demo.fail(fmt::format("with a laser on the panel the loop ticked {:.1f} times a second", pointing));

    // The laser's press on Capture starts the capture.
    if (!click(demo, *panel, centre(*capture)[0], centre(*capture)[1]))
        return demo.fail("the fake runtime did not take the laser's press");
    if (!demo.wait_log("[vr] 板の［撮る］を押しました", 15s))
        return demo.fail("the laser's press on the panel's Capture button started no capture");
    event("step laser-capture the laser's press on the panel's Capture button started a capture");
    if (!demo.wait_log("[vr] 合図: 録画中の合図を出します", 60s))
        return demo.fail("the capture did not record");
    event("step recording the program records from the fake VRChat's camera");

    // The Review page: the staged poster in its well and the deadline under it.
    if (!demo.wait_log("[vr] パネル: 確認待ちの投稿の画面を開きました（撮り終えた）", 60s))
        return demo.fail("the Review page did not open for the staged clip");
    auto const staged = status_of(demo);
    auto const deadline = staged.is_object() && staged.contains("capture") ? staged["capture"]["target"].value("deadline", std::uint64_t { 0 }) : 0;
    std::string const deadline_text = "Deadline " + clock_text(demo, deadline);
    vr::SpatialView review_view;
    review_view.screen = vr::HomeScreenReview { std::nullopt, deadline_text, false };
    auto const review_want = drawn_panel(review_view);
    auto const well = rect(396, 260, 680, 365);
    auto const deadline_line = rect(376, 661, 720, 60);
    bool review = false;
    wait_until(
        [&] {
            panel = look(session, panel_key);
            if (!panel || panel->picture_width != panel_width_px)
                return false;
            // The well holds the poster, not its empty dark ground and placeholder.
            bool const poster = same_share(panel->rgba, review_want, panel_width_px, well) < 0.5;
            review = poster && same_share(panel->rgba, review_want, panel_width_px, deadline_line) >= 0.995;
            return review;
        },
        demo.within(20s), look_step * 4);
    if (!review)
        return demo.fail("the Review page does not show the staged poster and \"" + deadline_text + "\"");
    event(fmt::format("step review the Review page shows the staged poster and \"{}\"", deadline_text));
    auto const post_button = zone_of(review_view, vr::PanelAction::of(vr::PanelActionCode::PostStaged));
    if (!post_button || !click(demo, *panel, centre(*post_button)[0], centre(*post_button)[1]))
        return demo.fail("the Review page's Post button could not be pressed");
    if (!wait_until([&] { return !demo.service().posts().empty(); }, demo.within(60s), look_step))
        return demo.fail("the Review page's Post button posted nothing");
    event("step posted the Review page's Post button posted the clip");

    // The posted clip stands for the clips of the log: its video and poster are their media.
    auto const post = demo.service().posts().front();
    auto const video = form_part(post, "main");
    auto const poster = form_part(post, "sub");
    for (std::size_t n = 0; n < 3; ++n) {
        auto const id = FakeFeedService::clip_id("g1", feed.today(), n);
        if (video)
            feed.put_media("/media/" + id + "/main", FakeAnswer::bytes(video->content));
        if (poster)
            feed.put_media("/media/" + id + "/sub", FakeAnswer::bytes(poster->content));
    }
    if (!demo.wait_log("[vr] パネル: 送り先のシートを開きます", 30s))
        return demo.fail("the send sheet did not open after the post");
    event("step send-sheet the send sheet opened on the panel after the post");

    // The wrist's card of the clip just captured: its time and its Retake.
    session.command("device 1 1 1 1" + pose_text(wrist_touch::flat(wrist_touch::raised_left_hand)));
    if (!demo.wait_log("[vr] 手首の通知: 大きい通知（", 20s))
        return demo.fail("the wrist card did not come up after the post");
    auto const recorded = logged_at(demo, "[rec] 録れました");
    bool captured_card = false;
    std::string captured_title;
    wait_until(
        [&] {
            auto const wrist = look(session, vr::wrist_key);
            if (!wrist || !wrist->visible || wrist->picture_width == 0 || !recorded)
                return false;
            for (std::int64_t const shift : { 0, -60, 60 }) {
                vr::VrStatusView view;
                view.lang = Lang::En;
                view.region_offset_min = region_offset(demo);
                view.captured_at = (static_cast<std::uint64_t>(static_cast<std::int64_t>(*recorded) + shift)) * 1000;
                view.retake_allowed = true;
                auto const card = vr::build_wrist_card({ vr::NoticeKind::Captured, {}, 0 }, view);
                auto const drawn = vr::draw_wrist_card(card, Lang::En, vr::PanelAction::none(), vr::PanelAction::none(), vr::PanelAction::none());
                if (!drawn || drawn->width != wrist->picture_width || drawn->height != wrist->picture_height)
                    continue;
                if (same_share(wrist->rgba, drawn->image.pixels, drawn->width, rect(0, 0, static_cast<std::int32_t>(drawn->width), static_cast<std::int32_t>(drawn->height))) >= 0.99) {
                    captured_card = true;
                    captured_title = card.title;
                    return true;
                }
            }
            return false;
        },
        demo.within(15s), look_step * 4);
    session.command("device 1 1 1 1" + pose_text(pose_at(-0.2F, 1.2F, -0.3F)));
    if (!captured_card)
        return demo.fail("the wrist does not show the Captured card with its time and its Retake");
    event(fmt::format("step wrist-captured the wrist's card reads \"{}\" with its Retake button", captured_title));

    // The sheet closed with its Later: the log's tiles play the posted clip.
    vr::SpatialView sheet_view;
    vr::HomeScreenSheet sheet;
    sheet.groups = { { "Alpha", 3, false }, { "Beta", 3, false } };
    sheet_view.screen = sheet;
    auto const later = zone_of(sheet_view, vr::PanelAction::page(vr::PageAction::Later));
    if (!later || !click(demo, *panel, centre(*later)[0], centre(*later)[1]))
        return demo.fail("the send sheet's Later could not be pressed");
    if (!demo.wait_log("[vr] パネル: 押しました Panel(Later)", 15s))
        return demo.fail("the send sheet's Later was not pressed");
    event("step sheet-closed the send sheet's Later took the panel back to today's log");
    auto const tile = panel_scenario::first_tile(4, 3);
    bool playing = false;
    if (tile && demo.wait_log("[vr] パネル: 動画を流します", 30s)) {
        wait_until(
            [&] {
                auto const a = look(session, panel_key);
                std::this_thread::sleep_for(400ms);
                auto const b = look(session, panel_key);
                playing = a && b && a->picture_width == panel_width_px && b->picture_width == panel_width_px
                    && changed_share(a->rgba, b->rgba, panel_width_px, *tile) > 0.05;
                return playing;
            },
            demo.within(30s), look_step * 4);
    }
    if (!playing)
        return demo.fail("no tile of the log shows the posted clip's frames");
    event(fmt::format("step tile-video the first tile at ({}, {}) shows the posted clip's frames, changing from look to look", tile->x, tile->y));

    // SteamVR's dashboard: the toggle of the shown panel reads "Hide panel" and hides it.
    session.command("dashboard 1");
    vr::VrStatusView dashboard_status;
    dashboard_status.lang = Lang::En;
    dashboard_status.phase = vr::CapturePhase::Idle;
    dashboard_status.slot_state = "posted";
    dashboard_status.panel_toggle = vr::PanelToggleState::Shown;
    dashboard_status.window_panel = vr::WindowPanelState::Closed;
    dashboard_status.dashboard_open = true;
    auto const hide_card = vr::panel_status_text(dashboard_status, std::nullopt);
    auto const hide_drawn = vr::draw_popup(hide_card, Lang::En, true, vr::PanelAction::none(), vr::PanelAction::none());
    std::optional<vr::HitZone> toggle;
    if (hide_drawn) {
        for (auto const& zone : hide_drawn->zones) {
            if (zone.action.code() == static_cast<std::uint8_t>(vr::PanelActionCode::TogglePanel))
                toggle = zone;
        }
    }
    bool reads_hide = false;
    if (toggle) {
        wait_until(
            [&] {
                auto const page = look(session, vr::dashboard_key);
                reads_hide = page && page->picture_width == hide_drawn->width
                    && same_share(page->rgba, hide_drawn->image.pixels, hide_drawn->width, *toggle) >= 0.99;
                return reads_hide;
            },
            demo.within(15s), look_step * 4);
    }
    if (!reads_hide)
        return demo.fail("the dashboard's toggle of the shown panel does not read \"Hide panel\"");
    auto const x = centre(*toggle)[0];
    auto const y = vr::dashboard_page_height - centre(*toggle)[1];
    session.command(fmt::format("mouse {} {} 3 {} {} {}", vr::dashboard_key, vr::event_mouse_down, x, y, vr::mouse_button_left));
    session.command(fmt::format("mouse {} {} 3 {} {} {}", vr::dashboard_key, vr::event_mouse_up, x, y, vr::mouse_button_left));
    if (!demo.wait_log("[vr] パネルを隠しました（ダッシュボードの［パネルを出す／閉じる］）", 15s))
        return demo.fail("pressing the dashboard's \"Hide panel\" did not hide the panel");
    session.command("dashboard 0");
    auto const hidden = wait_overlay(
        demo, panel_key, [](DumpedOverlay const& o) { return !o.visible; }, 10s);
    if (!hidden)
        return demo.fail("the runtime still shows the panel after its \"Hide panel\"");
    event("step dashboard-toggle the dashboard's toggle read \"Hide panel\" and pressing it hid the panel");

    demo.finish();
    event("done");
    return 0;
}

}

// Scenario "bench": the figures of the program's thread "vr" in two stretches, each
// --bench-seconds long (120 by default). Idle: connected, the headset not put on, nothing
// shown. Worn: the drawn panel shown over the fake service's feed, its tiles' clips playing,
// the right laser sweeping over it. The fake runtime records each tick (see its
// "ticks" command): the thread's processor time from the kernel, the part spent inside the
// fake, the tick's span up to its last runtime call. Reported per stretch: the ticks a second,
// the program's own processor time a tick (the fake's part taken out; the figure with it
// beside) as median, 99th percentile and longest, and the longest span; for the idle
// stretch also the whole process's processor time as a share of one core, net of the fake
// runtime, and its memory. Exit 0 once both stretches were measured.
namespace bench_scenario {

struct Figures {
    std::size_t ticks { 0 };
    double seconds { 0 };
    std::vector<double> own_us;
    std::vector<double> all_us;
    double fake_ms_total { 0 };
    double longest_span_us { 0 };
};

double at_fraction(std::vector<double> const& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    auto const index = std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())));
    return sorted[index];
}

/// The figures of a tick file the fake wrote; none when it holds no tick.
std::optional<Figures> read_ticks(fs::path const& file)
{
    std::istringstream lines(read_text(file));
    std::string header;
    std::getline(lines, header);
    Figures out;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t start = 0;
    std::int64_t interval = 0;
    std::int64_t cpu = 0;
    std::int64_t fake = 0;
    std::int64_t span = 0;
    while (lines >> start >> interval >> cpu >> fake >> span) {
        if (out.ticks++ == 0)
            first = start;
        last = start + interval;
        out.all_us.push_back(static_cast<double>(cpu) / 1000);
        out.own_us.push_back(static_cast<double>(std::max<std::int64_t>(cpu - fake, 0)) / 1000);
        out.fake_ms_total += static_cast<double>(fake) / 1e6;
        out.longest_span_us = std::max(out.longest_span_us, static_cast<double>(span) / 1000);
    }
    if (out.ticks == 0)
        return std::nullopt;
    out.seconds = static_cast<double>(last - first) / 1e9;
    std::ranges::sort(out.own_us);
    std::ranges::sort(out.all_us);
    return out;
}

void report(std::string const& stretch, Figures const& f)
{
    event(fmt::format("figure {}: {} ticks in {:.1f} s ({:.1f} a second)", stretch, f.ticks, f.seconds, static_cast<double>(f.ticks) / f.seconds));
    event(fmt::format("figure {}: thread \"vr\" processor time a tick, the fake runtime's part taken out: median {:.1f} us (goal: under 100), "
                      "99th percentile {:.1f} us (goal: under 1000), longest {:.1f} us (goal: none over 5000)",
        stretch, at_fraction(f.own_us, 0.5), at_fraction(f.own_us, 0.99), f.own_us.back()));
    event(fmt::format("figure {}: the same with the fake runtime's part: median {:.1f} us, 99th percentile {:.1f} us, longest {:.1f} us; "
                      "the fake's part {:.2f} % of the stretch",
        stretch, at_fraction(f.all_us, 0.5), at_fraction(f.all_us, 0.99), f.all_us.back(), f.fake_ms_total / 10 / f.seconds));
    event(fmt::format("figure {}: the longest tick from its start to the end of its last runtime call: {:.1f} us (goal: none over 5000)",
        stretch, f.longest_span_us));
}

/// The machine's own cost of a wake, beside the program's figures: a thread that does
/// nothing but sleep to the next tick of a schedule of `rate` ticks a second, as the
/// program's thread "vr" does between its ticks, and reads its processor time after each
/// wake (the kernel's per-thread figure, as the fake's tick records do). What it takes a
/// wake is part of every tick of the program too.
class BareWaker {
public:
    explicit BareWaker(int rate)
        : m_thread([this, rate](std::stop_token stop) { wake(stop, rate); })
    {
    }

    /// The processor time of each wake so far, in microseconds, sorted.
    std::vector<double> stop()
    {
        m_thread.request_stop();
        m_thread.join();
        std::ranges::sort(m_wakes_us);
        return std::move(m_wakes_us);
    }

private:
    static std::int64_t cpu_ns()
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    void wake(std::stop_token const& stop, int rate)
    {
        long const period_ns = 1'000'000'000L / rate;
        timespec due {};
        ::clock_gettime(CLOCK_MONOTONIC, &due);
        std::int64_t before = cpu_ns();
        while (!stop.stop_requested()) {
            due.tv_nsec += period_ns;
            if (due.tv_nsec >= 1'000'000'000L) {
                due.tv_nsec -= 1'000'000'000L;
                ++due.tv_sec;
            }
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) { }
            std::int64_t const after = cpu_ns();
            m_wakes_us.push_back(static_cast<double>(after - before) / 1000);
            before = after;
        }
    }

    std::vector<double> m_wakes_us;
    std::jthread m_thread;
};

void report_wakes(std::string const& stretch, int rate, std::vector<double> const& wakes_us)
{
    if (wakes_us.empty())
        return;
    event(fmt::format("figure {}: the machine's own cost of a wake, beside it: a thread that only sleeps and wakes {} times a second "
                      "takes {:.1f} us of processor time a wake (median; 99th percentile {:.1f} us), part of each tick above",
        stretch, rate, at_fraction(wakes_us, 0.5), at_fraction(wakes_us, 0.99)));
}

/// The process's processor time so far (user and system, in seconds).
double process_cpu_seconds(pid_t pid)
{
    std::istringstream stat(read_text(fmt::format("/proc/{}/stat", pid)));
    std::string field;
    // The name (field 2) may hold spaces: the fields after it are counted from its ")".
    std::string const all = stat.str();
    auto const close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    // utime and stime are the 14th and 15th fields; the 3rd is the first after the name.
    if (fields.size() < 13)
        return 0;
    return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// The process's resident memory in MiB.
double resident_mib(pid_t pid)
{
    std::istringstream status(read_text(fmt::format("/proc/{}/status", pid)));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

/// Each thread of the process by id: its name and its processor time so far (ns), from the
/// kernel's per-thread figures.
std::map<std::string, std::pair<std::string, std::uint64_t>> thread_times(pid_t pid)
{
    std::map<std::string, std::pair<std::string, std::uint64_t>> out;
    std::error_code error;
    for (auto const& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        auto name = read_text(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        std::istringstream schedstat(read_text(task.path() / "schedstat"));
        std::uint64_t ns = 0;
        if (schedstat >> ns)
            out[task.path().filename().string()] = { std::move(name), ns };
    }
    return out;
}

/// The threads that took the most processor time between two `thread_times`, by name, as
/// shares of one core over `seconds`.
std::string busiest_threads(std::map<std::string, std::pair<std::string, std::uint64_t>> const& before,
    std::map<std::string, std::pair<std::string, std::uint64_t>> const& after, double seconds)
{
    std::map<std::string, double> by_name;
    for (auto const& [tid, entry] : after) {
        auto const found = before.find(tid);
        auto const start = found == before.end() ? 0 : found->second.second;
        by_name[entry.first] += static_cast<double>(entry.second - std::min(start, entry.second)) / 1e9;
    }
    std::vector<std::pair<double, std::string>> sorted;
    for (auto const& [name, cpu] : by_name)
        sorted.emplace_back(cpu, name);
    std::ranges::sort(sorted, std::greater {});
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>(6, sorted.size()); ++i)
        out += fmt::format("{}{} {:.3f} %", i == 0 ? "" : ", ", sorted[i].second, sorted[i].first / seconds * 100);
    return out;
}

/// Asks the fake for the ticks since the last "ticks" command as DIR/NAME and reads them.
std::optional<Figures> written_ticks(Demo& demo, std::string const& name)
{
    auto& session = demo.session();
    auto const file = session.control() / name;
    if (!session.command("ticks write " + name) || !wait_until([&] { return fs::exists(file); }, demo.within(10s), look_step))
        return std::nullopt;
    return read_ticks(file);
}

/// The machine's load averages over 1, 5 and 15 minutes, for reading the figures.
std::string load_average()
{
    auto text = read_text("/proc/loadavg");
    std::istringstream words(text);
    std::string one, five, fifteen;
    words >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int run(Demo& demo)
{
    using namespace panel_scenario;
    auto const stretch = demo.options().bench_stretch;
    FakeFeedService feed(demo.service().service, demo.service().day());
    Setup setup;
    setup.env.push_back({ "VELMARIN_VR_WEBPANEL", "0" });
    // The call log costs the runtime's calls a file each; the figures are taken without it.
    setup.call_log = false;
    if (!demo.start(setup))
        return 1;
    if (!demo.connected())
        return demo.fail("the program did not connect to the runtime");
    auto& session = demo.session();
    auto const pid = demo.program_pid();

    // Idle: connected, the headset not put on, nothing shown; the program settles first. The
    // stand-in service's page asks the program for its status five times a second to drive
    // the scenarios; the figures are the program's own at rest, so here it looks once a minute.
    demo.service().pace_page(60s);
    wait_until([] { return false; }, demo.within(10s), look_step);
    session.command("ticks start");
    BareWaker idle_waker(30);
    double const cpu_before = process_cpu_seconds(pid);
    auto const threads_before = thread_times(pid);
    auto const idle_began = std::chrono::steady_clock::now();
    wait_until([] { return false; }, demo.within(std::chrono::duration_cast<std::chrono::milliseconds>(stretch)), look_step * 10);
    double const idle_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_began).count();
    double const cpu_after = process_cpu_seconds(pid);
    auto const threads_after = thread_times(pid);
    auto const idle_wakes = idle_waker.stop();
    auto const idle = written_ticks(demo, "ticks-idle.txt");
    if (!idle)
        return demo.fail("no tick was recorded while idle");
    report("idle", *idle);
    report_wakes("idle", 30, idle_wakes);
    double const all_share = (cpu_after - cpu_before) / idle_seconds * 100;
    double const fake_share = idle->fake_ms_total / 10 / idle_seconds;
    event(fmt::format("figure idle: the whole program with VR connected, net of the fake runtime: {:.3f} % of one core "
                      "(goal: under 0.5 %); with it {:.3f} %; resident memory {:.0f} MiB",
        all_share - fake_share, all_share, resident_mib(pid)));
    event(fmt::format("figure idle: the busiest threads (the thread vr with the fake runtime's part): {}",
        busiest_threads(threads_before, threads_after, idle_seconds)));

    // Worn: the panel shown with the right stick, its tiles' clips playing.
    if (!demo.wear())
        return demo.fail("the fake runtime did not take the headset's pose");
    session.command("hits computed");
    session.command(fmt::format("action {} 1 0 0 1", stick));
    bool const shown = demo.wait_log("[vr] パネルを出します（", 15s);
    session.command(fmt::format("action {} 1 0 0 0", stick));
    if (!shown || !demo.wait_panel_placed(30s))
        return demo.fail("holding the right stick up did not show the panel");
    session.take_pictures("1-panel");
    auto const placed = dumped_overlay(session, "1-panel", panel_key);
    if (!placed || !placed->visible)
        return demo.fail("the runtime does not show the panel");
    auto const clip_media = fmt::format("/media/{}/main", FakeFeedService::clip_id("g1", feed.today(), 0));
    if (!wait_until([&] { return !demo.service().requests_to("GET", clip_media).empty(); }, demo.within(30s), look_step)
        || !demo.wait_log("[vr] パネル: 動画を流します", 30s))
        return demo.fail("the panel plays no clip of today's log");
    event("step panel the panel shows today's log of g1 and plays its clips");

    // The right laser sweeps over the panel, across in 4 s and back, down and up in 10 s.
    // The fake reads no picture back from now on: that would cost more than the program.
    session.command("pixels dropped");
    session.command("ticks start");
    BareWaker worn_waker(90);
    auto const began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < stretch && !stopping) {
        double const t = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        auto const across = std::abs(std::fmod(t / 4, 2.0) - 1);
        auto const down = std::abs(std::fmod(t / 10, 2.0) - 1);
        auto const hand = aimed_at(*placed, static_cast<float>(100 + 1240 * across), static_cast<float>(150 + 600 * down));
        if (!session.command("device 2 1 1 2" + pose_text(hand))
            || !session.command("action /actions/velmarin/in/pointer_right 1 0 0 0" + pose_text(hand)))
            return demo.fail("the fake runtime did not take the right hand's pose");
    }
    auto const worn_wakes = worn_waker.stop();
    auto const worn = written_ticks(demo, "ticks-worn.txt");
    if (!worn)
        return demo.fail("no tick was recorded while worn");
    report("worn, panel, laser and clip", *worn);
    report_wakes("worn, panel, laser and clip", 90, worn_wakes);
    event(fmt::format("figure the machine's load average (1, 5, 15 min) at the end: {}", load_average()));
    demo.finish();
    event("done");
    return 0;
}

}

struct Scenario {
    std::string_view name;
    int (*run)(Demo&);
};

// Each scenario starts the program itself (Demo::start), with what it needs set first.
constexpr std::array scenarios {
    Scenario { "long-press", long_press },
    Scenario { "small-window", small_window },
    Scenario { "wrist", wrist_touch::run },
    Scenario { "panel", panel_scenario::run },
    Scenario { "panel-capture", panel_capture::run },
    Scenario { "bench", bench_scenario::run },
};

int run(Options const& options)
{
    char const* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !std::getenv("DISPLAY")) {
        std::cerr << "vr_demo needs DISPLAY and DBUS_SESSION_BUS_ADDRESS\n";
        return 2;
    }
    auto const scenario = std::ranges::find(scenarios, options.scenario, &Scenario::name);
    if (scenario == scenarios.end()) {
        std::cerr << "unknown scenario " << options.scenario << "\n";
        return 2;
    }
    Demo demo(options, bus);
    return scenario->run(demo);
}

}

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        auto value = [&] { return option_value(argc, argv, i); };
        if (arg == "--out")
            options.out = value();
        else if (arg == "--program")
            options.program = value();
        else if (arg == "--limit")
            options.limit = std::chrono::seconds(std::stoul(value()));
        else if (arg == "--scenario")
            options.scenario = value();
        else if (arg == "--first-picture-limit-ms")
            options.first_picture_limit = std::chrono::milliseconds(std::stoul(value()));
        else if (arg == "--runtime")
            options.runtime = value();
        else if (arg == "--bench-seconds")
            options.bench_stretch = std::chrono::seconds(std::stoul(value()));
        else {
            std::cerr << "unknown argument " << arg << "\n";
            return 2;
        }
    }
    if (options.out.empty()) {
        std::cerr << "usage: vr_demo --out DIR [--program FILE] [--runtime DIR] [--limit S] [--scenario NAME] [--first-picture-limit-ms MS] "
                     "[--bench-seconds S]\n";
        return 2;
    }
    fs::create_directories(options.out);
    std::signal(SIGTERM, stop_waiting);
    std::signal(SIGINT, stop_waiting);
    try {
        return run(options);
    } catch (std::exception const& error) {
        return stopped(error.what());
    }
}
