// SPDX-License-Identifier: MIT
// Commands called through the dispatcher as a page calls them: an Engine over a temporary
// data folder, the page's window and origin, and jobs run by hand.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/engine/engine_fixture.h"
#include "core/json_strict.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace velmarin::testing {

struct CommandAnswer {
    bool ok { false };
    /// The JSON text, the refusal, or the raw bytes of the answer.
    std::string text;
    /// The answer is raw bytes, not JSON.
    bool bytes { false };
    /// The answer read as JSON (null when it is a refusal or not JSON).
    JsonValue json() const
    {
        auto parsed = parse_json_strict(text);
        return ok && !bytes && parsed ? *parsed : JsonValue::make_null();
    }
};

class AnswerRecorder final : public platform::shell::PageReply {
public:
    explicit AnswerRecorder(std::string name, std::shared_ptr<std::optional<CommandAnswer>> out)
        : PageReply(std::move(name))
        , m_out(std::move(out))
    {
    }
    ~AnswerRecorder() override { answer_if_dropped(); }

protected:
    void send(bool ok, std::string text) override { *m_out = CommandAnswer { ok, std::move(text) }; }
    void send_bytes(std::string bytes) override { *m_out = CommandAnswer { true, std::move(bytes), true }; }

private:
    std::shared_ptr<std::optional<CommandAnswer>> m_out;
};

/// A ready clip of `slot` with its two files.
inline CaptureReady ready_clip(CaptureSlot slot, std::filesystem::path video, std::filesystem::path poster)
{
    CaptureReady clip;
    clip.target = std::move(slot);
    clip.files.video = std::move(video);
    clip.files.poster = std::move(poster);
    return clip;
}

/// A clip kept from before login, without a selfie.
inline PendingFirst kept_clip(std::filesystem::path video, std::filesystem::path poster)
{
    PendingFirst clip;
    clip.recorded_at = 1;
    clip.files.video = std::move(video);
    clip.files.poster = std::move(poster);
    return clip;
}

/// Where a call comes from.
struct Caller {
    std::string url { "velmarin-app://localhost/offline.html" };
    std::string label { "main" };
    bool local { true };
};

struct CommandFixture {
    explicit CommandFixture(Settings settings = default_settings(), std::function<void(Engine::Parts&)> const& adjust = {})
        : engine(std::move(settings), adjust)
    {
        dispatcher.manage_engine(engine.engine);
    }

    /// Calls `name` with `args` and runs the jobs it started; the answer, or a test failure
    /// when none came.
    CommandAnswer call(std::string name, std::string args = "{}", Caller caller = {})
    {
        auto out = std::make_shared<std::optional<CommandAnswer>>();
        platform::shell::PageCall page { name, std::move(args), { caller.url, caller.label, caller.local }, std::make_shared<AnswerRecorder>(name, out) };
        EXPECT_TRUE(dispatcher.dispatch(std::move(page))) << name;
        tasks.run_pending();
        if (!out->has_value()) {
            ADD_FAILURE() << name << " was not answered";
            return {};
        }
        return **out;
    }

    Engine& operator*() { return *engine.engine; }

    EngineFixture engine;
    ManualTasks tasks;
    CommandDispatcher dispatcher { tasks };
};

}
