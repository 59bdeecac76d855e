// SPDX-License-Identifier: MIT
// What the spatial panel asks for beyond its own state. The panel's code on the VR thread
// never waits for the service: its page operations and actions return lists of requests,
// carried out right after the call. Each request is one kind with its payload; the kind
// codes are fixed (0 to 17, and 255 for the end of a list).
#pragma once

#include "core/messages.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velmarin::vr {

namespace request {

/// The own account, the groups (when none are cached) and the unsent clips.
struct Refresh {
    bool operator==(Refresh const&) const = default;
};
struct LoadGroups {
    bool operator==(LoadGroups const&) const = default;
};
struct LoadUnsent {
    bool operator==(LoadUnsent const&) const = default;
};
/// The list of logs of a day; none means today.
struct LoadLogs {
    std::optional<std::string> day;
    bool operator==(LoadLogs const&) const = default;
};
/// One group's clips of one day.
struct LoadDay {
    std::string group_id;
    std::string day;
    bool operator==(LoadDay const&) const = default;
};
/// Shares clips with groups; no group means the player's own log only.
struct SendClip {
    std::vector<std::string> clip_ids;
    std::vector<std::string> group_ids;
    bool operator==(SendClip const&) const = default;
};
/// Gives (on) or takes back (off) the player's heart on a clip.
struct React {
    bool on { false };
    std::string clip_id;
    bool operator==(React const&) const = default;
};
struct MarkSeen {
    std::string group_id;
    std::optional<std::uint64_t> until;
    bool operator==(MarkSeen const&) const = default;
};
struct HidePanel {
    bool operator==(HidePanel const&) const = default;
};
/// A month of the calendar of a scope ("me" or a group id); the month is "YYYY-MM".
struct LoadCalendar {
    std::string scope;
    std::string month;
    bool operator==(LoadCalendar const&) const = default;
};
struct LoadRecap {
    std::string scope;
    std::string month;
    bool operator==(LoadRecap const&) const = default;
};
struct LoadMeta {
    bool operator==(LoadMeta const&) const = default;
};
/// The capture alert interval in minutes (0: off).
struct SetInterval {
    std::uint32_t minutes { 0 };
    bool operator==(SetInterval const&) const = default;
};
struct SetLang {
    Lang lang { Lang::Ja };
    bool operator==(SetLang const&) const = default;
};
/// Flips a notification switch: 0 the hourly alerts, any other value the NOW alerts.
struct ToggleNotify {
    std::uint8_t which { 0 };
    bool operator==(ToggleNotify const&) const = default;
};
struct BlockUser {
    std::string user_id;
    bool operator==(BlockUser const&) const = default;
};
struct LeaveGroup {
    std::string group_id;
    bool operator==(LeaveGroup const&) const = default;
};
/// The reason is one of "privacy", "rights", "sexual", "minor", "harassment" and "other".
struct ReportClip {
    std::string reason;
    std::string clip_id;
    bool operator==(ReportClip const&) const = default;
};
/// Ends a list: nothing after it is carried out.
struct End {
    bool operator==(End const&) const = default;
};

}

/// One request. The alternatives are in the order of their kind codes 0 to 17; `End` is 255.
using PanelRequest = std::variant<request::Refresh, request::LoadGroups, request::LoadUnsent, request::LoadLogs,
    request::LoadDay, request::SendClip, request::React, request::MarkSeen, request::HidePanel, request::LoadCalendar,
    request::LoadRecap, request::LoadMeta, request::SetInterval, request::SetLang, request::ToggleNotify,
    request::BlockUser, request::LeaveGroup, request::ReportClip, request::End>;

using PanelRequests = std::vector<PanelRequest>;

/// The end-of-list kind code.
inline constexpr std::uint8_t kPanelRequestEnd = 255;

/// The kind code of a request: 0 to 17, 255 for `End`.
constexpr std::uint8_t panel_request_kind(PanelRequest const& request)
{
    return std::holds_alternative<request::End>(request) ? kPanelRequestEnd : static_cast<std::uint8_t>(request.index());
}

/// The requests of a list that are carried out: those before the first `End`.
inline std::span<PanelRequest const> carried_requests(std::span<PanelRequest const> list)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::holds_alternative<request::End>(list[i]))
            return list.first(i);
    }
    return list;
}

}
