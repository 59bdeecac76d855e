// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_model.h"

#include "app/vr/feed/phone_entries.h"

#include <algorithm>

namespace velmarin::vr {

// Keeps the phone's model in step with its feed. phone_model_sample opens a new send screen and
// asks for the unsent list; phone_model_fill_sample, called again as the feed changes, fills in
// clip and targets once the unsent version passes the one noted. Actions are equal when their
// codes and the payload that code uses are equal.
bool PhoneAction::operator==(PhoneAction const& other) const
{
    if (code != other.code)
        return false;
    switch (code) {
    case Code::PickGroup:
    case Code::OpenClip:
        return id == other.id;
    case Code::React:
        return kind == other.kind;
    default:
        return true;
    }
}

PhoneModel phone_model_new() { return PhoneModel {}; }

namespace {

void choose_default_targets(PhoneSendScreen& send, PhoneFeed const& feed)
{
    auto const& groups = *feed.groups;
    send.targets.clear();
    if (feed.unsent_targets) {
        for (auto const& id : *feed.unsent_targets) {
            // Remembered groups that have since gone from the feed are left out.
            bool const known = std::any_of(groups.begin(), groups.end(), [&](FeedGroup const& g) { return g.id == id; });
            if (known)
                send.targets.insert(id);
        }
        // Judged by the remembered list itself: if its groups are all gone, nothing is chosen,
        // rather than just me.
        send.just_me = feed.unsent_targets->empty();
        return;
    }
    if (groups.size() == 1)
        send.targets.insert(groups.front().id);
    send.just_me = groups.empty();
}

}

std::vector<PhoneFeedRequest> phone_model_sample(PhoneModel& model, PhoneFeed const& feed)
{
    PhoneSendScreen send;
    // Rows already in the feed count as old; the screen waits for a newer version.
    send.seen_unsent_version = feed.unsent_version;
    model.screen = std::move(send);
    model.scroll = 0;
    model.pressed.reset();
    phone_model_fill_sample(model, feed);
    return { PhoneFeedRequest::Unsent };
}

void phone_model_fill_sample(PhoneModel& model, PhoneFeed const& feed)
{
    std::size_t const groups = feed.groups && !feed.groups->empty() ? feed.groups->size() : 1;
    if (model.group_index >= groups)
        model.group_index = 0;

    if (auto* send = std::get_if<PhoneSendScreen>(&model.screen); send && feed.unsent_version > send->seen_unsent_version) {
        if (!send->selected_clip && feed.unsent_rows && !feed.unsent_rows->empty())
            send->selected_clip = feed.unsent_rows->front().id;
        // Done once, so later feed updates do not undo the user's choices.
        if (!send->defaults_applied && feed.groups && feed.unsent_rows) {
            choose_default_targets(*send, feed);
            send->defaults_applied = true;
        }
    }

    // An entry whose clip is not found stays pending.
    std::erase_if(model.pending_reactions, [&](auto const& entry) {
        ClipRow const* row = find_phone_entry(feed, entry.first);
        return row && row->my_reaction == entry.second;
    });
}

PhoneModel phone_preview_snapshot(PhoneModel const& model) { return model; }

PhoneFeed phone_feed_snapshot(PhoneFeed const& feed) { return feed; }

}
