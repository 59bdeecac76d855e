// SPDX-License-Identifier: MIT
// A connection to the fake runtime library, set up by the program's own set-up, ticked by
// the VR loop under the engine's manual clock: the headset worn, SteamVR's server listed,
// and helpers that script the hands.
#pragma once

#include "app/engine/engine_fixture.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/thread/vr_loop.h"
#include "app/vr/thread/vr_session.h"
#include "fakes/openvr/fake_openvr.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin::testing {

inline constexpr std::uint32_t loop_server_pid = 4242;

/// A pose at (x, y, z) looking along -z.
inline std::array<float, 12> pose_at(float x, float y, float z)
{
    return { 1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z };
}

class VrLoopFixture {
public:
    EngineFixture engine_fixture;
    fakes::FakeOpenVr fake;
    TempDir dir;
    std::optional<VrConnection> connection;
    /// What the loop's look at the process list finds.
    std::vector<platform::ProcessInfo> processes { { loop_server_pid, "vrserver", 9'000 } };
    /// Changes the set-up's system before `open` uses it (a board instead of the panel, ...).
    std::function<void(vr::VrSessionSystem&)> adjust_system;
    /// Scripts the fresh fake before `open` sets the connection up (refusals, ...).
    std::function<void(fakes::FakeOpenVr&)> script_fake;

    VrLoopFixture()
        : VrLoopFixture(default_settings())
    {
    }
    /// An engine with `settings`, its parts adjusted by `adjust` (a job pool, ...).
    explicit VrLoopFixture(Settings settings, std::function<void(Engine::Parts&)> const& adjust = {})
        : engine_fixture(std::move(settings), adjust)
    {
        open();
    }

    /// The name of `processes`' process `pid` written into `out`, as the system's reader does.
    std::size_t name_of(std::uint32_t pid, std::span<char> out) const
    {
        for (auto const& process : processes) {
            if (process.pid == pid && process.name.size() <= out.size()) {
                std::ranges::copy(process.name, out.begin());
                return process.name.size();
            }
        }
        return 0;
    }

    /// A fresh fake and connection: the headset (device 0) worn at (0, 1.6, 0), the left
    /// controller device 1 and the right controller device 2 in front of it.
    void open()
    {
        connection.reset();
        fake.reset();
        if (script_fake)
            script_fake(fake);
        std::filesystem::remove_all(dir / "resources");
        std::filesystem::copy(VELMARIN_VR_RESOURCES, dir / "resources");
        auto loaded = openvr::OpenVrRuntime::load(fakes::FakeOpenVr::library_dir() / "libopenvr_api.so");
        auto runtime = std::move(std::get<openvr::OpenVrRuntime>(loaded));
        EXPECT_EQ(runtime.init(), 0);
        vr::VrSessionSystem system {
            .spatial = true,
            .executable = std::filesystem::path("/opt/velmarin/velmarin"),
            .capture_supported = [] { return false; },
            .create_gpu = [](std::optional<std::int32_t>) -> vr::VrGpuResult { return std::string("no device"); },
        };
        if (adjust_system)
            adjust_system(system);
        std::vector<std::filesystem::path> const dirs { dir / "resources" };
        auto opened = vr::open_vr_session(std::move(runtime), dirs, dir / "vr", loop_server_pid, system);
        if (auto* failure = std::get_if<VrOpenFailure>(&opened)) {
            ADD_FAILURE() << failure->error;
            return;
        }
        connection.emplace(std::move(std::get<VrConnection>(opened)));
        connection->process_name = [this](std::uint32_t pid, std::span<char> out) { return name_of(pid, out); };
        connection->opened_ms = clock().monotonic_ms();
        auto head = pose_at(0, 1.6F, 0);
        fake.set_device(0, true, head.data(), 1, 0);
        auto left = pose_at(-0.2F, 1.2F, -0.3F);
        fake.set_device(1, true, left.data(), 1, 1);
        auto right = pose_at(0.2F, 1.2F, -0.3F);
        fake.set_device(2, true, right.data(), 1, 2);
    }

    ManualTimeSource& clock() { return *engine_fixture.clock; }
    Engine& engine() { return *engine_fixture.engine; }
    VrShared& shared() { return *engine_fixture.engine->vr; }
    VrConnection& c() { return *connection; }
    vr::VrLoopState& loop() { return connection->loop; }
    /// The connection clock's now.
    std::int64_t now() { return clock().monotonic_ms() - connection->opened_ms; }

    VrTickResult tick() { return vr::vr_loop(*connection, engine(), shared()); }
    /// Moves the clock by `ms`, then ticks.
    VrTickResult tick_after(std::int64_t ms)
    {
        clock().advance(ms);
        return tick();
    }
    /// The input action `name` ("/actions/velmarin/in/" left out): active with an analog
    /// value, or with a digital state.
    void analog(std::string const& name, float x, bool active = true)
    {
        fake.set_action("/actions/velmarin/in/" + name, active, false, x, 0, nullptr);
    }
    void digital(std::string const& name, bool pressed, bool active = true)
    {
        fake.set_action("/actions/velmarin/in/" + name, active, pressed, 0, 0, nullptr);
    }

    // Pointing and lasers.
    /// The fake's key of the overlay `handle` ("" when it holds none).
    std::string key_of(std::uint64_t handle)
    {
        for (auto const& key : fake.overlay_keys()) {
            if (fake.overlay_handle(key) == handle)
                return key;
        }
        return {};
    }
    /// What the pointing steps of one tick left before the tick's end.
    struct PointingSeen {
        std::vector<vr::PendingPointerEvent> events;
        std::vector<vr::ButtonAction> actions;
    };
    /// Moves the clock by `ms` and runs only the hands' steps of a tick (the hands' input,
    /// the pointing, the button delivery, the lasers) on the device poses and dashboard of
    /// the last whole tick; gives the tick's pointer events and button actions.
    PointingSeen pointing_tick(std::int64_t ms = 11)
    {
        clock().advance(ms);
        auto const at = now();
        vr::read_hands(c(), loop().poses, loop().dashboard_open, at);
        vr::update_pointing(c(), at);
        PointingSeen seen { c().pointing.pending, {} };
        vr::deliver_pointer_buttons(c());
        seen.actions = c().pointing.actions;
        vr::update_lasers(c());
        vr::clear_tick_pointing(c().pointing);
        return seen;
    }
};

}
