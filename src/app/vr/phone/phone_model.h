// SPDX-License-Identifier: MIT
// vr/phone: the hand-held phone: its model, pages, texts and pictures.
//
// The phone's own state (which screen shows, the send screen's choices, the pressed action,
// reactions given here that the feed does not show yet) and the actions of its pointer
// zones. The model is brought up to date from the phone feed by plain functions.
#pragma once

#include "app/vr/feed/phone_feed.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velmarin::vr {

/// What a pointer zone of the phone does. The codes are those of the phone's input.
struct PhoneAction {
    enum class Code : std::uint8_t {
        PickGroup = 0,
        PickSelf = 1,
        SendClip = 2,
        SendLater = 3,
        GroupPrev = 4,
        GroupNext = 5,
        OpenClip = 6,
        CloseClip = 7,
        PrevClip = 8,
        NextClip = 9,
        React = 10,
        OpenSend = 11,
        ClosePhone = 12,
        BackToHand = 13,
    };

    Code code { Code::ClosePhone };
    /// The group id of `PickGroup`, the clip id of `OpenClip`; empty otherwise.
    std::string id;
    /// The reaction kind (0 to 5) of `React`; 0 otherwise.
    std::uint8_t kind { 0 };

    static PhoneAction pick_group(std::string group_id) { return { Code::PickGroup, std::move(group_id), 0 }; }
    static PhoneAction open_clip(std::string clip_id) { return { Code::OpenClip, std::move(clip_id), 0 }; }
    static PhoneAction react(std::uint8_t reaction) { return { Code::React, {}, reaction }; }
    static PhoneAction plain(Code code) { return { code, {}, 0 }; }

    /// Equal codes, and for the actions that carry one, equal payloads.
    bool operator==(PhoneAction const& other) const;
};

enum class SendStep : std::uint8_t {
    Choose,
    Sending,
    Sent,
    Failed,
};

/// The send screen: which unsent clip goes where.
struct PhoneSendScreen {
    SendStep step { SendStep::Choose };
    std::optional<std::string> selected_clip;
    std::set<std::string> targets;
    /// The feed's unsent version this screen has caught up with.
    std::uint64_t seen_unsent_version { 0 };
    bool just_me { false };
    /// The default targets have been chosen once.
    bool defaults_applied { false };
    bool operator==(PhoneSendScreen const&) const = default;
};

struct PhoneTodayScreen {
    bool operator==(PhoneTodayScreen const&) const = default;
};

struct PhoneClipScreen {
    std::string clip_id;
    bool operator==(PhoneClipScreen const&) const = default;
};

using PhoneScreen = std::variant<PhoneSendScreen, PhoneTodayScreen, PhoneClipScreen>;

struct PhoneModel {
    PhoneScreen screen { PhoneTodayScreen {} };
    /// The action under a held press: its buttons, rows and cells are drawn pressed.
    std::optional<PhoneAction> pressed;
    /// Reactions given on this phone (clip id to kind) that the feed does not show yet.
    std::map<std::string, std::uint8_t> pending_reactions;
    /// The group shown on the today screen, an index into the feed's groups.
    std::uint32_t group_index { 0 };
    /// The scroll offset in pixels of the current list.
    std::int32_t scroll { 0 };
    /// The phone floats in space instead of being held.
    bool detached { false };
};

/// A read the phone asks of its feed.
enum class PhoneFeedRequest : std::uint8_t {
    /// The unsent clips (the request kind 2 of the phone's request list).
    Unsent = 2,
};

/// A fresh model: today's screen of the first group, nothing pressed or pending.
PhoneModel phone_model_new();

/// Opens the send screen against `feed` (its unsent version is taken as seen), then brings
/// the model up to date. Gives the feed reads the screen wants.
std::vector<PhoneFeedRequest> phone_model_sample(PhoneModel& model, PhoneFeed const& feed);

/// Brings the model up to date with `feed`: a group index past the groups goes back to 0; a
/// send screen behind a newer unsent list selects its first clip and chooses the default
/// targets once; pending reactions that the feed now shows are dropped.
void phone_model_fill_sample(PhoneModel& model, PhoneFeed const& feed);

/// A copy of the model that shares nothing with it.
PhoneModel phone_preview_snapshot(PhoneModel const& model);

/// A copy of the feed record that shares nothing with it. The caller holds the feed's lock
/// (`lock_feed_state`) while it runs.
PhoneFeed phone_feed_snapshot(PhoneFeed const& feed);

}
