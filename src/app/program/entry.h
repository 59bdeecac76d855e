// SPDX-License-Identifier: MIT
// The process entry: the crash hook first, then the mode from the command line (the
// launch-with-VRChat watcher, the VR self-test, or the application with its shell).
#pragma once

#include "app/context/app_context.h"
#include "app/startup/setup_app.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmarin {

enum class ProcessMode : std::uint8_t {
    Application = 1,
    Watcher,
    SelfTest,
};

struct ModeChoice {
    ProcessMode mode { ProcessMode::Application };
    /// The self-test's output folder.
    std::string selftest_folder;
};

/// The mode of a command line (`args[0]`, the program, is never compared): any
/// "--vrchat-watch" runs the watcher; else the first "--vr-selftest" runs the self-test
/// with the argument after it, whatever it is, as its folder ("vr-selftest" when none);
/// else the application. Switches are whole arguments, compared byte for byte.
ModeChoice choose_mode(std::span<std::string const> args);

/// The stack of the thread that builds the application description.
inline constexpr std::size_t context_thread_stack_bytes = 8u << 20;

/// Builds the application description on a thread with an 8 MiB stack. A failure or a
/// fault inside it is logged and answered as an error.
Result<AppContext> build_context_on_thread(std::function<Result<AppContext>()> const& build);

/// What the application mode uses that tests replace.
struct ApplicationParts {
    std::function<Result<AppContext>()> build_context = generated_context;
    /// What set-up starts that later parts of the program provide.
    StartupHooks hooks;
    /// The engine's clock (the system's when empty).
    std::shared_ptr<TimeSource> time {};
};

/// The application mode: the description on its thread, then the shell with the command
/// dispatcher and the set-up step; at the end of the event loop the exit event. Answers
/// the exit code (101 when the description, the shell or the set-up fails).
int run_application(std::vector<std::string> const& args, ApplicationParts const& parts = {});

/// The parts of the real program: the description of this build and every start-up hook
/// that is built.
ApplicationParts program_parts();

/// The whole entry: installs the crash hook, chooses the mode and runs it; answers the
/// process's exit code.
int run_entry(std::vector<std::string> const& args);

}
