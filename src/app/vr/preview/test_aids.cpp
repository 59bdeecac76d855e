// SPDX-License-Identifier: MIT
#include "app/vr/preview/test_aids.h"

#include "app/vr/connection/panel_state.h"
#include "app/vr/wrist/notice_kinds.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "platform/env.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace velmarin::vr {

namespace {

// The words that ask for the card states, by kind. Kind 13 has no word.
constexpr std::array<std::string_view, notice_kind_count> card_state_words = {
    "recording",
    "try",
    "failed",
    "staged",
    "send",
    "shutter",
    "now",
    "hourly",
    "first",
    "sent",
    "captured",
    "canshoot",
    "status",
    {},
};

// "osc" has no row because `fail_reason` answers it before it searches here.
constexpr std::array<std::pair<std::string_view, TestFailReason>, 9> fail_reasons = { {
    { "osc_start", TestFailReason::OscStart },
    { "osc_noreply", TestFailReason::OscNoReply },
    { "camera_closed", TestFailReason::CameraClosed },
    { "no_sender", TestFailReason::NoSender },
    { "gpu", TestFailReason::Gpu },
    { "camera_not_open", TestFailReason::CameraNotOpen },
    { "encoder", TestFailReason::Encoder },
    { "upload", TestFailReason::Upload },
    { "slot", TestFailReason::Slot },
} };

// "failed" alone and "failed:osc" mean the same. An unknown argument does not drop the step; it
// yields `Unnamed`.
TestFailReason fail_reason(std::optional<std::string_view> argument)
{
    if (!argument || *argument == "osc")
        return TestFailReason::Osc;
    for (auto const& [word, reason] : fail_reasons) {
        if (word == *argument)
            return reason;
    }
    return TestFailReason::Unnamed;
}

// Follows the same pattern as `fail_reason`: no argument means one group, and an unknown one gives
// `Unnamed`.
TestSendTarget send_target(std::optional<std::string_view> argument)
{
    if (!argument || *argument == "one")
        return TestSendTarget::OneGroup;
    if (*argument == "me")
        return TestSendTarget::Me;
    if (*argument == "many")
        return TestSendTarget::Many;
    return TestSendTarget::Unnamed;
}

// The step a piece asks for, or nothing for an unknown word.
std::optional<TestStep> step_of(std::string_view piece)
{
    // Splits at the first colon: "failed:gpu" gives "failed" and "gpu". "failed:" has an empty
    // argument, which is not the same as none and ends as `Unnamed`. Space around the colon is
    // kept, so "send: me" is `Unnamed` too.
    std::string_view word = piece;
    std::optional<std::string_view> argument;
    if (auto colon = piece.find(':'); colon != std::string_view::npos) {
        word = piece.substr(0, colon);
        argument = piece.substr(colon + 1);
    }
    TestStep step;
    if (word == "idle")
        return step;
    if (word == "update") {
        step.update_line = true;
        return step;
    }
    for (std::size_t kind = 0; kind < card_state_words.size(); ++kind) {
        // Without the test for empty words, a piece such as ":gpu", whose word is empty, would
        // match kind 13.
        if (card_state_words[kind].empty() || card_state_words[kind] != word)
            continue;
        step.kind = static_cast<std::uint8_t>(kind);
        // 2 and 4 are the positions of "failed" and "send" in `card_state_words` and must move
        // with them.
        if (kind == 2)
            step.reason = fail_reason(argument);
        if (kind == 4)
            step.target = send_target(argument);
        return step;
    }
    return std::nullopt;
}

}

std::optional<TestStep> next_test_step(std::string_view& rest)
{
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view const piece = utf8::trim(rest.substr(0, comma));
        // The piece is cut off before it is judged, so skipped pieces are used up as well and the
        // loop ends. "idle,,foo,send:me" yields idle, then send:me, then nothing.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (piece.empty())
            continue;
        if (auto step = step_of(piece))
            return step;
    }
    return std::nullopt;
}

std::string_view test_step_name(TestStep const& step)
{
    // A kind of `notice_kind_count` or above means that the step shows no card state.
    if (step.kind < notice_kind_count)
        return notice_kind_name(static_cast<NoticeKind>(step.kind));
    return step.update_line ? "更新の 1 行" : "何も無い";
}

WristState vr_test_sequence(std::uint64_t wrist_overlay, bool assume_worn)
{
    WristState wrist;
    wrist.overlay = wrist_overlay;
    if (!assume_worn)
        return wrist;
    auto value = platform::env_var("VELMARIN_VR_TEST_SEQ");
    // A value that is not valid UTF-8 is dropped as a whole.
    if (!value || !utf8::is_valid(*value))
        return wrist;
    // `rest` only views the text, so `value` has to outlive the loop.
    std::string_view rest = *value;
    while (auto step = next_test_step(rest))
        wrist.test_steps.push_back(*step);
    if (wrist.test_steps.empty())
        return wrist;
    // The start time is unknown here, so the clock waits until `current_test_step` sees its first
    // tick.
    wrist.test_clock.state = TestClock::State::Waiting;
    diag_log(fmt::format("[vr] 試験用: 手首の札の中身を {} ms ごとに替えます（VELMARIN_VR_TEST_SEQ。{} 段）", test_step_ms,
        wrist.test_steps.size()));
    return wrist;
}

TestStep const* current_test_step(WristState& wrist, std::uint64_t now_ms)
{
    if (wrist.test_clock.state == TestClock::State::Off || wrist.test_steps.empty())
        return nullptr;
    if (wrist.test_clock.state == TestClock::State::Waiting)
        wrist.test_clock = TestClock { TestClock::State::Started, now_ms };
    std::uint64_t const started = wrist.test_clock.started_at_ms;
    // A tick earlier than the start counts as zero; the unsigned subtraction would otherwise wrap
    // to a huge number.
    std::uint64_t const elapsed = now_ms > started ? now_ms - started : 0;
    // With three steps, 25'000 ms gives 25'000 / 8000 = 3, and 3 % 3 = 0, the first step again.
    // The empty list was turned away above, so the divisor is not zero.
    std::size_t const index = static_cast<std::size_t>((elapsed / test_step_ms) % wrist.test_steps.size());
    TestStep const& step = wrist.test_steps[index];
    // Ticks come far more often than steps change, so the index last logged is kept in `wrist`.
    // The log counts from 1.
    if (wrist.test_step_shown != index) {
        diag_log(fmt::format("[vr] 試験用: 手首の札の {} 段目（{}）", index + 1, test_step_name(step)));
        wrist.test_step_shown = index;
    }
    // Points into `wrist.test_steps` and becomes invalid when that list changes.
    return &step;
}

SpatialPanel webpanel_env(std::uint64_t panel_overlay, std::optional<std::uint64_t> bar_overlay)
{
    SpatialPanel panel;
    panel.overlay = panel_overlay;
    panel.bar_overlay = bar_overlay;
    panel.feed_copy = new_panel_feed_state();
    auto value = platform::env_var("VELMARIN_VR_WEBPANEL");
    // An unset or empty variable leaves the web panel on.
    panel.web_panel_enabled = !(value && *value == "0");
    return panel;
}

std::vector<std::uint64_t> spatial_panel_overlays(SpatialPanel const& panel)
{
    std::vector<std::uint64_t> overlays { panel.overlay };
    if (panel.bar_overlay)
        overlays.push_back(*panel.bar_overlay);
    return overlays;
}

}
