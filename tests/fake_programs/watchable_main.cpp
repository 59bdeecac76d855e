// SPDX-License-Identifier: MIT
// A test build of the program for the watcher's whole-program test: the whole program,
// except that its watcher counts only the VRChat processes started by the process that
// started the watcher (the test). Fake VRChat processes of tests running beside it are
// thereby not its VRChat.
#include "app/program/entry.h"
#include "app/startup/vrchat_launch.h"
#include "core/crash_hook.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace velmarin;

namespace {

// The parent of process `pid`, 0 when it cannot be read.
std::uint32_t parent_of(std::uint32_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    std::string const stat = text.str();
    // The name in parentheses may hold blanks: the state and the parent follow the last ')'.
    auto const close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::uint32_t parent = 0;
    rest >> state >> parent;
    return parent;
}

bool is_vrchat(std::string const& name)
{
    return std::ranges::equal(name, std::string_view("vrchat.exe"), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (choose_mode(args).mode != ProcessMode::Watcher)
        return run_entry(args);
    install_crash_hook();
    auto const test = static_cast<std::uint32_t>(::getppid());
    VrchatWatchParts parts;
    parts.processes = [test]() -> Result<std::vector<platform::ProcessInfo>> {
        auto list = TRY(platform::list_processes());
        std::erase_if(list, [test](platform::ProcessInfo const& p) { return is_vrchat(p.name) && parent_of(p.pid) != test; });
        return list;
    };
    return vrchat_watch_main(parts);
}
