// SPDX-License-Identifier: MIT
#include "app/commands/update_commands.h"

#include "app/engine/engine.h"
#include "app/update/self_update.h"
#include "app/update/update_flow.h"
#include "app/update/update_texts.h"

namespace velmarin {

// Starts, requests or performs a self-update for the page. The check runs as a job that holds its
// own copy of the engine pointer, since the arguments end with the call, while the direct install
// passes two refusals before it starts.
Result<std::string> check_update_now(CommandArgs const& args)
{
    spawn_task(*args.engine(), "check-update", [engine = args.engine()] { check_update_task(engine); });
    return std::string("null");
}

Result<std::string> update_now(CommandArgs const& args)
{
    request_update_install(*args.engine());
    return std::string("null");
}

Result<std::string> install_update(CommandArgs const& args)
{
    Engine& engine = *args.engine();
    Lang const lang = current_lang();
    // Asked first, so a page with nothing to install hears that even while a capture is under way.
    if (!engine.self_update->ready_update.lock()->has_value())
        return fail(std::string(update_text(UpdateText::NothingToInstall, lang)));
    {
        auto state = lock_state(engine);
        // Installing restarts the program, which would cut off a recording or a clip still
        // waiting.
        if (state->capture.holds<CaptureRecording>() || state->capture.holds<CaptureReady>())
            return fail(std::string(update_text(UpdateText::CaptureBusy, lang)));
    }
    if (!install_update_and_restart(engine))
        return fail(std::string(update_text(UpdateText::InstallFailed, lang)));
    return std::string("null");
}

}
