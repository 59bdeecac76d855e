// SPDX-License-Identifier: MIT
// A test build of the program for the self-update test: the whole program, except that
// its updater reads the update description's address and the trusted public key from the
// environment the test sets (the program itself trusts only its built-in key), its
// version is the one it was built with, and its window step prints what the start found.
// With VELMARIN_TEST_UPDATE_NOW set it asks for the install as a player's "Update now".
#include "app/context/app_context.h"
#include "app/engine/engine.h"
#include "app/program/entry.h"
#include "app/startup/application.h"
#include "app/startup/main_window.h"
#include "app/update/update_flow.h"
#include "app/update/update_marker.h"
#include "app/update/updater.h"
#include "core/crash_hook.h"
#include "platform/env.h"
#include "platform/system_info.h"

#include <cstdio>

using namespace velmarin;

int main(int argc, char** argv)
{
    install_crash_hook();
    std::vector<std::string> args(argv, argv + argc);
    auto parts = program_parts();
    parts.hooks.make_updater = []() -> Result<std::unique_ptr<Updater>> {
        UpdaterConfig config;
        config.endpoint = platform::env_var("VELMARIN_TEST_UPDATE_URL").value_or("");
        config.public_key = platform::env_var("VELMARIN_TEST_UPDATE_KEY").value_or("");
        config.running_version = std::string(app_version_text());
        config.program = TRY(platform::executable_path());
        return make_updater(std::move(config));
    };
    parts.hooks.open_main_window = [](Application& app, bool start_hidden) {
        std::printf("started %s just_updated=%s\n", std::string(app_version_text()).c_str(), just_updated() ? "true" : "false");
        std::fflush(stdout);
        open_main_window(app, start_hidden);
        if (platform::env_var("VELMARIN_TEST_UPDATE_NOW") && app.engine())
            request_update_install(*app.engine());
    };
    return run_application(args, parts);
}
