// SPDX-License-Identifier: MIT
#include "app/vr/connection/input_priority.h"

#include "app/engine/engine_settings.h"
#include "app/engine/status.h"
#include "app/vr/connection/vr_connection.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace velmarin::vr {

namespace {

// Keeps SteamVR's globalActionSetPriority setting in step with the user's consent and, while it is
// on, keeps a hand's trigger from VRChat as long as that hand works on the program's pictures.
// input_priority_upkeep runs three steps: re-check the setting, decide each hand's hold, then hand
// SteamVR the action sets that follow from the holds. Consent and the "ours" mark live in VrShared
// under a lock, while the setting's state, the timers and the holds live in the connection.
// give_back_triggers ends the holds at disconnection.
constexpr std::int64_t priority_recheck_ms = 5'000;
constexpr std::int64_t priority_leave_grace_ms = 3'000;
constexpr std::int64_t priority_hand_log_gap_ms = 1'000;
/// Ahead of every other application's sets, as SteamVR counts priorities.
constexpr std::int32_t priority_of_held_hand = 0x01000000;
/// GetBool's error for a setting that is unset and has no default.
constexpr openvr::ErrorCode priority_setting_unset = 5;

constexpr char const* priority_section = "steamvr";
constexpr char const* priority_key = "globalActionSetPriority";

constexpr std::string_view priority_suffix_ours = "（ヴェルマがオンにしたもの）";
constexpr std::string_view priority_suffix_other = "（ほかのアプリ（CanTalkVox など）か、利用者がオンにしたもの）";
constexpr std::string_view priority_suffix_unusable = "（設定がオフ・使えない）";

std::string_view priority_hand_word(std::size_t hand) { return hand == 0 ? "左手" : "右手"; }
std::string_view priority_on_off(bool on) { return on ? "オン" : "オフ"; }

std::string reread_text(std::optional<bool> value) { return value ? fmt::format("Some({})", *value) : std::string("None"); }

openvr::ErrorCode write_priority_setting(openvr::FnTable const& settings_table, bool value)
{
    openvr::ErrorCode error = openvr::skipped;
    if (!openvr::call_void(settings_table, openvr::settings::set_bool, priority_section, priority_key, value, &error))
        return openvr::skipped;
    return error;
}

void publish_priority_word(Engine& engine, VrShared& shared, std::optional<std::string_view> word)
{
    if (set_vr_priority_word(shared, word))
        emit_status(engine);
}

// A take or release line of a hand: at most one a second per hand. The hold itself is
// never held up by this.
void log_priority_hand(PriorityHold& hand, std::int64_t now, auto&& line)
{
    // Zero means no line yet, so a line at now == 0 is stored as 1. Takes and releases share the
    // gap: after a take logged at 5000, a release at 5400 stays silent and a take at 6000 is
    // logged.
    if (hand.last_log != 0 && now - hand.last_log < priority_hand_log_gap_ms)
        return;
    hand.last_log = now == 0 ? 1 : now;
    diag_log(line());
}

void take_trigger(PriorityHold& hand, std::size_t index, std::int64_t now)
{
    hand.hold = true;
    log_priority_hand(hand, now, [&] {
        return fmt::format("[vr] 入力の優先: {0}がヴェルマの板を指したので、{0}のトリガーを VRChat に届けません", priority_hand_word(index));
    });
}

void release_trigger(PriorityHold& hand, std::size_t index, std::int64_t now, std::string_view suffix)
{
    hand.hold = false;
    log_priority_hand(hand, now, [&] {
        return fmt::format("[vr] 入力の優先: {0}が板を離れたので、{0}のトリガーを VRChat に戻します{1}", priority_hand_word(index), suffix);
    });
}

// What the write of a re-check did, for its log line once the consent lock is let go.
struct PriorityWrite {
    bool value { false };
    openvr::ErrorCode error { 0 };
    std::optional<bool> reread;
};

// A. The re-check of SteamVR's setting.
void recheck_priority_setting(VrConnection& c, Engine& engine, VrShared& shared, std::int64_t now, bool recheck)
{
    auto& st = c.input_priority;
    if (!recheck && now < st.next_check)
        return;
    // Set before the early returns, so a missing table or a failed read also waits 5 s for the
    // next try. A forced re-check restarts the same wait.
    st.next_check = now + priority_recheck_ms;
    if (!c.settings_table.present()) {
        publish_priority_word(engine, shared, std::nullopt);
        return;
    }
    auto const reading = read_priority_setting(c.settings_table);
    if (!reading.value) {
        if (!st.read_error_logged) {
            st.read_error_logged = true;
            diag_log(fmt::format("[vr] 入力の優先: SteamVR の設定 globalActionSetPriority を読めません（Some({})）。使いません", reading.error));
        }
        // Unknown is not On, so update_trigger_holds lets go of both hands later in the same
        // upkeep call.
        st.state = PrioritySetting::Unknown;
        publish_priority_word(engine, shared, std::nullopt);
        return;
    }

    // The consent lock is held from the decision to the storing of the new pair, so that a
    // consent the command stores meanwhile is not overwritten. The diagnostic log's lock
    // may not be taken under it: the lines are written right after, in the same order.
    VrInputPriority before;
    VrInputPriority after;
    PriorityDecision decision;
    std::optional<PriorityWrite> wrote;
    {
        auto pair = lock_vr_input(shared);
        before = *pair;
        decision = decide_priority(before.requested, before.ours, *reading.value);
        after = { decision.consent, decision.ours };
        if (decision.write) {
            PriorityWrite outcome { *decision.write, write_priority_setting(c.settings_table, *decision.write), {} };
            outcome.reread = read_priority_setting(c.settings_table).value;
            // A failed write clears both flags, so the next check finds no consent to act on and
            // does not repeat the write every 5 s.
            if (outcome.error != 0)
                after = { false, false };
            wrote = outcome;
        }
        *pair = after;
    }
    if (!decision.line.empty())
        diag_log(fmt::format("[vr] 入力の優先: {}", decision.line));
    // The best knowledge of the setting after this check: the re-read if there is one, else the
    // value written without error, else the first reading. With a first reading of off, a
    // successful write of on and a failed re-read, this ends as on.
    bool effective = *reading.value;
    if (wrote) {
        if (wrote->error != 0)
            diag_log(fmt::format("[vr] 入力の優先: SteamVR の設定 globalActionSetPriority を書けませんでした（{}）。同意の記録を戻します", wrote->error));
        else
            diag_log(fmt::format("[vr] 入力の優先: SteamVR の設定 globalActionSetPriority を{}にしました（読み直し {}。効くのは SteamVR の再起動のあとのことがあります）",
                priority_on_off(wrote->value), reread_text(wrote->reread)));
        if (wrote->reread)
            effective = *wrote->reread;
        else if (wrote->error == 0)
            effective = wrote->value;
    }
    // Runs after the lock's scope has closed, and only when the pair changed, so steady checks
    // skip it.
    if (after != before)
        sync_vr_input_priority(engine);

    auto const state = effective ? PrioritySetting::On : PrioritySetting::Off;
    // Logged on a change of state only, since the check comes round every 5 s.
    if (state != st.state) {
        diag_log(fmt::format("[vr] 入力の優先: SteamVR の設定 globalActionSetPriority は{}{}", priority_on_off(effective),
            !effective ? std::string_view() : after.ours ? priority_suffix_ours :
                                                           priority_suffix_other));
        if (effective && c.actions && !c.priority && !st.missing_set_logged) {
            st.missing_set_logged = true;
            diag_log("[vr] 入力の優先: 操作の組が無いので、トリガーは VRChat にも届きます");
        }
        st.state = state;
    }
    publish_priority_word(engine, shared, !effective ? "off" : after.ours ? "on_ours" :
                                                                            "on_other");
}

// B. Whether each hand's trigger is kept from VRChat.
void update_trigger_holds(VrConnection& c, std::int64_t now)
{
    auto& st = c.input_priority;
    bool const routing = st.state == PrioritySetting::On && c.actions && c.priority;
    for (std::size_t index = 0; index < 2; ++index) {
        auto& hand = st.hands[index];
        // The input source is what limits the priority set to one hand, so a hand without it is
        // not held.
        bool const has_source = (index == 0 ? c.left_hand : c.right_hand).has_value();
        if (!routing || !has_source) {
            hand.leave_timer_armed = false;
            // This lets go at once, even in mid-drag. The suffix blames the setting only when
            // routing as a whole is off; a hand that merely lost its source gets none.
            if (hand.hold)
                release_trigger(hand, index, now, routing ? std::string_view() : priority_suffix_unusable);
        } else {
            bool const on = c.pointing.on_our_pictures[index];
            bool const pulled = c.hands[index].trigger.held;
            if (!hand.hold) {
                // A trigger already pulled when the pointer arrives stays with VRChat.
                if (on && !pulled)
                    take_trigger(hand, index, now);
                else
                    hand.leave_timer_armed = false;
            } else if (on) {
                hand.leave_timer_armed = false;
            } else if (pulled) {
                // A drag that overshoots the picture stays with the program for a while.
                if (!hand.leave_timer_armed) {
                    // The clock starts on the first tick off the pictures with the trigger pulled:
                    // from 10000, the hold ends at 13000 even if the pull goes on. Coming back
                    // onto a picture disarms it, so the next departure has the full 3 s. The max
                    // with 0 covers a clock that steps back.
                    hand.leave_timer_armed = true;
                    hand.leave_timer_since = now;
                } else if (std::max<std::int64_t>(now - hand.leave_timer_since, 0) >= priority_leave_grace_ms) {
                    hand.leave_timer_armed = false;
                    release_trigger(hand, index, now, {});
                }
            } else {
                // With the trigger up there is no drag to protect, so leaving the picture ends the
                // hold without any grace.
                hand.leave_timer_armed = false;
                release_trigger(hand, index, now, {});
            }
        }
        // Copied for both branches, so read_hands merges the priority set's trigger readings for
        // exactly the hands held here.
        c.hands[index].priority_routed = hand.hold;
    }
}

// C. This tick's action sets.
void activate_action_sets(VrConnection& c)
{
    if (!c.input_table.present() || !c.actions)
        return;
    std::array<openvr::ActiveActionSet, 3> sets {};
    auto const count = active_action_sets(c, sets);
    auto const result = openvr::call(c.input_table, openvr::input::update_action_state, openvr::skipped, sets.data(),
        std::uint32_t { sizeof(openvr::ActiveActionSet) }, static_cast<std::uint32_t>(count));
    // A count of 2 or more means a priority set was in the list. A failure with the main set alone
    // is not reported here, as the line speaks of input priority.
    if (result != 0 && count >= 2 && !c.input_priority.activate_error_logged) {
        c.input_priority.activate_error_logged = true;
        diag_log(fmt::format("[vr] 入力の優先: 操作の組を有効にできませんでした（UpdateActionState={}）", result));
    }
}

}

SettingReading read_priority_setting(openvr::FnTable const& settings_table)
{
    auto const got = openvr::get_global_action_set_priority(settings_table);
    if (got.error == 0)
        return { got.value, 0 };
    // An unset setting counts as off, so consent can still lead to turning it on. Any other error
    // gives no value, and the caller then neither decides nor writes.
    if (got.error == priority_setting_unset)
        return { false, got.error };
    return { std::nullopt, got.error };
}

PriorityDecision decide_priority(bool consent, bool ours, bool reading_on)
{
    struct Row {
        bool consent;
        bool ours;
        bool reading_on;
        PriorityDecision decision;
    };
    // Each row maps consent, ours and the reading to a log line, an optional write and the new
    // pair. Consent with the setting off writes on and gives true/true; a later reading of on
    // keeps that silently, while a reading of off drops both flags and does not turn it on again.
    // If the setting was already on and not ours, both flags end false, so a later withdrawal
    // never switches it off.
    static constexpr Row rows[] = {
        { false, true, false, { "ヴェルマがオンにした設定は、もうオフです", std::nullopt, false, false } },
        { false, true, true, { "利用者がオフを選んだので、ヴェルマがオンにした SteamVR の設定をオフに戻します", false, false, false } },
        { true, true, true, { {}, std::nullopt, true, true } },
        { true, true, false, { "ヴェルマがオンにした設定が、ほかでオフにされました。オンに戻しません", std::nullopt, false, false } },
        { true, false, false, { "利用者の同意で、SteamVR の設定 globalActionSetPriority をオンにします", true, true, true } },
        { true, false, true,
            { "ほかのアプリ（CanTalkVox など）がもうオンにしているので、そのまま使います（ヴェルマからはオフにしません）", std::nullopt, false, false } },
    };
    for (auto const& row : rows) {
        if (row.consent == consent && row.ours == ours && row.reading_on == reading_on)
            return row.decision;
    }
    // Neither consent nor ours: nothing to do, whatever the reading.
    return {};
}

std::size_t active_action_sets(VrConnection const& c, std::span<openvr::ActiveActionSet, 3> out)
{
    std::size_t count = 0;
    if (!c.actions)
        return count;
    // The main set goes first, for all devices and at priority 0. Each held hand adds the priority
    // set limited to its own source, so a left hold alone gives 2 entries and both hands fill all
    // 3.
    out[count++] = openvr::ActiveActionSet { c.actions->main_set, 0, 0, 0, 0 };
    if (!c.priority)
        return count;
    for (std::size_t index = 0; index < 2; ++index) {
        auto const& source = index == 0 ? c.left_hand : c.right_hand;
        if (source && c.input_priority.hands[index].hold)
            out[count++] = openvr::ActiveActionSet { c.priority->set, *source, 0, 0, priority_of_held_hand };
    }
    return count;
}

void input_priority_upkeep(VrConnection& connection, Engine& engine, VrShared& shared, std::int64_t now, bool recheck)
{
    // The order matters: the re-check sets the state that routing depends on, and the holds choose
    // the sets to activate. A setting found off thus ends the holds and drops the priority sets
    // within one call.
    recheck_priority_setting(connection, engine, shared, now, recheck);
    update_trigger_holds(connection, now);
    activate_action_sets(connection);
}

void give_back_triggers(VrConnection& connection)
{
    auto& hands = connection.input_priority.hands;
    if (!hands[0].hold && !hands[1].hold)
        return;
    // One last update names only the main set, built by hand because the holds are still set at
    // this point. They are cleared below even when the call cannot be made.
    if (connection.input_table.present() && connection.actions) {
        openvr::ActiveActionSet main_only { connection.actions->main_set, 0, 0, 0, 0 };
        (void)openvr::call(connection.input_table, openvr::input::update_action_state, openvr::skipped, &main_only,
            std::uint32_t { sizeof main_only }, std::uint32_t { 1 });
    }
    for (auto& hand : hands)
        hand.hold = false;
    diag_log("[vr] 入力の優先: 切断するので、トリガーを VRChat に戻しました");
}

}
