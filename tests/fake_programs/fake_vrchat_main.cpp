// SPDX-License-Identifier: MIT
// The fake VRChat as a process of its own. Tests start it (through a link named
// "VRChat.exe", so the system lists it under that name) and drive it over stdin, one
// command a line; it answers each with one line on stdout.
//
//   fake_vrchat [--profile DIR] [--log-start STAMP] [--osc-port N] [--oscquery-port N]
//               [--client-name NAME] [--name NAME] [--no-osc]
//               [--window WxH] [--window-at X,Y] [--window-title TITLE] [--window-class CLASS]
//               [--window-frames]
//               [--spout] [--lens-size WxH] [--face-mirror] [--face-size WxH] [--spout-delay MS]
//
// With --window-frames the window shows the numbered frames of fakes/frame_pattern.h 60
// times a second. With --spout the Spout stand-in runs: the directory exists at once, and
// the senders appear while the camera is in mode 2 and streaming (fakes/fake_vrchat_spout.h).
//
// First line out: "ready <osc port> <oscquery port>". Commands (answer "ok" unless said):
//   log sign_in USER NAME...      log join WORLD INSTANCE      log entering_room NAME...
//   log left_room                 log entered_world            log photo PATH...
//   log quitting                  log advertise                log unadvertise PORT
//   log osc_start_failed          log raw TEXT...              log new_file STAMP
//   log fill BYTES                camera   (answers "camera MODE STREAMING LOOKATME")
//   photo                         (the shutter: a PNG of the lens picture under the profile's
//                                  Pictures/VRChat, then its log line; answers "photo PATH")
//   osc                           (answers "osc N", the number of OSC messages so far)
//   quit                          (ends the process)
//   window focus                  window minimize               window restore
//   window id                     (answers "window ID"; "error no window" without --window)
//   window resize WxH             window unmap                  window map
//   window close                  window frame (answers "frame N")
//   camera set MODE STREAMING LOOKATME   (sets the camera's state without an OSC message)
//   osc list                      (answers "osc" and each message as " ADDRESS ARGS" joined by ";")
//   spout on | spout off          (senders may appear, or never do)
//   spout list                    (answers "spout" and the published names, space-separated)
//   spout frame                   (answers "frame N", the lens sender's frame number)
#include "fakes/fake_vrchat.h"
#include "fakes/fake_vrchat_spout.h"
#include "fakes/fake_x11_window.h"
#include "fakes/frame_pattern.h"
#include "support/program_args.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <tuple>

using velmarin::fakes::FakeVrchat;
using velmarin::fakes::FakeVrchatOptions;
using velmarin::fakes::FakeVrchatSpout;
using velmarin::fakes::FakeVrchatSpoutOptions;

namespace {

std::string rest_of(std::istringstream& in)
{
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ')
        rest.erase(0, 1);
    return rest;
}

bool run_log_command(FakeVrchat& vrchat, std::string const& verb, std::istringstream& in)
{
    auto& log = vrchat.log();
    if (verb == "sign_in") {
        std::string user;
        in >> user;
        log.sign_in(user, rest_of(in));
    } else if (verb == "join") {
        std::string world, instance;
        in >> world >> instance;
        log.join(world, instance);
    } else if (verb == "entering_room") {
        log.entering_room(rest_of(in));
    } else if (verb == "left_room") {
        log.left_room();
    } else if (verb == "entered_world") {
        log.entered_world();
    } else if (verb == "photo") {
        log.photo(rest_of(in));
    } else if (verb == "quitting") {
        log.quitting();
    } else if (verb == "advertise") {
        vrchat.announce_oscquery();
    } else if (verb == "unadvertise") {
        unsigned port = 0;
        in >> port;
        log.oscquery_unadvertised(static_cast<std::uint16_t>(port));
    } else if (verb == "osc_start_failed") {
        log.osc_start_failed();
    } else if (verb == "raw") {
        log.append_raw(rest_of(in) + "\n");
    } else if (verb == "new_file") {
        std::string stamp;
        in >> stamp;
        log.start_new_file(stamp);
    } else if (verb == "fill") {
        std::uint64_t bytes = 0;
        in >> bytes;
        log.fill_to(bytes);
    } else {
        return false;
    }
    return true;
}

std::pair<std::uint32_t, std::uint32_t> size_of(std::string const& text)
{
    auto x = text.find('x');
    return { static_cast<std::uint32_t>(std::stoul(text.substr(0, x))), static_cast<std::uint32_t>(std::stoul(text.substr(x + 1))) };
}

std::string osc_list(FakeVrchat const& vrchat)
{
    std::string out = "osc";
    bool first = true;
    for (auto const& datagram : vrchat.osc_datagrams()) {
        auto message = velmarin::fakes::decode_osc_message(datagram);
        if (!message)
            continue;
        out += first ? " " : ";";
        first = false;
        out += message->address + " " + velmarin::describe_osc_args(message->args);
    }
    return out;
}

// The shutter: VRChat writes the picture first, then the line that names it.
std::string take_photo(FakeVrchat& vrchat, std::filesystem::path const& profile, std::uint32_t number)
{
    constexpr std::uint32_t width = 640;
    constexpr std::uint32_t height = 360;
    static unsigned taken = 0;
    auto const folder = profile / "Pictures" / "VRChat" / "2026-12";
    std::filesystem::create_directories(folder);
    auto const path = folder / ("VRChat_2026-12-16_03-30-" + std::to_string(10 + taken++) + ".000_640x360.png");
    std::vector<std::uint8_t> rgba(std::size_t { width } * height * 4);
    velmarin::fakes::draw_pattern(rgba, width, height, width * 4, number, velmarin::fakes::PatternLook::Lens, true);
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr))
        throw std::runtime_error(std::string("cannot write the photo: ") + image.message);
    vrchat.log().photo(path.string());
    return path.string();
}

bool run_window_command(velmarin::fakes::FakeX11Window& window, std::string const& verb, std::istringstream& in)
{
    if (verb == "id")
        std::cout << "window " << window.id() << std::endl;
    else if (verb == "frame")
        std::cout << "frame " << window.frame() << std::endl;
    else if (verb == "focus" || verb == "minimize" || verb == "restore" || verb == "unmap" || verb == "map"
        || verb == "close" || verb == "resize") {
        if (verb == "focus")
            window.focus();
        else if (verb == "minimize")
            window.minimize();
        else if (verb == "restore")
            window.restore();
        else if (verb == "unmap")
            window.unmap();
        else if (verb == "map")
            window.map();
        else if (verb == "close")
            window.close();
        else {
            std::string size;
            in >> size;
            auto [w, h] = size_of(size);
            window.resize(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
        }
        std::cout << "ok" << std::endl;
    } else
        return false;
    return true;
}

}

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    FakeVrchatOptions options;
    std::optional<FakeVrchatSpoutOptions> spout_options;
    bool window_frames = false;
    std::optional<velmarin::fakes::FakeX11WindowLook> window;
    auto window_look = [&]() -> velmarin::fakes::FakeX11WindowLook& {
        if (!window)
            window.emplace();
        return *window;
    };
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        auto value = [&] { return velmarin::testing::option_value(argc, argv, i); };
        if (arg == "--profile")
            options.profile = value();
        else if (arg == "--log-start")
            options.log_start = value();
        else if (arg == "--osc-port")
            options.osc_port = static_cast<std::uint16_t>(std::stoul(value()));
        else if (arg == "--oscquery-port")
            options.oscquery_port = static_cast<std::uint16_t>(std::stoul(value()));
        else if (arg == "--client-name")
            options.client_name = value();
        else if (arg == "--name")
            ::prctl(PR_SET_NAME, value().c_str(), 0, 0, 0);
        else if (arg == "--no-osc")
            options.osc_enabled = false;
        else if (arg == "--window") {
            auto text = value();
            auto x = text.find('x');
            window_look().width = std::stoi(text.substr(0, x));
            window_look().height = std::stoi(text.substr(x + 1));
        } else if (arg == "--window-at") {
            auto text = value();
            auto comma = text.find(',');
            window_look().x = std::stoi(text.substr(0, comma));
            window_look().y = std::stoi(text.substr(comma + 1));
        } else if (arg == "--window-title")
            window_look().title = value();
        else if (arg == "--window-class")
            window_look().class_name = value();
        else if (arg == "--window-frames")
            window_frames = true;
        else if (arg == "--spout")
            spout_options.emplace();
        else if (arg == "--lens-size")
            std::tie(spout_options.value().lens_width, spout_options.value().lens_height) = size_of(value());
        else if (arg == "--face-mirror")
            spout_options.value().face_mirror = true;
        else if (arg == "--face-size")
            std::tie(spout_options.value().face_width, spout_options.value().face_height) = size_of(value());
        else if (arg == "--spout-delay")
            spout_options.value().delay = std::chrono::milliseconds(std::stoul(value()));
        else {
            std::cerr << "unknown argument " << arg << "\n";
            return 2;
        }
    }
    FakeVrchat vrchat(options);
    std::unique_ptr<velmarin::fakes::FakeX11Window> x11_window;
    if (window)
        x11_window = std::make_unique<velmarin::fakes::FakeX11Window>(*window);
    if (x11_window && window_frames)
        x11_window->start_frames();
    std::unique_ptr<FakeVrchatSpout> spout;
    if (spout_options)
        spout = std::make_unique<FakeVrchatSpout>(*spout_options, [&vrchat] {
            return velmarin::CameraFlags { vrchat.camera_mode(), vrchat.streaming(), vrchat.look_at_me() };
        });
    std::cout << "ready " << vrchat.osc_port() << " " << vrchat.oscquery_port() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        try {
            if (command == "quit") {
                std::cout << "ok" << std::endl;
                return 0;
            }
            if (line == "photo") {
                if (!options.profile)
                    std::cout << "error no profile" << std::endl;
                else
                    std::cout << "photo " << take_photo(vrchat, *options.profile, spout ? spout->lens_frame() : 0) << std::endl;
                continue;
            }
            if (line == "camera") {
                std::cout << "camera " << vrchat.camera_mode() << " " << vrchat.streaming() << " " << vrchat.look_at_me() << std::endl;
                continue;
            }
            std::string verb;
            in >> verb;
            if (command == "osc") {
                if (verb == "list")
                    std::cout << osc_list(vrchat) << std::endl;
                else
                    std::cout << "osc " << vrchat.osc_datagrams().size() << std::endl;
                continue;
            }
            if (command == "camera" && verb == "set") {
                int mode = 0, streaming = 0, look = 0;
                in >> mode >> streaming >> look;
                vrchat.set_camera(mode, streaming != 0, look != 0);
                std::cout << "ok" << std::endl;
                continue;
            }
            if (command == "spout") {
                if (!spout)
                    std::cout << "error no spout" << std::endl;
                else if (verb == "on" || verb == "off") {
                    spout->set_enabled(verb == "on");
                    std::cout << "ok" << std::endl;
                } else if (verb == "list") {
                    std::string names = "spout";
                    for (auto const& name : spout->published())
                        names += " " + name;
                    std::cout << names << std::endl;
                } else if (verb == "frame")
                    std::cout << "frame " << spout->lens_frame() << std::endl;
                else
                    std::cout << "error unknown command" << std::endl;
                continue;
            }
            if (command == "window") {
                if (!x11_window)
                    std::cout << "error no window" << std::endl;
                else if (!run_window_command(*x11_window, verb, in))
                    std::cout << "error unknown command" << std::endl;
                continue;
            }
            if (command == "log" && run_log_command(vrchat, verb, in))
                std::cout << "ok" << std::endl;
            else
                std::cout << "error unknown command" << std::endl;
        } catch (std::exception const& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    return 0;
}
