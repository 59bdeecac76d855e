// SPDX-License-Identifier: MIT
#include "core/bounded_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/resource.h>
#include <future>
#include <thread>
#include <vector>

namespace velmarin {
namespace {

using namespace std::chrono_literals;

TEST(ChannelWake, WhatAWaitSees)
{
    using S = ReceiveStatus;
    struct Case {
        char const* what;
        std::function<void(ChannelSender<int>&, std::stop_source&)> before;
        std::vector<S> seen; // by successive waits of at most 0 ms
    };
    Case const cases[] = {
        { "nothing: the limit passes", [](ChannelSender<int>&, std::stop_source&) {}, { S::TimedOut } },
        { "a wake is seen once", [](ChannelSender<int>& tx, std::stop_source&) { tx.wake(); }, { S::Woken, S::TimedOut } },
        { "two wakes are one",
            [](ChannelSender<int>& tx, std::stop_source&) {
                tx.wake();
                tx.wake();
            },
            { S::Woken, S::TimedOut } },
        { "a value takes the wake with it",
            [](ChannelSender<int>& tx, std::stop_source&) {
                tx.wake();
                (void)tx.send(7);
            },
            { S::Value, S::TimedOut } },
        { "a stop asked for ends every wait", [](ChannelSender<int>&, std::stop_source& stop) { stop.request_stop(); },
            { S::Stopped, S::Stopped } },
        { "queued values come before the stop",
            [](ChannelSender<int>& tx, std::stop_source& stop) {
                (void)tx.send(1);
                stop.request_stop();
            },
            { S::Value, S::Stopped } },
        { "a closed channel", [](ChannelSender<int>& tx, std::stop_source&) { tx.close(); }, { S::Closed, S::Closed } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto [tx, rx] = make_channel<int>();
        std::stop_source stop;
        c.before(tx, stop);
        std::vector<S> seen;
        for (std::size_t i = 0; i < c.seen.size(); ++i)
            seen.push_back(rx.receive_until(0ms, stop.get_token()).first);
        EXPECT_EQ(seen, c.seen);
    }
}

// A receive with no time to wait only looks: the thread is never put to sleep, which the VR
// thread pays for with a wake on every tick. The kernel counts a thread's voluntary switches.
TEST(ChannelWake, AReceiveWithoutTimeToWaitNeverSleeps)
{
    auto const switches = [] {
        rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    };
    auto [tx, rx] = make_channel<int>();
    auto const before = switches();
    for (int i = 0; i < 1'000; ++i)
        ASSERT_EQ(rx.receive_for(0ms).first, ReceiveStatus::TimedOut);
    // A page brought in from disk may still sleep once or twice.
    EXPECT_LT(switches() - before, 10);
}

TEST(ChannelWake, AWaitWithoutLimitEndsByAnotherThread)
{
    struct Case {
        char const* what;
        std::function<void(ChannelSender<int>&, std::stop_source&)> act;
        ReceiveStatus expected;
    };
    Case const cases[] = {
        { "a wake-up", [](ChannelSender<int>& tx, std::stop_source&) { tx.wake(); }, ReceiveStatus::Woken },
        { "a value", [](ChannelSender<int>& tx, std::stop_source&) { (void)tx.send(3); }, ReceiveStatus::Value },
        { "a stop", [](ChannelSender<int>&, std::stop_source& stop) { stop.request_stop(); }, ReceiveStatus::Stopped },
        { "the sender's end", [](ChannelSender<int>& tx, std::stop_source&) { tx.close(); }, ReceiveStatus::Closed },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto [tx, rx] = make_channel<int>();
        std::stop_source stop;
        auto waited = std::async(std::launch::async, [&rx, token = stop.get_token()] { return rx.receive_until(std::nullopt, token).first; });
        c.act(tx, stop);
        ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(waited.get(), c.expected);
        tx.close(); // ends the wait in any case before the channel goes
    }
}

}
}
