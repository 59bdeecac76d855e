// SPDX-License-Identifier: MIT
#include "app/engine/engine_state.h"

namespace velmarin {

char const* prompt_source_word(PromptSource source)
{
    switch (source) {
    case PromptSource::Toast:
        return "toast";
    case PromptSource::App:
        return "app";
    case PromptSource::Vr:
        return "vr";
    }
    return "toast";
}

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

}
