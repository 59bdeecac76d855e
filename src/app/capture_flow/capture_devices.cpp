// SPDX-License-Identifier: MIT
// The real OSCQuery reads, Spout list and recorders of the capture flow.
#include "app/capture_flow/capture_devices.h"

#include "core/capture/spout_senders.h"
#include "core/capture/window_recorder.h"

namespace velmarin {

// Builds the device set that the capture flow uses outside tests. Each member is a thin lambda
// that passes its arguments on to the real OSCQuery, Spout or recorder function and gives back
// that function's result. The lambdas capture nothing, so the set can be copied into hooks and
// tasks without the copies sharing any state.
CaptureDevices real_capture_devices()
{
    CaptureDevices devices;
    devices.read_camera_mode = [](std::uint16_t port, std::chrono::milliseconds limit) { return read_camera_mode(port, limit); };
    devices.read_camera_mode_retry = [](std::uint16_t port) { return read_camera_mode_retry(port); };
    devices.read_camera_flags = [](std::int32_t mode, std::uint16_t port) { return read_camera_flags(mode, port); };
    devices.read_osc_port = [](std::uint16_t port) { return read_osc_port(port); };
    devices.oscquery_get = [](std::uint16_t port, std::string_view path, std::chrono::milliseconds limit) {
        return oscquery_get(port, path, limit);
    };
    devices.list_spout_senders = [] { return list_spout_senders(); };
    devices.record_lens = [](std::filesystem::path const& dir, std::string const& name, LensRecordParams const& params) {
        return record_lens_clip(dir, name, params);
    };
    devices.record_window = [](std::filesystem::path const& dir, std::string const& name,
                                std::shared_ptr<platform::CaptureControl> const& stop) {
        // The recorder takes its stop handle through the environment, so only `control` is set and
        // the rest keeps its defaults.
        WindowRecorderEnv env;
        env.control = stop;
        return record_window_clip(dir, name, env);
    };
    return devices;
}

}
