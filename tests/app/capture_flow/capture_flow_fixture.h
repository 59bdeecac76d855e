// SPDX-License-Identifier: MIT
// An engine with a real job pool, its notifications on a fake notification server, and
// a capture-device double whose reads and recorders the test scripts.
#pragma once

#include "app/capture_flow/capture_devices.h"
#include "app/capture_flow/capture_entry.h"
#include "app/capture_flow/capture_steps.h"
#include "app/engine/notice_fixture.h"
#include "core/photo.h"
#include "core/tasks.h"
#include "fakes/fake_vrchat.h"
#include "support/eventually.h"
#include "support/telemetry_params.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace velmarin::testing {

/// Writes a small clip: a few bytes of "video" and a real JPEG poster.
inline RecordedClip write_test_clip(std::filesystem::path const& dir, std::string const& name, bool from_lens)
{
    // Creates missing parents too and accepts a folder that is already there, so a recorder can be
    // given a clips folder nobody has made yet.
    std::filesystem::create_directories(dir);
    RecordedClip clip;
    clip.video = dir / (name + ".mp4");
    clip.poster = dir / (name + ".jpg");
    clip.from_lens = from_lens;
    // The temporary stream closes at the end of the statement, so the five bytes are on disk when
    // the clip is returned. They are no playable video.
    std::ofstream(clip.video) << "video";
    // 16 × 16 pixels of 3 bytes, 768 bytes of the same value: a plain grey picture that encodes to
    // a real JPEG.
    Picture picture { 16, 16, std::vector<std::uint8_t>(16 * 16 * 3, 120) };
    auto jpeg = encode_fitted_jpeg(picture, 16, 80);
    std::ofstream poster(clip.poster, std::ios::binary);
    poster.write(reinterpret_cast<char const*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    return clip;
}

/// A double of VRChat's OSCQuery and of the recorders; every call is noted.
struct DeviceDouble {
    // Guards the list of calls and the scripted answers, since the engine's job pool can call the
    // devices from another thread. `lens` and `window` are called without it, so set them before a
    // capture starts.
    std::mutex lock;
    std::vector<std::string> calls;
    // Mode 1, an open camera, unless a test sets another value or a failure.
    Result<std::int32_t> mode { 1 };
    Result<std::uint16_t> host_info { fail(std::string("no HOST_INFO")) };
    std::vector<std::string> senders;
    /// What opening the camera over OSC answers; an opening that works lists the lens sender.
    Result<bool> opens { false };
    // What the last lens recording was asked for; empty as long as none was started.
    std::optional<LensRecordParams> lens_params;
    std::function<LensRecordResult(std::filesystem::path const&, std::string const&)> lens
        = [](std::filesystem::path const& dir, std::string const& name) -> LensRecordResult { return write_test_clip(dir, name, true); };
    std::function<Result<RecordedClip>(std::filesystem::path const&, std::string const&)> window
        = [](std::filesystem::path const& dir, std::string const& name) -> Result<RecordedClip> { return write_test_clip(dir, name, false); };

    // Takes `lock`, which is not recursive, so the caller must not hold it. The device functions
    // below note the call first and lock afterwards.
    void note(std::string call)
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so calls that come in later do not change what the test is looking at.
    std::vector<std::string> taken()
    {
        std::lock_guard guard(lock);
        return calls;
    }
    // Compares whole entries: "mode" does not find "mode 500" or "mode retry".
    std::size_t count(std::string_view call)
    {
        std::lock_guard guard(lock);
        return static_cast<std::size_t>(std::ranges::count(calls, call));
    }

    // The functions keep a pointer to this double, so it must stay at its address and outlive
    // them. They look up the answers when called, so a test can change `mode` or `senders` after
    // handing the devices out.
    CaptureDevices devices()
    {
        CaptureDevices d;
        // The time limit becomes part of the entry, so a test can tell a read with a limit of 500
        // ms ("mode 500") from one with another limit.
        d.read_camera_mode = [this](std::uint16_t, std::chrono::milliseconds limit) {
            note("mode " + std::to_string(limit.count()));
            std::lock_guard guard(lock);
            return mode;
        };
        d.read_camera_mode_retry = [this](std::uint16_t) {
            note("mode retry");
            std::lock_guard guard(lock);
            return mode;
        };
        d.read_camera_flags = [](std::int32_t mode, std::uint16_t) { return CameraFlags { mode, false, false }; };
        // Not noted, and neither are the flags, the OSCQuery reads and the sender list: an empty
        // `calls` says nothing about these four.
        d.read_osc_port = [this](std::uint16_t) {
            std::lock_guard guard(lock);
            return host_info;
        };
        d.oscquery_get = [](std::uint16_t, std::string_view, std::chrono::milliseconds) -> Result<std::string> {
            return fail(std::string("no OSCQuery"));
        };
        d.list_spout_senders = [this] {
            std::lock_guard guard(lock);
            return senders;
        };
        d.open_lens_camera = [this](std::uint16_t osc_port) {
            note("open " + std::to_string(osc_port));
            std::lock_guard guard(lock);
            // Three outcomes: a failure and `false` leave the list alone, `true` adds a sender.
            // Each successful opening adds one, so two openings list it twice.
            if (opens && *opens)
                senders.push_back("VRCSender1");
            return opens;
        };
        // Noted only. `mode` keeps its value, so a read after this still gives the scripted Mode.
        d.set_camera_mode = [this](std::uint16_t, std::int32_t value) -> Result<void> {
            note("set mode " + std::to_string(value));
            return {};
        };
        d.bring_vrchat_to_front = [this] { note("front"); };
        d.record_lens = [this](std::filesystem::path const& dir, std::string const& name, LensRecordParams const& params) {
            note("lens");
            {
                // The lock ends before the recorder runs, so a scripted `lens` may itself call
                // `note` or `count` without blocking.
                std::lock_guard guard(lock);
                lens_params = params;
            }
            return lens(dir, name);
        };
        // The capture control is not handed on, so a scripted `window` cannot be stopped through
        // it.
        d.record_window = [this](std::filesystem::path const& dir, std::string const& name,
                              std::shared_ptr<platform::CaptureControl> const&) {
            note("window");
            return window(dir, name);
        };
        return d;
    }
};

/// An OSCQuery answer with `status` and `body`.
inline fakes::HttpAnswer http_answer(unsigned status, std::string body = {})
{
    fakes::HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

/// The slot the tests capture for.
inline CaptureSlot test_slot(bool local = false)
{
    CaptureSlot slot;
    slot.day = "2026-12-16";
    slot.slot = "h12";
    slot.kind = SlotKind::Hourly;
    slot.local = local;
    return slot;
}

struct CaptureFlowFixture {
    std::unique_ptr<NoticeFixture> n;
    DeviceDouble device;

    /// Whether the engine reacts to VRChat's log through the capture flow (on `device`).
    enum class LogReactions : bool {
        None,
        CaptureFlow,
    };

    explicit CaptureFlowFixture(Settings settings = default_settings(), LogReactions reactions = LogReactions::None)
    {
        // Turned off whatever the caller passed in. A test that wants one of these outputs turns
        // it on in the engine's state afterwards.
        settings.sound = false;
        settings.xsoverlay = false;
        settings.chatbox_recording = false;
        // Built in the body and not in an initialiser: `device` is declared after `n`, and only
        // here does it exist so that the hooks can be given its functions.
        n = std::make_unique<NoticeFixture>(std::move(settings), fakes::FakeNotificationDaemonOptions {}, [&](Engine::Parts& parts) {
            parts.tasks = std::make_shared<TaskPool>();
            if (reactions == LogReactions::CaptureFlow)
                parts.capture_hooks = capture_flow_hooks(device.devices());
        });
    }
    Engine& engine() { return n->engine(); }
    ManualTimeSource& clock() { return *n->f().clock; }
    LogCapture& log() { return n->log; }

    /// Puts the capture into "recording" for `slot`, as a start would.
    void start_recording(CaptureSlot slot = test_slot())
    {
        auto state = lock_state(engine());
        // Recording can only start from an armed slot, so the slot is armed first. A failed
        // ASSERT_EQ leaves just this helper, and the test itself runs on.
        state->capture = CaptureMachine(CaptureArmed { .target = std::move(slot) });
        ASSERT_EQ(state->capture.try_start_recording(0, true), CaptureTransition::StartRecording);
    }
    void set_port(std::optional<std::uint16_t> port)
    {
        auto state = lock_state(engine());
        // The endpoint in use is worked out from the probe's, so the recompute has to follow the
        // change. An empty `port` takes the probed port away.
        state->session.oscquery.probe_endpoint = port;
        state->session.recompute_endpoint();
    }
    /// The names of the analytics events filed so far.
    std::vector<std::string> events()
    {
        std::vector<std::string> names;
        for (auto const& event : lock_state(engine())->analytics.analytics_pending)
            names.push_back(event.name);
        return names;
    }
    // The parameters of the first event filed under `name`, or nothing when there is none.
    // `app_version` is removed, so that expected values do not change with each release.
    std::optional<nlohmann::json> event(std::string_view name)
    {
        for (auto const& event : lock_state(engine())->analytics.analytics_pending) {
            if (event.name == name) {
                auto params = params_json(event);
                params.erase("app_version");
                return params;
            }
        }
        return std::nullopt;
    }
    /// "idle", "armed", "recording" or "ready".
    std::string state_word()
    {
        auto const json = nlohmann::json::parse(capture_state_json(lock_state(engine())->capture.state()));
        return json.at("state").get<std::string>();
    }
    std::vector<std::filesystem::path> clip_files()
    {
        std::vector<std::filesystem::path> out;
        // With the error code a missing clips folder gives an empty list instead of an exception.
        // The order of the files is unspecified.
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator(engine().clips_dir, ec))
            out.push_back(entry.path());
        return out;
    }
};

}
