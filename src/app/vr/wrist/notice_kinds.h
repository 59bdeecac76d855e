// SPDX-License-Identifier: MIT
// The wrist's notices: the fourteen kinds with their log names, ranks, vibration patterns
// and dot colours, what a failure or a send-target notice carries, the notice value the
// card is built from, and the small badge's variants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmarin::vr {

enum class NoticeKind : std::uint8_t {
    Recording = 0,
    TryCard = 1,
    Failed = 2,
    AwaitingReview = 3,
    SendTarget = 4,
    ShutterWait = 5,
    NowAlert = 6,
    Scheduled = 7,
    FirstClip = 8,
    Sent = 9,
    Captured = 10,
    CanCapture = 11,
    CalledUp = 12,
    GuideBird = 13,
};

inline constexpr std::size_t notice_kind_count = 14;

/// A failure stays urgent (rank 2) this long, then ranks 8.
inline constexpr std::uint64_t failure_urgent_ms = 20'000;

/// One vibration: start offset, duration and strength (0 to 1).
struct HapticPulse {
    std::uint32_t start_ms { 0 };
    float duration_s { 0 };
    float amplitude { 0 };
    bool operator==(HapticPulse const&) const = default;
};

/// The kind's name in the log ("録画中", "今だ！", ...).
std::string_view notice_kind_name(NoticeKind kind);

/// The kind's rank (smaller wins); a failure ranks 2 while younger than 20 s (by
/// `notice_time` against `now`), else 8. None for CalledUp, which is never ranked.
std::optional<std::uint8_t> notice_rank(NoticeKind kind, std::uint64_t notice_time, std::uint64_t now);

/// The kind's vibration; empty for the quiet kinds.
std::span<HapticPulse const> notice_haptic_pattern(NoticeKind kind);

/// The status dot's colour index (0 green, 1 amber, 2 red, 3 yellow, 4 blue); none for
/// CanCapture, CalledUp and GuideBird.
std::optional<std::uint8_t> notice_dot_color(NoticeKind kind);

/// Why a capture or a send failed: a capture reason code 0 to 8, the send's network, the
/// deadline, the recording, or a message already worded.
struct CaptureFailure {
    enum class Kind : std::uint8_t {
        Reason,
        SendNetwork,
        PastDeadline,
        RecordingFailed,
        Text,
    };
    Kind kind { Kind::RecordingFailed };
    std::uint8_t code { 0 }; // Reason only
    std::string text;        // Text only

    static CaptureFailure reason(std::uint8_t code) { return { Kind::Reason, code, {} }; }
    static CaptureFailure send_network() { return { Kind::SendNetwork, 0, {} }; }
    static CaptureFailure past_deadline() { return { Kind::PastDeadline, 0, {} }; }
    static CaptureFailure recording_failed() { return { Kind::RecordingFailed, 0, {} }; }
    static CaptureFailure worded(std::string text) { return { Kind::Text, 0, std::move(text) }; }
    bool operator==(CaptureFailure const&) const = default;
};

/// The send-target notice's button: still loading, choose on screen, keep to oneself, the
/// one previous group (its name) or the same `count` previous groups.
struct SendTargetRow {
    enum class Kind : std::uint8_t {
        Loading,
        ChooseOnScreen,
        OnlyMe,
        PreviousOne,
        PreviousSame,
    };
    Kind kind { Kind::Loading };
    std::string name;          // PreviousOne
    std::uint64_t count { 0 }; // PreviousSame

    static SendTargetRow loading() { return { Kind::Loading, {}, 0 }; }
    static SendTargetRow choose_on_screen() { return { Kind::ChooseOnScreen, {}, 0 }; }
    static SendTargetRow only_me() { return { Kind::OnlyMe, {}, 0 }; }
    static SendTargetRow previous_one(std::string name) { return { Kind::PreviousOne, std::move(name), 0 }; }
    static SendTargetRow previous_same(std::uint64_t count) { return { Kind::PreviousSame, {}, count }; }
    bool operator==(SendTargetRow const&) const = default;
};

/// The row's name in the log ("読み込み中", "前回と同じ複数", ...).
std::string_view send_target_row_name(SendTargetRow const& row);

/// The guide's OSC step: 1 checking, 2 OSC must be turned on, else open the camera;
/// `osc_off` 1 when OSC was found off; `osc_now_on` non-zero when it just came on.
struct GuideBytes {
    std::uint8_t step { 0 };
    std::uint8_t osc_off { 0 };
    std::uint8_t osc_now_on { 0 };
    bool operator==(GuideBytes const&) const = default;
};

/// The notice the wrist tells this tick, with the time it belongs to.
struct WristNotice {
    NoticeKind kind { NoticeKind::CanCapture };
    std::variant<std::monostate, CaptureFailure, SendTargetRow, GuideBytes> payload;
    std::uint64_t time { 0 };
    bool operator==(WristNotice const&) const = default;
};

/// What pressing the small badge does.
enum class BadgeVariant : std::uint8_t {
    CanCapture = 0, // capture now
    Review = 1,     // open the review
    NextSlot = 2,   // minutes to the next slot; calls up the state card
    None = 255,
};

}
