// SPDX-License-Identifier: MIT
// A recording stand-in for the Engine's services that the VRChat link calls, with the
// lock and state the link works on.
#pragma once

#include "app/engine/vrchat_link.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmarin::testing {

class RecordingLinkServices final : public VrchatLinkServices {
public:
    void emit_status() override { record("emit_status"); }
    void sync_capture_with_moment(VrchatLinkState&) override { record("sync_capture_with_moment"); }
    void start_moment_poll() override { record("moment_poll"); }
    void start_nearby_presence() override { record("nearby_presence"); }
    void vrc_name_step() override { record("vrc_name_step"); }
    void show_cue(std::uint8_t kind, std::uint8_t value) override { record("show_cue " + std::to_string(kind) + " " + std::to_string(value)); }
    void push_osc_off_hint(VrchatLinkState const&) override { record("push_osc_off_hint"); }
    void on_shutter_line(VrcLogEvent const& event) override
    {
        record("on_shutter_line " + std::to_string(event.index()));
        std::lock_guard guard(m_lock);
        shutter_events.push_back(event);
    }
    void note_log_errors_only(std::uint32_t errors, std::uint32_t others) override
    {
        record("note_log_errors_only " + std::to_string(errors) + " " + std::to_string(others));
    }
    void arm_first_capture() override { record("arm_first_capture"); }
    void track_first_run_view() override { record("track_first_run_view"); }
    void track_analytics_event(std::string_view name, std::string_view params) override
    {
        record("analytics " + std::string(name) + " " + std::string(params));
    }
    void start_probe(std::uint32_t pid) override
    {
        record("start_probe " + std::to_string(pid));
        if (on_start_probe)
            on_start_probe(pid);
    }

    /// The calls so far, in order.
    std::vector<std::string> calls() const
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    /// The calls since the last take.
    std::vector<std::string> take()
    {
        std::lock_guard guard(m_lock);
        std::vector<std::string> out(m_calls.begin() + static_cast<std::ptrdiff_t>(m_taken), m_calls.end());
        m_taken = m_calls.size();
        return out;
    }
    std::size_t count(std::string_view call) const
    {
        std::lock_guard guard(m_lock);
        std::size_t n = 0;
        for (auto const& c : m_calls)
            n += c == call;
        return n;
    }

    std::vector<VrcLogEvent> shutter_events;
    std::function<void(std::uint32_t)> on_start_probe;

private:
    void record(std::string call)
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::size_t m_taken { 0 };
};

/// A link over its own lock, state, recording services and manual clock.
struct LinkFixture {
    std::mutex lock;
    VrchatLinkState state;
    RecordingLinkServices services;
    ManualTimeSource time;
    VrchatLink link { lock, state, services, time };
};

}
