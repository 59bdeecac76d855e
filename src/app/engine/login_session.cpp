// SPDX-License-Identifier: MIT
#include "app/engine/login_session.h"

#include <utility>

namespace velmarin {

// Keeps the one login in progress, its generation and its listener, and turns states into the
// words used for them. begin and cancel raise the generation, so work started earlier can compare
// the number it was given and see that it is late. The other operations leave the generation alone
// and change the login or the listener, and the moves that need a login do nothing without one.
char const* login_state_word(LoginState state)
{
    switch (state) {
    case LoginState::Opening:
        return "opening";
    case LoginState::Waiting:
        return "waiting";
    case LoginState::Exchanging:
        return "exchanging";
    case LoginState::Failed:
        return "failed";
    case LoginState::Cancelled:
        return "cancelled";
    case LoginState::Expired:
        return "expired";
    case LoginState::CodeWrong:
        return "code_wrong";
    }
    return "failed";
}

bool login_in_progress(std::optional<LoginProgress> const& login)
{
    // CodeWrong counts as in progress, so a mistyped code leaves the login open.
    return login && login->state != LoginState::Failed && login->state != LoginState::Cancelled && login->state != LoginState::Expired;
}

char const* login_via_word(LoginVia via)
{
    switch (via) {
    case LoginVia::Loopback:
        return "loopback";
    case LoginVia::Deeplink:
        return "deeplink";
    case LoginVia::Code:
        return "code";
    }
    return "loopback";
}

std::uint64_t LoginSession::begin(LoginProgress progress)
{
    ++login_generation;
    loopback.reset();
    login = std::move(progress);
    return login_generation;
}

void LoginSession::cancel()
{
    ++login_generation;
    loopback.reset();
    login.reset();
}

void LoginSession::set_progress(LoginProgress progress) { login = std::move(progress); }

void LoginSession::wait_again()
{
    if (!login)
        return;
    login->state = LoginState::Waiting;
    login->reason.reset();
}

void LoginSession::switch_to_deeplink(std::uint64_t until)
{
    if (!login)
        return;
    login->state = LoginState::Waiting;
    login->via = LoginVia::Deeplink;
    login->reason.reset();
    login->until = until;
}

// The login stays, marked Expired, so it can still be shown; the listener is dropped even when no
// login is kept.
void LoginSession::expire()
{
    loopback.reset();
    if (!login)
        return;
    login->state = LoginState::Expired;
    login->reason.reset();
}

// Leaves the listener running; stop_listener is the separate call for that.
void LoginSession::end() { login.reset(); }

void LoginSession::listen(std::shared_ptr<LoopbackHandle> listener) { loopback = std::move(listener); }

void LoginSession::stop_listener() { loopback.reset(); }

}
