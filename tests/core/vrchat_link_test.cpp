// SPDX-License-Identifier: MIT
// The VRChat link's pieces together against the fake VRChat running as its own process.
#include "core/log_parser.h"
#include "core/log_tailer.h"
#include "core/osc.h"
#include "core/oscquery.h"
#include "fakes/fake_vrchat_log.h"
#include "fakes/fake_vrchat_process.h"
#include "platform/processes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::fakes::fake_user_id;
using velmarin::fakes::fake_world_id;
using velmarin::fakes::FakeVrchatProcess;
using velmarin::fakes::FakeVrchatProcessOptions;
using velmarin::testing::eventually;
using velmarin::testing::read_text;
using velmarin::testing::set_env;
using velmarin::testing::TempDir;

namespace {

// Applies every line of one tail step; returns the events in order.
std::vector<VrcLogEvent> apply_step(LogTail& tail, VrcState& state)
{
    // The tail is moved into the call and its successor is stored back, so the next step carries
    // on from where this one ended.
    auto [next, step] = tail_vrchat_log(std::move(tail));
    tail = std::move(next);
    std::vector<VrcLogEvent> events;
    // A step without lines gives an empty result and leaves the state as it was.
    if (!step.lines)
        return events;
    // Backlog lines come before the fresh ones, so events reach the state in the order they were
    // logged.
    for (auto const* list : { &step.lines->backlog, &step.lines->fresh }) {
        for (auto const& line : *list) {
            if (auto event = parse_vrchat_log_line(line)) {
                // The event is applied before it is moved into the result, because it must not be
                // read after the move. Lines that do not parse are skipped.
                apply_log_event(state, *event);
                events.push_back(std::move(*event));
            }
        }
    }
    return events;
}

}

TEST(FakeVrchatProcessLink, RunsAsVrchatAndAnswersLikeIt)
{
    // Declared before the process that uses it as its profile, so the folder is removed only after
    // the process object is gone.
    TempDir dir;
    FakeVrchatProcessOptions options;
    options.profile = dir.path();
    FakeVrchatProcess vrchat(options);

    EXPECT_EQ(platform::process_names(static_cast<std::uint32_t>(vrchat.pid())), "VRChat.exe");

    // The port is learned by asking the OSCQuery service, as the real link does, and only then
    // compared with the one the fake reports.
    auto osc_port = read_osc_port(vrchat.oscquery_port());
    ASSERT_TRUE(osc_port.has_value()) << osc_port.error().full_text();
    EXPECT_EQ(*osc_port, vrchat.osc_port());

    ASSERT_TRUE(osc_set_camera_mode(*osc_port, 2).has_value());
    ASSERT_TRUE(osc_set_camera_streaming(*osc_port, true).has_value());
    // A successful send does not show that the other process has handled the message. The camera
    // state is read only after the fake reports both messages, otherwise the checks below could
    // see the old state.
    EXPECT_TRUE(eventually([&] { return vrchat.command("osc") == "osc 2"; }, 10s, 5ms));
    // Mode 2, then streaming on as 1 and the remaining flag off as 0, which match CameraFlags { 2,
    // true, false } below.
    EXPECT_EQ(vrchat.command("camera"), "camera 2 1 0");
    auto mode = read_camera_mode(vrchat.oscquery_port(), oscquery_time_limit);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(*mode, 2);
    EXPECT_EQ(read_camera_flags(*mode, vrchat.oscquery_port()), (CameraFlags { 2, true, false }));
}

TEST(FakeVrchatProcessLink, SessionInTheLogBecomesState)
{
    TempDir dir;
    // Must be set before vrchat_data_dir() is called below, so that it finds the temporary profile
    // the fake writes to.
    set_env("USERPROFILE", dir.path().c_str());
    FakeVrchatProcessOptions options;
    options.profile = dir.path();
    FakeVrchatProcess vrchat(options);
    auto folder = vrchat_data_dir();
    ASSERT_TRUE(folder.has_value());

    std::string const user = fake_user_id(5);
    std::string const world = fake_world_id(9);
    // The elements are a mix of joined strings and literals. The literals are wrapped because the
    // list needs a single element type. Each answer is awaited, so all four lines have been logged
    // before the tail first reads.
    for (std::string const& command : { "log sign_in " + user + " Mika (JP)", std::string("log advertise"),
             "log join " + world + " 12345~region(jp)", std::string("log entering_room Pug Lounge") }) {
        ASSERT_EQ(vrchat.command(command), "ok") << command;
    }

    // The tail is created after these lines were written, so its first step has to return what the
    // log already holds.
    LogTail tail(*folder);
    VrcState state;
    auto history = apply_step(tail, state);
    ASSERT_EQ(history.size(), 4u);
    // The advertise command was the second, hence index 1. The logged port must be the one the
    // fake really listens on.
    EXPECT_EQ(std::get<vrc_log::OscQueryAdvertised>(history[1]).port, vrchat.oscquery_port());
    EXPECT_EQ(state.user_id, user);
    EXPECT_EQ(state.display_name, "Mika (JP)");
    EXPECT_EQ(state.world_id, world);
    // The key is computed from the world and the instance joined by a colon, although the command
    // passed them as separate words.
    EXPECT_EQ(state.instance_key, instance_key(world + ":12345~region(jp)"));
    EXPECT_EQ(state.world_name, "Pug Lounge");
    // Entering a room sets the name only. The entered_world line that completes the join has not
    // been logged yet.
    EXPECT_FALSE(state.world_ready);

    ASSERT_EQ(vrchat.command("log entered_world"), "ok");
    ASSERT_EQ(vrchat.command("log photo /pictures/VRChat_2026-12-16_03-31-00.123_1920x1080.png"), "ok");
    ASSERT_EQ(vrchat.command("log quitting"), "ok");
    auto live = apply_step(tail, state);
    // Only the three new lines come back. A tail that started over would return seven events.
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(std::get<vrc_log::Screenshot>(live[1]).path, "/pictures/VRChat_2026-12-16_03-31-00.123_1920x1080.png");
    EXPECT_TRUE(state.quit);
    // Quitting clears the world but keeps the user, who is still known afterwards.
    EXPECT_FALSE(state.world_id.has_value());
    EXPECT_EQ(state.user_id, user);
    // This lookup takes only the folder, so it has to find the user without the state collected
    // above.
    EXPECT_EQ(find_vrchat_user(*folder), (VrcUser { user, "Mika (JP)" }));
    set_env("USERPROFILE", nullptr);
}
