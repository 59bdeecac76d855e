// SPDX-License-Identifier: MIT
#include "fakes/fake_feed_service.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace velmarin::testing {

namespace {

using nlohmann::json;

// Answers a feed client's requests from a small invented world, with handlers that the constructor
// registers on a FakeService. Lists, logs and clips are computed from the day, month or group
// asked for, while blocks, hearts, reports, the group list and media files live in one shared
// World. Handlers hold that World through a shared pointer and take its mutex around its
// changeable parts, as do the accessors. Dates travel as ten-character text, turned into day
// counts by parse_day and back by day_text, and a date that does not parse gets a 400 answer.
std::optional<std::chrono::sys_days> parse_day(std::string_view text)
{
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    // The string copy gives sscanf the terminating null that a string_view does not promise.
    // "2026-5-1" has eight characters and fails on length before any parsing.
    if (text.size() != 10 || std::sscanf(std::string(text).c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3)
        return std::nullopt;
    std::chrono::year_month_day ymd { std::chrono::year(y), std::chrono::month(m), std::chrono::day(d) };
    // Numbers can fit the pattern without naming a real day: 2026-02-30 is read as three numbers
    // and turned away here.
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days(ymd);
}

std::string day_text(std::chrono::sys_days day)
{
    std::chrono::year_month_day ymd(day);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string group_name(std::string_view group)
{
    return group == "g1" ? "Alpha" : group == "g2" ? "Beta" :
                                                     std::string(group);
}

json user(std::string_view id, std::string_view name)
{
    return json { { "id", id }, { "display_name", name }, { "vrc_display_name", nullptr }, { "nickname", nullptr } };
}

FakeAnswer answer(json const& body)
{
    return FakeAnswer::json(200, body.dump());
}

FakeAnswer bad_request()
{
    return FakeAnswer::json(400, R"({"error":"bad_request"})");
}

// "/api/clips/{id}/reaction" gives "{id}" for the suffix "/reaction".
std::optional<std::string> middle(std::string_view path, std::string_view prefix, std::string_view suffix)
{
    // The size test keeps prefix and suffix from sharing characters. "/api/clips/reaction" (19)
    // starts with "/api/clips/" (11) and ends with "/reaction" (9), the slash counting for both;
    // without the test the length below would be 19 - 11 - 9, which wraps. An empty id is refused
    // as well.
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    return std::string(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

}

std::optional<std::string> query_value_of(std::string_view target, std::string_view name)
{
    auto question = target.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(question + 1);
    // For "day" in "/api/day?group=g1&day=2026-05-20" the first pair is "group=g1", which does not
    // match, so it and its "&" are cut off and the next pair gives "2026-05-20".
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        // With no "=" the whole pair is the name and the value is an empty string, not a missing
        // one. When a name is repeated, its first value wins.
        if (pair.substr(0, eq) == name)
            return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The same arguments give the same id, here "c20260520-g1-2" for clip 2 of g1 on 2026-05-20, so a
// heart stored by id shows up when the day is asked for again.
std::string FakeFeedService::clip_id(std::string_view group, std::string_view day, std::size_t n)
{
    std::string digits;
    for (char c : day) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return fmt::format("c{}-{}-{}", digits, group, n);
}

// Builds the world first, then the shared helpers, then the routes. The handlers capture the
// shared pointer and not `this`, so the World they use stays alive if this object is destroyed
// before the service.
FakeFeedService::FakeFeedService(FakeService& service, std::string today, std::size_t clips_per_day)
    : m_world(std::make_shared<World>())
{
    m_world->today = std::move(today);
    m_world->clips_per_day = clips_per_day;
    auto world = m_world;

    // Reads the hearts without locking, so the caller must already hold the world's lock; the
    // mutex is not recursive and cannot be taken again here. A hearted clip counts 3 hearts,
    // another counts 2 and has no "mine" key.
    auto reactions_of = [world](std::string const& clip) {
        // Two others gave a heart to every clip; the player's own heart adds one.
        bool mine = world->hearts.contains(clip);
        json reactions { { "counts", { { "heart", 2 + (mine ? 1 : 0) }, { "fire", 1 } } } };
        if (mine)
            reactions["mine"] = "heart";
        return reactions;
    };
    // Needs the lock held too, because it calls reactions_of. Authors cycle through u0, u1 and u2,
    // and even clips have a caption while odd ones have null.
    auto clip_json = [world, reactions_of](std::string_view group, std::string const& day, std::size_t n) {
        std::string id = clip_id(group, day, n);
        // A day that does not parse falls back to the epoch. Clips are one minute apart from
        // midnight UTC: for 2026-05-20, clip 0 is at 1779235200000 and clip 2 at 1779235320000.
        auto when = parse_day(day).value_or(std::chrono::sys_days {});
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() + static_cast<std::int64_t>(n) * 60'000;
        return json {
            { "id", id },
            { "user", user(fmt::format("u{}", n % 3), fmt::format("Member {}", n % 3)) },
            { "posted_at", ms },
            { "slot", n == 0 ? "now" : "h1430" },
            { "day", day },
            { "caption", n % 2 == 0 ? json(fmt::format("clip {} of {}", n, day)) : json(nullptr) },
            { "utc_offset_min", 540 },
            { "main", { { "url", "/media/" + id + "/main" } } },
            { "sub", { { "url", "/media/" + id + "/sub" } } },
            { "reactions", reactions_of(id) },
        };
    };

    service.on("GET", "/api/me", [](FakeRequest const&) {
        return answer(json { { "user", { { "id", self_id }, { "display_name", "Self" } } } });
    });
    service.on("GET", "/api/groups", [world](FakeRequest const&) {
        std::lock_guard guard(world->lock);
        json groups = json::array();
        for (auto const& id : world->groups) {
            groups.push_back(json {
                { "id", id },
                { "name", group_name(id) },
                { "members", json::array({ user(self_id, "Self"), user("u1", "Member 1"), user("u2", "Member 2") }) },
                { "invite_code", "INV-" + id },
                { "is_owner", id == "g1" },
            });
        }
        return answer(json { { "groups", groups } });
    });
    service.on("GET", "/api/blocks", [world](FakeRequest const&) {
        std::lock_guard guard(world->lock);
        json blocks = json::array();
        for (auto const& id : world->blocked)
            blocks.push_back(json { { "id", id } });
        return answer(json { { "blocks", blocks } });
    });
    service.on("GET", "/api/clips/unsent", [world, clip_json](FakeRequest const&) {
        std::lock_guard guard(world->lock);
        return answer(json { { "clips", json::array({ clip_json("me", world->today, 0) }) }, { "count", 1 }, { "targets", json::array({ "g1" }) } });
    });
    service.on("GET", "/api/logs", [world](FakeRequest const& request) {
        std::lock_guard guard(world->lock);
        std::string day = query_value_of(request.target, "day").value_or(world->today);
        auto parsed = parse_day(day);
        auto today = parse_day(world->today);
        if (!parsed || !today || *parsed > *today)
            return bad_request();
        json rows = json::array();
        for (auto const& id : world->groups) {
            rows.push_back(json { { "id", id }, { "name", group_name(id) }, { "member_count", 3 },
                { "clip_count", world->clips_per_day }, { "unread", 2 } });
        }
        // Day arithmetic crosses months by itself: for 2026-03-01 the previous day is 2026-02-28.
        // The next day is null on today itself, as a later day would be refused above.
        json body {
            { "day", day },
            { "today", *parsed == *today },
            { "current_day", world->today },
            { "prev_day", day_text(*parsed - std::chrono::days(1)) },
            { "next_day", *parsed < *today ? json(day_text(*parsed + std::chrono::days(1))) : json(nullptr) },
            { "read_at", 1000 },
            { "me", { { "clip_count", 1 } } },
            { "logs", rows },
        };
        return answer(body);
    });
    service.on("GET", "/api/day", [world, clip_json](FakeRequest const& request) {
        std::lock_guard guard(world->lock);
        auto group = query_value_of(request.target, "group");
        // Without a day the service answers for its current day.
        auto day = query_value_of(request.target, "day");
        if (!day)
            day = world->today;
        // The group is not checked against the World, so a group that was left still gets its
        // clips.
        if (!group || !day || !parse_day(*day))
            return bad_request();
        json clips = json::array();
        for (std::size_t n = 0; n < world->clips_per_day; ++n)
            clips.push_back(clip_json(*group, *day, n));
        auto start = std::chrono::duration_cast<std::chrono::milliseconds>(parse_day(*day)->time_since_epoch()).count();
        return answer(json { { "day", *day }, { "log", { { "clips", clips } } }, { "now", { { "started_at", start + 3'600'000 } } } });
    });
    // Steps one day at a time until the month changes, so month lengths and leap years need no
    // table: "2026-02" gives 28 days. A returned list holds at least the first day, so front() and
    // back() are usable.
    auto month_days = [](std::string const& month) -> std::optional<std::vector<std::string>> {
        auto first = parse_day(month + "-01");
        if (!first)
            return std::nullopt;
        std::vector<std::string> days;
        for (auto day = *first; std::chrono::year_month_day(day).month() == std::chrono::year_month_day(*first).month(); day += std::chrono::days(1))
            days.push_back(day_text(day));
        return days;
    };
    service.on("GET", "/api/calendar", [world, month_days](FakeRequest const& request) {
        auto month = query_value_of(request.target, "month");
        auto days = month ? month_days(*month) : std::nullopt;
        if (!days || !query_value_of(request.target, "scope"))
            return bad_request();
        json entries = json::array();
        json posted = json::array();
        // The counts repeat 0, 1, 2, 3 from the first of the month, and days with count 1 are the
        // player's: in May 2026 posted holds the 2nd, the 6th and so on to the 30th.
        for (std::size_t i = 0; i < days->size(); ++i) {
            entries.push_back(json { { "day", (*days)[i] }, { "count", i % 4 }, { "mine", i % 4 == 1 } });
            if (i % 4 == 1)
                posted.push_back((*days)[i]);
        }
        return answer(json { { "month", *month }, { "today", world->today }, { "first_day", days->front() }, { "last_day", days->back() },
            { "days", entries }, { "posted", posted } });
    });
    service.on("GET", "/api/recap", [month_days](FakeRequest const& request) {
        auto month = query_value_of(request.target, "month");
        auto days = month ? month_days(*month) : std::nullopt;
        auto scope = query_value_of(request.target, "scope");
        if (!days || !scope)
            return bad_request();
        json clips = json::array();
        // One clip a week from the 1st: days 1, 8, 15, 22 and 29 in May, four clips in a 28-day
        // month. The scope takes the group's place in the id, and posted_at grows with i without
        // following the day.
        for (std::size_t i = 0; i < days->size(); i += 7) {
            std::string id = clip_id(*scope, (*days)[i], 0);
            clips.push_back(json { { "id", id }, { "day", (*days)[i] }, { "posted_at", 1'700'000'000'000 + i }, { "utc_offset_min", 540 },
                { "highlight", i == 0 }, { "user", user("u1", "Member 1") }, { "main", { { "url", "/media/" + id + "/main" } } } });
        }
        return answer(json { { "month", *month }, { "current", false }, { "clips", clips } });
    });

    service.on("POST", "/api/logs/*", [](FakeRequest const& request) {
        return middle(request.path, "/api/logs/", "/seen") ? answer(json::object()) : bad_request();
    });
    service.on("POST", "/api/blocks/*", [world](FakeRequest const& request) {
        std::lock_guard guard(world->lock);
        world->blocked.insert(request.path.substr(std::string_view("/api/blocks/").size()));
        return answer(json::object());
    });
    service.on("POST", "/api/groups/*", [world](FakeRequest const& request) {
        auto group = middle(request.path, "/api/groups/", "/leave");
        if (!group)
            return bad_request();
        std::lock_guard guard(world->lock);
        // An id not in the list erases nothing and still answers 200. A group that was left
        // disappears from the groups and logs lists.
        std::erase(world->groups, *group);
        return answer(json::object());
    });
    // Serves PUT and DELETE. The lock is held through reactions_of, so the counts sent back
    // include this change: 3 hearts after a PUT, 2 after a DELETE, however often either is
    // repeated.
    auto reaction = [world, reactions_of](FakeRequest const& request) {
        auto clip = middle(request.path, "/api/clips/", "/reaction");
        if (!clip)
            return bad_request();
        std::lock_guard guard(world->lock);
        if (request.method == "PUT")
            world->hearts.insert(*clip);
        else
            world->hearts.erase(*clip);
        return answer(json { { "reactions", reactions_of(*clip) } });
    };
    service.on("PUT", "/api/clips/*", reaction);
    service.on("DELETE", "/api/clips/*", reaction);
    service.on("PUT", "/api/clips/shares", [](FakeRequest const& request) {
        // With exceptions off, a broken body comes back as discarded and gets a 400. The ids are
        // counted, not looked up.
        auto body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.contains("clip_ids"))
            return bad_request();
        return answer(json { { "sent", body["clip_ids"].size() } });
    });
    service.on("GET", "/media/*", [world](FakeRequest const& request) {
        std::lock_guard guard(world->lock);
        auto found = world->media.find(request.path);
        if (found == world->media.end())
            return FakeAnswer::json(404, R"({"error":"not_found"})");
        // Copies the answer while the lock is held, so a put_media at the same moment cannot
        // change it halfway.
        return found->second;
    });
    service.on("POST", "/api/clips/*", [world](FakeRequest const& request) {
        auto clip = middle(request.path, "/api/clips/", "/report");
        if (!clip)
            return bad_request();
        std::lock_guard guard(world->lock);
        // insert tells whether the id was new, so the check and the record are one step: a clip's
        // first report answers 200, its second 409.
        if (!world->reported.insert(*clip).second)
            return FakeAnswer::json(409, R"({"error":"already_reported"})");
        return answer(json::object());
    });
}

// May be called while the service is running; a second call for the same path replaces the first
// answer.
void FakeFeedService::put_media(std::string path, FakeAnswer answer)
{
    std::lock_guard guard(m_world->lock);
    m_world->media.insert_or_assign(std::move(path), std::move(answer));
}

std::set<std::string> FakeFeedService::blocked() const
{
    std::lock_guard guard(m_world->lock);
    return m_world->blocked;
}

std::set<std::string> FakeFeedService::reported() const
{
    std::lock_guard guard(m_world->lock);
    return m_world->reported;
}

std::set<std::string> FakeFeedService::hearts() const
{
    std::lock_guard guard(m_world->lock);
    return m_world->hearts;
}

}
