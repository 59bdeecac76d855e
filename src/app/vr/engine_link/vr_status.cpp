// SPDX-License-Identifier: MIT
#include "app/vr/engine_link/vr_status.h"

#include "app/capture_flow/capture_wait.h"
#include "app/capture_flow/retake.h"
#include "app/engine/status.h"
#include "app/engine/upload_results.h"

namespace velmarin {

// Replaces the VR status record when it changed, and starts the work of the headset's buttons as
// tasks. The new record is completed with the values that survive before it is compared, and the
// status is emitted after the record's lock is released. Each task holds its own shared pointer,
// so the engine lives until the task ends; the starters differ in where a refusal goes.
void publish_vr_state(Engine& engine, VrShared& vr, std::string_view word, std::optional<std::string> reason)
{
    auto fresh = new_vr_status(std::move(reason), std::string(word));
    {
        auto current = lock_vr_status(vr);
        fresh.panel_button_toggles = current->panel_button_toggles;
        if (word == "connected") {
            fresh.panel = current->panel;
            fresh.input_priority = current->input_priority;
        }
        // Without the values carried over above, an unchanged state would look new here, and each
        // repeated call would push a status.
        if (fresh == *current)
            return;
        *current = std::move(fresh);
    }
    emit_status(engine);
}

void vr_shortcut_capture_task(std::shared_ptr<Engine> const& engine)
{
    spawn_task(*engine, "vr-shortcut-capture", [engine] {
        auto started = start_capture_wait(*engine, CaptureTrigger::Vr);
        if (!started)
            push_capture_reply(*engine->vr, started.error().text());
    });
}

void vr_panel_capture_task(std::shared_ptr<Engine> const& engine)
{
    spawn_task(*engine, "vr-panel-capture", [engine] {
        auto started = start_capture_wait(*engine, CaptureTrigger::Vr);
        if (!started)
            push_vr_request(*engine->vr, started.error().text());
    });
}

void vr_panel_retake_task(std::shared_ptr<Engine> const& engine)
{
    spawn_task(*engine, "vr-panel-retake", [engine] {
        auto retaken = run_retake(*engine, false);
        if (!retaken)
            push_vr_request(*engine->vr, retaken.error().text());
    });
}

void vr_panel_post_task(std::shared_ptr<Engine> const& engine)
{
    spawn_task(*engine, "vr-panel-post", [engine] { post_staged_clip(*engine); });
}

}
