// SPDX-License-Identifier: MIT
// The service's answer records for the moment, the account, the app login, device
// linking, the desktop, the diagnostic report and nearby presence, each read strictly
// with `read_json`, and the writers of a slot status and of the moment's kept window.
#pragma once

#include "base/result.h"
#include "core/json_strict.h"
#include "core/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin {

enum class SlotKind : std::uint8_t {
    Now = 1,
    Hourly,
};

enum class SlotState : std::uint8_t {
    Waiting = 1,
    Active,
    Closed,
};

template<>
struct JsonWords<SlotKind> {
    static constexpr std::string_view name = "SlotKind";
    static constexpr std::pair<std::string_view, SlotKind> words[] = {
        { "now", SlotKind::Now },
        { "hourly", SlotKind::Hourly },
    };
};

template<>
struct JsonWords<SlotState> {
    static constexpr std::string_view name = "SlotState";
    static constexpr std::pair<std::string_view, SlotState> words[] = {
        { "waiting", SlotState::Waiting },
        { "active", SlotState::Active },
        { "closed", SlotState::Closed },
    };
};

struct SlotStatus {
    std::string slot;
    SlotKind kind {};
    SlotState state {};
    std::optional<std::uint64_t> started_at;
    std::optional<std::uint64_t> window_ends_at;
    std::optional<std::uint64_t> deadline;
    bool posted { false };
    bool operator==(SlotStatus const&) const = default;
};

struct FirstCaptureSlot {
    std::string slot;
    std::uint64_t until { 0 };
    bool operator==(FirstCaptureSlot const&) const = default;
};

struct IntervalInfo {
    std::uint32_t minutes { 0 };
    bool notify { false };
    bool operator==(IntervalInfo const&) const = default;
};

struct CurrentSlot {
    std::string slot;
    std::uint64_t start { 0 };
    std::uint64_t end { 0 };
    std::uint64_t deadline { 0 };
    bool posted { false };
    std::optional<std::uint64_t> notify_at;
    std::optional<std::uint64_t> window_ends_at;
    bool operator==(CurrentSlot const&) const = default;
};

/// The answer of GET "/api/moment".
struct Moment {
    std::string day;
    std::optional<SlotStatus> active;
    SlotStatus now;
    std::vector<std::string> posted_slots;
    std::optional<std::uint64_t> server_now;
    std::optional<FirstCaptureSlot> first_capture;
    std::optional<std::string> region;
    std::optional<std::int32_t> region_offset_min;
    /// Kept as received and written back into the status snapshot.
    std::optional<JsonValue> now_window;
    std::optional<std::string> locale;
    std::optional<IntervalInfo> interval;
    std::optional<CurrentSlot> current;
    std::optional<std::uint64_t> next_start;
    std::optional<std::uint64_t> now_starts_at;
};

struct MeUser {
    std::string id;
    std::string display_name;
    std::optional<std::string> vrc_display_name;
    bool is_guest { false };
};

struct Trial {
    std::uint32_t limit { 0 };
    std::uint32_t used { 0 };
    std::uint32_t remaining { 0 };
};

struct MePrefs {
    std::optional<std::string> locale;
    std::optional<std::string> source;
};

/// The answer of GET "/api/me".
struct Me {
    MeUser user;
    std::optional<std::string> analytics_id;
    std::optional<bool> analytics_consent;
    std::optional<Trial> trial;
    std::optional<MePrefs> prefs;
    bool nearby_visible { false };
    /// Missing, null (no clip posted yet) or when the first clip was posted.
    JsonNullable<std::uint64_t> first_clip_at;
};

/// The answer of POST "/api/app-auth/start".
struct AppAuthStarted {
    std::string id;
    std::string auth_url;
    std::uint64_t expires_in { 600 };
};

struct JoinedGroup {
    std::string id;
};

/// The answer of POST "/api/app-auth/redeem".
struct AppAuthRedeemed {
    std::string token;
    bool new_user { false };
    std::optional<JoinedGroup> joined;
    std::optional<std::string> join_error;
};

/// The answer of POST "/api/device/phone-link".
struct PhoneLink {
    std::string url;
    std::string ticket;
    std::uint64_t expires_in { 0 };
};

/// The answer of GET "/api/desktop/meta".
struct DesktopMeta {
    std::optional<std::string> min_version;
    std::optional<std::string> latest_version;
    std::optional<std::uint64_t> server_now;
};

/// The answer of POST "/api/me/diag-reports" when the report was taken.
struct DiagReportCreated {
    std::string id;
    std::uint64_t expires_at { 0 };
};

struct NearbyInvite {
    std::string id;
    std::string from_name;
    std::optional<std::string> from_vrc_name;
    std::string group_name;
    bool operator==(NearbyInvite const&) const = default;
};

/// The answer of PUT and DELETE "/api/nearby/presence".
struct NearbyReply {
    std::vector<NearbyInvite> invites;
};

// Readers: an object with the members by name or an array in member order, the presence
// rules of each member, all or nothing (see json_strict.h).
Result<void> read_json(JsonValue const& value, SlotStatus& out);
Result<void> read_json(JsonValue const& value, FirstCaptureSlot& out);
Result<void> read_json(JsonValue const& value, IntervalInfo& out);
Result<void> read_json(JsonValue const& value, CurrentSlot& out);
Result<void> read_json(JsonValue const& value, Moment& out);
Result<void> read_json(JsonValue const& value, MeUser& out);
Result<void> read_json(JsonValue const& value, Trial& out);
Result<void> read_json(JsonValue const& value, MePrefs& out);
Result<void> read_json(JsonValue const& value, Me& out);
Result<void> read_json(JsonValue const& value, AppAuthStarted& out);
Result<void> read_json(JsonValue const& value, JoinedGroup& out);
Result<void> read_json(JsonValue const& value, AppAuthRedeemed& out);
Result<void> read_json(JsonValue const& value, PhoneLink& out);
Result<void> read_json(JsonValue const& value, DesktopMeta& out);
Result<void> read_json(JsonValue const& value, DiagReportCreated& out);
Result<void> read_json(JsonValue const& value, NearbyInvite& out);
Result<void> read_json(JsonValue const& value, NearbyReply& out);

/// Writes a slot status as an object: "slot", "kind", "state", "started_at",
/// "window_ends_at", "deadline" (null when absent), "posted".
void serialize_slot_status(SlotStatus const& status, JsonWriter& out);

/// Writes the member "now_window" into the object being written: null when absent, else
/// the value with object members in ascending byte order of their names.
void json_write_now_window(JsonWriter& out, std::optional<JsonValue> const& value);

}
