// SPDX-License-Identifier: MIT
#include "app/engine/toast_link.h"

#include "core/diag.h"
#include "core/thread.h"
#include "platform/notifications.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace velmarin {

namespace {

// Connects to the notification server on first use, hands presses over on a separate thread, and
// closes toasts under both identities. The client, its thread, the stop flag and the activation
// share one mutex, while the identity flag is a process-wide atomic outside it. Once `stop` has
// set its flag, `client` refuses to connect again.
std::atomic<bool> g_intl_identity_ready { false };

}

bool intl_identity_ready()
{
    return g_intl_identity_ready.load();
}

void set_intl_identity_ready()
{
    g_intl_identity_ready.store(true);
}

std::string toast_app_id(std::string_view identifier, Lang language, bool intl_ready)
{
    if (language != Lang::Ja && intl_ready)
        return fmt::format("{}.intl", identifier);
    return std::string(identifier);
}

Toasts::Toasts(std::optional<std::string> bus_address)
    : m_bus_address(std::move(bus_address))
{
}

Toasts::~Toasts()
{
    stop();
}

void Toasts::stop()
{
    std::shared_ptr<platform::NotificationClient> client;
    std::thread events;
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
        // Moved out here and used after the lock is released: joining under `m_lock` would
        // deadlock with a press handler that is waiting in `activation` or `client`.
        client = std::move(m_client);
        events = std::move(m_events);
    }
    if (client)
        client->stop_events();
    // A press handler may drop the last engine handle on that very thread.
    join_thread(events);
}

Result<std::shared_ptr<platform::NotificationClient>> Toasts::client()
{
    std::lock_guard guard(m_lock);
    if (m_stopped)
        return fail("通知は終了しました");
    if (m_client)
        return m_client;
    // The lock stays held while connecting, so two first callers cannot open two connections or
    // start two threads.
    auto connected = m_bus_address ? platform::NotificationClient::connect(*m_bus_address) : platform::NotificationClient::connect_session();
    if (!connected)
        return fail(std::move(connected.error()));
    m_client = *connected;
    // The lambda owns a share of the client, which keeps it alive while events run even after
    // `stop` has emptied `m_client`.
    m_events = spawn_thread("toast-events", [client = m_client] { client->run_events(); });
    return m_client;
}

std::shared_ptr<platform::NotificationClient> Toasts::connected_client()
{
    std::lock_guard guard(m_lock);
    return m_client;
}

void Toasts::set_activation(std::shared_ptr<ToastActivation> activation)
{
    std::lock_guard guard(m_lock);
    m_activation = std::move(activation);
}

std::shared_ptr<ToastActivation> Toasts::activation()
{
    std::lock_guard guard(m_lock);
    return m_activation;
}

void remove_toasts(Toasts& toasts, std::string_view identifier)
{
    auto client = toasts.connected_client();
    // Both ids are tried because `toast_app_id` chooses between them by language and registration,
    // and either can change during a run.
    for (auto const& app_id : { std::string(identifier), fmt::format("{}.intl", identifier) }) {
        // Without a connection this run raised nothing that could be closed.
        auto closed = client ? client->close_all(app_id) : Result<void> {};
        if (closed)
            diag_log(fmt::format("[toast] 通知を消しました（{}）", app_id));
        else
            diag_log(fmt::format("[toast] 通知を消せません（{}）: {}", app_id, closed.error().full_text()));
    }
}

}
