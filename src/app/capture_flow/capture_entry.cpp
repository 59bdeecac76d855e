// SPDX-License-Identifier: MIT
// The capture flow's entries for the running program.
#include "app/capture_flow/capture_entry.h"

#include "app/capture_flow/camera_watch.h"
#include "app/capture_flow/capture_run.h"
#include "app/capture_flow/capture_steps.h"
#include "app/capture_flow/kept_clip_expiry.h"
#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin {

std::optional<std::string> capture_on_request(Engine& engine, CaptureTriggerWords const& trigger, CaptureDevices const& devices)
{
    std::uint64_t const now = server_now_ms(engine);
    CaptureTransition step = CaptureTransition::Unchanged;
    {
        auto state = lock_state(engine);
        step = state->capture.try_start_recording(now, true);
        if (step == CaptureTransition::StartRecording)
            state->capture_flow.capture_trigger = trigger.word;
    }
    diag_log(fmt::format("{} 撮る -> {}", trigger.log_tag, capture_transition_name(step)));
    run_capture(engine, step, devices);
    return std::nullopt;
}

void add_capture_flow_hooks(StartupHooks& hooks)
{
    hooks.start_capture_flow = [](std::shared_ptr<Engine> const& engine) {
        start_camera_watch(engine, real_capture_devices());
        start_kept_clip_expiry(engine);
    };
    hooks.run_toast_capture = [](Engine& engine) {
        return capture_on_request(engine, CaptureTriggerWords { "[toast]", "toast" }, real_capture_devices());
    };
}

}
