// SPDX-License-Identifier: MIT
// The panel feed's shared record: what the VR pictures show from the service, left there by
// short background reads, with the queue of action outcomes and the keys of the reads in
// flight. The display row of one clip is shared with the phone feed.
//
// Sharing. The panel copies `FeedData` whole whenever its change counter moved. So that such
// a copy costs the same however much was read, every list and map read from the service is
// held through a shared pointer to a value that is never changed once stored: a copy of
// `FeedData` copies pointers, and a change replaces the one part it changes (a new map that
// shares every untouched entry with the old one). Copies made earlier keep what they saw.
//
// Budget. What is cached per day or per month is kept within a fixed number of entries (see
// `FeedBudget`); past it the entry stored longest ago goes first.
#pragma once

#include "core/api/feed_records.h"
#include "core/guarded.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::vr {

/// The display row of one clip.
struct ClipRow {
    std::string id;
    std::string user_id;
    std::string user_name;
    std::string slot;
    std::string main_url;
    std::optional<std::string> caption;
    std::optional<std::string> sub_url;
    std::int64_t posted_at { 0 };
    /// Counts of "heart", "laugh", "wow", "aww", "clap", "fire".
    std::array<std::uint32_t, 6> reaction_counts {};
    std::int32_t utc_offset_min { 0 };
    /// The player's own reaction (0 to 5 in the order above), 255 for none.
    std::uint8_t my_reaction { 255 };
    bool operator==(ClipRow const&) const = default;
};

struct FeedMember {
    std::string id;
    std::string name;
    bool operator==(FeedMember const&) const = default;
};

struct FeedGroup {
    std::string id;
    std::string name;
    std::vector<FeedMember> members;
    bool operator==(FeedGroup const&) const = default;
};

/// One group's clips of one day, with the start of that day's "now" moment when given.
struct DayLogEntry {
    std::optional<std::int64_t> now_at;
    std::vector<ClipRow> rows;
    bool operator==(DayLogEntry const&) const = default;
};

/// An action outcome for the panel: kind 0 a confirmed action failed, 1 it succeeded,
/// 2 a send finished; the value as each kind defines it.
struct FeedNotice {
    std::uint8_t kind { 0 };
    std::uint8_t value { 0 };
    bool operator==(FeedNotice const&) const = default;
};

/// A scope ("me" or a group id) and a month ("2026-05").
using ScopeMonth = std::pair<std::string, std::string>;
/// A group id and a day.
using GroupDay = std::pair<std::string, std::string>;
/// A month's summary clips with the day of each.
using MonthSummary = std::vector<std::pair<std::string, ClipRow>>;

/// A value held through a shared pointer and never changed in place: copying the holder
/// copies a pointer. An empty holder reads as the empty value.
template<typename T>
class Shared {
public:
    Shared() = default;
    explicit Shared(T value)
        : m_value(std::make_shared<T const>(std::move(value)))
    {
    }

    T const& operator*() const { return m_value ? *m_value : empty(); }
    T const* operator->() const { return &**this; }

    /// Puts `value` in place of the held one; copies made before keep the old one.
    void set(T value) { m_value = std::make_shared<T const>(std::move(value)); }
    /// Changes a copy of the held value with `change` and puts the copy in its place.
    template<typename Change>
    void change(Change&& change)
    {
        T copy = **this;
        change(copy);
        set(std::move(copy));
    }
    /// Whether both hold the very same value (a copy that nothing changed since).
    bool shares_with(Shared const& other) const { return m_value == other.m_value; }

private:
    static T const& empty()
    {
        static T const none {};
        return none;
    }
    std::shared_ptr<T const> m_value;
};

/// A map whose entries are shared too: a changed map shares its untouched entries.
template<typename K, typename V>
using SharedMap = Shared<std::map<K, std::shared_ptr<V const>>>;

/// The data the panel pictures show. Absent values (null pointers, empty optionals) were
/// not read yet. The maps are ordered, so service-chosen keys cannot degrade them.
struct FeedData {
    std::string server_base;
    std::optional<std::string> self_id;
    std::shared_ptr<std::vector<FeedGroup> const> groups;
    std::optional<std::string> logs_day;
    std::shared_ptr<std::vector<ClipRow> const> unsent_rows;
    std::shared_ptr<std::vector<std::string> const> unsent_targets;
    SharedMap<std::string, Logs> logs_by_day;
    SharedMap<GroupDay, DayLogEntry> day_logs;
    SharedMap<ScopeMonth, Calendar> calendars;
    SharedMap<ScopeMonth, MonthSummary> month_summaries;
    Shared<std::map<std::string, ApiGroupMeta>> group_meta;
    Shared<std::set<std::string>> blocked;
    std::uint64_t change_counter { 0 };
    Shared<std::set<GroupDay>> failed_day_logs;
    std::uint64_t unsent_version { 0 };
    Shared<std::set<ScopeMonth>> failed_calendars;
    Shared<std::set<ScopeMonth>> failed_month_summaries;
    bool groups_failed { false };
    bool logs_failed { false };
};

/// How many entries the feed keeps of what it caches per day and per month. An entry stored
/// (or marked failed) longer ago than the others goes first.
struct FeedBudget {
    /// Logs lists (one a day), day logs (one a group and day) and day logs marked failed.
    std::size_t days { 60 };
    /// Calendars and month summaries (one a scope and month) and those marked failed.
    std::size_t months { 24 };
};

/// The order in which keys were stored, oldest first, for evicting past a budget.
template<typename K>
class StoreOrder {
public:
    /// Makes `key` the newest; gives the keys beyond `limit`, oldest first, now forgotten.
    std::vector<K> touch(K const& key, std::size_t limit)
    {
        if (auto it = m_where.find(key); it != m_where.end())
            m_order.erase(it->second);
        m_order.push_back(key);
        m_where[key] = std::prev(m_order.end());
        std::vector<K> out;
        while (m_order.size() > limit) {
            out.push_back(std::move(m_order.front()));
            m_where.erase(out.back());
            m_order.pop_front();
        }
        return out;
    }
    void erase(K const& key)
    {
        if (auto it = m_where.find(key); it != m_where.end()) {
            m_order.erase(it->second);
            m_where.erase(it);
        }
    }
    void clear()
    {
        m_order.clear();
        m_where.clear();
    }
    std::size_t size() const { return m_order.size(); }

private:
    std::list<K> m_order;
    std::map<K, typename std::list<K>::iterator> m_where;
};

/// The store order of each budgeted part of `FeedData`.
struct FeedStoreOrders {
    StoreOrder<std::string> logs;
    StoreOrder<GroupDay> day_logs;
    StoreOrder<GroupDay> failed_day_logs;
    StoreOrder<ScopeMonth> calendars;
    StoreOrder<ScopeMonth> failed_calendars;
    StoreOrder<ScopeMonth> month_summaries;
    StoreOrder<ScopeMonth> failed_month_summaries;
};

/// The shared record behind the feed's lock: the data, the outcomes the panel has not taken
/// yet, and the keys of the tasks running now.
struct FeedState {
    FeedData data;
    std::deque<FeedNotice> notices;
    std::set<std::string> in_flight;
    /// Kept beside the data, never copied with it: the budget's store order, and per clip
    /// the reaction wanted after the one being sent (true: a heart; false: none).
    FeedStoreOrders orders;
    std::map<std::string, bool> reaction_wanted;
};

/// The empty panel feed data: nothing read yet, every map and set empty, counters and
/// flags zero. The caller puts it into a shared, locked `FeedState`.
inline FeedData new_panel_feed_state() { return FeedData {}; }

}
