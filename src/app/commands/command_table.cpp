// SPDX-License-Identifier: MIT
#include "app/commands/command_table.h"

#include "app/commands/account_commands.h"
#include "app/commands/capture_commands.h"
#include "app/commands/clip_commands.h"
#include "app/commands/login_commands.h"
#include "app/commands/onboarding_commands.h"
#include "app/commands/status_commands.h"
#include "app/commands/update_commands.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/report.h"
#include "app/engine/status.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Most arguments are a few words; a mistaken or hostile page gets a clear refusal before
// anything is read.
constexpr std::size_t small_args = 1 << 20;
// One clip as base64 text (at most 89,478,488 characters) with its name.
constexpr std::size_t one_clip_args = 90'000'000;
// Up to four of them.
constexpr std::size_t four_clip_args = 4 * one_clip_args;

// The keys of these two are never looked up in the page's arguments: decoding fills in the engine
// itself and passes over the application handle.
constexpr ArgSpec engine { "engine", ArgKind::Engine };
constexpr ArgSpec app { "app", ArgKind::AppHandle };

// Resolves with the report as sent; refuses with the send's word unchanged.
Result<std::string> send_debug_report(CommandArgs const& args)
{
    // Dereferencing without a check relies on the table entry listing `engine`: decoding then
    // refuses the call when no engine is registered. A body whose entry leaves it out would get a
    // null pointer here.
    auto const sent = TRY(send_diag_report(*args.engine()));
    return sent_diag_report_json(sent);
}

// Resolves with null; refuses with "other" (a bad id, nothing sent) or the request's code.
Result<std::string> withdraw_report(CommandArgs const& args)
{
    TRY(withdraw_debug_report(*args.engine(), args.text("id")));
    // The answer is JSON text, so "no value" has to be the word null; an empty string would not
    // parse.
    return std::string("null");
}

// Resolves with null; refuses with the failure's message and all of its causes.
Result<std::string> analytics_consent(CommandArgs const& args)
{
    // Not passed on with `TRY`, because the refusal is taken from the error's text: a new error is
    // made whose text already includes the causes.
    auto const stored = set_analytics_consent(*args.engine(), args.boolean("enabled"));
    if (!stored)
        return fail(stored.error().full_text());
    return std::string("null");
}

// Each entry gives name, run mode, arguments, size limit and body by position, in the field order
// of `CommandSpec`. The keys and kinds listed must match what the body asks of `CommandArgs`, as a
// mismatch compiles and only fails when the command is called. Entries are sorted by name.
std::vector<CommandSpec> make_table()
{
    using enum CommandRun;
    // The key is kept as a view, so it must be a string literal or something else that lives as
    // long as the table.
    auto text = [](std::string_view key) { return ArgSpec { key, ArgKind::Text }; };
    auto boolean = [](std::string_view key) { return ArgSpec { key, ArgKind::Boolean }; };
    // Arguments decode in the order listed, which settles the refusal when several are bad. `Main`
    // entries occupy the main thread until they return, so work that waits belongs in `Task`:
    // `capture_now` answers once the capture has finished, while `retake_capture` only starts a
    // job and can stay on `Main`. One clip's base64 text of at most 89,478,488 characters leaves
    // 521,512 bytes of `one_clip_args` for the name and the JSON around it. Only `get_last_clip`
    // sets the answer form; the others keep the default `Json`.
    return {
        { "ack_landing", Main, { engine }, small_args, commands::ack_landing },
        { "app_version", Main, {}, small_args, commands::app_version },
        { "arm_late_now", Main, { engine }, small_args, commands::arm_late_now },
        { "begin_oauth", Task, { engine, text("provider"), { "entry", ArgKind::OptionalText }, { "switchAccount", ArgKind::OptionalBoolean }, { "switch", ArgKind::OptionalBoolean } }, small_args, begin_oauth_command },
        { "cancel_capture", Main, { engine }, small_args, commands::cancel_capture },
        { "cancel_oauth", Main, { engine }, small_args, commands::cancel_oauth },
        { "capture_now", Task, { engine }, small_args, commands::capture_now },
        { "chatbox_passphrase", Main, { engine, text("phrase") }, small_args, commands::chatbox_passphrase },
        { "check_update_now", Main, { engine }, small_args, check_update_now },
        { "copy_video_to_clipboard", Main, { text("name"), text("data") }, one_clip_args, commands::copy_video_to_clipboard },
        { "copy_videos_to_clipboard", Main, { { "files", ArgKind::SharedVideos } }, four_clip_args, commands::copy_videos_to_clipboard },
        { "discard_first_clip", Main, { engine }, small_args, commands::discard_first_clip },
        { "dismiss_last_clip", Main, { engine }, small_args, commands::dismiss_last_clip },
        { "dismiss_osc_hint", Main, { engine }, small_args, commands::dismiss_osc_hint },
        { "get_autostart", Main, { app }, small_args, commands::get_autostart },
        { "get_last_clip", Main, { engine, text("part") }, small_args, commands::get_last_clip, AnswerForm::Bytes },
        { "get_status", Main, { engine }, small_args, commands::get_status },
        { "guide_state", Main, { engine }, small_args, commands::guide_state },
        { "hide_vr_panel", Main, { engine, { "onlyAuto", ArgKind::OptionalBoolean } }, small_args, commands::hide_vr_panel },
        { "install_update", Main, { engine }, small_args, install_update },
        { "launch_vrchat", Main, { engine }, small_args, commands::launch_vrchat },
        { "open_web", Task, { engine }, small_args, commands::open_web },
        { "pause_capture_hotkey", Main, { boolean("paused") }, small_args, commands::pause_capture_hotkey },
        { "phone_link_create", Task, { engine }, small_args, commands::phone_link_create },
        { "post_staged", Task, { engine }, small_args, commands::post_staged },
        { "reset_vr_panel_place", Main, { engine }, small_args, commands::reset_vr_panel_place },
        { "retake_capture", Main, { engine }, small_args, commands::retake_capture },
        { "retake_clip", Task, { engine, text("clipId") }, small_args, commands::retake_clip },
        { "retry_remote", Task, { app, engine }, small_args, commands::retry_remote },
        { "reveal_download", Main, { app, text("name") }, small_args, commands::reveal_download },
        { "save_settings", Main, { engine, { "settings", ArgKind::SettingsRecord } }, small_args, commands::save_settings },
        { "send_debug_report", Task, { engine }, small_args, send_debug_report },
        { "set_analytics_consent", Task, { engine, boolean("enabled") }, small_args, analytics_consent },
        { "set_autostart", Main, { app, boolean("enabled") }, small_args, commands::set_autostart },
        { "set_server_url", Main, { app, engine, text("url") }, small_args, commands::set_server_url },
        { "set_vr_input_priority", Main, { engine, boolean("enabled") }, small_args, commands::set_vr_input_priority },
        { "set_vr_panel_follow", Main, { engine, text("follow") }, small_args, commands::set_vr_panel_follow },
        { "show_palm_menu", Main, { engine }, small_args, commands::show_palm_menu },
        { "sign_out", Task, { engine }, small_args, commands::sign_out },
        { "skip_first_run", Main, { engine }, small_args, commands::skip_first_run },
        { "submit_oauth_code", Task, { engine, text("code") }, small_args, submit_oauth_code_command },
        { "take_telemetry", Main, { engine }, small_args, commands::take_telemetry },
        { "track_event", Main, { engine, text("name") }, small_args, commands::track_event },
        { "update_now", Main, { engine }, small_args, update_now },
        { "vr_palm_state", Main, { engine }, small_args, commands::vr_palm_state },
        { "web_session_code", Task, { engine }, small_args, commands::web_session_code },
        { "withdraw_debug_report", Task, { engine, text("id") }, small_args, withdraw_report },
    };
}

}

// The table is built on the first call, which C++ guarantees happens once even with several
// threads, and is not changed afterwards. The span and the references into it therefore stay valid
// while the program runs.
std::span<CommandSpec const> command_table()
{
    static std::vector<CommandSpec> const table = make_table();
    return table;
}

// Meant for an entry with an empty `body`; calling an empty `std::function` would throw
// `std::bad_function_call` instead of giving the page a refusal it can show.
std::string command_not_built_text(std::string_view command)
{
    return fmt::format("The command `{}` is not available in this version yet", command);
}

}
