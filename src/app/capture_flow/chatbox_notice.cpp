// SPDX-License-Identifier: MIT
// The chatbox notice of a recording.
#include "app/capture_flow/chatbox_notice.h"

#include "app/capture_flow/capture_run.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/osc.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Tells VRChat's chatbox about a recording over OSC and logs whether the line went out.
// chatbox_recording_notice gathers two optional facts through OSCQuery, the OSC port and
// ShowUIInCamera, then either calls send_notice directly or queues it on the engine's timer.
// Either lookup may fail without stopping the notice.
constexpr std::chrono::milliseconds show_ui_limit { 800 };
constexpr std::string_view show_ui_path = "/usercamera/ShowUIInCamera";

void send_notice(std::uint16_t port, MessageId message, std::optional<bool> show_ui)
{
    auto const sent = osc_chatbox_input(port, message_text(current_lang(), message));
    if (!sent) {
        diag_log(fmt::format("[chatbox] 撮影中の知らせを出せませんでした: {}", sent.error().full_text()));
        return;
    }
    diag_log(fmt::format("[chatbox] 撮影中の知らせを出しました（{}・UI を映す={}）",
        message == msg::chatbox_recording ? "撮り始めに" : "録り終えてから", optional_bool_text(show_ui)));
}

}

std::string optional_bool_text(std::optional<bool> value)
{
    if (!value)
        return "None";
    return *value ? "Some(true)" : "Some(false)";
}

void chatbox_recording_notice(Engine& engine, ChatboxNoticeTarget const& target, CaptureDevices const& devices)
{
    std::optional<std::uint16_t> host_port;
    std::optional<bool> show_ui;
    if (target.oscquery_port) {
        if (auto port = devices.read_osc_port(*target.oscquery_port))
            host_port = *port;
        // A failed request leaves show_ui empty without a log line; a body that arrives but holds
        // no readable bool is logged.
        if (auto body = devices.oscquery_get(*target.oscquery_port, show_ui_path, show_ui_limit)) {
            show_ui = oscq_value_bool(*body);
            if (!show_ui)
                diag_log(fmt::format("OSCQuery の {} を読めません", show_ui_path));
        }
    }
    std::uint16_t const port = osc_target_port(target.osc_port, host_port);
    // An unknown value counts as false, so the line goes out at once; only a definite true delays
    // it.
    if (show_ui.value_or(false)) {
        // The job copies port and show_ui, since it runs 6000 ms later, after this call has
        // returned.
        engine.timer.after(chatbox_after_recording_ms, "chatbox-notice",
            [port, show_ui] { send_notice(port, msg::chatbox_recorded, show_ui); });
        return;
    }
    send_notice(port, msg::chatbox_recording, show_ui);
}

}
