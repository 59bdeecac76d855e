// SPDX-License-Identifier: MIT
// An Engine over a temporary data folder, a manual clock and a shell that records calls.
#pragma once

#include "app/engine/engine.h"
#include "support/temp_dir.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmarin::testing {

class RecordingShell final : public EngineShell {
public:
    struct Emitted {
        std::string name;
        std::string payload;
    };

    Result<void> emit(std::string_view name, std::string const& payload) override
    {
        std::lock_guard lock(m_lock);
        m_emitted.push_back({ std::string(name), payload });
        if (m_refuse_emits)
            return fail("no web view");
        return {};
    }
    void apply_language(Lang lang, std::string_view product) override
    {
        std::lock_guard lock(m_lock);
        m_languages.emplace_back(lang, std::string(product));
    }
    void after_sign_out() override
    {
        std::lock_guard lock(m_lock);
        ++m_sign_outs;
    }
    Result<void> show_join_toast(JoinToast toast) override
    {
        std::lock_guard lock(m_lock);
        if (m_refuse_toasts)
            return fail("the notification service is not running");
        m_join_toasts.push_back(std::move(toast));
        return {};
    }
    void remove_toasts() override
    {
        std::lock_guard lock(m_lock);
        ++m_toast_removals;
    }
    std::string hotkey_state_word() override
    {
        std::lock_guard lock(m_lock);
        return m_hotkey_word;
    }
    void show_notification(std::string_view title, std::string_view body) override
    {
        std::lock_guard lock(m_lock);
        m_notifications.emplace_back(std::string(title), std::string(body));
    }
    void set_hotkey_state_word(std::string word)
    {
        std::lock_guard lock(m_lock);
        m_hotkey_word = std::move(word);
    }
    /// The shell notifications shown so far (title, body).
    std::vector<std::pair<std::string, std::string>> notifications()
    {
        std::lock_guard lock(m_lock);
        return m_notifications;
    }

    std::vector<Emitted> emitted()
    {
        std::lock_guard lock(m_lock);
        return m_emitted;
    }
    std::size_t count(std::string_view name)
    {
        std::lock_guard lock(m_lock);
        std::size_t n = 0;
        for (auto const& e : m_emitted)
            n += e.name == name;
        return n;
    }
    std::vector<std::pair<Lang, std::string>> languages()
    {
        std::lock_guard lock(m_lock);
        return m_languages;
    }
    int sign_outs()
    {
        std::lock_guard lock(m_lock);
        return m_sign_outs;
    }
    void refuse_emits() { m_refuse_emits = true; }
    std::vector<JoinToast> join_toasts()
    {
        std::lock_guard lock(m_lock);
        return m_join_toasts;
    }
    void refuse_toasts()
    {
        std::lock_guard lock(m_lock);
        m_refuse_toasts = true;
    }
    int toast_removals()
    {
        std::lock_guard lock(m_lock);
        return m_toast_removals;
    }

private:
    std::mutex m_lock;
    std::vector<Emitted> m_emitted;
    std::vector<std::pair<Lang, std::string>> m_languages;
    int m_sign_outs { 0 };
    bool m_refuse_emits { false };
    int m_toast_removals { 0 };
    std::string m_hotkey_word { "ok" };
    std::vector<std::pair<std::string, std::string>> m_notifications;
    std::vector<JoinToast> m_join_toasts;
    bool m_refuse_toasts { false };
};

struct EngineFixture {
    TempDir dir;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>(1'700'000'000'000, 1'000'000);
    std::shared_ptr<ManualTasks> tasks = std::make_shared<ManualTasks>();
    std::shared_ptr<Engine> engine;

    /// `adjust` may fill in further parts (an uploader, ...) before the engine is made.
    explicit EngineFixture(Settings settings = default_settings(), std::function<void(Engine::Parts&)> const& adjust = {})
    {
        Engine::Parts parts;
        parts.app = shell;
        parts.paths = EnginePaths::in(dir.path());
        parts.time = clock;
        parts.tasks = tasks;
        if (adjust)
            adjust(parts);
        engine = std::make_shared<Engine>(std::move(parts), EngineState(std::move(settings)));
    }

    Engine& operator*() { return *engine; }
    std::filesystem::path settings_path() const { return dir / "settings.json"; }
    std::uint64_t pushes() const { return engine->vr->status_counter.load(); }
};

}
