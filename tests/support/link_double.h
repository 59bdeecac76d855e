// SPDX-License-Identifier: MIT
// A recording stand-in for the capture flow's reactions to VRChat, and an engine fixture
// that carries it.
#pragma once

#include "app/engine/capture_hooks.h"
#include "app/engine/engine.h"
#include "app/engine/engine_fixture.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace velmarin::testing {

class RecordingCaptureHooks final : public CaptureHooks {
public:
    void on_shutter_line(Engine&, VrcLogEvent const& event) override
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back("on_shutter_line " + std::to_string(event.index()));
        m_events.push_back(event);
    }
    void arm_first_capture(Engine&) override { record("arm_first_capture"); }
    void track_first_run_view(Engine&) override { record("track_first_run_view"); }

    /// The live events handed over so far, in order.
    std::vector<VrcLogEvent> events() const
    {
        std::lock_guard guard(m_lock);
        return m_events;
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
        return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call));
    }

private:
    void record(std::string call)
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<VrcLogEvent> m_events;
    std::size_t m_taken { 0 };
};

/// An engine (manual clock and jobs, recording shell) whose capture hooks record.
struct LinkFixture {
    std::shared_ptr<RecordingCaptureHooks> hooks = std::make_shared<RecordingCaptureHooks>();
    EngineFixture f;
    Engine& engine = *f.engine;
    ManualTimeSource& time = *f.clock;
    ManualTasks& tasks = *f.tasks;

    explicit LinkFixture(Settings settings = default_settings())
        : f(std::move(settings), [this](Engine::Parts& parts) { parts.capture_hooks = hooks; })
    {
    }

    Guarded<EngineState>::Guard state() { return lock_state(engine); }
    /// The number of status pushes so far.
    std::size_t statuses() const { return f.shell->count("status"); }
    /// How many jobs named `name` wait.
    std::size_t pending(std::string_view name) const
    {
        auto names = f.tasks->pending_names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
};

}
