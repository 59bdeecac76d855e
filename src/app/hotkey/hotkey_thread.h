// SPDX-License-Identifier: MIT
// The thread "velmarin-hotkey": it owns the capture hotkey's registration, registers it
// again whenever it is woken, and reports each press.
#pragma once

#include "base/result.h"
#include "platform/global_hotkey.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmarin {

class Engine;

class HotkeyThread {
public:
    struct Handlers {
        /// After every registration (the status shows the new word).
        std::function<void()> registered;
        /// For every press of the registered hotkey; must not wait.
        std::function<void()> pressed;
    };

    /// Starts the thread on `hotkey`: it publishes its wake, registers the hotkey of the
    /// process-wide state, and then waits for presses and wakes. Fails with the system's
    /// reason when the thread cannot be started.
    static Result<std::unique_ptr<HotkeyThread>> start(std::unique_ptr<platform::GlobalHotkey> hotkey, Handlers handlers);
    /// Stops the thread (its registration is released) and waits for it.
    ~HotkeyThread();
    HotkeyThread(HotkeyThread const&) = delete;
    HotkeyThread& operator=(HotkeyThread const&) = delete;

private:
    HotkeyThread(std::unique_ptr<platform::GlobalHotkey> hotkey, Handlers handlers);
    void run();

    std::unique_ptr<platform::GlobalHotkey> m_hotkey;
    std::shared_ptr<platform::HotkeyWake> m_wake;
    Handlers m_handlers;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

/// The work of one press: logs "[hotkey] キーボードのショートカット", runs `start_capture`
/// (the capture flow with the hotkey's trigger) to its end, and shows its refusal as a
/// notification (desktop, and XSOverlay when that setting is on) titled with the product
/// name of the UI language.
void hotkey_capture_task(Engine& engine, std::function<std::optional<std::string>(Engine&)> const& start_capture);

}
