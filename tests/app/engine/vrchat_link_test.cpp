// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_link.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::LogCapture;
namespace ev = velmarin::vrc_log;

TEST(FoldOscEvent, AdvertiseWithdrawAndFail)
{
    struct Case {
        char const* what;
        LogOscState before;
        VrcLogEvent event;
        LogOscState after;
    };
    Case const cases[] = {
        { "advertised", { std::nullopt, true }, ev::OscQueryAdvertised { 9001 }, { 9001, false } },
        { "replaced", { 9001, false }, ev::OscQueryAdvertised { 9002 }, { 9002, false } },
        { "withdrawn", { 9001, true }, ev::OscQueryUnadvertised { 9001 }, { std::nullopt, false } },
        { "other port withdrawn", { 9001, true }, ev::OscQueryUnadvertised { 9002 }, { 9001, false } },
        { "start failed", { 9001, false }, ev::OscStartFailed {}, { 9001, true } },
        { "other event", { 9001, true }, ev::LeftRoom {}, { 9001, true } },
    };
    for (auto const& c : cases) {
        LogOscState state = c.before;
        fold_osc_event(state, c.event);
        EXPECT_EQ(state, c.after) << c.what;
    }
}

TEST(OnCameraEvent, PortsAndChoice)
{
    VrchatLinkState state;
    state.probe_port = 9005;
    state.chosen_port = 9005;
    on_camera_event(state, ev::OscQueryAdvertised { 9001 });
    EXPECT_EQ(state.log_port, 9001);
    EXPECT_EQ(state.probe_port, std::nullopt) << "a differing probe port is forgotten";
    EXPECT_EQ(state.chosen_port, 9001);
    EXPECT_TRUE(state.camera_reset);

    state.camera_reset = false;
    state.probe_port = 9001;
    on_camera_event(state, ev::OscQueryAdvertised { 9001 });
    EXPECT_EQ(state.probe_port, 9001) << "an equal probe port stays";
    EXPECT_FALSE(state.camera_reset) << "the choice did not change";

    on_camera_event(state, ev::OscStartFailed {});
    EXPECT_TRUE(state.osc_start_failed);
    on_camera_event(state, ev::OscQueryUnadvertised { 9001 });
    EXPECT_EQ(state.log_port, std::nullopt);
    EXPECT_EQ(state.probe_port, std::nullopt);
    EXPECT_EQ(state.chosen_port, std::nullopt);
    EXPECT_FALSE(state.osc_start_failed);
    EXPECT_TRUE(state.camera_reset);
}

TEST(ReportLogOscState, WritesOnlyChanges)
{
    LogCapture log;
    LogOscReport last;
    report_log_osc_state(last, {}, "history");
    report_log_osc_state(last, {}, "live");
    report_log_osc_state(last, { 9001, false }, "live");
    report_log_osc_state(last, { 9002, false }, "middle");
    report_log_osc_state(last, { 9002, true }, "live");
    report_log_osc_state(last, { std::nullopt, false }, "reset");
    LogOscReport first_with_port;
    report_log_osc_state(first_with_port, { 9001, true }, "history");
    EXPECT_EQ(log.lines(), (std::vector<std::string> {
                               "[oscq] ポートは分かりません（history）",
                               "[oscq] ポート 9001（live）",
                               "[oscq] ポート 9001 → 9002（middle）",
                               "[oscq] OSC を始められなかった印を立てました（Could not Start OSC）（live）",
                               "[oscq] ポート 9002 を忘れました・OSC を始められなかった印を下ろしました（reset）",
                               "[oscq] ポート 9001・OSC を始められなかった印を立てました（Could not Start OSC）（history）",
                           }));
}
