// SPDX-License-Identifier: MIT
#include "core/api/records.h"

#include <fmt/format.h>

namespace velmarin {

// Reads JSON answers into records and writes two pieces of them back as JSON. Each `read_json`
// overload gives `read_record` the value, a record name and a list that pairs each JSON key with
// the member it fills, and returns the result unchanged. The helper chosen for a key (required,
// nullable or defaulted) is the only place where these readers say how strictly it is treated.
// `serialize_slot_status` writes a whole object with the same keys its reader takes, while
// `json_write_now_window` adds one key to an object the caller has already opened.
Result<void> read_json(JsonValue const& v, SlotStatus& r)
{
    // The record name is plain text, not tied to the C++ type, so renaming the type leaves it as
    // it is. The three times are the nullable ones, and `serialize_slot_status` writes just these
    // with `optional_number`; keep both sides in step when a field changes.
    return json::read_record(v, "SlotStatus", {
                                                  json::required("slot", r.slot),
                                                  json::required("kind", r.kind),
                                                  json::required("state", r.state),
                                                  json::nullable("started_at", r.started_at),
                                                  json::nullable("window_ends_at", r.window_ends_at),
                                                  json::nullable("deadline", r.deadline),
                                                  json::required("posted", r.posted),
                                              });
}

// Both keys are required here, although the whole record is a defaulted part of `Moment`: it may
// be absent there, but not half filled.
Result<void> read_json(JsonValue const& v, FirstCaptureSlot& r)
{
    return json::read_record(v, "FirstCaptureSlot", {
                                                        json::required("slot", r.slot),
                                                        json::required("until", r.until),
                                                    });
}

// The same pattern as `FirstCaptureSlot`: defaulted as a whole in `Moment`, with both of its own
// keys required.
Result<void> read_json(JsonValue const& v, IntervalInfo& r)
{
    return json::read_record(v, "IntervalInfo", {
                                                    json::required("minutes", r.minutes),
                                                    json::required("notify", r.notify),
                                                });
}

// Stricter than `SlotStatus` about `deadline`, which is required here and nullable there.
// `window_ends_at` differs too: defaulted here, nullable there. The lists look alike but cannot be
// swapped.
Result<void> read_json(JsonValue const& v, CurrentSlot& r)
{
    return json::read_record(v, "CurrentSlot", {
                                                   json::required("slot", r.slot),
                                                   json::required("start", r.start),
                                                   json::required("end", r.end),
                                                   json::required("deadline", r.deadline),
                                                   json::required("posted", r.posted),
                                                   json::defaulted("notify_at", r.notify_at),
                                                   json::defaulted("window_ends_at", r.window_ends_at),
                                               });
}

// Only `day`, `now` and `posted_slots` are required and `active` is nullable; the other ten keys
// are defaulted. One of those is `server_now`, which `fetch_moment` hands to its sample callback
// as an optional, so a callback must cope with a sample that has no server time.
Result<void> read_json(JsonValue const& v, Moment& r)
{
    return json::read_record(v, "Moment", {
                                              json::required("day", r.day),
                                              json::nullable("active", r.active),
                                              json::required("now", r.now),
                                              json::required("posted_slots", r.posted_slots),
                                              json::defaulted("server_now", r.server_now),
                                              json::defaulted("first_capture", r.first_capture),
                                              json::defaulted("region", r.region),
                                              json::defaulted("region_offset_min", r.region_offset_min),
                                              json::defaulted("now_window", r.now_window),
                                              json::defaulted("locale", r.locale),
                                              json::defaulted("interval", r.interval),
                                              json::defaulted("current", r.current),
                                              json::defaulted("next_start", r.next_start),
                                              json::defaulted("now_starts_at", r.now_starts_at),
                                          });
}

// The two names are treated differently: `display_name` is required, `vrc_display_name` nullable.
// `is_guest` is defaulted, so it cannot be relied on to have come from the answer.
Result<void> read_json(JsonValue const& v, MeUser& r)
{
    return json::read_record(v, "MeUser", {
                                              json::required("id", r.id),
                                              json::required("display_name", r.display_name),
                                              json::nullable("vrc_display_name", r.vrc_display_name),
                                              json::defaulted("is_guest", r.is_guest),
                                          });
}

// The three values are taken as sent, and nothing here checks that they agree. With a limit of 5
// and 2 used, a remaining of 4 would be read just like the matching 3.
Result<void> read_json(JsonValue const& v, Trial& r)
{
    return json::read_record(v, "Trial", {
                                             json::required("limit", r.limit),
                                             json::required("used", r.used),
                                             json::required("remaining", r.remaining),
                                         });
}

// Both keys are defaulted, so neither preference is demanded of the answer.
Result<void> read_json(JsonValue const& v, MePrefs& r)
{
    return json::read_record(v, "MePrefs", {
                                               json::defaulted("locale", r.locale),
                                               json::defaulted("source", r.source),
                                           });
}

// Only `user` is required. The other six keys are defaulted, so code that uses them has to handle
// their default values.
Result<void> read_json(JsonValue const& v, Me& r)
{
    return json::read_record(v, "Me", {
                                          json::required("user", r.user),
                                          json::defaulted("analytics_id", r.analytics_id),
                                          json::defaulted("analytics_consent", r.analytics_consent),
                                          json::defaulted("trial", r.trial),
                                          json::defaulted("prefs", r.prefs),
                                          json::defaulted("nearby_visible", r.nearby_visible),
                                          json::defaulted("first_clip_at", r.first_clip_at),
                                      });
}

// `expires_in` is defaulted here but required in `PhoneLink`, so code using this record cannot
// count on the service having sent a lifetime.
Result<void> read_json(JsonValue const& v, AppAuthStarted& r)
{
    return json::read_record(v, "AppAuthStarted", {
                                                      json::required("id", r.id),
                                                      json::required("auth_url", r.auth_url),
                                                      json::defaulted("expires_in", r.expires_in),
                                                  });
}

// Only the id is bound to a member; a further value from the answer needs its own entry in this
// list.
Result<void> read_json(JsonValue const& v, JoinedGroup& r)
{
    return json::read_record(v, "JoinedGroup", {
                                                   json::required("id", r.id),
                                               });
}

// Only the token is required. `joined` and `join_error` are defaulted independently, and nothing
// here enforces that just one of them is set, so a caller should look at each.
Result<void> read_json(JsonValue const& v, AppAuthRedeemed& r)
{
    return json::read_record(v, "AppAuthRedeemed", {
                                                       json::required("token", r.token),
                                                       json::defaulted("new_user", r.new_user),
                                                       json::defaulted("joined", r.joined),
                                                       json::defaulted("join_error", r.join_error),
                                                   });
}

// All three keys are required, with no default for the lifetime.
Result<void> read_json(JsonValue const& v, PhoneLink& r)
{
    return json::read_record(v, "PhoneLink", {
                                                 json::required("url", r.url),
                                                 json::required("ticket", r.ticket),
                                                 json::required("expires_in", r.expires_in),
                                             });
}

// All three keys are defaulted, so a caller must be ready for either version, or the server time,
// to hold its default.
Result<void> read_json(JsonValue const& v, DesktopMeta& r)
{
    return json::read_record(v, "DesktopMeta", {
                                                   json::defaulted("min_version", r.min_version),
                                                   json::defaulted("latest_version", r.latest_version),
                                                   json::defaulted("server_now", r.server_now),
                                               });
}

// Both the id and the expiry are required; a report without an expiry has no default to fall back
// on.
Result<void> read_json(JsonValue const& v, DiagReportCreated& r)
{
    return json::read_record(v, "DiagReportCreated", {
                                                         json::required("id", r.id),
                                                         json::required("expires_at", r.expires_at),
                                                     });
}

// The id is not checked for its shape here. That happens in `reply_nearby_invite`, before the id
// becomes part of a path. Of the names, only `from_vrc_name` is defaulted.
Result<void> read_json(JsonValue const& v, NearbyInvite& r)
{
    return json::read_record(v, "NearbyInvite", {
                                                    json::required("id", r.id),
                                                    json::required("from_name", r.from_name),
                                                    json::defaulted("from_vrc_name", r.from_vrc_name),
                                                    json::required("group_name", r.group_name),
                                                });
}

// The list is defaulted, not required. `put_nearby_presence` decodes this same record whether it
// set the presence or removed it.
Result<void> read_json(JsonValue const& v, NearbyReply& r)
{
    return json::read_record(v, "NearbyReply", {
                                                   json::defaulted("invites", r.invites),
                                               });
}

// Writes a complete object, so the writer must be at a place where a value may stand, such as
// after a key.
void serialize_slot_status(SlotStatus const& status, JsonWriter& out)
{
    out.begin_object();
    out.key("slot").text(status.slot);
    // Kind and state are written as the words `json_word` gives for them, not as numbers.
    out.key("kind").text(json_word(status.kind));
    out.key("state").text(json_word(status.state));
    // The key is written in every case, whether or not the time is set, so the object always has
    // the same seven keys.
    out.key("started_at").optional_number(status.started_at);
    out.key("window_ends_at").optional_number(status.window_ends_at);
    out.key("deadline").optional_number(status.deadline);
    out.key("posted").boolean(status.posted);
    out.end_object();
}

// Writes a key and its value without opening an object, so it must be called between the caller's
// begin_object and end_object.
void json_write_now_window(JsonWriter& out, std::optional<JsonValue> const& value)
{
    out.key("now_window");
    // A missing value becomes an explicit null, since the key is already out and must be followed
    // by something.
    if (value)
        out.value(*value);
    else
        out.null();
}

}
