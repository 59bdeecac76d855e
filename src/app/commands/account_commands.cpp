// SPDX-License-Identifier: MIT
#include "app/commands/account_commands.h"

#include "app/commands/status_commands.h"
#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/engine_api.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "app/startup/application.h"
#include "app/startup/main_window.h"
#include "base/utf8.h"
#include "core/api/account.h"
#include "core/api/device.h"
#include "core/diag.h"
#include "core/json_writer.h"

#include <fmt/format.h>

namespace velmarin::commands {

namespace {

constexpr MessageId msg_log_in_first = 46;
constexpr MessageId msg_logged_out = 309;

// The refusal of a link command made without a device token: decided locally, no request.
std::optional<Error> without_token(Engine& engine)
{
    if (signed_in(*lock_state(engine)))
        return std::nullopt;
    return Error::message(std::string(message_text(current_lang(), msg_log_in_first)));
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
    auto client = api_client(engine);
    if (client.token) {
        // Whatever the service answers, the device signs out here; the answer is not read.
        [[maybe_unused]] auto answered = logout_device(client);
    }
    sign_out_locally(engine);
    (void)lock_state(engine)->capture.clear();
    show_message(engine, message_text(current_lang(), msg_logged_out));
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
