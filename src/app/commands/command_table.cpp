// SPDX-License-Identifier: MIT
#include "app/commands/command_table.h"

#include "app/commands/login_commands.h"
#include "app/context/app_context.h"
#include "app/engine/engine.h"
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

constexpr ArgSpec engine { "engine", ArgKind::Engine };
constexpr ArgSpec app { "app", ArgKind::AppHandle };

Result<std::string> app_version(CommandArgs const&)
{
    std::string json;
    json_append_string(json, app_version_text());
    return json;
}

Result<std::string> get_status(CommandArgs const& args)
{
    return status_json(build_status(*args.engine()));
}

std::vector<CommandSpec> make_table()
{
    using enum CommandRun;
    auto text = [](std::string_view key) { return ArgSpec { key, ArgKind::Text }; };
    auto boolean = [](std::string_view key) { return ArgSpec { key, ArgKind::Boolean }; };
    return {
        { "ack_landing", Main, { engine }, small_args, {} },
        { "app_version", Main, {}, small_args, app_version },
        { "arm_late_now", Main, { engine }, small_args, {} },
        { "begin_oauth", Task, { engine, text("provider"), { "entry", ArgKind::OptionalText }, { "switchAccount", ArgKind::OptionalBoolean }, { "switch", ArgKind::OptionalBoolean } }, small_args, begin_oauth_command },
        { "cancel_capture", Main, { engine }, small_args, {} },
        { "cancel_oauth", Main, { engine }, small_args, {} },
        { "capture_now", Task, { engine }, small_args, {} },
        { "chatbox_passphrase", Main, { engine, text("phrase") }, small_args, {} },
        { "check_update_now", Main, { engine }, small_args, {} },
        { "copy_video_to_clipboard", Main, { text("name"), text("data") }, one_clip_args, {} },
        { "copy_videos_to_clipboard", Main, { { "files", ArgKind::SharedVideos } }, four_clip_args, {} },
        { "discard_first_clip", Main, { engine }, small_args, {} },
        { "dismiss_last_clip", Main, { engine }, small_args, {} },
        { "dismiss_osc_hint", Main, { engine }, small_args, {} },
        { "get_autostart", Main, { app }, small_args, {} },
        { "get_last_clip", Main, { engine, text("part") }, small_args, {} },
        { "get_status", Main, { engine }, small_args, get_status },
        { "guide_state", Main, { engine }, small_args, {} },
        { "hide_vr_panel", Main, { engine, { "onlyAuto", ArgKind::OptionalBoolean } }, small_args, {} },
        { "install_update", Main, { engine }, small_args, {} },
        { "launch_vrchat", Main, { engine }, small_args, {} },
        { "open_web", Task, { engine }, small_args, {} },
        { "pause_capture_hotkey", Main, { boolean("paused") }, small_args, {} },
        { "phone_link_create", Task, { engine }, small_args, {} },
        { "post_staged", Task, { engine }, small_args, {} },
        { "reset_vr_panel_place", Main, { engine }, small_args, {} },
        { "retake_capture", Main, { engine }, small_args, {} },
        { "retake_clip", Task, { engine, text("clipId") }, small_args, {} },
        { "retry_remote", Task, { app, engine }, small_args, {} },
        { "reveal_download", Main, { app, text("name") }, small_args, {} },
        { "save_settings", Main, { engine, { "settings", ArgKind::SettingsRecord } }, small_args, {} },
        { "send_debug_report", Task, { engine }, small_args, {} },
        { "set_analytics_consent", Task, { engine, boolean("enabled") }, small_args, {} },
        { "set_autostart", Main, { app, boolean("enabled") }, small_args, {} },
        { "set_server_url", Main, { app, engine, text("url") }, small_args, {} },
        { "set_vr_input_priority", Main, { engine, boolean("enabled") }, small_args, {} },
        { "set_vr_panel_follow", Main, { engine, text("follow") }, small_args, {} },
        { "show_palm_menu", Main, { engine }, small_args, {} },
        { "sign_out", Task, { engine }, small_args, {} },
        { "skip_first_run", Main, { engine }, small_args, {} },
        { "submit_oauth_code", Task, { engine, text("code") }, small_args, submit_oauth_code_command },
        { "take_telemetry", Main, { engine }, small_args, {} },
        { "track_event", Main, { engine, text("name") }, small_args, {} },
        { "update_now", Main, { engine }, small_args, {} },
        { "vr_palm_state", Main, { engine }, small_args, {} },
        { "web_session_code", Task, { engine }, small_args, {} },
        { "withdraw_debug_report", Task, { engine, text("id") }, small_args, {} },
    };
}

}

std::span<CommandSpec const> command_table()
{
    static std::vector<CommandSpec> const table = make_table();
    return table;
}

std::string command_not_built_text(std::string_view command)
{
    return fmt::format("The command `{}` is not available in this version yet", command);
}

}
