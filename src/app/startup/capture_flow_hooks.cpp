// SPDX-License-Identifier: MIT
#include "app/startup/capture_flow_hooks.h"

#include "app/capture_flow/capture_entry.h"
#include "app/capture_flow/retake.h"

namespace velmarin {

// Assigns capture-flow functions to five fields of `hooks`, replacing what they held. The toast
// and hotkey entries end in the same `capture_refusal` call, differ only in the trigger, and hand
// its result back to their caller.
void add_capture_flow_hooks(StartupHooks& hooks)
{
    hooks.capture_hooks = capture_flow_hooks(real_capture_devices());
    hooks.add_capture_workers = [](BackgroundWorkers& workers) { add_capture_flow_workers(workers, real_capture_devices()); };
    hooks.run_retake_task = [](Engine& engine, bool in_app) { retake_task(engine, in_app); };
    hooks.run_toast_capture = [](Engine& engine) { return capture_refusal(engine, CaptureTrigger::Toast); };
    hooks.run_hotkey_capture = [](Engine& engine) { return capture_refusal(engine, CaptureTrigger::Hotkey); };
}

}
