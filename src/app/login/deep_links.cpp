// SPDX-License-Identifier: MIT
#include "app/login/deep_links.h"

#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/open_links.h"
#include "app/engine/status.h"
#include "app/login/login_completion.h"
#include "app/login/loopback_http.h"
#include "core/api/auth.h"
#include "core/diag.h"

#include <algorithm>

namespace velmarin {

namespace {

// Reads links of the velmarin scheme and hands each to the code that acts on it. handle_deep_link
// tries three hosts: "open" becomes a landing, "auth" goes on to redemption or to the login's
// error path, and "capture" must use up a one-time token before the capture flow runs. Any program
// can open such a link, so its form is checked before it has an effect, and one that does not fit
// is logged and dropped. The state lock is held only for short looks at the state, not while a
// login is redeemed or a capture runs.
constexpr std::size_t open_path_limit = 80;

bool token_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool alnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The value of the first pair named exactly `name`, read without decoding the name.
std::optional<std::string> first_raw_named(Url const& url, std::string_view name)
{
    if (!url.query)
        return std::nullopt;
    for (auto const& [key, value] : parse_form_pairs(*url.query)) {
        // With a repeated name the first pair wins, unlike in parse_open_link, where a second
        // "path" refuses the link.
        if (key == name)
            return value;
    }
    return std::nullopt;
}

void show_main_then_onboard(Engine& engine)
{
    if (engine.show_main_then_onboard)
        engine.show_main_then_onboard(engine);
}

void handle_login_return(Engine& engine, Url const& url, std::string const& id)
{
    std::optional<std::string> code;
    std::optional<std::string> error;
    // A well-formed code takes precedence over an error word. When neither is well formed the link
    // still brings up the window, but it changes nothing in the login.
    if (auto value = query_value(url, "code"); value && auth_code_ok(*value)) {
        code = std::move(value);
    } else if (auto word = query_value(url, "error"); word && auth_error_ok(*word)) {
        auto const reason = query_value(url, "reason");
        error = login_error_word(*word, reason ? std::optional<std::string_view>(*reason) : std::nullopt);
    }
    std::uint64_t generation = 0;
    bool matches = false;
    bool paired = false;
    {
        // The generation is read in the same lock hold as the id comparison, so redemption can
        // tell when another login has begun in between.
        auto state = lock_state(engine);
        generation = state->login_session.login_generation;
        matches = state->settings.pending_oauth && state->settings.pending_oauth->id == id;
        paired = signed_in(*state);
    }
    track_analytics_event(engine, "deeplink_open", { { "kind", "auth" }, { "paired", paired } });
    show_main_then_onboard(engine);
    if (!matches) {
        diag_log("[login] このアプリが作っていない要求の velmarin://auth を無視しました");
        return;
    }
    if (code)
        redeem_login(engine, id, *code, generation, LoginVia::Deeplink);
    else if (error)
        finish_login_callback(engine, generation, id, *error, LoginVia::Deeplink);
}

void handle_capture_link(LinkContext const& context, Engine& engine, std::string const& token)
{
    // The lock is a temporary that ends with this statement, so the capture flow below runs
    // without it. A malformed token is turned away before the state is looked at.
    bool const matched = is_link_token(token) && use_capture_link_token(*lock_state(engine), token);
    if (!matched) {
        diag_log("[link] 合言葉が合わない・使用済みの撮影リンクを無視しました");
        return;
    }
    if (!context.run_capture)
        return;
    // A value here is the text of a refusal; an empty result means there is nothing to tell the
    // player.
    if (auto refused = context.run_capture(engine))
        engine.app->show_notification(std::string(product_name(current_lang())), *refused);
}

}

std::optional<OpenLink> parse_open_link(Url const& url)
{
    if (url.scheme != "velmarin" || url.host != "open" || !url.query)
        return std::nullopt;
    std::optional<std::string> path;
    for (auto& [key, value] : parse_form_pairs(*url.query)) {
        if (key != "path")
            continue;
        if (path)
            return std::nullopt;
        path = std::move(value);
    }
    if (!path || path->size() > open_path_limit)
        return std::nullopt;
    // The value has already been decoded once, so a "%" still in it comes from double encoding:
    // "%252e" arrives here as "%2e".
    if (path->find_first_of("%\\?#") != std::string::npos || path->find("..") != std::string::npos || !path->starts_with('/'))
        return std::nullopt;
    // "/log/abc" leaves "log/abc", which splits into "log" and "abc". "/log" has no second slash
    // and "/log/a/b" has one too many, so both are refused.
    std::string_view rest = std::string_view(*path).substr(1);
    auto const slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto const first = rest.substr(0, slash);
    auto const second = rest.substr(slash + 1);
    if (second.find('/') != std::string_view::npos)
        return std::nullopt;
    if (first == "log" && !second.empty() && second.size() <= 64 && std::ranges::all_of(second, token_char))
        return OpenLink { OpenLink::Kind::Log, std::string(second) };
    if (first == "join" && second.size() >= 4 && second.size() <= 16 && std::ranges::all_of(second, alnum)) {
        std::string code(second);
        for (auto& c : code) {
            // "abcd12" becomes "ABCD12". The ASCII arithmetic keeps the result independent of the
            // locale. Log ids skip this step because their case counts.
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return OpenLink { OpenLink::Kind::Join, std::move(code) };
    }
    return std::nullopt;
}

bool is_link_token(std::string_view text)
{
    return text.size() >= 16 && text.size() <= 64 && std::ranges::all_of(text, token_char);
}

void open_deep_link_target(Engine& engine, OpenLink const& link)
{
    // The Landing argument selects a different overload, so this is not recursion.
    if (link.kind == OpenLink::Kind::Join)
        open_deep_link_target(engine, Landing { JoinLanding { link.text } });
    else
        open_deep_link_target(engine, Landing { LogLanding { link.text } });
}

void handle_deep_link(LinkContext const& context, Engine& engine, Url const& url)
{
    if (auto link = parse_open_link(url)) {
        open_deep_link_target(engine, *link);
        return;
    }
    if (url.scheme == "velmarin" && url.host == "auth") {
        // A missing or malformed id does not end the handling here; the link falls through to the
        // log line at the end, as a bad capture token does.
        if (auto id = query_value(url, "id"); id && is_auth_id(*id)) {
            handle_login_return(engine, url, *id);
            return;
        }
    }
    if (url.scheme == "velmarin" && url.host == "capture") {
        if (auto token = first_raw_named(url, "n"); token && is_link_token(*token)) {
            handle_capture_link(context, engine, *token);
            return;
        }
    }
    // Only the host is logged. The query can hold a login code or a capture token, which must stay
    // out of the log.
    diag_log("[link] 読まないリンクを無視しました（" + (url.host && !url.host->empty() ? *url.host : std::string("?")) + "）");
}

}
