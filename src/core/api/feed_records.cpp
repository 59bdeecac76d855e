// SPDX-License-Identifier: MIT
#include "core/api/feed_records.h"

namespace velmarin {

using json::defaulted;
using json::read_record;
using json::required;

namespace {

// A JSON object of reaction words and their counts; of a word given twice the later count holds.
Result<void> read_counts(JsonValue const& value, std::map<std::string, std::uint32_t>& out)
{
    if (value.kind() != JsonKind::Object)
        return unexpected(json_invalid_type(value, "a map"));
    // Filled locally and moved into `out` at the end, so a bad count halfway through leaves the
    // caller's map as it was.
    std::map<std::string, std::uint32_t> counts;
    for (auto const& member : value.members()) {
        std::uint32_t count = 0;
        TRY(read_json(member.value, count));
        // Assignment through operator[] is what lets a repeated word overwrite: {"a":2,"a":5}
        // stores 2, then 5. With emplace the first value, 2, would stay.
        counts[member.name] = count;
    }
    out = std::move(counts);
    return {};
}

// Gives the reaction map a type of its own, so that the read_json overload below is the one chosen
// for it when it stands in a field list. It holds a reference and owns nothing, so the map must
// outlive it.
struct Counts {
    std::map<std::string, std::uint32_t>& map;
};

Result<void> read_json(JsonValue const& value, Counts& out)
{
    return read_counts(value, out.map);
}

}

// Only the id is required. The three names are optional, so code that shows a user must be ready
// for one without any name at all.
Result<void> read_json(JsonValue const& v, ApiUser& u)
{
    return read_record(v, "ApiUser", {
                                         required("id", u.id),
                                         defaulted("display_name", u.display_name),
                                         defaulted("vrc_display_name", u.vrc_display_name),
                                         defaulted("nickname", u.nickname),
                                     });
}

Result<void> read_json(JsonValue const& v, ApiMedia& m)
{
    return read_record(v, "ApiMedia", { required("url", m.url) });
}

Result<void> read_json(JsonValue const& v, ApiReactions& r)
{
    // Refers to r.counts itself: what is read through the wrapper lands in the record, and no copy
    // back is needed after read_record.
    Counts counts { r.counts };
    return read_record(v, "ApiReactions", {
                                              defaulted("counts", counts),
                                              defaulted("mine", r.mine),
                                          });
}

// The nested user, media and reactions go through their own read_json overloads, so their rules
// apply here too: a clip whose user has no id, or whose main media has no url, is refused. A clip
// needs its main media, while sub and reactions may be missing. The day text is taken as it comes,
// without a check of its form.
Result<void> read_json(JsonValue const& v, ApiClip& c)
{
    return read_record(v, "ApiClip", {
                                         required("id", c.id),
                                         required("user", c.user),
                                         required("posted_at", c.posted_at),
                                         defaulted("slot", c.slot),
                                         defaulted("day", c.day),
                                         defaulted("caption", c.caption),
                                         defaulted("utc_offset_min", c.utc_offset_min),
                                         required("main", c.main),
                                         defaulted("sub", c.sub),
                                         defaulted("reactions", c.reactions),
                                     });
}

// Reads the same group objects as the ApiGroupMeta overload but names other fields. Both depend on
// read_record passing over fields that a record does not list, since each object also carries what
// the other reading needs.
Result<void> read_json(JsonValue const& v, ApiGroup& g)
{
    return read_record(v, "ApiGroup", {
                                          required("id", g.id),
                                          required("name", g.name),
                                          defaulted("members", g.members),
                                      });
}

// Requires only the id, not the name, so this reading can succeed on a group that the ApiGroup
// reading refuses. Use the id to match the results of the two.
Result<void> read_json(JsonValue const& v, ApiGroupMeta& g)
{
    return read_record(v, "ApiGroupMeta", {
                                              required("id", g.id),
                                              defaulted("invite_code", g.invite_code),
                                              defaulted("is_owner", g.is_owner),
                                          });
}

// The list is required, so an answer without "clips" is an error and cannot be mistaken for a day
// on which nobody posted, which is an empty list.
Result<void> read_json(JsonValue const& v, DayLog& d)
{
    return read_record(v, "DayLog", { required("clips", d.clips) });
}

// Together with the optional `now` of Day this leaves three cases to tell apart: no `now` at all,
// a `now` without a start time, and a `now` with one. Test both optionals before using started_at.
Result<void> read_json(JsonValue const& v, DayNow& d)
{
    return read_record(v, "DayNow", { defaulted("started_at", d.started_at) });
}

Result<void> read_json(JsonValue const& v, Day& d)
{
    return read_record(v, "Day", {
                                     required("day", d.day),
                                     required("log", d.log),
                                     defaulted("now", d.now),
                                 });
}

Result<void> read_json(JsonValue const& v, LogsMe& m)
{
    return read_record(v, "LogsMe", { defaulted("clip_count", m.clip_count) });
}

// The id and name identify the row and must be there; the three numbers may be left out. They are
// unsigned, unlike the read mark of Logs, which is signed.
Result<void> read_json(JsonValue const& v, LogRow& r)
{
    return read_record(v, "LogRow", {
                                        required("id", r.id),
                                        required("name", r.name),
                                        defaulted("member_count", r.member_count),
                                        defaulted("clip_count", r.clip_count),
                                        defaulted("unread", r.unread),
                                    });
}

// Only the day is required, so an answer without a "logs" list is accepted, in contrast to DayLog,
// where the list must be present. The neighbouring days are optional, so check prev_day and
// next_day before stepping to them.
Result<void> read_json(JsonValue const& v, Logs& l)
{
    return read_record(v, "Logs", {
                                      required("day", l.day),
                                      defaulted("today", l.today),
                                      defaulted("current_day", l.current_day),
                                      defaulted("prev_day", l.prev_day),
                                      defaulted("next_day", l.next_day),
                                      defaulted("read_at", l.read_at),
                                      defaulted("me", l.me),
                                      defaulted("logs", l.logs),
                                  });
}

Result<void> read_json(JsonValue const& v, CalendarDay& d)
{
    return read_record(v, "CalendarDay", {
                                             required("day", d.day),
                                             defaulted("count", d.count),
                                             defaulted("mine", d.mine),
                                         });
}

// `posted` holds plain day texts and `days` holds records with counts. The two lists are read
// independently and not compared with each other, so do not assume that an entry in one has a
// partner in the other.
Result<void> read_json(JsonValue const& v, Calendar& c)
{
    return read_record(v, "Calendar", {
                                          required("month", c.month),
                                          defaulted("posted", c.posted),
                                          defaulted("today", c.today),
                                          defaulted("last_day", c.last_day),
                                          defaulted("first_day", c.first_day),
                                          defaulted("days", c.days),
                                      });
}

// Stricter than ApiClip about the day, which is required here and may be missing there. It has no
// slot, caption or reactions, so a recap clip cannot stand in for a full ApiClip.
Result<void> read_json(JsonValue const& v, RecapClip& c)
{
    return read_record(v, "RecapClip", {
                                           required("id", c.id),
                                           required("day", c.day),
                                           required("posted_at", c.posted_at),
                                           defaulted("utc_offset_min", c.utc_offset_min),
                                           defaulted("highlight", c.highlight),
                                           required("user", c.user),
                                           required("main", c.main),
                                           defaulted("sub", c.sub),
                                       });
}

// One malformed clip fails the whole recap, because the list is read as a part of this record;
// there is no partial result.
Result<void> read_json(JsonValue const& v, Recap& r)
{
    return read_record(v, "Recap", {
                                       required("month", r.month),
                                       defaulted("current", r.current),
                                       defaulted("clips", r.clips),
                                   });
}

}
