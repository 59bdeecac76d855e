// SPDX-License-Identifier: MIT
// The feed's reads kept between ticks: along random sequences of presses, feed changes,
// the live connection, throttles cleared, sheets sent and time, the kept reads ask for
// what a fresh pass asks for and leave the home as a fresh pass leaves it.
#include "app/vr/spatial/feed_reads.h"

#include "app/vr/spatial/home_actions.h"

#include "home_samples.h"

#include <gtest/gtest.h>

#include <random>

namespace velmarin::vr {
namespace {

using namespace home_samples;

// Two home states take the same seeded random steps: the real one goes through kept_feed_reads,
// which carries a KeptFeedReads from step to step, and a copy taken just before goes through
// feed_reads_pass with nothing carried over. After each step both must have returned the same
// requests and hold equal states by same_home. The feeds built here are the data the steps switch
// between. Two counters then show that a run took both routes, keeping and working out again.
std::vector<FeedData> read_feeds()
{
    std::vector<FeedData> feeds;
    FeedData full = sample_feed_with_logs();
    feeds.push_back(full);

    // The next three feeds each change one part of the full one, the logs, the recaps or the day,
    // so a switch between them changes a single input of the reads.
    FeedData read_again = full;
    Logs logs = logs_of("2024-03-01", "2024-02-29", std::nullopt, { log_row("g1", 1, "Crew", 5) });
    logs.today = true;
    logs.read_at = 7'000;
    put_logs(read_again, logs);
    feeds.push_back(read_again);

    FeedData no_recap = full;
    no_recap.month_summaries.set({});
    feeds.push_back(no_recap);

    FeedData next_day = full;
    next_day.logs_day = "2024-03-02";
    feeds.push_back(next_day);

    feeds.push_back(FeedData {});
    return feeds;
}

// The three fields a read pass may write are compared one by one. The rest goes through the view
// source of a, held against b under the same feed, so a mismatch comes from the homes and not from
// the data.
bool same_home(HomeState const& a, HomeState const& b, FeedData const& feed)
{
    return a.fetch_keys == b.fetch_keys && a.seen_sent == b.seen_sent && a.recap_started_ms == b.recap_started_ms
        && same_home_view_source(home_view_source(a, feed), b, feed);
}

TEST(FeedReads, KeptReadsAreTheReadsOfAFreshPass)
{
    std::vector<FeedData> const feeds = read_feeds();
    HomePage const pages[] = { kHome, kMenu, kSheet, calendar_page("2024-03"), calendar_page("2024-02"),
        HomePage { HomePage::Recap { "2024-03", 0 } }, HomePage { HomePage::Recap { "2024-03", 3 } }, group_page("g1"),
        clip_page("u1", "c1") };
    std::optional<std::string> const days[] = { std::nullopt, "2024-03-01", "2024-02-29" };
    std::optional<std::string> const logs[] = { std::nullopt, "me", "g1", "g2" };
    // From a tick's spacing to past the longest wait.
    std::uint64_t const gaps[] = { 0, 1, 11, 11, 11, 700, 1'499, 3'500, 5'000, 29'999, 30'000, 120'000 };
    // The fixed seed makes a build repeat the same run, so the sequence and step in a failure
    // message lead back to the same state.
    std::mt19937 random(67);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    std::uint64_t stood = 0;
    std::uint64_t passed = 0;
    std::uint64_t asked = 0;

    for (int sequence = 0; sequence < 3'000; ++sequence) {
        HomeState home;
        home.page = pages[pick(std::size(pages))];
        home.chosen_day = days[pick(std::size(days))];
        home.log_key = logs[pick(std::size(logs))];
        std::size_t feed_index = pick(static_cast<std::uint32_t>(feeds.size()));
        std::uint64_t now_ms = pick(3) * 1'000;
        std::optional<KeptFeedReads> kept;

        for (int step = 0; step < 40; ++step) {
            now_ms += gaps[pick(std::size(gaps))];
            // Cases 0 to 5 change one input, 6 to 8 let nothing but time pass, and 9 to 13 press a
            // random action, so a kept result has quiet steps in which it can stand.
            switch (pick(14)) {
            case 0:
                feed_index = pick(static_cast<std::uint32_t>(feeds.size()));
                break;
            case 1:
                home.live_connected = !home.live_connected;
                break;
            case 2: // a live signal: the lists and days are read again at once
                std::erase_if(home.fetch_keys, [](auto const& entry) { return entry.first.starts_with("logs:") || entry.first.starts_with("day:"); });
                break;
            case 3: // a send's outcome
                if (home.sheet) {
                    home.sheet->stage = static_cast<std::uint8_t>(2 + pick(2));
                    home.sheet->outcome_ms = now_ms;
                    home.sheet->hide_after = pick(2) == 0;
                }
                break;
            case 4:
                home.page = pages[pick(std::size(pages))];
                break;
            case 5:
                home.seen_sent.clear();
                break;
            case 6:
            case 7:
            case 8:
                break;
            default:
                home_apply_action(home, static_cast<std::uint8_t>(pick(37)), static_cast<std::uint8_t>(pick(4)), feeds[feed_index], now_ms);
                break;
            }
            FeedData const& feed = feeds[feed_index];
            // The copy must be taken before kept_feed_reads runs, because that call works on home
            // itself and its changes carry into the next step.
            HomeState afresh = home;
            std::uint64_t due_ms = std::numeric_limits<std::uint64_t>::max();
            PanelRequests const fresh = feed_reads_pass(afresh, feed, now_ms, due_ms);
            bool const stands = kept.has_value();
            // kept is handed over for rewriting, so its old value is saved to tell afterwards
            // whether it stood.
            std::optional<KeptFeedReads> const before = kept;
            PanelRequests const reads = kept_feed_reads(kept, home, feed, now_ms);
            ASSERT_EQ(reads, fresh) << "sequence " << sequence << " step " << step << " on " << describe(home_current_page(afresh));
            ASSERT_TRUE(same_home(home, afresh, feed)) << "sequence " << sequence << " step " << step;
            asked += fresh.size();
            // A step counts as stood when something was kept before and neither its due time nor
            // its fetch keys moved. The first step of a sequence has nothing kept and counts as
            // passed.
            if (stands && before->due_ms == kept->due_ms && before->fetch_keys == kept->fetch_keys)
                ++stood;
            else
                ++passed;
        }
    }
    // Both ways are taken often: the reads kept, and worked out again.
    EXPECT_GT(stood, 40'000U);
    // There are 3,000 times 40, or 120,000, steps, so each route must cover more than a third of
    // them.
    EXPECT_GT(passed, 40'000U);
    EXPECT_GT(asked, 50'000U);
}

}
}
