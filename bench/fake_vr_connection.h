// SPDX-License-Identifier: MIT
// A connection to the fake runtime library for the VR benchmarks, made by the program's own
// set-up: an engine with default settings in a folder of its own, the headset worn at
// (0, 1.6, 0), SteamVR's server listed, and the two controllers tracked; the fake keeps no
// record of the calls in memory.
#pragma once

#include "app/update/self_update.h"
#include "app/vr/thread/vr_session.h"
#include "core/time_source.h"
#include "fakes/openvr/fake_openvr.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::bench {

inline std::array<float, 12> pose_at(float x, float y, float z) { return { 1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z }; }

inline constexpr std::uint32_t bench_server_pid = 4242;

struct FakeVrConnection {
    std::shared_ptr<Engine> engine;
    std::optional<VrConnection> connection;
    /// Why it could not be made, when it could not.
    std::string error;
};

/// Opens the connection in `dir` (made afresh) against `fake`; the engine runs on `time`
/// when one is given, else on the system's clocks.
inline FakeVrConnection open_fake_vr_connection(
    fakes::FakeOpenVr& fake, std::filesystem::path const& dir, std::shared_ptr<TimeSource> time = {})
{
    FakeVrConnection out;
    // The benchmarks read none of the fake's calls: it keeps none, as in a whole program.
    fake.record_calls(false);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Engine::Parts parts;
    parts.paths = EnginePaths::in(dir / "data");
    parts.self_update = std::make_shared<SelfUpdate>();
    if (time)
        parts.time = std::move(time);
    out.engine = std::make_shared<Engine>(std::move(parts), EngineState(default_settings()));

    auto loaded = openvr::OpenVrRuntime::load(fakes::FakeOpenVr::library_dir() / "libopenvr_api.so");
    auto runtime = std::move(std::get<openvr::OpenVrRuntime>(loaded));
    if (runtime.init() != 0) {
        out.error = "the fake runtime does not start";
        return out;
    }
    vr::VrSessionSystem system {
        .spatial = true,
        .executable = std::filesystem::path("/opt/velmarin/velmarin"),
        .capture_supported = [] { return false; },
        .create_gpu = [](std::optional<std::int32_t>) -> vr::VrGpuResult { return std::string("no device"); },
    };
    std::vector<std::filesystem::path> const dirs { VELMARIN_VR_RESOURCES };
    auto opened = vr::open_vr_session(std::move(runtime), dirs, dir / "vr", bench_server_pid, system);
    if (!std::holds_alternative<VrConnection>(opened)) {
        out.error = "the set-up failed";
        return out;
    }
    auto& connection = out.connection.emplace(std::move(std::get<VrConnection>(opened)));
    connection.process_name = [](std::uint32_t pid, std::span<char> name_out) -> std::size_t {
        constexpr std::string_view name = "vrserver";
        if (pid != bench_server_pid || name_out.size() < name.size())
            return 0;
        std::ranges::copy(name, name_out.begin());
        return name.size();
    };
    connection.opened_ms = out.engine->time->monotonic_ms();

    auto head = pose_at(0, 1.6F, 0);
    fake.set_device(0, true, head.data(), 1, 0);
    for (int hand = 0; hand < 2; ++hand) {
        auto controller = pose_at(hand == 0 ? -0.2F : 0.2F, 1.2F, -0.3F);
        fake.set_device(static_cast<std::uint32_t>(hand + 1), true, controller.data(), 1, hand + 1);
    }
    return out;
}

}
