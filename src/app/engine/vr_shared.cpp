// SPDX-License-Identifier: MIT
#include "app/engine/vr_shared.h"

#include "platform/env.h"

namespace velmarin {

namespace {

// Callers pass a queue reached through a temporary guard on the main lock. That guard lives until
// the end of the calling statement, so trimming and appending happen as one step for other
// threads.
template<typename T>
void push_bounded(std::vector<T>& queue, T item)
{
    // Makes room before appending: with 64 entries queued, 64 - 64 + 1 = 1 oldest entry goes, and
    // the append brings the size back to 64.
    if (queue.size() >= vr_queue_limit)
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - vr_queue_limit + 1));
    queue.push_back(std::move(item));
}

}

bool spatial_from_env(std::optional<std::string_view> value)
{
    // An absent value, an empty one or "false" leaves the interface on; only the exact text "0"
    // turns it off.
    return !(value && *value == "0");
}

bool spatial_ui_enabled()
{
    // A function-local static is initialised once even when threads race here, so a later change
    // of the variable has no effect until the next start.
    static bool const enabled = [] {
        auto value = platform::env_var("VELMARIN_VR_SPATIAL");
        return spatial_from_env(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }();
    return enabled;
}

VrStatus new_vr_status(std::optional<std::string> reason, std::string state)
{
    VrStatus status;
    status.state = std::move(state);
    status.reason = std::move(reason);
    status.spatial = spatial_ui_enabled();
    return status;
}

VrShared::VrShared(bool vr_overlay, VrInputPriority input_priority)
    : main(LockPlace { LockRank::Leaf, "VR main" })
    , status(LockPlace { LockRank::VrStatus, "VR status" }, new_vr_status(std::nullopt, vr_overlay ? "waiting" : "off"))
    , input(LockPlace { LockRank::Leaf, "VR input" }, input_priority)
    , vr_enabled(vr_overlay)
{
}

void wake_vr_thread(VrShared& vr)
{
    // The temporary guard is released at the end of this statement, before the notify, so a woken
    // thread need not wait for this one to unlock.
    vr.main.lock()->changed = true;
    vr.wake.notify_all();
}

bool wait_vr_wake(VrShared& vr, std::chrono::milliseconds limit)
{
    auto record = vr.main.lock();
    // The predicate ignores spurious wake-ups and returns at once when `changed` was raised before
    // the wait began, so an early wake is not lost.
    vr.wake.wait_for(record.native(), limit, [&] { return record->changed; });
    bool const was_changed = record->changed;
    // Cleared under the same lock that read it; several wakes before this point count as one.
    record->changed = false;
    return was_changed;
}

void push_vr_request(VrShared& vr, std::string text)
{
    push_bounded(vr.main.lock()->vr_message_queue, std::move(text));
}

bool push_vr_notice(VrShared& vr, std::string_view title, std::string_view body)
{
    // Checked before the lock is taken, so a refused notice leaves the queue untouched and cannot
    // show up late in a later session.
    if (!vr.headset_worn.load() || !vr.vrchat_running.load())
        return false;
    push_bounded(vr.main.lock()->notice_queue, VrNotice { std::string(title), std::string(body) });
    return true;
}

void push_vr_cue(VrShared& vr, VrCue cue)
{
    push_bounded(vr.main.lock()->cue_queue, cue);
}

void push_capture_reply(VrShared& vr, std::string text)
{
    push_bounded(vr.main.lock()->capture_reply_queue, std::move(text));
}

bool request_vr_send_panel(VrShared& vr)
{
    // All four conditions must hold: a card that is ready but busy still gives false. The request
    // is a flag, so two calls before the next tick ask only once.
    if (!vr.headset_worn.load() || !vr.vrchat_running.load() || !vr.wrist_ready.load() || vr.wrist_busy.load())
        return false;
    vr.main.lock()->wrist_send_requested = true;
    return true;
}

void request_hide_vr_panel(VrShared& vr, bool only_auto)
{
    {
        auto record = vr.main.lock();
        auto const wanted = only_auto ? HideRequest::OnlyAuto : HideRequest::ClosePanel;
        // Requests merge towards the stronger one: the first is stored as it is, `OnlyAuto` twice
        // stays `OnlyAuto`, and any mix with `ClosePanel` ends as `ClosePanel`.
        if (record->hide_request == HideRequest::None)
            record->hide_request = wanted;
        else if (!(record->hide_request == HideRequest::OnlyAuto && wanted == HideRequest::OnlyAuto))
            record->hide_request = HideRequest::ClosePanel;
    }
    // Must stay outside the block above, because `wake_vr_thread` takes the main lock again and
    // would deadlock while `record` held it.
    wake_vr_thread(vr);
}

bool spatial_vr_active(VrShared& vr)
{
    if (!vr.headset_worn.load() || !vr.vrchat_running.load())
        return false;
    auto status = lock_vr_status(vr);
    // Tests that a panel exists, not that it is shown: a stored `false` still counts as present.
    return status->spatial && status->panel.has_value();
}

bool set_vr_state(VrShared& vr, std::optional<bool> panel)
{
    auto status = lock_vr_status(vr);
    // Absent and `false` differ here, so going from no panel to a hidden one reports a change.
    if (status->panel == panel)
        return false;
    status->panel = panel;
    return true;
}

bool set_vr_priority_word(VrShared& vr, std::optional<std::string_view> word)
{
    auto status = lock_vr_status(vr);
    // Equal when both are absent, or both are present with the same text. The presence test comes
    // first so that neither optional is dereferenced while empty.
    bool const same = status->input_priority.has_value() == word.has_value()
        && (!word || *status->input_priority == *word);
    if (same)
        return false;
    status->input_priority = word ? std::optional<std::string>(std::string(*word)) : std::nullopt;
    return true;
}

void clear_vr_session(VrShared& vr)
{
    // The flags drop before the queues are emptied, so a `push_vr_notice` that starts after this
    // line is refused. `vrchat_running`, the one-shot request flags and the hide request are left
    // as they are.
    vr.headset_worn.store(false);
    vr.wrist_ready.store(false);
    vr.wrist_busy.store(false);
    vr.notices_to_popup.store(false);
    vr.hand_notify_on.store(false);
    auto record = vr.main.lock();
    record->notice_queue.clear();
    record->vr_message_queue.clear();
    record->cue_queue.clear();
    record->capture_reply_queue.clear();
}

VrTickIntake take_vr_tick_intake(VrShared& vr)
{
    VrTickIntake intake;
    auto record = vr.main.lock();
    // Swapping with empty vectors empties the queues while holding the lock only briefly; the
    // caller works through the entries after it is released.
    intake.notices.swap(record->notice_queue);
    intake.messages.swap(record->vr_message_queue);
    intake.cues.swap(record->cue_queue);
    intake.capture_replies.swap(record->capture_reply_queue);
    // Reads and clears in one go under the lock, so each request reaches one tick only. The
    // spatial flags and `hide_request` are not taken here.
    intake.panel_send_requested = std::exchange(record->panel_send_requested, false);
    intake.wrist_send_requested = std::exchange(record->wrist_send_requested, false);
    intake.input_priority_changed = std::exchange(record->input_priority_changed, false);
    return intake;
}

}
