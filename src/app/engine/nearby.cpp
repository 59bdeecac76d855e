// SPDX-License-Identifier: MIT
#include "app/engine/nearby.h"

#include "app/engine/engine_api.h"
#include "app/engine/notifications.h"
#include "app/engine/toasts.h"
#include "core/api/moment.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmarin {

namespace {

// What one run decided to send: a key to report, or the withdrawal.
struct PresenceSend {
    // Empty means the withdrawal: the request then goes out without an instance key.
    std::optional<std::string> key;
    // True when the key equals the last one reported; such a send is logged only if it brings
    // invitations.
    bool repeat { false };
};

// The caller holds the state lock. Gives nothing when there is neither a presence to report nor an
// earlier one to withdraw, or when the same key was reported too recently.
std::optional<PresenceSend> decide_presence(EngineState const& state, std::uint64_t now_mono)
{
    std::optional<std::string> wanted;
    if (state.nearby_visible == true && signed_in(state) && state.session.vrchat_running && state.session.vrc.instance_key)
        wanted = *state.session.vrc.instance_key;
    auto const& last = state.nearby.last_presence;
    if (!wanted && !last)
        return std::nullopt;
    bool const same = wanted && last && *wanted == last->instance_key;
    // The first comparison keeps the unsigned subtraction from wrapping; a clock reading below the
    // last report sends at once. With a report at 100,000 ms, the same key is held back at 159,999
    // and sent as a repeat at 160,000.
    if (same && now_mono >= last->at_ms && now_mono - last->at_ms < presence_repeat_ms)
        return std::nullopt;
    // An empty `wanted` gets here only when an earlier report exists, so it becomes the
    // withdrawal. A changed key is sent without waiting for the interval.
    return PresenceSend { std::move(wanted), same };
}

std::string inviter_name(NearbyInvite const& invite)
{
    if (invite.from_vrc_name && !invite.from_vrc_name->empty())
        return *invite.from_vrc_name;
    return invite.from_name;
}

// A press on an invitation: the button accepts it, the body shows the window.
void on_invite_toast_activated(Engine& engine, std::optional<std::string_view> argument, std::string const& invite_id,
    std::string const& group_name)
{
    log_toast_press("[toast] 押された: ", argument);
    if (!toast_button_pressed(argument)) {
        show_main_window_for_toast(engine);
        return;
    }
    // The reply waits on a request, so it runs as its own job. The job holds the engine and copies
    // of both strings, since the callback's references may end before it runs.
    spawn_task(engine, "nearby-invite-reply", [handle = engine_handle(engine), invite_id, group_name] {
        nearby_invite_reply(*handle, invite_id, group_name);
    });
}

void show_invite(Engine& engine, NearbyInvite const& invite)
{
    Lang const lang = current_lang();
    std::string title(message_text(lang, msg::group_invited_title));
    std::string body = format_message(lang, msg::group_invited_body, { std::string_view(inviter_name(invite)), std::string_view(invite.group_name) });

    // A weak handle: the notification server may keep the notification for long.
    auto shown = show_button_toast(engine,
        ButtonToast {
            .title = title,
            .body = body,
            .button_label = std::string(message_text(lang, msg::group_join_button)),
            .silent = false,
            .reminder = false,
            .quiet = false,
            .on_activated = [weak = std::weak_ptr<Engine>(engine_handle(engine)), id = invite.id, group = invite.group_name](
                                std::optional<std::string_view> argument) {
                // Once the engine is gone, a press does nothing.
                if (auto handle = weak.lock())
                    on_invite_toast_activated(*handle, argument, id, group);
            },
        });
    // The plain notification has no join button, so it only tells of the invitation. It also
    // reaches XSOverlay when that setting is on.
    if (!shown) {
        diag_log("[toast] ボタンつきの通知を出せません: " + shown.error().full_text());
        notify(engine, title, body);
    }
    diag_log("[nearby] 招待の通知を出しました");
}

}

void nearby_presence(Engine& engine)
{
    // Decided and sent in turn with every other presence request, the sign-out's included.
    std::lock_guard sends(engine.presence_sends);
    std::optional<PresenceSend> send;
    {
        // The state lock is held for the decision only, not during the request. The
        // `presence_sends` lock stays held to the end, so a second run decides after this one has
        // recorded its result.
        auto state = lock_state(engine);
        send = decide_presence(*state, monotonic_now_ms(engine));
    }
    if (!send)
        return;

    auto reply = put_nearby_presence(api_client(engine), send->key ? std::optional<std::string_view>(*send->key) : std::nullopt);
    // A failure leaves the recorded presence as it was, so the next run decides from the old
    // record and can try the report or the withdrawal again.
    if (!reply) {
        diag_log("[nearby] 送れませんでした: " + reply.error().full_text());
        return;
    }

    if (!send->repeat || !reply->invites.empty()) {
        std::string line = "[nearby] 送りました: ";
        line += send->key ? "インスタンスにいる" : "出た";
        line += "・招待 " + std::to_string(reply->invites.size()) + " 件";
        diag_log(line);
    }
    {
        // The clock is read again here, so the repeat interval counts from the finished request,
        // not from the decision. A successful withdrawal also takes the `else` branch.
        auto state = lock_state(engine);
        // A device signed out meanwhile (its token refused elsewhere) keeps no presence.
        if (send->key && signed_in(*state))
            state->nearby.note_presence(*send->key, monotonic_now_ms(engine));
        else
            state->nearby.forget_presence();
    }

    for (auto const& invite : reply->invites) {
        // The lock ends with this statement. That matters because `show_invite` can fall back to
        // `notify`, which takes the state lock itself.
        bool const fresh = lock_state(engine)->nearby.see_invite(invite.id);
        if (fresh)
            show_invite(engine, invite);
    }
}

void spawn_nearby_presence(Engine& engine)
{
    spawn_task(engine, "nearby-presence", [handle = engine_handle(engine)] { nearby_presence(*handle); });
}

void nearby_invite_reply(Engine& engine, std::string_view invite_id, std::string_view group_name)
{
    Lang const lang = current_lang();
    std::string const title(message_text(lang, msg::group_invited_title));
    // Sends the request on the calling thread; the notification button therefore calls this from a
    // job.
    auto accepted = reply_nearby_invite(api_client(engine), invite_id, InviteAnswer::Accept);
    if (accepted) {
        notify(engine, title, format_message(lang, msg::group_joined_body, { group_name }));
        return;
    }
    // The log gets the full error text, the player the message made for users.
    diag_log("[nearby] 参加できませんでした: " + accepted.error().full_text());
    notify(engine, title, error_user_message(accepted.error()));
}

}
