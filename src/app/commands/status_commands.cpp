// SPDX-License-Identifier: MIT
#include "app/commands/status_commands.h"

#include "app/commands/settings_command.h"
#include "app/context/app_context.h"
#include "app/engine/clip_files.h"
#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/engine_settings.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "app/hotkey/hotkey_state.h"
#include "app/vr/common/capture_shortcut_label.h"
#include "core/api/client.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/json_writer.h"
#include "core/message_ids.h"

#include <fmt/format.h>

namespace velmarin::commands {

namespace {

// Inline texts of the palm menu, by language (ja, en, ko, zh-Hant).
constexpr std::string_view palm_settings_path[] = { "設定 → 手のひらメニュー", "Settings → Palm menu", "설정 → 손바닥 메뉴", "設定 → 手掌選單" };
// Indexed, like the paths above, by the numeric value of the current language, so the order of
// these rows must match that enum.
constexpr std::string_view palm_bring_back[] = { "戻す", "Bring back", "되돌리기", "恢復" };

}

Result<std::string> get_status(CommandArgs const& args)
{
    return status_json(build_status(*args.engine()));
}

Result<std::string> app_version(CommandArgs const&)
{
    std::string json;
    // The answer must be JSON, so the version is written as a quoted string.
    json_append_string(json, app_version_text());
    return json;
}

Result<std::string> set_server_url(CommandArgs const& args)
{
    // Only the program's own pages may point it at another service: a service page that
    // could would hand the program's commands to any origin it names.
    if (!args.caller_local())
        return fail(fmt::format("Command set_server_url not allowed by ACL"));
    // Both steps that can fail come before any setting is touched: a refused URL or a failed grant
    // leaves the old server in force. A host without `grant_server` skips the grant.
    auto const value = TRY(checked_server_url(args.text("url")));
    if (args.host().grant_server)
        TRY(args.host().grant_server(value));
    auto& engine = *args.engine();
    {
        auto state = lock_state(engine);
        // Read before switch_server(), which may drop the token; comparing before and after shows
        // whether it did, and only then is the account forgotten.
        bool const had_token = state->settings.token.has_value();
        // The stored URL is compared without its trailing slashes, so one that differs from the
        // new value only by them counts as the same service.
        bool const same_service = value == without_trailing_slashes(state->settings.server_url);
        switch_server(state->settings, value, same_service);
        if (had_token && !state->settings.token)
            state->account_state.forget_account();
    }
    persist_settings(engine);
    emit_status(engine);
    return json_null();
}

Result<std::string> set_vr_panel_follow(CommandArgs const& args)
{
    store_vr_panel_follow(*args.engine(), static_cast<PanelFollow>(place_from_str(args.text("follow"))));
    return json_null();
}

Result<std::string> set_vr_input_priority(CommandArgs const& args)
{
    auto& engine = *args.engine();
    bool const enabled = args.boolean("enabled");
    diag_log(fmt::format("[vr] 入力の優先: 設定の画面で{}を選びました", enabled ? "オン（同意）" : "オフ"));
    // The wish and the change flag are set before the thread is woken, so its next pass finds
    // both. Each lock lasts for one statement, so the two are not held together.
    lock_vr_input(*engine.vr)->requested = enabled;
    engine.vr->main.lock()->input_priority_changed = true;
    wake_vr_thread(*engine.vr);
    sync_vr_input_priority(engine);
    return json_null();
}

Result<std::string> show_palm_menu(CommandArgs const& args)
{
    // Showing the menu means turning its setting back on, the same one vr_palm_state() reports
    // inverted as "hidden".
    set_vr_hand_notify(*args.engine(), true);
    return json_null();
}

Result<std::string> reset_vr_panel_place(CommandArgs const& args)
{
    auto& engine = *args.engine();
    forget_panel_slots(lock_state(engine)->settings);
    persist_settings(engine);
    // The VR loop takes the flag on its next pass; it is not woken for it.
    engine.vr->main.lock()->panel_place_reset_requested = true;
    emit_status(engine);
    return json_null();
}

Result<std::string> hide_vr_panel(CommandArgs const& args)
{
    // Without `onlyAuto` the request is not limited to automatically shown panels.
    request_hide_vr_panel(*args.engine()->vr, args.optional_boolean("onlyAuto").value_or(false));
    return json_null();
}

Result<std::string> vr_palm_state(CommandArgs const& args)
{
    auto& engine = *args.engine();
    bool hand_notify = false;
    std::string button;
    std::uint32_t seq = 0;
    {
        // All three values are copied under one lock so that they belong together; the texts are
        // built after it is released.
        auto state = lock_state(engine);
        hand_notify = state->settings.vr_hand_notify;
        button = state->settings.vr_hand_notify_button;
        seq = state->hand_notify_off_saves;
    }
    auto const lang = current_lang();
    auto const index = static_cast<std::size_t>(lang);
    auto label = capture_shortcut_label(parse_capture_shortcut(button, shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_down)), lang);
    // With a label for the shortcut, the line names that shortcut; without one, it names the place
    // in the settings where the menu can be brought back.
    auto line = label ? format_message(lang, msg::palm_hidden_toggle, { *label }) : format_message(lang, msg::palm_hidden_bring_back, { palm_settings_path[index] });
    JsonWriter out;
    out.begin_object();
    out.key("hidden").boolean(!hand_notify);
    out.key("line").text(line);
    out.key("button").text(palm_bring_back[index]);
    out.key("seq").number(seq);
    out.end_object();
    return out.take();
}

Result<std::string> dismiss_osc_hint(CommandArgs const& args)
{
    auto& engine = *args.engine();
    // The argument type selects the function that works on settings, not this command, so there is
    // no recursion.
    dismiss_osc_hint(lock_state(engine)->settings);
    persist_settings(engine);
    track_analytics_event(engine, "osc_hint_dismiss", {});
    emit_status(engine);
    return json_null();
}

Result<std::string> discard_first_clip(CommandArgs const& args)
{
    // The lock ends with the condition, so the folder is removed and the settings saved without
    // it. When nothing was discarded, the folder, file and status are all left as they are.
    auto& engine = *args.engine();
    // The clip is being posted after login: it is left alone.
    if (!discard_kept_clip(*lock_state(engine)))
        return json_null();
    remove_dir_quietly(engine.first_run_dir);
    persist_settings(engine);
    emit_status(engine);
    return json_null();
}

Result<std::string> pause_capture_hotkey(CommandArgs const& args)
{
    set_hotkey_paused(args.boolean("paused"));
    return json_null();
}

Result<std::string> save_settings(CommandArgs const& args)
{
    // A bad record is refused before anything is merged, with the reader's message wrapped to name
    // the argument and the command.
    auto request = read_settings_request(args.record("settings"));
    if (!request)
        return fail(invalid_args_text("settings", "save_settings", request.error().text()));
    // The host's launch callback may be empty; the save then skips that effect and still applies
    // the rest.
    velmarin::save_settings(*args.engine(), *request, args.host().set_vrchat_launch);
    return json_null();
}

}
