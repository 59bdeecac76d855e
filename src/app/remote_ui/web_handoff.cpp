// SPDX-License-Identifier: MIT
#include "app/remote_ui/web_handoff.h"

#include "app/engine/engine.h"
#include "app/engine/engine_api.h"
#include "app/engine/user_messages.h"
#include "core/api/client.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/json_strict.h"
#include "platform/opener.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// The address without its query and fragment, for log lines.
std::string address_for_log(std::string_view url)
{
    auto end = url.find_first_of("?#");
    return std::string(url.substr(0, end));
}

// Fetches the address and checks it before handing it back, so web_handoff can open whatever this
// returns. A failure at any step comes back as the error that web_handoff logs and shows.
Result<std::string> request_handoff_address(Engine& engine)
{
    auto client = api_client(engine);
    auto request = api_request(client, HttpMethod::Post, "/api/device/web-handoff");
    request.headers.push_back({ "Content-Type", "application/json" });
    request.body = R"({"next":"account"})";
    // A failure to add the token ends the function here, before anything is sent.
    TRY(with_bearer(client, request));
    auto answer = TRY(check_response(TRY(send_api_request(client, request))));
    auto body = parse_json_strict(answer.body);
    if (!body)
        return fail(answer_decode_error(std::move(body).error()));
    auto const* url = body->find("url");
    if (!url || url->kind() != JsonKind::String)
        return fail(answer_decode_error(Error::json("\"url\" がありません")));
    // The address is text from the answer, so it is checked before it leaves this function. The
    // message ends up in the log, hence without query and fragment.
    if (!is_handoff_address(client.base, url->text()))
        return fail(fmt::format("引き継ぎ先がサーバーの https の URL ではありません: {}", address_for_log(url->text())));
    return url->text();
}

}

bool is_handoff_address(std::string_view server_url, std::string_view url)
{
    auto parsed = parse_url(url);
    // The order matters: parsed may only be dereferenced once parsing has succeeded.
    return parsed && is_server_origin(server_url, *parsed) && may_carry_token(url);
}

void web_handoff(Engine& engine, std::function<void()> const& show_main_window)
{
    // The state is held only until the end of this statement, so the request below does not run
    // with it locked.
    bool has_token = signed_in(*lock_state(engine));
    if (!has_token) {
        if (show_main_window)
            show_main_window();
        return;
    }
    auto address = request_handoff_address(engine);
    if (address) {
        // The browser's own failure is not the player's to handle here.
        (void)platform::open_with_default_handler(*address);
        return;
    }
    diag_log(fmt::format("[login] ブラウザへのログイン引き継ぎに失敗しました: {}", address.error().full_text()));
    show_error(engine, address.error(), ClearsOnPoll::No);
    if (show_main_window)
        show_main_window();
}

}
