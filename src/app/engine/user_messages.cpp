// SPDX-License-Identifier: MIT
#include "app/engine/user_messages.h"

#include "app/engine/engine_api.h"
#include "app/engine/engine_settings.h"
#include "app/engine/status.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

namespace velmarin {

namespace {

void store_message(Engine& engine, std::string text, bool warn)
{
    put_status_message(*lock_state(engine), std::move(text), warn);
    emit_status(engine);
}

struct FailureRow {
    std::string_view phrase;
    char const* code;
};

constexpr std::array<FailureRow, 5> failure_rows { {
    { "GPU のエンコーダーが終わりません", "encoder_stuck" },
    { "見つかりません", "window_not_found" },
    { "最小化", "minimized" },
    { "時間切れ", "timeout" },
    { "録画に失敗", "capture_failed" },
} };

}

void show_message(Engine& engine, std::string_view text)
{
    store_message(engine, std::string(text), false);
}

void show_warning(Engine& engine, std::string text)
{
    store_message(engine, std::move(text), true);
}

void show_warning_text(Engine& engine, std::string_view text)
{
    store_message(engine, std::string(text), true);
}

void show_error(Engine& engine, Error const& error, ClearsOnPoll clears_on_poll)
{
    // Only a token the service refused signs the device out. Without a stored token the
    // device is signed out already, and signing out again would delete the clip kept
    // from before login.
    if (error.holds<UnauthorizedInfo>()) {
        bool refused = false;
        {
            auto state = lock_state(engine);
            refused = signed_in(*state);
            // The service no longer takes this token, so a withdrawal could not be sent.
            state->nearby.forget_presence();
        }
        if (refused)
            sign_out_locally(engine);
    }
    {
        auto state = lock_state(engine);
        diag_log("[error] " + fold_log_text(error.full_text()));
        put_status_error(*state, with_retry_hint(current_lang(), error_user_message(error)), clears_on_poll);
    }
    emit_status(engine);
}

void sign_out_locally(Engine& engine)
{
    // Withdrawn while the token that reported the presence is still held (the sign-out
    // command has done it before telling the service; then nothing is left to withdraw).
    withdraw_nearby_presence(engine);
    bool dropped_kept_clip = false;
    {
        // The folders go and the file is written under the lock, so that no other task
        // sees the device half signed out, nor fills a folder after it was emptied.
        auto state = lock_state(engine);
        dropped_kept_clip = forget_account(*state);
        for (auto const& folder : { engine.clips_dir / "last", engine.first_run_dir }) {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
            if (error)
                diag_log(fmt::format("[login] ログアウトで {} を消せませんでした: {}", folder.string(), error.message()));
        }
        write_settings_copy(engine, state->settings, engine.settings_writes.ticket());
    }
    apply_ui_language(engine);
    if (dropped_kept_clip)
        diag_log("[login] ログアウトしたので、ログインの前に撮った 1 本を消しました");
    engine.app->after_sign_out();
}

std::string with_retry_hint(Lang lang, std::string_view text)
{
    static constexpr std::array<std::string_view, 7> action_phrases { "ください", "please", "Please", "again", "주세요", "請", "再試" };
    for (auto phrase : action_phrases) {
        if (text.find(phrase) != std::string_view::npos)
            return std::string(text);
    }
    return format_message(lang, msg::wait_and_try_again, { text });
}

char const* capture_error_code(std::string_view failure_text)
{
    for (auto const& row : failure_rows) {
        if (failure_text.find(row.phrase) != std::string_view::npos)
            return row.code;
    }
    return "other";
}

std::string capture_error_message(Lang lang, std::string_view failure_text)
{
    std::string_view const code = capture_error_code(failure_text);
    MessageId id = msg::recording_failed_keep_window;
    if (code == "encoder_stuck")
        id = msg::encoder_stopped;
    else if (code == "window_not_found")
        id = msg::recording_failed_no_window;
    else if (code == "minimized")
        id = msg::recording_failed_minimized;
    else if (code == "timeout")
        id = msg::recording_did_not_finish;
    return std::string(message_text(lang, id));
}

}
