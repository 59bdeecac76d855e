// SPDX-License-Identifier: MIT
#include "app/vr/wrist/wrist_test_aids.h"

#include <fmt/format.h>

namespace velmarin::vr {

namespace {

// Turns the steps of the wrist card's test sequence into the notices and status values they stand
// for, and builds the text for dumped pictures and finger calibration. Nothing here keeps state:
// each result follows from the arguments, with the step, the sequence's start and the present time
// passed in by the caller.
constexpr std::uint64_t step_ms = 8000;

// The first eight reasons map to codes 0 to 7 in enum order; Upload and Slot have failures of
// their own.
CaptureFailure failure_of(TestFailReason reason)
{
    switch (reason) {
    case TestFailReason::Osc:
        return CaptureFailure::reason(0);
    case TestFailReason::OscStart:
        return CaptureFailure::reason(1);
    case TestFailReason::OscNoReply:
        return CaptureFailure::reason(2);
    case TestFailReason::CameraClosed:
        return CaptureFailure::reason(3);
    case TestFailReason::NoSender:
        return CaptureFailure::reason(4);
    case TestFailReason::Gpu:
        return CaptureFailure::reason(5);
    case TestFailReason::CameraNotOpen:
        return CaptureFailure::reason(6);
    case TestFailReason::Encoder:
        return CaptureFailure::reason(7);
    case TestFailReason::Upload:
        return CaptureFailure::send_network();
    case TestFailReason::Slot:
        return CaptureFailure::past_deadline();
    case TestFailReason::Unnamed:
        break;
    }
    // Unnamed leaves the switch and ends here as a general recording failure.
    return CaptureFailure::recording_failed();
}

// Picks the row a "send" step shows; Unnamed falls through to choosing on screen.
SendTargetRow row_of(TestSendTarget target)
{
    switch (target) {
    case TestSendTarget::OneGroup:
        return SendTargetRow::previous_one("Group");
    case TestSendTarget::Me:
        return SendTargetRow::only_me();
    case TestSendTarget::Many:
        return SendTargetRow::previous_same(2);
    case TestSendTarget::Unnamed:
        break;
    }
    return SendTargetRow::choose_on_screen();
}

}

std::optional<WristNotice> test_step_notice(TestStep const& step, std::uint64_t started_ms, std::uint64_t now)
{
    // Checked before the cast below, so no NoticeKind is made from a number outside the range.
    if (step.kind >= notice_kind_count) {
        return std::nullopt;
    }
    // A time before the start counts as zero elapsed; the unsigned subtraction would otherwise
    // wrap to a huge value.
    std::uint64_t const elapsed = now > started_ms ? now - started_ms : 0;
    // The division drops the part of the period already gone: started at 1000 and now 18500,
    // elapsed is 17500, two full periods, so the time is 17001 until the next period begins at
    // 25000.
    WristNotice notice { static_cast<NoticeKind>(step.kind), std::monostate {}, started_ms + step_ms * (elapsed / step_ms) + 1 };
    if (notice.kind == NoticeKind::Failed) {
        notice.payload = failure_of(step.reason);
    } else if (notice.kind == NoticeKind::SendTarget) {
        notice.payload = row_of(step.target);
    } else if (notice.kind == NoticeKind::GuideBird) {
        notice.payload = GuideBytes {};
    }
    return notice;
}

VrStatusView test_step_view(VrStatusView view, TestStep const& step)
{
    // A version already in the view is kept.
    if (step.update_line && !view.update_version) {
        view.update_version = std::string(test_update_version);
    }
    return view;
}

std::optional<Vec3> tip_in_hand_frame(std::optional<Vec3> const& tip, Pose34 const& hand_pose)
{
    if (!tip) {
        return std::nullopt;
    }
    return point_to_local(hand_pose, *tip);
}

std::optional<std::string> wrist_dump_name(std::uint64_t now, WristItemKind kind)
{
    std::string_view name;
    switch (kind) {
    case WristItemKind::Dot:
        name = "dot";
        break;
    case WristItemKind::Badge:
        name = "pill";
        break;
    case WristItemKind::Card:
        name = "card";
        break;
    case WristItemKind::None:
        return std::nullopt;
    }
    // Zeros pad short times, so 12345 with a card gives "wrist-00012345-card.png"; longer times
    // are not cut.
    return fmt::format("wrist-{:08}-{}.png", now, name);
}

std::string calibration_line(Vec3 const& point, std::uint8_t hand)
{
    return fmt::format("[vr] 札の較正: x {:.3f} y {:.3f} z {:.3f}（{}の手の座標・m）", point[0], point[1], point[2], hand == 1 ? "右" : "左");
}

}
