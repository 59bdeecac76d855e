// SPDX-License-Identifier: MIT
#include "app/startup/link_entries.h"

#include "app/engine/engine.h"
#include "app/startup/application.h"
#include "app/startup/main_window.h"
#include "core/json_strict.h"
#include "core/json_writer.h"
#include "core/thread.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmarin {

namespace {

// Turns incoming links into engine tasks. The link of a later start is re-encoded as JSON and
// joins the path of the deep-link event, while the link of this start goes in directly.
// `InstanceServer` waits for hand-overs on its own thread and posts each to the main thread. The
// application is locked from the context at each use, so input that comes after it is gone is
// dropped.
void spawn_link_job(LinkContext const& context, Engine& engine, Url url)
{
    spawn_task(engine, "deep-link", [context, handle = engine_handle(engine), url = std::move(url)] {
        handle_deep_link(context, *handle, url);
    });
}

std::shared_ptr<Engine> managed_engine(LinkContext const& context)
{
    auto app = context.app.lock();
    return app ? app->engine() : nullptr;
}

}

std::optional<Url> link_of_args(std::vector<std::string> const& args)
{
    if (args.size() != 2)
        return std::nullopt;
    auto url = parse_url(args[1]);
    if (!url || url->scheme != "velmarin")
        return std::nullopt;
    return std::move(*url);
}

void on_second_instance(LinkContext const& context, std::vector<std::string> const& args, std::string const&)
{
    if (auto link = link_of_args(args)) {
        std::string payload = "[";
        json_append_string(payload, link->text());
        payload += "]";
        on_deep_link_urls(context, payload);
    }
    if (auto app = context.app.lock())
        show_main_window(*app);
}

void on_deep_link_urls(LinkContext const& context, std::string_view payload)
{
    auto parsed = parse_json_strict(payload);
    if (!parsed || parsed->kind() != JsonKind::Array)
        return;
    // Links are collected before any job starts, so a bad second element also keeps the first from
    // being handled.
    std::vector<Url> urls;
    for (auto const& item : parsed->items()) {
        if (item.kind() != JsonKind::String)
            return;
        auto url = parse_url(item.text());
        if (!url)
            return;
        urls.push_back(std::move(*url));
    }
    auto engine = managed_engine(context);
    if (!engine)
        return;
    for (auto& url : urls)
        spawn_link_job(context, *engine, std::move(url));
}

void open_start_links(LinkContext const& context, std::vector<std::string> const& args)
{
    auto link = link_of_args(args);
    auto engine = managed_engine(context);
    if (!link || !engine)
        return;
    if (auto open = parse_open_link(*link))
        open_deep_link_target(*engine, *open);
    else
        spawn_link_job(context, *engine, std::move(*link));
}

void serve_hand_overs(std::function<std::optional<platform::InstanceMessage>()> const& receive,
    std::function<void(platform::InstanceMessage)> const& deliver, std::stop_token const& stop, std::int64_t retry_pause_ms)
{
    std::mutex lock;
    std::condition_variable_any stopped;
    while (!stop.stop_requested()) {
        auto message = receive();
        if (message) {
            deliver(std::move(*message));
            continue;
        }
        std::unique_lock guard(lock);
        // The predicate is constantly false, so only the timeout or a stop request ends this wait;
        // a spurious wake-up does not shorten the pause.
        stopped.wait_for(guard, stop, std::chrono::milliseconds(retry_pause_ms), [] { return false; });
    }
}

InstanceServer::InstanceServer(std::unique_ptr<platform::SingleInstance> instance, LinkContext context)
    : m_instance(std::move(instance))
{
    m_thread = spawn_thread("single-instance", [instance = m_instance.get(), stop = m_stop.get_token(), context = std::move(context)] {
        serve_hand_overs([instance] { return instance->receive(-1); },
            [&context](platform::InstanceMessage message) {
                if (auto app = context.app.lock())
                    app->run_on_main([context, message = std::move(message)] { on_second_instance(context, message.args, message.cwd); });
            },
            stop, hand_over_retry_pause_ms);
    });
}

InstanceServer::~InstanceServer()
{
    // Stop is requested before the wait is broken, so the loop that wakes with nothing received
    // ends instead of waiting again. The join comes last because the thread uses a raw pointer to
    // `m_instance`.
    m_stop.request_stop();
    m_instance->stop_waiting();
    join_thread(m_thread);
}

std::string single_instance_key(std::string_view data_folder)
{
    // FNV-1a: the same folder gives the same name in every build.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : data_folder) {
        // The cast keeps bytes above 0x7F from being sign-extended where `char` is signed, which
        // would give a non-ASCII folder a different name there.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return fmt::format("instance-{:016x}", hash);
}

}
