// SPDX-License-Identifier: MIT
#include "core/ordered_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmarin;

// Checks that numbered copies of a state are written so that an older one never replaces a newer
// one. A caller takes a ticket when it copies the state and later passes it to `write` with the
// function that does the writing. The result is empty when that function was skipped, and
// otherwise holds what it returned. The tests cover fixed orders of arrival, a newer write that
// fails, and many threads at once.
TEST(OrderedWrites, AnOlderCopyNeverLandsAfterANewerOne)
{
    struct Case {
        char const* name;
        // The order in which the writers of tickets 1..3 reach `write`.
        std::vector<int> arrival;
        std::vector<int> written;
    };
    // In the second row ticket 3 is written first, so 1 and 2 arrive too late and are skipped. In
    // the third, 2 shuts out 1, but 3 is newer and still lands.
    for (auto const& c : {
             Case { "in ticket order", { 1, 2, 3 }, { 1, 2, 3 } },
             Case { "the newest first", { 3, 1, 2 }, { 3 } },
             Case { "one overtaken", { 2, 1, 3 }, { 2, 3 } },
         }) {
        SCOPED_TRACE(c.name);
        OrderedWrites writes;
        // All tickets are taken before the first write, so their order is fixed and only the
        // arrival varies.
        std::vector<std::uint64_t> tickets;
        for (int i = 0; i < 3; ++i)
            tickets.push_back(writes.ticket());
        std::vector<int> written;
        for (int copy : c.arrival) {
            auto result = writes.write(tickets[copy - 1], [&] {
                written.push_back(copy);
                return copy;
            });
            if (result) {
                EXPECT_EQ(*result, copy) << "the write's own result is given";
            }
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST(OrderedWrites, AFailedNewerWriteStillKeepsTheOlderCopyOut)
{
    OrderedWrites writes;
    auto const older = writes.ticket();
    auto const newer = writes.ticket();
    auto failed = writes.write(newer, [] { return false; });
    // A value that is false means the function ran and reported failure; an empty result would
    // mean it never ran.
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(*failed);
    bool ran = false;
    // The lambda assigns on purpose: it records that it ran and returns true.
    EXPECT_FALSE(writes.write(older, [&] { return ran = true; }).has_value());
    EXPECT_FALSE(ran) << "the older copy would stand for the newer state on disk";
}

TEST(OrderedWrites, WritesFromManyThreadsNeverOverlapAndTheNewestLandsLast)
{
    OrderedWrites writes;
    std::mutex data_lock;
    int data = 0;
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    int file = 0;
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                int copy = 0;
                std::uint64_t ticket = 0;
                {
                    // The copy and its ticket are taken under one lock. Otherwise another thread
                    // could step in between them, and a higher ticket could belong to an older
                    // copy.
                    std::lock_guard guard(data_lock);
                    copy = ++data;
                    ticket = writes.ticket();
                }
                (void)writes.write(ticket, [&] {
                    // `fetch_add` returns the count before the addition, so anything but 0 means
                    // another writer is still inside.
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    file = copy;
                    inside.fetch_sub(1);
                    return true;
                });
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_FALSE(overlapped.load());
    // `data` ends at 8 × 200 = 1600. Skipped writes do not matter, because the copy with the
    // highest ticket cannot be shut out.
    EXPECT_EQ(file, data) << "the file holds the last state";
}
