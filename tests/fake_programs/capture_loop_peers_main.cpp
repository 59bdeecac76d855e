// SPDX-License-Identifier: MIT
// The program's peers in the capture loop as one process, for watching the loop outside a
// test (scripts/demo) and for timing it (bench/capture_loop.sh). Every peer is a local
// stand-in: the fake service on 127.0.0.1, the fake VRChat ("VRChat.exe": log, OSC,
// OSCQuery, a window and the Spout stand-in's lens), and with --press a notification server
// on the session bus that presses the prompt's Capture button as a player would.
//
//   capture_loop_peers --home DIR [--press] [--lens WxH] [--open-after MS] [--limit S]
//
// DIR becomes the player's HOME: the program's settings (signed in to the fake service,
// recording when the camera opens) are written under DIR/data, VRChat's log and photos
// under DIR. One line per event on stdout, each starting with the Unix time in ms:
//   ready SERVICE_URL             prompt TITLE            pressed
//   post STATUS BYTES             clip PATH               small PATH
// Ends after the small version arrived (exit 0), after --limit seconds (exit 1, default
// 300), or at SIGTERM.
#include "fakes/fake_capture_service.h"
#include "fakes/fake_notification_daemon.h"
#include "fakes/fake_vrchat_process.h"
#include "support/program_args.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace velmarin;
using namespace velmarin::testing;
using namespace std::chrono_literals;

namespace {

std::uint64_t unix_ms()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void event(std::string const& text) { std::cout << unix_ms() << " " << text << std::endl; }

std::pair<std::uint32_t, std::uint32_t> size_of(std::string const& text)
{
    auto const x = text.find('x');
    return { static_cast<std::uint32_t>(std::stoul(text.substr(0, x))), static_cast<std::uint32_t>(std::stoul(text.substr(x + 1))) };
}

}

int main(int argc, char** argv)
{
    std::optional<std::filesystem::path> home;
    bool press = false;
    std::uint32_t lens_width = 1280;
    std::uint32_t lens_height = 720;
    std::chrono::milliseconds open_after = 0s;
    std::chrono::seconds limit = 300s;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        auto value = [&] { return velmarin::testing::option_value(argc, argv, i); };
        if (arg == "--home")
            home = value();
        else if (arg == "--press")
            press = true;
        else if (arg == "--lens")
            std::tie(lens_width, lens_height) = size_of(value());
        else if (arg == "--open-after")
            open_after = std::chrono::milliseconds(std::stoul(value()));
        else if (arg == "--limit")
            limit = std::chrono::seconds(std::stoul(value()));
        else {
            std::cerr << "unknown argument " << arg << "\n";
            return 2;
        }
    }
    if (!home) {
        std::cerr << "usage: capture_loop_peers --home DIR [--press] [--lens WxH] [--open-after MS] [--limit S]\n";
        return 2;
    }

    FakeCaptureService fake(FakeCaptureServiceOptions { open_after, std::chrono::minutes(10) });
    auto const data = *home / "data" / "jp.halvorsett.velmarin";
    std::filesystem::create_directories(data);
    write_text(data / "settings.json",
        nlohmann::json { { "server_url", fake.service.base_url() }, { "token", "device-token" }, { "launch_with_vrchat", false },
            { "record_on_open", true } }
            .dump());

    std::unique_ptr<fakes::FakeNotificationDaemon> notifications;
    if (press) {
        char const* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus) {
            std::cerr << "--press needs DBUS_SESSION_BUS_ADDRESS\n";
            return 2;
        }
        notifications = std::make_unique<fakes::FakeNotificationDaemon>(bus);
    }

    fakes::FakeVrchatProcessOptions options;
    options.profile = *home;
    options.spout = fakes::FakeVrchatSpoutOptions { lens_width, lens_height, false, 1280, 720, 150ms };
    if (std::getenv("DISPLAY")) {
        options.window = fakes::FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 640, 360 };
        options.window_frames = true;
    }
    fakes::FakeVrchatProcess vrchat(options);
    for (auto const* line : { "log sign_in usr_demo Aki", "log join wrld_demo 12345~public", "log entering_room Quiet Lake",
             "log entered_world", "log advertise" })
        vrchat.command(line);
    event("ready " + fake.service.base_url());

    bool prompted = false;
    std::size_t posts_seen = 0;
    bool small_seen = false;
    auto const give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (notifications && !prompted) {
            for (auto const& notify : notifications->notifications()) {
                if (std::find(notify.actions.begin(), notify.actions.end(), "capture") == notify.actions.end())
                    continue;
                prompted = true;
                event("prompt " + notify.summary);
                notifications->invoke_action(notify.id, "capture");
                event("pressed");
                break;
            }
        }
        auto const tried = fake.requests_to("POST", "/api/clips");
        for (; posts_seen < tried.size(); ++posts_seen) {
            auto const video = form_part(tried[posts_seen], "main");
            event("post " + std::to_string(fake.posts().size()) + " accepted, " + std::to_string(video ? video->content.size() : 0) + " bytes");
            if (video) {
                auto const file = *home / ("posted-" + std::to_string(posts_seen + 1) + ".mp4");
                write_text(file, video->content);
                event("clip " + file.string());
            }
        }
        for (auto const& id : fake.posted_ids()) {
            auto const small = fake.requests_to("PUT", "/api/clips/" + id + "/small");
            if (small.empty() || small_seen)
                continue;
            small_seen = true;
            auto const file = *home / ("small-" + id + ".mp4");
            write_text(file, small.front().body);
            event("small " + file.string());
            return 0;
        }
        std::this_thread::sleep_for(50ms);
    }
    event("gave up after " + std::to_string(limit.count()) + " s");
    return 1;
}
