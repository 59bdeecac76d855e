// SPDX-License-Identifier: MIT
#include "app/commands/account_commands.h"

#include "app/commands/status_commands.h"
#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/engine_api.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "app/remote_ui/server_probe.h"
#include "app/startup/application.h"
#include "app/startup/main_window.h"
#include "base/utf8.h"
#include "core/api/account.h"
#include "core/api/device.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/json_writer.h"
#include "core/message_ids.h"

#include <fmt/format.h>
#include <mutex>

#include <chrono>
#include <future>

namespace velmarin::commands {

namespace {

// The refusal of `retry_remote` without the window "main", in every UI language.
constexpr char const* no_window = "ウィンドウがありません";
// How long `retry_remote` waits for the main thread's navigation of "main".
constexpr auto navigate_answer_limit = std::chrono::seconds(10);

// The refusal of a link command made without a device token: decided locally, no request.
std::optional<Error> without_token(Engine& engine)
{
    if (signed_in(*lock_state(engine)))
        return std::nullopt;
    return catalog_error(msg::log_in_first);
}

// A failed link request: its log line with the whole failure, and its text for the player.
Error link_failure(std::string_view log_text, Error const& failure)
{
    diag_log(fmt::format("{}{}", log_text, failure.full_text()));
    return Error::message(error_user_message(failure));
}

}

Result<std::string> sign_out(CommandArgs const& args)
{
    auto& engine = *args.engine();
    {
        // No presence report goes out between the withdrawal and the forgotten token.
        std::lock_guard sends(engine.presence_sends);
        // Withdrawn first, while the service still takes the token that reported it.
        withdraw_nearby_presence(engine);
        auto client = api_client(engine);
        if (client.token) {
            // Whatever the service answers, the device signs out here; the answer is not read.
            [[maybe_unused]] auto answered = logout_device(client);
        }
        sign_out_locally(engine);
    }
    (void)lock_state(engine)->capture.clear();
    show_message(engine, message_text(current_lang(), msg::logged_out));
    return json_null();
}

Result<std::string> open_web(CommandArgs const& args)
{
    if (auto const& app = args.app()) {
        app->run_on_main([weak = std::weak_ptr<Application>(app)] {
            if (auto app = weak.lock())
                reload_main_server_page(*app);
        });
    }
    return json_null();
}

Result<std::string> retry_remote(CommandArgs const& args)
{
    std::string const server = server_url(*args.engine());
    if (args.host().grant_server)
        TRY(args.host().grant_server(server));
    TRY(probe_server(server));
    auto target = desktop_page_url(server, true, std::nullopt);
    if (!target)
        return fail(target.error());
    auto const& app = args.app();
    if (!app || !app->shell().window_snapshot("main"))
        return fail(no_window);

    // The window lives on the main thread: navigate there and wait for its answer. A job
    // dropped unrun (the loop ended) breaks the promise and counts as a missing window.
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto navigated = answer->get_future();
    app->run_on_main([weak = std::weak_ptr<Application>(app), answer, url = target->text()] {
        auto running = weak.lock();
        auto* window = running ? running->shell().window("main") : nullptr;
        answer->set_value(window ? window->navigate(url) : Result<void>(fail(no_window)));
    });
    if (navigated.wait_for(navigate_answer_limit) != std::future_status::ready)
        return fail(no_window);
    try {
        TRY(navigated.get());
    } catch (std::future_error const&) {
        return fail(no_window);
    }
    return json_null();
}

Result<std::string> web_session_code(CommandArgs const& args)
{
    auto& engine = *args.engine();
    if (auto refused = without_token(engine))
        return fail(std::move(*refused));
    auto code = create_web_session(api_client(engine));
    if (!code)
        return fail(link_failure("[api] Web のセッションのコードを作れません: ", code.error()));
    std::string json;
    json_append_string(json, *code);
    return json;
}

Result<std::string> phone_link_create(CommandArgs const& args)
{
    auto& engine = *args.engine();
    if (auto refused = without_token(engine))
        return fail(std::move(*refused));
    auto link = create_phone_link(api_client(engine));
    if (!link)
        return fail(link_failure("[api] スマホで見るのリンクを作れません: ", link.error()));
    JsonWriter out;
    out.begin_object();
    out.key("url").text(link->url);
    out.key("ticket").text(link->ticket);
    out.key("expires_in").number(link->expires_in);
    out.end_object();
    return out.take();
}

}
