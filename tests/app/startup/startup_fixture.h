// SPDX-License-Identifier: MIT
// A fresh desktop session for start-up tests: HOME and the XDG folders in a temporary
// folder, a private session bus with a tray host, English as the UI language, a real shell
// on a private display, and the application handle set-up receives.
#pragma once

#include "app/engine/engine.h"
#include "app/startup/application.h"
#include "app/startup/run_events.h"
#include "app/startup/setup_app.h"
#include "core/diag.h"
#include "fakes/fake_notification_daemon.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "platform/folders.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmarin::testing {

struct StartupEnvironment {
    TempDir home;
    fakes::PrivateBus bus;
    std::unique_ptr<fakes::FakeStatusNotifierWatcher> watcher;

    StartupEnvironment()
    {
        set_env("HOME", home.path().c_str());
        set_env("USERPROFILE", nullptr);
        set_env("XDG_DATA_HOME", (home / "data").c_str());
        set_env("XDG_STATE_HOME", (home / "state").c_str());
        set_env("XDG_CONFIG_HOME", (home / "config").c_str());
        set_env("VELMARIN_LANG", "en");
        set_env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
        // The program set up here asks its built-in servers too (the update check, and the
        // service where the settings name no other): those requests meet a closed local
        // port instead of looking up an outside host.
        for (auto const& [name, value] : loopback_only_network())
            set_env(name.c_str(), value ? value->c_str() : nullptr);
        watcher = std::make_unique<fakes::FakeStatusNotifierWatcher>(bus.address());
    }
    std::filesystem::path data() const { return home / "data" / "jp.halvorsett.velmarin"; }
    std::filesystem::path local() const { return home / "state" / "jp.halvorsett.velmarin"; }
    std::filesystem::path log() const { return local() / "dual-recording.log"; }

    /// The messages of the diagnostic log, without their time stamps.
    std::vector<std::string> log_messages() const
    {
        std::vector<std::string> out;
        std::string const text = read_text(log());
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            auto line = text.substr(start, end - start);
            auto first = line.find(' ');
            auto second = first == std::string::npos ? first : line.find(' ', first + 1);
            out.push_back(second == std::string::npos ? line : line.substr(second + 1));
            start = end + 1;
        }
        return out;
    }
    bool logged(std::string_view message) const
    {
        for (auto const& line : log_messages()) {
            if (line.find(message) != std::string::npos)
                return true;
        }
        return false;
    }
};

struct StartupFixture : StartupEnvironment {
    WebShell web;
    std::shared_ptr<Application> app;
    SetupOptions options;
    bool exited { false };

    StartupFixture()
    {
        app = std::make_shared<Application>(web.shell(), std::make_shared<TaskPool>(),
            [this](std::shared_ptr<Engine> engine) { web.dispatcher().manage_engine(std::move(engine)); });
        options.args = { "velmarin" };
        options.identifier = std::string(platform::bundle_identifier);
        options.notification_bus = bus.address();
    }
    ~StartupFixture()
    {
        exit_program();
        testing_hooks::clear_diag_log_path();
    }
    Result<void> setup() { return setup_app(app, options); }
    /// Set-up as a start with "--minimized"; the window "main", or nullptr when set-up
    /// failed or made none.
    platform::shell::WebWindow* start_hidden()
    {
        options.args = { "velmarin", "--minimized" };
        if (!web.ready() || !setup())
            return nullptr;
        return main_window();
    }
    /// The window "main" once the remote web UI has made it (it probes the server on a
    /// task first); nullptr when it did not come within the deadline.
    platform::shell::WebWindow* main_window()
    {
        pump_until([&] { return web.shell().window("main") != nullptr; }, std::chrono::seconds(20));
        return web.shell().window("main");
    }
    /// The exit event, once.
    void exit_program()
    {
        if (std::exchange(exited, true))
            return;
        on_exit_event(*app);
    }
    std::shared_ptr<Engine> engine() const { return app->engine(); }
};

}
