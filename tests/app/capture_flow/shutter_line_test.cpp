// SPDX-License-Identifier: MIT
// The photo line as the shutter: the photo of a past recording, the camera-closed rule, and
// the start of the armed capture.
#include "app/capture_flow/shutter_line.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/engine/log_watch.h"
#include "core/vrchat_photos.h"
#include "fakes/fake_vrchat_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::test_slot;

namespace {

// Feeds photo lines to the shutter and checks whether a recording starts. Most tests call
// on_shutter_line directly; the Proton test writes to a fake VRChat log and lets LogWatch carry
// the line there. The result is read from the log text, the capture's state word, the events and
// the calls the device double noted. A photo that falls within the last recording is turned away,
// and an armed capture also has to pass the camera check. The capture must therefore be armed
// before the line arrives, or the line changes nothing.
Settings shutter_settings(bool allow_window)
{
    Settings s = default_settings();
    s.token = "device-token";
    s.auto_post = false;
    s.allow_window_capture = allow_window;
    return s;
}

void arm(CaptureFlowFixture& f)
{
    f.set_port(9100);
    auto state = lock_state(f.engine());
    // Replaces the whole machine, so a prompt or clip from an earlier state does not carry over.
    state->capture = CaptureMachine(CaptureArmed { .target = test_slot() });
    state->session.vrchat_running = true;
}

// Makes the event from the path alone; the file need not exist, which several tests rely on.
VrcLogEvent photo(std::filesystem::path const& path) { return vrc_log::Screenshot { path.string() }; }

}

TEST(ShutterLine, APhotoTakenDuringTheLastRecordingStartsNothing)
{
    velmarin::testing::TempDir dir;
    auto const path = dir.path() / "VRChat_2026-12-16_12-00-00.000_1920x1080.png";
    std::ofstream(path) << "png";
    CaptureFlowFixture f(shutter_settings(true));
    arm(f);
    // The end of the recording is set relative to the file's last write, so the date in its name
    // plays no part in the sums below.
    auto const written = read_last_write(path);
    ASSERT_TRUE(written);
    // With the photo written at W, the recording ends at W and then at W + 1 ms. Both count as
    // taken during the recording, so the limit itself is included.
    for (std::int64_t after_ms : { 0, 1 }) {
        lock_state(f.engine())->capture_flow.note_recording_ended(FileTime::from_unix_ms(written->unix_ms() + after_ms).ticks());
        on_shutter_line(f.engine(), photo(path), f.device.devices());
    }
    // One line for each pass; the refusal leaves the capture armed, so the second pass starts from
    // the same state.
    EXPECT_EQ(f.log().count("[shutter] 前の録画のあいだに押された写真なので、録画しません: VRChat_2026-12-16_12-00-00.000_1920x1080.png"), 2u);
    EXPECT_EQ(f.state_word(), "armed");
    EXPECT_TRUE(f.device.taken().empty());

    // A photo whose file cannot be read counts as new.
    on_shutter_line(f.engine(), photo(dir.path() / "VRChat_missing.png"), f.device.devices());
    // The end noted above still stands, so the unreadable file is what makes the difference.
    EXPECT_EQ(f.log().count("[shutter] 写真の行: state=armed prompt=false -> StartRecording"), 1u);
}

// VRChat under Proton: its log lies in the game's compatibility prefix and names each photo
// by its Windows path. The photo is read where that path lies in the prefix, and its folder
// is the one the pictures scan looks in.
TEST(ShutterLine, APhotoLoggedByItsWindowsPathIsReadInTheProtonPrefix)
{
    velmarin::testing::TempDir dir;
    auto const profile = dir.path() / "steamapps/compatdata/438100/pfx/drive_c/users/steamuser";
    fakes::FakeVrchatLog vrchat(profile);
    auto const month = profile / "Pictures/VRChat/2026-12";
    std::filesystem::create_directories(month);
    std::ofstream(month / "VRChat_2026-12-16_12-00-00.000_1920x1080.png") << "png";
    auto const written = read_last_write(month / "VRChat_2026-12-16_12-00-00.000_1920x1080.png");
    ASSERT_TRUE(written);

    Settings settings = shutter_settings(true);
    settings.log_dir = vrchat.folder().string();
    // With these reactions on, a line the watch reads reaches the shutter; this test does not call
    // on_shutter_line itself.
    CaptureFlowFixture f(settings, CaptureFlowFixture::LogReactions::CaptureFlow);
    LogWatchSystem system;
    // A fixed process list, so the watch sees a running game whatever runs on the test machine.
    // The empty port tables below serve the same end.
    system.processes = []() -> Result<std::vector<platform::ProcessInfo>> { return std::vector<platform::ProcessInfo> { { 42, "VRChat.exe", 60'000 } }; };
    system.probe.tcp_listen_owners = []() -> Result<std::vector<platform::PortOwnerRow>> { return std::vector<platform::PortOwnerRow> {}; };
    system.probe.udp_port_owners = []() -> Result<std::vector<platform::PortOwnerRow>> { return std::vector<platform::PortOwnerRow> {}; };
    LogWatch watch(engine_handle(f.engine()), system);
    ASSERT_TRUE(watch.start());
    // This pass runs before the photo is logged, so the photo line is new to the second pass.
    ASSERT_TRUE(watch.pass());
    arm(f);
    lock_state(f.engine())->capture_flow.note_recording_ended(FileTime::from_unix_ms(written->unix_ms() + 1).ticks());

    vrchat.photo("C:\\users\\steamuser\\Pictures\\VRChat\\2026-12\\VRChat_2026-12-16_12-00-00.000_1920x1080.png");
    ASSERT_TRUE(watch.pass());
    // If the path were not mapped, the file could not be read, the photo would count as new and a
    // recording would start. The refusal therefore proves the mapping.
    EXPECT_EQ(f.log().count("[shutter] 前の録画のあいだに押された写真なので、録画しません: VRChat_2026-12-16_12-00-00.000_1920x1080.png"), 1u)
        << "the photo's time was read in the prefix";
    EXPECT_EQ(f.state_word(), "armed");
    EXPECT_TRUE(f.device.taken().empty());
    EXPECT_EQ(watch.recent_photos().last_folder, month);
}

TEST(ShutterLine, AClosedCameraRefusesUnlessTheWindowCanBeRecorded)
{
    struct Case {
        char const* name;
        std::uint64_t open_age_ms;
        bool allow_window;
        char const* outcome;
    };
    // 5'000 ms is still recent, so the camera is said to have just closed; one millisecond more
    // and it counts as not open. The third row has the same age as the second, so the window
    // setting alone lets it record.
    Case const cases[] = {
        { "seen open 5 s ago", 5'000, false, "[rec] シャッターのあと、カメラはもう閉じていました。録画しません: trigger=shutter reason=camera_closed" },
        { "seen open 5.001 s ago", 5'001, false,
            "[rec] 写真の行を受けましたが、カメラが閉じていて、しばらく開いていると読めていません。録画しません: trigger=shutter reason=camera_not_open" },
        { "window allowed", 5'001, true, "[shutter] 写真の行: state=armed prompt=false -> StartRecording" },
    };
    for (auto const& c : cases) {
        CaptureFlowFixture f(shutter_settings(c.allow_window));
        arm(f);
        f.device.mode = 0;
        // Moves the clock on first, so that taking up to 5'001 from an unsigned time cannot wrap
        // below zero.
        f.clock().advance(10'000);
        lock_state(f.engine())->session.camera.open_seen_at = monotonic_now_ms(f.engine()) - c.open_age_ms;

        on_shutter_line(f.engine(), photo("/nowhere/VRChat_x.png"), f.device.devices());
        EXPECT_EQ(f.log().count(c.outcome), 1u) << c.name;
        // The camera is asked again once in each case, even where the window may be recorded.
        EXPECT_EQ(f.device.count("mode retry"), 1u) << c.name;
        // Read without waiting: by the time the call returns, the recording has finished and its
        // clip is staged.
        EXPECT_EQ(f.state_word(), c.allow_window ? "ready" : "armed") << c.name;
        if (c.allow_window) {
            EXPECT_EQ(f.event("shutter_detected"), nlohmann::json({ { "kind", "hourly" } })) << c.name;
        } else {
            EXPECT_TRUE(lock_state(f.engine())->capture_flow.camera_mode_read_at()) << c.name;
            auto const refused = f.event("camera_not_open");
            ASSERT_TRUE(refused) << c.name;
            EXPECT_EQ(refused->at("reason"), c.open_age_ms <= 5'000 ? "camera_closed" : "camera_not_open") << c.name;
        }
    }
}

TEST(ShutterLine, IdleAndReadyCapturesAreNotChecked)
{
    // An armed capture would be refused under these settings, since the camera has not been seen
    // open. The lack of events shows that the check was not reached.
    CaptureFlowFixture f(shutter_settings(false));
    f.set_port(9100);
    lock_state(f.engine())->session.vrchat_running = true;
    on_shutter_line(f.engine(), photo("/nowhere/VRChat_x.png"), f.device.devices());
    EXPECT_EQ(f.log().count("[shutter] 写真の行: state=idle prompt=false -> Unchanged"), 1u);
    EXPECT_TRUE(f.events().empty());

    // A waiting clip must not be overwritten by a new photo, so the line is answered with
    // PendingClip.
    lock_state(f.engine())->capture = CaptureMachine(CaptureReady { .target = test_slot(), .files = {} });
    on_shutter_line(f.engine(), photo("/nowhere/VRChat_y.png"), f.device.devices());
    EXPECT_EQ(f.log().count("[shutter] 写真の行: state=ready prompt=false -> PendingClip"), 1u);
    EXPECT_TRUE(f.device.taken().empty()) << "no camera read, no recorder";
}

TEST(ShutterLine, TheStartTakesThePromptsSourceAsItsTrigger)
{
    CaptureFlowFixture f(shutter_settings(true));
    arm(f);
    {
        auto state = lock_state(f.engine());
        // The prompt lives in two places: the machine holds that it is open, the flow holds who
        // opened it and until when.
        ASSERT_TRUE(state->capture.request_prompt());
        state->capture_flow.open_prompt(PromptSource::Vr, 1);
    }
    on_shutter_line(f.engine(), photo("/nowhere/VRChat_x.png"), f.device.devices());
    EXPECT_EQ(f.log().count("[shutter] 写真の行: state=armed prompt=true -> StartRecording"), 1u);
    auto state = lock_state(f.engine());
    // A photo line made the start, but the recording is credited to the prompt in the headset that
    // led to it.
    EXPECT_EQ(state->capture_flow.capture_trigger(), RecordingTrigger::Vr);
    // Starting uses up the prompt, so its time limit is cleared as well.
    EXPECT_FALSE(state->capture_flow.open_prompt_until());
}

TEST(ShutterLine, AgeTexts)
{
    EXPECT_EQ(optional_age_text(std::nullopt), "None");
    // Milliseconds come out as seconds with one decimal: 4'900 gives 4.9s.
    EXPECT_EQ(optional_age_text(4'900), "Some(4.9s)");
    EXPECT_EQ(shutter_decision(CameraState::Closed, false, std::nullopt), ShutterDecision::NotOpen);
    // A camera state that could not be read does not block the recording; a camera known to be
    // closed does.
    EXPECT_EQ(shutter_decision(std::nullopt, false, std::nullopt), ShutterDecision::GoOn);
}
