// SPDX-License-Identifier: MIT
#include "app/hotkey/hotkey_thread.h"

#include "app/engine/engine.h"
#include "app/engine/notifications.h"
#include "app/hotkey/hotkey_state.h"
#include "core/diag.h"
#include "core/thread.h"

namespace velmarin {

// Runs the thread that owns the capture hotkey, and does the work of a press. The loop in run
// registers the key and then waits: a press calls its handler, a wake leads back to registering,
// and a close or the stop flag releases the key and ends the thread. The destructor joins the
// thread before the members it uses are destroyed.
HotkeyThread::HotkeyThread(std::unique_ptr<platform::GlobalHotkey> hotkey, Handlers handlers)
    : m_hotkey(std::move(hotkey))
    , m_wake(m_hotkey->waker())
    , m_handlers(std::move(handlers))
{
}

Result<std::unique_ptr<HotkeyThread>> HotkeyThread::start(std::unique_ptr<platform::GlobalHotkey> hotkey, Handlers handlers)
{
    std::unique_ptr<HotkeyThread> thread(new HotkeyThread(std::move(hotkey), std::move(handlers)));
    // The thread keeps a plain pointer, which stays valid when the unique_ptr is moved to the
    // caller because the object itself does not move.
    thread->m_thread = TRY(try_spawn_thread("velmarin-hotkey", [owner = thread.get()] { owner->run(); }));
    return thread;
}

HotkeyThread::~HotkeyThread()
{
    // Set before the wake: in the other order the thread could wake, find the flag still false and
    // wait again.
    m_stop.store(true);
    m_wake->wake();
    join_thread(m_thread);
    // Cleared after the join, because run publishes the wake itself and could otherwise put it
    // back.
    publish_hotkey_wake(nullptr);
}

void HotkeyThread::run()
{
    // Wakes can land from here on, so no change made after this point is missed.
    publish_hotkey_wake(m_wake);
    for (;;) {
        register_capture_hotkey(*m_hotkey);
        if (m_handlers.registered)
            m_handlers.registered();
        for (;;) {
            auto event = m_hotkey->wait();
            // The flag is tested ahead of Woken, so the destructor's wake ends the loop instead of
            // registering again.
            if (event == platform::HotkeyEvent::Closed || m_stop.load()) {
                m_hotkey->release();
                return;
            }
            if (event == platform::HotkeyEvent::Woken)
                break;
            if (m_handlers.pressed)
                m_handlers.pressed();
        }
    }
}

void hotkey_capture_task(Engine& engine, std::function<std::optional<std::string>(Engine&)> const& start_capture)
{
    diag_log("[hotkey] キーボードのショートカット");
    if (!start_capture)
        return;
    if (auto refusal = start_capture(engine))
        notify(engine, product_name(current_lang()), *refusal);
}

}
