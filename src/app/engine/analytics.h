// SPDX-License-Identifier: MIT
// The analytics lists of the engine state: events tracked before the consent is known wait
// in a short pending list; events that may be handed to the web UI wait in an outbox from
// which the page takes them. Nothing here is stored on disk.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmarin {

/// The pending list keeps at most this many events; later ones are dropped.
inline constexpr std::size_t analytics_pending_limit = 20;
/// The outbox keeps the newest this many events.
inline constexpr std::size_t analytics_outbox_limit = 50;

/// The account's analytics consent.
enum class AnalyticsConsent : std::uint8_t {
    Unknown,
    Yes,
    No,
};

/// One parameter of an event: a text, a truth value or a whole number.
class AnalyticsValue {
public:
    AnalyticsValue(std::string text)
        : m_value(std::move(text))
    {
    }
    AnalyticsValue(std::string_view text)
        : m_value(std::string(text))
    {
    }
    AnalyticsValue(char const* text)
        : m_value(std::string(text))
    {
    }
    AnalyticsValue(bool flag)
        : m_value(flag)
    {
    }
    template<std::integral T>
        requires(!std::same_as<T, bool>)
    AnalyticsValue(T number)
        : m_value(static_cast<std::int64_t>(number))
    {
    }

    std::variant<std::string, bool, std::int64_t> const& get() const { return m_value; }
    bool operator==(AnalyticsValue const&) const = default;

private:
    std::variant<std::string, bool, std::int64_t> m_value;
};

/// The parameters of an event: one value per name, written as a JSON object with the
/// names in byte order. Of a name given twice in the list the first one counts.
class AnalyticsParams {
public:
    AnalyticsParams() = default;
    AnalyticsParams(std::initializer_list<std::pair<std::string_view, AnalyticsValue>> values)
    {
        for (auto const& [name, value] : values)
            m_values.emplace(std::string(name), value);
    }

    /// Gives `name` the value `value`, replacing an earlier one.
    void set(std::string_view name, AnalyticsValue value) { m_values.insert_or_assign(std::string(name), std::move(value)); }
    /// The values by name, in byte order of the names.
    std::map<std::string, AnalyticsValue, std::less<>> const& values() const { return m_values; }
    bool operator==(AnalyticsParams const&) const = default;

private:
    std::map<std::string, AnalyticsValue, std::less<>> m_values;
};

/// One event as handed to the web UI: {"name": ..., "params": ...}.
struct TelemetryEvent {
    std::string name;
    AnalyticsParams params;
    bool operator==(TelemetryEvent const&) const = default;
};

/// The analytics fields of the engine state.
struct AnalyticsState {
    /// Tracked while signed out or before the consent is known; at most 20.
    std::vector<TelemetryEvent> analytics_pending;
    /// Waiting for `take_telemetry`, oldest first; the newest 50 are kept.
    std::deque<TelemetryEvent> analytics_outbox;
    std::optional<std::string> analytics_id;
    AnalyticsConsent analytics_consent { AnalyticsConsent::Unknown };
    /// The consent came from the service or from the player.
    bool analytics_consent_known { false };
};

/// Whether the signed-in state and consent allow `track` to queue.
enum class SignedIn : bool {
    No,
    Yes,
};

/// Appends an event to the outbox, then drops the oldest so that at most 50 remain.
void queue_analytics_event(std::deque<TelemetryEvent>& outbox, TelemetryEvent event);

/// Whether events may be handed over: signed in, consent known and yes, an id held.
bool analytics_hand_over_allowed(AnalyticsState const& state, SignedIn signed_in);

/// Sets "app_version" in `params`, replacing a caller's own.
void add_app_version(AnalyticsParams& params, std::string_view version);

/// Where a tracked event went.
enum class TrackedTo : std::uint8_t {
    Pending,
    /// Into the outbox: the caller emits "telemetry" once it released the state lock.
    Outbox,
    Dropped,
};

/// The tracker's rules for one event (the caller holds the state lock and has already added
/// "app_version"): while signed out or before the consent is known it waits in the pending
/// list while that has room; when handing over is allowed it goes to the outbox; otherwise
/// it is dropped.
TrackedTo file_analytics_event(AnalyticsState& state, SignedIn signed_in, TelemetryEvent event);

/// The list work of a flush (the caller holds the state lock). Nothing happens while
/// signed out or before the consent is known. Otherwise the pending list is taken whole and
/// moved into the outbox when handing over is allowed, or dropped. Returns true when events
/// reached the outbox, so that the caller emits "telemetry" once after releasing the lock.
bool flush_analytics_lists(AnalyticsState& state, SignedIn signed_in);

/// The list work of `take_telemetry`: takes the whole outbox and returns it when an id is
/// held and the consent is yes; otherwise the taken events are dropped and nothing returned.
std::vector<TelemetryEvent> take_telemetry_events(AnalyticsState& state);

/// Sign-out: both lists emptied, the id forgotten, the consent unknown and not known.
void forget_analytics(AnalyticsState& state);

/// The account's answer: its analytics id and consent, now known.
void take_analytics_answer(AnalyticsState& state, std::optional<std::string> id, AnalyticsConsent consent);

/// The player's consent as the service took it, now known.
void take_consent_choice(AnalyticsState& state, bool enabled);

/// The consent was refused: both lists emptied.
void drop_queued_analytics(AnalyticsState& state);

/// A new sign-in: the consent is unknown until the account's answer.
void await_account_consent(AnalyticsState& state);

/// An event in the form handed to the web UI, compact.
std::string telemetry_event_json(TelemetryEvent const& event);

/// The events as one compact JSON array for the web UI; a text that is not valid UTF-8 has
/// its bad sequences replaced by U+FFFD.
std::string telemetry_events_json(std::span<TelemetryEvent const> events);

}
