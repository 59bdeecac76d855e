// SPDX-License-Identifier: MIT
// The VR loop's steady tick against the fake runtime: no allocation of its own and the
// engine lock at most once per 100 ms. A program of its own, since it replaces operator
// new to count the allocations of the ticking thread (what the runtime library allocates
// inside its calls is the library's, and left out).
#include "app/vr/thread/vr_loop.h"
#include "app/vr/thread/vr_session.h"

#include "app/engine/engine_state.h"

#include "app/vr/vr_loop_fixture.h"
#include "support/replaced_new.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>

namespace {

thread_local bool counting = false;
std::atomic<std::uint64_t> counted { 0 };

}

void velmarin::testing::on_new(std::size_t) noexcept
{
    if (counting && velmarin::openvr::runtime_call_depth == 0)
        counted.fetch_add(1, std::memory_order_relaxed);
}

using namespace velmarin;
using namespace velmarin::testing;

TEST(VrLoopSteadyTick, AllocatesNothingAndTakesTheEngineLockOnlyEvery100ms)
{
    VrLoopFixture f;
    // Both hands readable and still, a trigger resting, a grip held: nothing changes.
    for (char const* hand : { "left", "right" }) {
        f.analog(fmt::format("trigger_{}_value", hand), 0.1F);
        f.digital(fmt::format("trigger_{}", hand), false);
        f.analog(fmt::format("grab_{}_value", hand), 0.8F);
        f.digital(fmt::format("grab_{}", hand), true);
    }
    f.fake.set_compositor_stats(77, 100);
    // Settle: the first ticks log the readings and make the view.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);

    auto const takings = f.loop().engine_lock_takings;
    std::int64_t const start = f.now();
    std::vector<std::int64_t> allocating_ticks;
    int looks = 0;
    for (int i = 0; i < 500; ++i) {
        f.clock().advance(11);
        auto const liveness_before = f.loop().liveness_checked_at;
        counted = 0;
        counting = true;
        auto const result = f.tick();
        counting = false;
        ASSERT_EQ(result.kind, VrTickKind::Continue);
        // The looks every 2 s (the server's liveness, the other program's overlays) allocate
        // nothing either.
        if (f.loop().liveness_checked_at != liveness_before)
            ++looks;
        if (counted.load() != 0)
            allocating_ticks.push_back(f.now());
    }
    EXPECT_TRUE(allocating_ticks.empty()) << "first at " << allocating_ticks.front();
    EXPECT_GE(looks, 2) << "5,500 ms: the liveness look ran";
    // 5,500 ms of ticks: a rebuild at the first tick 100 ms after the last, every 110 ms.
    auto const elapsed = f.now() - start;
    EXPECT_LE(f.loop().engine_lock_takings - takings, static_cast<std::uint64_t>(elapsed / 100));
    EXPECT_GE(f.loop().engine_lock_takings - takings, static_cast<std::uint64_t>(elapsed / 110));
}

TEST(VrLoopSteadyTick, BothLasersRestingOnTheSmallWindowAllocateNothing)
{
    VrLoopFixture f;
    for (char const* hand : { "left", "right" }) {
        f.analog(fmt::format("trigger_{}_value", hand), 0.1F);
        f.digital(fmt::format("trigger_{}", hand), false);
    }
    // A capture prompt on the small window (no wrist card, VRChat running).
    f.c().wrist.reset();
    lock_state(f.engine())->session.vrchat_running = true;
    f.shared().main.lock()->notice_queue.push_back({ "いまの瞬間", "撮りましょう" });
    f.fake.set_overlay_hit(f.key_of(f.c().popup), true, 0.7F, 0.5F, 0.8F);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    ASSERT_TRUE(f.c().pointing.lasers[0].shown && f.c().pointing.lasers[1].shown);

    std::vector<std::int64_t> allocating_ticks;
    for (int i = 0; i < 500; ++i) {
        f.clock().advance(11);
        counted = 0;
        counting = true;
        auto const result = f.tick();
        counting = false;
        ASSERT_EQ(result.kind, VrTickKind::Continue);
        if (counted.load() != 0)
            allocating_ticks.push_back(f.now());
    }
    EXPECT_TRUE(allocating_ticks.empty()) << "first at " << allocating_ticks.front();
    EXPECT_TRUE(f.c().pointing.hits[0].hit && f.c().pointing.hits[1].hit);
}

namespace {

/// One tick 11 ms after the last, with the allocations of the ticking thread counted.
std::pair<VrTickResult, std::uint64_t> counted_tick(VrLoopFixture& f)
{
    f.clock().advance(11);
    counted = 0;
    counting = true;
    auto result = f.tick();
    counting = false;
    return { std::move(result), counted.load() };
}

}

TEST(VrLoopSteadyTick, AGrabFollowingTheHandAllocatesNothing)
{
    VrLoopFixture f;
    for (char const* hand : { "left", "right" }) {
        f.analog(fmt::format("trigger_{}_value", hand), 0.1F);
        f.digital(fmt::format("grab_{}", hand), false);
    }
    // A capture prompt shows the small window (no wrist card, VRChat running).
    f.c().wrist.reset();
    lock_state(f.engine())->session.vrchat_running = true;
    f.shared().main.lock()->notice_queue.push_back({ "いまの瞬間", "撮りましょう" });
    ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    ASSERT_TRUE(f.c().small_window.shown);
    f.c().small_window.placement = vr::mat34_from(openvr::Matrix34 { { { 1, 0, 0, 0 }, { 0, 1, 0, 1.4F }, { 0, 0, 1, -0.8F } } });
    f.fake.set_overlay_hit(std::string(vr::popup_key), true, 0.5F, 0.5F, 0.5F);
    ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    f.digital("grab_left", true);
    ASSERT_EQ(f.tick_after(11).kind, VrTickKind::Continue);
    ASSERT_EQ(f.c().grab.mode, vr::GrabMode::Grip);

    std::vector<int> allocating_ticks;
    for (int i = 0; i < 200; ++i) {
        auto pose = pose_at(-0.2F + 0.001F * static_cast<float>(i), 1.2F, -0.3F);
        f.fake.set_device(1, true, pose.data(), 1, 1);
        auto const [result, allocations] = counted_tick(f);
        ASSERT_EQ(result.kind, VrTickKind::Continue);
        if (allocations != 0)
            allocating_ticks.push_back(i);
    }
    EXPECT_EQ(f.c().grab.mode, vr::GrabMode::Grip);
    EXPECT_NEAR(f.c().small_window.placement.value()[0][3], 0.199F, 1e-4F) << "it followed";
    EXPECT_TRUE(allocating_ticks.empty()) << "first at tick " << allocating_ticks.front();
}
