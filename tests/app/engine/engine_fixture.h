// SPDX-License-Identifier: MIT
// An Engine over a temporary data folder, a manual clock and a shell that records calls;
// the engine is shut down when the fixture ends.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/toasts.h"
#include "app/update/self_update.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

/// A shell that follows the engine's shell contract: window calls are recorded as posted
/// and return at once, window values come from copies the test sets, and a call made
/// while the calling thread holds the engine's state lock fails the test.
class RecordingShell final : public EngineShell {
public:
    struct Emitted {
        std::string name;
        std::string payload;
    };

    void emit(std::string_view name, std::string payload) override
    {
        check_no_state_lock("emit");
        std::function<void(std::string_view)> hook;
        {
            std::lock_guard lock(m_lock);
            hook = m_emit_hook;
        }
        if (hook)
            hook(name);
        std::lock_guard lock(m_lock);
        m_emitted.push_back({ std::string(name), std::move(payload) });
    }
    void apply_language(Lang lang, std::string_view product) override
    {
        check_no_state_lock("apply_language");
        std::lock_guard lock(m_lock);
        m_languages.emplace_back(lang, std::string(product));
    }
    void after_sign_out() override
    {
        check_no_state_lock("after_sign_out");
        std::lock_guard lock(m_lock);
        ++m_sign_outs;
    }
    std::optional<std::string> main_window_url() override
    {
        check_no_state_lock("main_window_url");
        std::lock_guard lock(m_lock);
        return m_main_url;
    }
    void eval_in_main(std::string script) override
    {
        check_no_state_lock("eval_in_main");
        std::lock_guard lock(m_lock);
        if (m_main_url)
            m_scripts.push_back(std::move(script));
    }
    std::optional<std::string> vrpanel_url() override
    {
        check_no_state_lock("vrpanel_url");
        std::lock_guard lock(m_lock);
        return m_vrpanel_url;
    }
    void eval_in_vrpanel(std::string script) override
    {
        check_no_state_lock("eval_in_vrpanel");
        std::lock_guard lock(m_lock);
        if (m_vrpanel_url)
            m_vrpanel_scripts.push_back(std::move(script));
    }
    void navigate_main(std::string url, std::function<void(bool)> accepted) override
    {
        check_no_state_lock("navigate_main");
        bool taken = false;
        {
            std::lock_guard lock(m_lock);
            if (m_main_url && !m_refuse_navigations) {
                m_navigations.push_back(url);
                m_main_url = std::move(url);
                taken = true;
            }
        }
        if (accepted)
            accepted(taken);
    }
    std::string hotkey_state_word() override
    {
        check_no_state_lock("hotkey_state_word");
        std::lock_guard lock(m_lock);
        return m_hotkey_word;
    }
    void show_notification(std::string title, std::string body) override
    {
        check_no_state_lock("show_notification");
        std::lock_guard lock(m_lock);
        m_notifications.emplace_back(std::move(title), std::move(body));
    }
    std::optional<std::string> webview_version() override
    {
        check_no_state_lock("webview_version");
        return "2.40.5";
    }

    /// Runs `hook` with the event's name on the emitting thread before each `emit` is
    /// recorded (none: nothing runs); a test holds an engine flow there.
    void on_emit(std::function<void(std::string_view name)> hook)
    {
        std::lock_guard lock(m_lock);
        m_emit_hook = std::move(hook);
    }
    /// Says whether the calling thread holds the engine's state lock (set by the fixture).
    void watch_state_lock(std::function<bool()> held)
    {
        std::lock_guard lock(m_lock);
        m_state_lock_held = std::move(held);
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

    /// Gives the shell a "main" window showing `url` (no window for nothing).
    void set_main_url(std::optional<std::string> url)
    {
        std::lock_guard lock(m_lock);
        m_main_url = std::move(url);
    }
    /// The "main" window refuses every navigation from now on (it stays where it is).
    void refuse_navigations()
    {
        std::lock_guard lock(m_lock);
        m_refuse_navigations = true;
    }
    std::vector<std::string> main_scripts()
    {
        std::lock_guard lock(m_lock);
        return m_scripts;
    }
    std::vector<std::string> main_navigations()
    {
        std::lock_guard lock(m_lock);
        return m_navigations;
    }
    /// Gives the shell a "vrpanel" window showing `url` (no window for nothing).
    void set_vrpanel_url(std::optional<std::string> url)
    {
        std::lock_guard lock(m_lock);
        m_vrpanel_url = std::move(url);
    }
    std::vector<std::string> vrpanel_scripts()
    {
        std::lock_guard lock(m_lock);
        return m_vrpanel_scripts;
    }
    /// The real shell a test runs, whose windows the VR side's mirrors find (none: none).
    void set_web_shell(platform::shell::Shell* shell)
    {
        std::lock_guard lock(m_lock);
        m_web_shell = shell;
    }
    platform::shell::Shell* web_shell() override
    {
        std::lock_guard lock(m_lock);
        return m_web_shell;
    }

private:
    void check_no_state_lock(char const* method)
    {
        std::function<bool()> held;
        {
            std::lock_guard lock(m_lock);
            held = m_state_lock_held;
        }
        if (held && held())
            ADD_FAILURE() << "the shell's " << method << " was called under the engine's state lock";
    }

    std::mutex m_lock;
    std::function<bool()> m_state_lock_held;
    std::function<void(std::string_view)> m_emit_hook;
    std::vector<Emitted> m_emitted;
    std::vector<std::pair<Lang, std::string>> m_languages;
    int m_sign_outs { 0 };
    std::optional<std::string> m_main_url;
    std::vector<std::string> m_scripts;
    std::vector<std::string> m_navigations;
    bool m_refuse_navigations { false };
    std::optional<std::string> m_vrpanel_url;
    std::vector<std::string> m_vrpanel_scripts;
    platform::shell::Shell* m_web_shell { nullptr };
    std::string m_hotkey_word { "ok" };
    std::vector<std::pair<std::string, std::string>> m_notifications;
};

struct EngineFixture {
    static constexpr char const* no_bus = "unix:path=/nonexistent/velmarin-test-bus";
    static constexpr std::string_view closed_loopback_server = "http://127.0.0.1:9";
    static constexpr char const* no_server = "unix:/nonexistent/velmarin-test-pulse";

    TempDir dir;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>(1'700'000'000'000, 1'000'000);
    std::shared_ptr<ManualTasks> tasks = std::make_shared<ManualTasks>();
    int onboards { 0 };
    std::shared_ptr<Engine> engine;

    /// `adjust` may fill in further parts (an uploader, ...) before the engine is made.
    explicit EngineFixture(Settings settings = default_settings(), std::function<void(Engine::Parts&)> const& adjust = {})
    {
        Engine::Parts parts;
        parts.app = shell;
        parts.paths = EnginePaths::in(dir.path());
        parts.time = clock;
        parts.tasks = tasks;
        parts.show_main_then_onboard = [this](Engine&) { ++onboards; };
        if (adjust)
            adjust(parts);
        if (!parts.self_update)
            parts.self_update = std::make_shared<SelfUpdate>();
        // Run outside the test script, an engine would show notifications on the desktop's
        // session bus and play sounds: a test without a bus of its own gets one nobody
        // answers on, and no test reaches the sound server.
        set_env("PULSE_SERVER", no_server);
        if (!parts.toasts) {
            set_env("DBUS_SESSION_BUS_ADDRESS", no_bus);
            parts.toasts = std::make_shared<Toasts>(no_bus);
        }
        // A test's engine never reaches the service's own server: settings that still name
        // it (the defaults) name a closed port on this machine instead. Tests of a request
        // give their fake service's address.
        if (settings.server_url == default_server_url)
            settings.server_url = std::string(closed_loopback_server);
        engine = std::make_shared<Engine>(std::move(parts), EngineState(std::move(settings)));
        shell->watch_state_lock([e = engine.get()] { return e->state.held_by_current_thread(); });
    }
    /// Shuts the engine down, so that no loop, timer job or queued job outlives the test.
    ~EngineFixture()
    {
        shutdown_engine(*engine);
        shell->watch_state_lock({});
    }
    EngineFixture(EngineFixture const&) = delete;
    EngineFixture& operator=(EngineFixture const&) = delete;

    Engine& operator*() { return *engine; }
    std::filesystem::path settings_path() const { return dir / "settings.json"; }
    std::uint64_t pushes() const { return engine->vr->status_counter.load(); }
};

}
