// SPDX-License-Identifier: MIT
#include "app/engine/engine_state.h"

#include <utility>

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

void put_status_message(EngineState& state, std::string text, bool warn)
{
    state.message = std::move(text);
    state.message_warn = warn;
    clear_status_error(state);
}

void put_status_error(EngineState& state, std::string text, ClearsOnPoll clears_on_poll)
{
    state.error = std::move(text);
    state.error_clears_on_poll = clears_on_poll == ClearsOnPoll::Yes;
}

void clear_status_error(EngineState& state)
{
    state.error.reset();
    state.error_clears_on_poll = false;
}

void clear_status_error_after_poll(EngineState& state)
{
    if (state.error_clears_on_poll)
        clear_status_error(state);
}

void note_vr_result(EngineState& state, VrResultNotice::Notice notice)
{
    std::uint64_t const seq = state.vr_result_notice ? state.vr_result_notice->seq + 1 : 1;
    state.vr_result_notice = VrResultNotice { .seq = seq, .notice = std::move(notice) };
}

bool keep_capture_link_token(EngineState& state, std::string token)
{
    auto const* target = state.capture.target();
    if (!target)
        return false;
    state.capture_link_token = CaptureLinkToken { std::move(token), target->day, target->slot };
    return true;
}

bool use_capture_link_token(EngineState& state, std::string_view token)
{
    auto const& kept = state.capture_link_token;
    auto const* target = state.capture.target();
    if (!kept || kept->token != token || !target || target->day != kept->day || target->slot != kept->slot)
        return false;
    state.capture_link_token.reset();
    return true;
}

}
