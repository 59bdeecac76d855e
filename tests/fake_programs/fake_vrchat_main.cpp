// SPDX-License-Identifier: MIT
// The fake VRChat as a process of its own. Tests start it (through a link named
// "VRChat.exe", so the system lists it under that name) and drive it over stdin, one
// command a line; it answers each with one line on stdout.
//
//   fake_vrchat [--profile DIR] [--log-start STAMP] [--osc-port N] [--oscquery-port N]
//               [--client-name NAME] [--name NAME] [--no-osc]
//               [--window WxH] [--window-at X,Y] [--window-title TITLE] [--window-class CLASS]
//
// First line out: "ready <osc port> <oscquery port>". Commands (answer "ok" unless said):
//   log sign_in USER NAME...      log join WORLD INSTANCE      log entering_room NAME...
//   log left_room                 log entered_world            log photo PATH...
//   log quitting                  log advertise                log unadvertise PORT
//   log osc_start_failed          log raw TEXT...              log new_file STAMP
//   log fill BYTES                camera   (answers "camera MODE STREAMING LOOKATME")
//   osc                           (answers "osc N", the number of OSC messages so far)
//   quit                          (ends the process)
//   window focus                  window minimize               window restore
//   window id                     (answers "window ID"; "error no window" without --window)
#include "fakes/fake_vrchat.h"
#include "fakes/fake_x11_window.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>

using velmarin::fakes::FakeVrchat;
using velmarin::fakes::FakeVrchatOptions;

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

}

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    FakeVrchatOptions options;
    std::optional<velmarin::fakes::FakeX11WindowLook> window;
    auto window_look = [&]() -> velmarin::fakes::FakeX11WindowLook& {
        if (!window)
            window.emplace();
        return *window;
    };
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << arg << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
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
        else {
            std::cerr << "unknown argument " << arg << "\n";
            return 2;
        }
    }
    FakeVrchat vrchat(options);
    std::unique_ptr<velmarin::fakes::FakeX11Window> x11_window;
    if (window)
        x11_window = std::make_unique<velmarin::fakes::FakeX11Window>(*window);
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
            if (command == "camera") {
                std::cout << "camera " << vrchat.camera_mode() << " " << vrchat.streaming() << " " << vrchat.look_at_me() << std::endl;
                continue;
            }
            if (command == "osc") {
                std::cout << "osc " << vrchat.osc_datagrams().size() << std::endl;
                continue;
            }
            std::string verb;
            in >> verb;
            if (command == "window") {
                if (!x11_window)
                    std::cout << "error no window" << std::endl;
                else if (verb == "id")
                    std::cout << "window " << x11_window->id() << std::endl;
                else if (verb == "focus" || verb == "minimize" || verb == "restore") {
                    if (verb == "focus")
                        x11_window->focus();
                    else if (verb == "minimize")
                        x11_window->minimize();
                    else
                        x11_window->restore();
                    std::cout << "ok" << std::endl;
                } else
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
