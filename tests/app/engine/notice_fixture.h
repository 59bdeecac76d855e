// SPDX-License-Identifier: MIT
// An engine whose notifications go to a fake notification server on a private bus, whose
// XSOverlay port is a UDP listener, and whose desk-cue requests are caught.
#pragma once

#include "app/engine/engine_fixture.h"
#include "app/engine/toasts.h"
#include "core/bounded_channel.h"
#include "fakes/fake_notification_daemon.h"
#include "fakes/udp_listener.h"
#include "support/log_capture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

/// What presses on toasts asked of the application.
class RecordingActivation final : public ToastActivation {
public:
    std::optional<std::string> run_toast_capture(Engine&) override
    {
        ++captures;
        return capture_error;
    }
    void show_main_window() override { ++main_windows; }
    void open_guide_page() override { ++guide_pages; }
    void request_update_install() override { ++update_installs; }

    std::atomic<int> captures { 0 };
    std::atomic<int> main_windows { 0 };
    std::atomic<int> guide_pages { 0 };
    std::atomic<int> update_installs { 0 };
    std::optional<std::string> capture_error;
};

struct NoticeFixture {
    fakes::PrivateBus bus;
    std::unique_ptr<fakes::FakeNotificationDaemon> daemon;
    fakes::UdpListener xsoverlay;
    std::shared_ptr<RecordingActivation> activation = std::make_shared<RecordingActivation>();
    std::unique_ptr<EngineFixture> fixture;
    ChannelReceiver<DeskCueRequest> desk;
    LogCapture log;

    /// `adjust` may fill in further parts (a real job pool, ...) before the engine is made.
    explicit NoticeFixture(Settings settings = default_settings(), fakes::FakeNotificationDaemonOptions options = {},
        std::function<void(Engine::Parts&)> const& adjust = {})
    {
        // The desktop's notification state is read from the session bus: this one.
        set_env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
        daemon = std::make_unique<fakes::FakeNotificationDaemon>(bus.address(), std::move(options));
        fixture = std::make_unique<EngineFixture>(std::move(settings), [&](Engine::Parts& parts) {
            parts.toasts = std::make_shared<Toasts>(bus.address());
            parts.xsoverlay_port = xsoverlay.port();
            if (adjust)
                adjust(parts);
        });
        engine().toasts->set_activation(activation);
        auto [sender, receiver] = make_channel<DeskCueRequest>();
        *engine().desk_cue_tx.lock() = std::move(sender);
        desk = std::move(receiver);
        set_current_lang(Lang::En);
    }

    Engine& engine() { return *fixture->engine; }
    EngineFixture& f() { return *fixture; }

    /// The desk-cue texts sent so far.
    std::vector<std::string> desk_texts()
    {
        std::vector<std::string> out;
        while (true) {
            auto [status, request] = desk.receive_for(std::chrono::milliseconds(0));
            if (status != ReceiveStatus::Value)
                return out;
            if (auto const* text = std::get_if<DeskCueText>(&*request))
                out.push_back(text->text);
        }
    }
    /// The desk-cue cues (not texts) sent so far.
    std::vector<VrCue> desk_cues()
    {
        std::vector<VrCue> out;
        while (true) {
            auto [status, request] = desk.receive_for(std::chrono::milliseconds(0));
            if (status != ReceiveStatus::Value)
                return out;
            if (auto const* cue = std::get_if<VrCue>(&*request))
                out.push_back(*cue);
        }
    }
};

/// Settings of a signed-in player with the sound off (no chime in the tests' logs).
inline Settings signed_in_settings()
{
    Settings s = default_settings();
    s.token = "device-token";
    s.sound = false;
    return s;
}

/// An armed capture of the slot `slot` of `day`.
inline CaptureArmed armed_for(SlotKind kind, std::string day = "2026-12-16", std::string slot = "h21")
{
    CaptureArmed armed;
    armed.target.day = std::move(day);
    armed.target.slot = std::move(slot);
    armed.target.kind = kind;
    return armed;
}

}
