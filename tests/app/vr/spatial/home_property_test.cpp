// SPDX-License-Identifier: MIT
// Random presses, feed changes and screen-model events on the home, checking after each
// step that the state stays sound and that the view falls back from a page exactly when
// its subject is gone.
#include "app/vr/spatial/home_actions.h"
#include "app/vr/spatial/home_view.h"
#include "app/vr/spatial/spatial_screen.h"

#include "home_samples.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velmarin::vr {
namespace {

using namespace home_samples;

/// The feeds a sequence moves between: the sample, its clips and groups changed under the
/// home's feet, and feeds with little or nothing loaded.
std::vector<FeedData> sample_feeds()
{
    std::vector<FeedData> feeds;
    FeedData full = sample_feed_with_logs();
    // Two hours and one hour before midnight UTC are 22:00 and 23:00 on 29 February, so both
    // posting times fall inside the day they are filed under.
    put_day(full, "g2", "2024-02-29", { clip("p1", "u1", "Ben", kDay - 2 * kHour), clip("p2", "u0", "Aki", kDay - kHour) });
    put_day(full, "me", "2024-03-01", { clip("m1", "u0", "Aki", kDay + kHour) });
    Calendar calendar;
    calendar.month = "2024-02";
    calendar.days = { { "2024-02-29", 2, true } };
    put_calendar(full, "g1", calendar);
    feeds.push_back(full);

    FeedData fewer_clips = full;
    // This replaces the whole record for g1 on that day, so c1, c3 and c4 are gone and only c2 is
    // left. A Clip page on c1 or c4 that held with the first feed can lose its subject here.
    put_day(fewer_clips, "g1", "2024-03-01", { clip("c2", "u2", "Cam", kDay + 9 * kHour) });
    feeds.push_back(fewer_clips);

    FeedData one_group = full;
    // Index 1 is g2, so g1 leaves the list of groups while its cached clips, calendar and recap
    // stay. A page on g1 must then fall back although records of it are still found.
    one_group.groups = std::make_shared<std::vector<FeedGroup> const>(std::vector { sample_groups()[1] });
    one_group.blocked.set({ "u1" });
    feeds.push_back(one_group);

    FeedData no_groups = full;
    // A null list means the groups are not loaded, which is not the same as a loaded list without
    // the group: with null, even the page of the group "gone" stays.
    no_groups.groups.reset();
    no_groups.unsent_rows.reset();
    feeds.push_back(no_groups);

    FeedData next_day = full;
    // Only the day and the unsent version move. The clips stay cached under the earlier days, and
    // the unsent rows are the same ones under a new version number.
    next_day.logs_day = "2024-03-02";
    next_day.unsent_version = 5;
    feeds.push_back(next_day);

    FeedData nothing;
    feeds.push_back(nothing);
    return feeds;
}

/// The page a build must leave, found with the lookups the pages rely on.
HomePage expected_after_build(HomeState home, FeedData const& feed, PanelScreenModel const& model, bool& history_emptied)
{
    // `home` is a copy, so the caller's state is untouched. Each pass either returns or replaces
    // the page, and the replacement is judged again by the same rules.
    for (;;) {
        HomePage const page = home_current_page(home);
        if (auto const* clip = page.as<HomePage::Clip>()) {
            // Without a selected day there are no clips to look in, so the page stays;
            // `screen_matches` knows that the Home screen is then shown for it.
            if (!home_selected_day(home, feed))
                return page;
            std::vector<DayClip> const clips = home_day_clips(home, feed);
            if (std::ranges::any_of(clips, [&](DayClip const& c) { return c.clip.id == clip->clip_id; }))
                return page;
            // A lost clip resets only the page. The history stays, so the caller still expects its
            // old length.
            home.page = HomePage {};
        } else if (auto const* group = page.as<HomePage::Group>()) {
            // A group counts as gone only when the groups are loaded and it is not among them.
            // With the one-group feed, g1 falls back and g2 stays.
            if (find_group(feed, group->group_id) || !feed.groups)
                return page;
            // The caller cannot see the copy's history being cleared, so this flag tells it to
            // expect a length of 0. It is only set here, so the caller has to start it as false.
            history_emptied = true;
            home.history.clear();
            home.page = HomePage {};
        } else if (page.is<HomePage::Review>() && !model.review) {
            home_close_review(home);
        } else {
            return page;
        }
    }
}

/// Pages a sequence may start on or have in its history, their subjects present or gone.
std::vector<HomePage> sample_pages()
{
    // Whether a subject exists depends on the feed and the chosen log: c4 is missing from the feed
    // with fewer clips, m1 is filed under "me", and "gone" is nowhere. The recap position 9 lies
    // beyond the four clips of g1's recap.
    return {
        kHome,
        kMenu,
        kSheet,
        kReview,
        clip_page("u1", "c1"),
        clip_page("u1", "c4"),
        clip_page("u0", "m1"),
        clip_page("u9", "gone"),
        calendar_page("2024-02"),
        calendar_page("2024-03"),
        calendar_page("1999-12"),
        HomePage { HomePage::Recap { "2024-03", 9 } },
        group_page("g1"),
        group_page("g2"),
        group_page("gone"),
        HomePage { HomePage::Report { "c1" } },
        HomePage { HomePage::Ask { HomeAsk { HomeAsk::Block { "u1", "Ben" } } } },
        HomePage { HomePage::Ask { HomeAsk { HomeAsk::Leave { "g2", "Pair" } } } },
        HomePage { HomePage::Ask { HomeAsk { HomeAsk::ReportReason { 7, "c1" } } } },
    };
}

// Apart from the clip case, a page and its screen are matched by their index in the two variants.
// The alternatives must therefore keep the same order in both; one inserted in only one of them
// shifts all that follow.
bool screen_matches(HomePage const& page, HomeScreen const& screen, bool has_day)
{
    switch (page.kind.index()) {
    case 1: // a clip without a day shows the empty Home screen
        return has_day ? std::holds_alternative<HomeScreenClip>(screen) : std::holds_alternative<HomeScreenHome>(screen);
    default:
        return page.kind.index() == screen.index();
    }
}

TEST(HomeProperty, RandomSequencesKeepTheStateSound)
{
    std::vector<FeedData> const feeds = sample_feeds();
    std::vector<HomePage> const pages = sample_pages();
    std::optional<std::string> const days[] = { std::nullopt, "2024-03-01", "2024-02-29", "2024-01-01", "2023-12-31",
        "2023-04-31", "2024-3-1", "" };
    std::optional<std::string> const logs[] = { std::nullopt, "me", "g1", "g2", "gone" };
    std::mt19937 random(59);
    // Gives 0 to n - 1, so n must not be 0. The generator starts from a fixed seed, which lets the
    // sequence number in a failure message lead back to the same run.
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    constexpr std::uint8_t payloads[] = { 0, 1, 2, 3, 4, 5, 6, 29, 30, 31, 254, 255 };
    // NaN makes every comparison false, so one that survived the build would fail the range checks
    // below. 1e30 is far beyond a 32-bit integer, to which the view's scroll is rounded.
    float const scrolls[] = { 0.0F, -40.0F, 120.5F, 5000.0F, std::nanf(""), 1e30F };
    std::uint64_t checked = 0;

    for (int sequence = 0; sequence < 100'000; ++sequence) {
        // A state somewhere along the way: any page, a history up to its limit, a chosen
        // log and day (some of them past their month's end or unreadable).
        HomeState home;
        PanelScreenModel model;
        // The added 1 makes the full limit a possible length, so some sequences start with no room
        // left and a press that adds a page meets the bound at once.
        home.history.resize(pick(kHomeHistoryLimit + 1));
        for (HomePage& page : home.history)
            page = pages[pick(static_cast<std::uint32_t>(pages.size()))];
        home.page = pages[pick(static_cast<std::uint32_t>(pages.size()))];
        home.chosen_day = days[pick(std::size(days))];
        home.log_key = logs[pick(std::size(logs))];
        std::size_t feed_index = pick(static_cast<std::uint32_t>(feeds.size()));
        std::uint32_t const steps = 1 + pick(8);
        for (std::uint32_t step = 0; step < steps; ++step) {
            FeedData const& feed = feeds[feed_index];
            std::uint64_t const now_ms = 1'000 * (step + 1);
            switch (pick(12)) {
            case 0: // the feed changes between a build and the next press
                feed_index = pick(static_cast<std::uint32_t>(feeds.size()));
                break;
            case 1: // the screen model's own steps
                // The value drawn may be the one already set, so opening an open review and
                // closing one that is not open are both exercised.
                if (pick(2) == 0)
                    model.review = ReviewInfo {};
                else
                    model.review.reset();
                if (model.review)
                    home_open_review(home);
                else
                    home_close_review(home);
                if (home.sheet) {
                    // "s1" is the unsent clip of the sample, and "gone" is in no feed. Even "s1"
                    // has no row in the feeds whose unsent rows are null.
                    home.sheet->clip_id = pick(3) == 0 ? std::optional<std::string>("gone") : std::optional<std::string>("s1");
                    home.sheet->stage = static_cast<std::uint8_t>(pick(4));
                }
                home.ask_stage = static_cast<std::uint8_t>(pick(5));
                break;
            case 2: // the pointer scrolls
                home.list_scroll = scrolls[pick(std::size(scrolls))];
                home.content_scroll = scrolls[pick(std::size(scrolls))];
                break;
            // Nine of the twelve picks land here, so about three steps in four are presses, with
            // codes from 0 to 36.
            default: {
                auto const code = static_cast<std::uint8_t>(pick(37));
                std::uint8_t const payload = payloads[pick(std::size(payloads))];
                home_apply_action(home, code, payload, feed, now_ms);
                break;
            }
            }
            ASSERT_LE(home.history.size(), kHomeHistoryLimit) << "sequence " << sequence;
            if (home.sheet) {
                ASSERT_LE(home.sheet->stage, 3) << "sequence " << sequence;
            }

            // Looked up again because `feed` was bound before the switch: after a feed change it
            // still names the old feed, while the build has to meet the new one.
            FeedData const& shown = feeds[feed_index];
            HomePage const before = home_current_page(home);
            bool history_emptied = false;
            // This has to come before the build, which corrects `home` in place. Worked out
            // afterwards, it would start from the build's own answer and prove little.
            HomePage const expected = expected_after_build(home, shown, model, history_emptied);
            std::size_t const history_before = home.history.size();
            SpatialView const view = build_home_view(
                home, shown, Lang::En, PanelFollow::Fixed, 100, model, std::nullopt, std::nullopt, {}, now_ms);
            HomePage const after = home_current_page(home);
            ASSERT_EQ(after, expected) << "sequence " << sequence << " from " << describe(before);
            ASSERT_EQ(home.history.size(), history_emptied ? 0 : history_before) << "sequence " << sequence;
            ASSERT_TRUE(screen_matches(after, view.screen, home_selected_day(home, shown).has_value()))
                << "sequence " << sequence << " " << describe(after) << " shows screen " << view.screen.index();

            // The ranges come from the view just built, so the scroll is held to the page now
            // shown, even if the build fell back from a longer one.
            ScrollRanges const ranges = spatial_scroll_ranges(view);
            ASSERT_TRUE(home.list_scroll >= 0 && home.list_scroll <= static_cast<float>(ranges.list)) << home.list_scroll;
            ASSERT_TRUE(home.content_scroll >= 0 && home.content_scroll <= static_cast<float>(ranges.content))
                << home.content_scroll;
            ASSERT_EQ(view.list_scroll, round_to_i32(home.list_scroll));
            ASSERT_EQ(view.content_scroll, round_to_i32(home.content_scroll));
            if (auto const* clip = std::get_if<HomeScreenClip>(&view.screen)) {
                // Positions count from 1, so this also demands that a clip screen has at least one
                // clip. The recap check below is looser and lets 0 of 0 pass.
                ASSERT_TRUE(clip->position >= 1 && clip->position <= clip->count);
            }
            if (auto const* recap = std::get_if<HomeScreenRecap>(&view.screen)) {
                ASSERT_LE(recap->position, recap->count);
            }
            if (auto const* calendar = std::get_if<HomeScreenCalendar>(&view.screen)) {
                // The cells are the days of the month alone, 28 to 31 of them. Blanks before the
                // first day are not cells; the weekday, 0 to 6, is held separately.
                ASSERT_TRUE(calendar->cells.size() >= 28 && calendar->cells.size() <= 31);
                ASSERT_LE(calendar->first_weekday, 6U);
            }
            ASSERT_LE(std::ranges::count_if(view.chips, [](LogChip const& chip) { return chip.selected; }), 1);
            ++checked;
        }
    }
    // Each sequence has 1 to 8 steps, 4.5 on average, so a full run checks about 450,000 views.
    EXPECT_GT(checked, 100'000U);
}

// The panel builds its view again only when `same_home_view_inputs` says an input changed.
// Along random sequences of presses, feed and model changes, pointer moves, new marks and
// time, every view that stands is the view a fresh build would give, and a fresh build
// would leave the home as it is.
TEST(HomeProperty, AViewThatStandsIsTheViewBuiltAfresh)
{
    std::vector<FeedData> feeds = sample_feeds();
    // Enough groups for the list of logs to scroll.
    FeedData many_groups = sample_feed();
    std::vector<FeedGroup> groups;
    for (int i = 0; i < 40; ++i)
        groups.push_back(FeedGroup { fmt::format("m{}", i), fmt::format("Group {}", i), {} });
    many_groups.groups = std::make_shared<std::vector<FeedGroup> const>(std::move(groups));
    feeds.push_back(std::move(many_groups));
    std::vector<HomePage> const pages = sample_pages();
    std::optional<std::string> const days[] = { std::nullopt, "2024-03-01", "2024-02-29" };
    std::optional<std::string> const logs[] = { std::nullopt, "me", "g1", "g2" };
    // No action and `PanelAction::none()` are separate inputs, and the two page actions differ
    // only in their second argument, so a comparison that overlooks it would let a stale view
    // stand.
    std::optional<PanelAction> const actions[] = { std::nullopt, PanelAction::none(), PanelAction::page(PageAction {}, 0),
        PanelAction::page(PageAction {}, 1), PanelAction::resize_panel(true) };
    auto const picture = std::make_shared<Picture const>(Picture { 2, 1, { 1, 2, 3, 4, 5, 6 } });
    auto const other_picture = std::make_shared<Picture const>(Picture { 2, 1, { 6, 5, 4, 3, 2, 1 } });
    // The last two maps share one key and differ only in the picture under it, so comparing keys
    // or sizes alone would not tell them apart.
    PictureMap const picture_maps[] = { {}, { { "https://velmarin.example/sub/c1", picture } },
        { { "https://velmarin.example/sub/c1", other_picture } } };
    char const* const row_keys[] = { "u1", "u2", "u0", "u9" };
    std::mt19937 random(61);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    std::uint64_t stood = 0;
    std::uint64_t built = 0;

    for (int sequence = 0; sequence < 4'000; ++sequence) {
        HomeState home;
        home.page = pages[pick(static_cast<std::uint32_t>(pages.size()))];
        home.chosen_day = days[pick(std::size(days))];
        home.log_key = logs[pick(std::size(logs))];
        PanelScreenModel model;
        std::size_t feed_index = pick(static_cast<std::uint32_t>(feeds.size()));
        Lang lang = Lang::En;
        PanelFollow follow = PanelFollow::Fixed;
        std::int32_t width_cm = 100;
        std::optional<PanelAction> hover;
        std::optional<PanelAction> press;
        std::size_t pictures = 0;
        std::uint64_t now_ms = 1'000;
        // Both are empty at first and are later set together, so the first step of each sequence
        // builds.
        std::optional<HomeViewInputs> kept;
        std::optional<SpatialView> last;

        for (int step = 0; step < 24; ++step) {
            // Adds 0, 700, 1,400 or 2,100 ms. A step of 0 leaves the clock where it was, so that
            // time alone cannot be what changes the view.
            now_ms += pick(4) * 700;
            switch (pick(16)) {
            case 0:
                feed_index = pick(static_cast<std::uint32_t>(feeds.size()));
                break;
            case 1:
                // Unlike the first test, this does not open or close the review on the home, so a
                // Review page can be left without a review and the build has to fall back.
                model.review = pick(2) == 0 ? std::optional<ReviewInfo>(ReviewInfo {}) : std::nullopt;
                model.status_line = pick(2) == 0 ? "Armed" : "Idle";
                model.can_capture = pick(2) == 0;
                break;
            case 2:
                home.list_scroll = static_cast<float>(pick(3)) * 140.5F;
                home.content_scroll = static_cast<float>(pick(3)) * 300.0F;
                break;
            case 3:
                lang = pick(2) == 0 ? Lang::En : Lang::Ja;
                follow = pick(2) == 0 ? PanelFollow::Fixed : PanelFollow::Right;
                width_cm = pick(2) == 0 ? 100 : 80;
                break;
            case 4:
                hover = actions[pick(std::size(actions))];
                press = actions[pick(std::size(actions))];
                break;
            case 5:
                pictures = pick(static_cast<std::uint32_t>(std::size(picture_maps)));
                break;
            case 6: // a person's row turns new for a while, or stops being new
                // Marks end 0 to 2,700 ms from now, so the clock alone can end one: a mark of 900
                // ms outlasts one step of 700 ms but not two.
                if (pick(3) == 0)
                    home.new_until.clear();
                else
                    home.new_until[row_keys[pick(std::size(row_keys))]] = now_ms + pick(4) * 900;
                break;
            case 7: // what the view does not read
                home.fetch_keys["basics"] = now_ms;
                home.live_connected = !home.live_connected;
                // `emplace` keeps an existing entry, so only the first pass in a sequence changes
                // this map, while the two fields above change again on later passes.
                home.seen_sent.emplace("g1", static_cast<std::int64_t>(now_ms));
                break;
            case 8:
            // Three picks in sixteen change nothing but, perhaps, the clock. They give a view the
            // chance to stand.
            case 9:
            case 10:
                break;
            default:
                home_apply_action(home, static_cast<std::uint8_t>(pick(37)), static_cast<std::uint8_t>(pick(4)), feeds[feed_index], now_ms);
                break;
            }
            FeedData const& feed = feeds[feed_index];
            PictureMap const& picture_ids = picture_maps[pictures];
            bool const stands = kept && last
                && same_home_view_inputs(*kept, home, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms);
            // The fresh build runs on a copy because a build may correct the home. When the view
            // stands, the panel would not have built, so `home` must stay as it was.
            HomeState afresh = home;
            SpatialView view = build_home_view(afresh, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms);
            if (stands) {
                ++stood;
                ASSERT_TRUE(view == *last) << "sequence " << sequence << " step " << step << " on " << describe(home_current_page(home));
                // Taking the inputs from the copy after its build and comparing them with the
                // untouched home shows whether the build moved anything the view depends on.
                ASSERT_TRUE(same_home_view_inputs(home_view_inputs(afresh, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms),
                    home, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms))
                    << "sequence " << sequence << " step " << step << ": a fresh build changed the home";
            } else {
                ++built;
                // The corrected home has to be adopted before its inputs are recorded. Recorded
                // earlier, a scroll pulled back into range by the build would look like a change
                // at the next step.
                home = std::move(afresh);
                kept = home_view_inputs(home, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms);
                last = std::move(view);
            }
        }
    }
    // Both ways are taken often.
    EXPECT_GT(stood, 20'000U);
    // The 4,000 sequences of 24 steps make 96,000 steps, each counted as stood or built. The two
    // limits keep the test from passing with one branch hardly tried.
    EXPECT_GT(built, 20'000U);
}

}
}
