// SPDX-License-Identifier: MIT
// The capture flow's entries for the running program.
#include "app/capture_flow/capture_entry.h"

#include "app/capture_flow/camera_watch.h"
#include "app/capture_flow/capture_wait.h"
#include "app/capture_flow/desktop_meta.h"
#include "app/capture_flow/first_capture.h"
#include "app/capture_flow/guide_world_wait.h"
#include "app/capture_flow/kept_clip_expiry.h"
#include "app/capture_flow/shutter_line.h"

namespace velmarin {

namespace {

// Ties the capture flow to the engine through hooks, worker starters and one direct request. The
// hooks object owns its devices and lends them to the shutter line; the other two hooks need only
// the engine. Filling in the workers stores functions and starts nothing by itself.
class CaptureFlowHooks final : public CaptureHooks {
public:
    explicit CaptureFlowHooks(CaptureDevices devices)
        : m_devices(std::move(devices))
    {
    }
    void on_shutter_line(Engine& engine, VrcLogEvent const& event) override { velmarin::on_shutter_line(engine, event, m_devices); }
    // The `velmarin::` qualifier is needed: the bare name would find this member, which would then
    // call itself without end.
    void arm_first_capture(Engine& engine) override { velmarin::arm_first_capture(engine); }
    void track_first_run_view(Engine& engine) override { velmarin::track_first_run_view(engine); }

private:
    CaptureDevices m_devices;
};

}

std::optional<std::string> capture_refusal(Engine& engine, CaptureTrigger trigger)
{
    // An empty optional means the request went ahead, so callers must not read it as a failure.
    auto result = start_capture_wait(engine, trigger);
    if (result)
        return std::nullopt;
    return result.error().text();
}

std::shared_ptr<CaptureHooks> capture_flow_hooks(CaptureDevices devices) { return std::make_shared<CaptureFlowHooks>(std::move(devices)); }

void add_capture_flow_workers(BackgroundWorkers& workers, CaptureDevices devices)
{
    // The lambda keeps its own devices and hands `start_camera_watch` a copy, so it stays usable
    // after a call.
    workers.camera_watch = [devices = std::move(devices)](std::shared_ptr<Engine> const& engine) { start_camera_watch(engine, devices); };
    workers.guide_world_wait = [](std::shared_ptr<Engine> const& engine) { start_guide_world_wait(engine); };
    workers.desktop_meta = [](std::shared_ptr<Engine> const& engine) { start_desktop_meta(engine); };
    workers.guest_clip_expiry = [](std::shared_ptr<Engine> const& engine) { start_guest_clip_expiry(engine); };
}

}
