// SPDX-License-Identifier: MIT
// The wrist's developer aids that need no runtime: the notice a test step stands for, the
// status copy with the update line a step asks for, and the finger calibration line of the
// try-the-card notice.
#pragma once

#include "app/vr/common/pose_geometry.h"
#include "app/vr/common/vr_status_view.h"
#include "app/vr/wrist/notice_kinds.h"
#include "app/vr/wrist/wrist_state.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin::vr {

/// The version the update line of a test step shows when no update is ready.
inline constexpr std::string_view test_update_version = "0.1.19";

/// The notice of a test step at `now` of a sequence started at `started_ms`: its kind and
/// payload, timed at the start of the step's period plus 1 so that every period counts as
/// a new notice. None for an empty step.
std::optional<WristNotice> test_step_notice(TestStep const& step, std::uint64_t started_ms, std::uint64_t now);

/// The status the step's tick works on: with the test version as the ready update when the
/// step asks for the update line and none is ready.
VrStatusView test_step_view(VrStatusView view, TestStep const& step);

/// The finger tip in the wrist hand's frame; none without a tip or a usable hand pose.
std::optional<Vec3> tip_in_hand_frame(std::optional<Vec3> const& tip, Pose34 const& hand_pose);

/// The file name of a dumped wrist picture: "wrist-{now, at least 8 digits}-{dot|pill|card}.png";
/// none when nothing is on screen.
std::optional<std::string> wrist_dump_name(std::uint64_t now, WristItemKind kind);

/// The calibration line of a resting finger: "[vr] 札の較正: x … y … z …（左の手の座標・m）".
std::string calibration_line(Vec3 const& point, std::uint8_t hand);

}
