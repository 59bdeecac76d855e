// SPDX-License-Identifier: MIT
#include "app/commands/onboarding_commands.h"

#include "app/commands/status_commands.h"
#include "app/engine/capture_hooks.h"
#include "app/engine/engine.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/guide.h"
#include "app/engine/settings_changes.h"
#include "app/engine/status.h"
#include "app/startup/registrations.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/json_writer.h"
#include "core/message_ids.h"
#include "core/osc.h"
#include "platform/opener.h"

#include <fmt/format.h>

#include <vector>

namespace velmarin::commands {

namespace {

// Answers the page's onboarding, guide, passphrase, autostart and analytics commands. Those that
// touch the engine's state follow one pattern: take the state lock in a short block, copy out or
// change what is needed, and release it before saving settings, emitting the status, opening
// programs or sending OSC. The passphrase helpers are pure text functions that check the phrase
// and build the parts of its link.
constexpr std::string_view steam_launch_vrchat = "steam://rungameid/438100";

// Keeps empty words: "a  b" gives "a", "" and "b", and an empty text gives one empty word.
// Doubled, leading or trailing spaces therefore make a passphrase invalid instead of being
// skipped. The words are views into `text`, which must outlive them.
std::vector<std::string_view> split_at_spaces(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (;;) {
        auto space = text.find(' ', start);
        words.push_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            return words;
        start = space + 1;
    }
}

bool is_hiragana_word(std::string_view word)
{
    std::size_t count = 0;
    // Steps by whole UTF-8 sequences, so `count` is in characters, not bytes: さくら is 9 bytes but
    // counts as 3.
    for (std::size_t at = 0; at < word.size(); at += utf8::sequence_length(word, at), ++count) {
        char32_t c = utf8::decode_at(word, at);
        // Besides the hiragana range this admits U+30FC, the long vowel mark, which lies in the
        // katakana block.
        if (!((c >= 0x3041 && c <= 0x3096) || c == 0x30FC))
            return false;
    }
    return count >= 2 && count <= 5;
}

bool is_letter_word(std::string_view word)
{
    // Bytes can stand for characters here, because the loop below admits only ASCII a to z.
    if (word.size() < 3 || word.size() > 6)
        return false;
    for (char c : word) {
        if (c < 'a' || c > 'z')
            return false;
    }
    return true;
}

void arm_first_capture(Engine& engine)
{
    // The hooks may be absent; then nothing is armed and the calling command still succeeds.
    if (engine.capture_hooks)
        engine.capture_hooks->arm_first_capture(engine);
}

}

std::optional<std::string> passphrase_host(std::string_view server_url)
{
    auto rest = utf8::trim(server_url);
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host;
    for (char c : rest) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        // One unusable character rejects the whole host rather than being dropped, so a URL with a
        // user part ("@") or non-ASCII letters gives nothing.
        bool usable = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
        if (!usable)
            return std::nullopt;
        host += c;
    }
    if (host.empty())
        return std::nullopt;
    return host;
}

std::optional<std::string> passphrase_link_words(std::string_view phrase)
{
    auto words = split_at_spaces(phrase);
    if (words.size() != 3)
        return std::nullopt;
    // All three words must be of the same kind; a mix of letter and hiragana words fails both
    // tests. "cat dog sun" becomes "cat-dog-sun".
    if (std::ranges::all_of(words, is_letter_word))
        return fmt::format("{}-{}-{}", words[0], words[1], words[2]);
    if (std::ranges::all_of(words, is_hiragana_word))
        return fmt::format("{}{}{}", words[0], words[1], words[2]);
    return std::nullopt;
}

Result<std::string> guide_state(CommandArgs const& args)
{
    auto& engine = *args.engine();
    bool const worn = engine.vr->headset_worn.load();
    auto const now = monotonic_now_ms(engine);
    GuideConditions conditions;
    GuideStep step = GuideStep::Launch;
    bool enabled = false;
    {
        // The conditions and the step come from the same locked state and the same `now`, so the
        // answer cannot pair a step with conditions from another moment.
        auto state = lock_state(engine);
        conditions = guide_conditions(*state, now);
        step = guide_state_step(*state, now);
        enabled = state->settings.guide_overlay;
    }
    JsonWriter out;
    out.begin_object();
    out.key("active").boolean(conditions.active);
    out.key("enabled").boolean(enabled);
    out.key("step").text(guide_step_word(step));
    out.key("vrchat_running").boolean(conditions.vrchat_running);
    out.key("osc").text(conditions.osc == GuideOsc::On ? "on" : conditions.osc == GuideOsc::Off ? "off" :
                                                                                                  "unknown");
    out.key("in_world").boolean(conditions.in_world);
    out.key("camera_open");
    // An unknown camera is written as null, so the page can tell it from a closed one.
    if (conditions.camera == CameraState::Unknown)
        out.null();
    else
        out.boolean(conditions.camera == CameraState::Open);
    out.key("capturing").boolean(conditions.capturing);
    out.key("awaiting_send").boolean(conditions.awaiting_send);
    out.key("vr_worn").boolean(worn);
    out.key("mode").text(worn ? "vr" : "desktop");
    out.end_object();
    return out.take();
}

Result<std::string> cancel_oauth(CommandArgs const& args)
{
    auto& engine = *args.engine();
    {
        // The login is tested before cancel() runs, so the test sees the state the user is
        // leaving.
        auto state = lock_state(engine);
        // What a link kept for the login goes with it, unless a login still runs.
        if (!login_in_progress(state->login_session.login))
            state->onboarding.forget_link_requests();
        // A late answer of the abandoned login finds its generation passed.
        state->login_session.cancel();
        end_pending_oauth(state->settings);
    }
    // Saving follows the block because the pending login is ended in the settings too; without it
    // the file would still hold the old record.
    persist_settings(engine);
    emit_status(engine);
    arm_first_capture(engine);
    return json_null();
}

Result<std::string> launch_vrchat(CommandArgs const& args)
{
    auto& engine = *args.engine();
    track_analytics_event(engine, "vrchat_launch_click", {});
    bool running = false;
    bool can_launch = false;
    {
        // The request for the event is recorded whether or not the launch below succeeds, and the
        // status goes out before the launch is tried.
        auto state = lock_state(engine);
        state->onboarding.ask_for_event();
        running = state->session.vrchat_running;
        can_launch = state->onboarding.can_launch_vrchat;
    }
    emit_status(engine);
    // With VRChat already running there is nothing to open: the first capture is armed and the
    // command succeeds.
    if (running) {
        arm_first_capture(engine);
        return json_null();
    }
    // The handler is only tried when launching is possible; if it is not, or the handler fails,
    // the page gets the message to start VRChat.
    if (can_launch && platform::open_with_default_handler(steam_launch_vrchat))
        return json_null();
    return fail(catalog_error(msg::start_vrchat));
}

Result<std::string> skip_first_run(CommandArgs const& args)
{
    auto& engine = *args.engine();
    {
        auto state = lock_state(engine);
        // Only an armed capture with a local target is cleared; a capture in any other state, or
        // armed for another target, carries on.
        if (auto const* armed = state->capture.get_if<CaptureArmed>(); armed && armed->target.local)
            (void)state->capture.clear();
        finish_first_run(state->settings);
        state->onboarding.drop_event();
    }
    persist_settings(engine);
    track_analytics_event(engine, "first_run_skip", {});
    emit_status(engine);
    return json_null();
}

Result<std::string> ack_landing(CommandArgs const& args)
{
    auto& engine = *args.engine();
    // The temporary lock ends with this statement, so emit_status() runs without it.
    lock_state(engine)->onboarding.clear_landing();
    emit_status(engine);
    return json_null();
}

Result<std::string> chatbox_passphrase(CommandArgs const& args)
{
    auto const& phrase = args.text("phrase");
    // The phrase is checked first, so an invalid one is refused even when VRChat is not running.
    auto words = passphrase_link_words(phrase);
    if (!words)
        return fail(std::string("invalid_passphrase"));
    auto& engine = *args.engine();
    bool running = false;
    std::uint16_t port = 0;
    std::string server;
    {
        auto state = lock_state(engine);
        running = state->session.vrchat_running;
        port = state->settings.osc_port;
        server = state->settings.server_url;
    }
    if (!running)
        return fail(catalog_error(msg::start_vrchat));
    std::string link;
    // The link has no scheme, as in "host/j/cat-dog-sun". A server URL without a usable host
    // leaves it empty, and the message still goes out.
    if (auto host = passphrase_host(server))
        link = *host + "/j/" + *words;
    auto text = format_message(current_lang(), msg::chatbox_passphrase, { std::string_view(phrase), std::string_view(link) });
    // With an empty link the formatted message may end in blank space, which is cut here.
    text = std::string(utf8::trim_end(text));
    if (auto sent = osc_chatbox_input(port, text); !sent)
        return fail(sent.error().full_text());
    // The log notes only that a passphrase was sent, not its words.
    diag_log("[chatbox] 合言葉をチャットボックスに出しました");
    return json_null();
}

Result<std::string> get_autostart(CommandArgs const&)
{
    auto on = autostart_is_on();
    // A state that could not be read is answered as "false", not as an error.
    return std::string(on && *on ? "true" : "false");
}

Result<std::string> set_autostart(CommandArgs const& args)
{
    // The qualifier is needed: inside this namespace the bare name means this command itself.
    if (auto set = velmarin::set_autostart(args.boolean("enabled")); !set)
        return fail(set.error().full_text());
    return json_null();
}

Result<std::string> track_event(CommandArgs const& args)
{
    velmarin::track_event(*args.engine(), args.text("name"));
    return json_null();
}

Result<std::string> take_telemetry(CommandArgs const& args)
{
    auto events = velmarin::take_telemetry(*args.engine());
    return telemetry_events_json(events);
}

}
