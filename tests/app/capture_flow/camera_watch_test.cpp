// SPDX-License-Identifier: MIT
// The camera watch's passes against the fake VRChat's OSCQuery service.
#include "app/capture_flow/camera_watch.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "fakes/fake_vrchat.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::test_slot;

namespace {

struct WatchFixture : CaptureFlowFixture {
    fakes::FakeVrchat vrchat;
    CameraWatchRecord record;
    CaptureDevices devices = real_capture_devices();

    WatchFixture()
    {
        lock_state(engine())->session.vrchat_running = true;
        set_port(vrchat.oscquery_port());
    }
    std::int64_t pass() { return camera_watch_pass(engine(), record, devices); }
    CameraState camera() { return lock_state(engine())->session.camera.state; }
    std::uint8_t health() { return lock_state(engine())->capture_flow.oscquery_health(); }
};

}

TEST(CameraWatch, TwoFailedPassesKeepTheOpenCameraAndTheThirdMakesItUnknown)
{
    WatchFixture f;
    f.vrchat.set_camera(1, false, false);
    f.pass();
    EXPECT_EQ(f.camera(), CameraState::Open);
    EXPECT_EQ(f.health(), 1);

    f.vrchat.script("/usercamera/Mode", velmarin::testing::http_answer(500));
    struct Expect {
        CameraState camera;
        std::uint8_t health;
    };
    for (auto const& expect : { Expect { CameraState::Open, 1 }, Expect { CameraState::Open, 1 }, Expect { CameraState::Unknown, 0 } }) {
        f.pass();
        EXPECT_EQ(f.camera(), expect.camera);
        EXPECT_EQ(f.health(), expect.health);
    }
    EXPECT_EQ(lock_state(f.engine())->session.camera.failed_reads, 3u);

    // A good read again.
    f.vrchat.unscript("/usercamera/Mode");
    f.pass();
    EXPECT_EQ(f.camera(), CameraState::Open);
    EXPECT_EQ(lock_state(f.engine())->session.camera.failed_reads, 0u);
}

TEST(CameraWatch, VrchatClosingMakesEverythingUnknownAndPushesTheStatusOnce)
{
    WatchFixture f;
    f.vrchat.set_camera(1, false, false);
    f.pass();
    auto const pushes = f.n->f().pushes();
    lock_state(f.engine())->session.vrchat_running = false;
    EXPECT_EQ(f.pass(), camera_watch_absent_ms);
    EXPECT_EQ(f.camera(), CameraState::Unknown);
    EXPECT_EQ(f.health(), 2);
    EXPECT_EQ(f.n->f().pushes(), pushes + 1);
    f.pass();
    EXPECT_EQ(f.n->f().pushes(), pushes + 1);
}

TEST(CameraWatch, PassesAreFastAroundAnOpenPromptAndTheExpiredPromptIsWithdrawn)
{
    WatchFixture f;
    f.vrchat.set_camera(0, false, false);
    EXPECT_EQ(f.pass(), camera_watch_idle_ms);
    std::uint64_t const until = server_now_ms(f.engine()) + 5'000;
    {
        auto state = lock_state(f.engine());
        state->capture = CaptureMachine(CaptureArmed { .target = test_slot(), .open_prompt = true });
        state->capture_flow.open_prompt(state->capture_flow.prompt_source(), until);
    }
    EXPECT_EQ(f.pass(), camera_watch_fast_ms);
    EXPECT_TRUE(capture_has_open_prompt(*lock_state(f.engine())));

    f.clock().advance(5'000);
    auto const pushes = f.n->f().pushes();
    f.pass();
    EXPECT_GE(f.n->f().pushes(), pushes + 1);
    {
        auto state = lock_state(f.engine());
        EXPECT_FALSE(capture_has_open_prompt(*state));
        EXPECT_TRUE(capture_is_armed(*state));
        EXPECT_FALSE(state->capture_flow.open_prompt_until());
    }
    EXPECT_EQ(f.pass(), camera_watch_armed_ms);
}
