// SPDX-License-Identifier: MIT
// The wrist card's state that lives between the VR ticks of one connection: its overlay,
// what it shows, and the developer's test sequence that replaces the real notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmarin::vr {

/// Why a "failed" test step failed: the reasons its argument names, or none of them.
enum class TestFailReason : std::uint8_t {
    Osc,
    OscStart,
    OscNoReply,
    CameraClosed,
    NoSender,
    Gpu,
    CameraNotOpen,
    Encoder,
    Upload,
    Slot,
    Unnamed,
};

/// Where a "send" test step sends: one group named "Group", only oneself, two groups, or
/// none of these.
enum class TestSendTarget : std::uint8_t {
    OneGroup,
    Me,
    Many,
    Unnamed,
};

/// A test step's kind that shows no card.
inline constexpr std::uint8_t test_step_no_card = 255;

/// One step of the wrist card's test sequence.
struct TestStep {
    /// The card state shown (0 to 12), or `test_step_no_card`.
    std::uint8_t kind { test_step_no_card };
    /// Shows the one-line update notice instead of a state (kind `test_step_no_card`).
    bool update_line { false };
    /// For kind 2 ("failed").
    TestFailReason reason { TestFailReason::Unnamed };
    /// For kind 4 ("send").
    TestSendTarget target { TestSendTarget::Unnamed };
    bool operator==(TestStep const&) const = default;
};

/// The test sequence's clock: off (no sequence), waiting for the first tick, or started at
/// a time of the VR loop's clock.
struct TestClock {
    enum class State : std::uint8_t {
        Off,
        Waiting,
        Started,
    };
    State state { State::Off };
    std::uint64_t started_at_ms { 0 };
    bool operator==(TestClock const&) const = default;
};

/// What the wrist overlay shows.
enum class WristItemKind : std::uint8_t {
    Dot = 0,
    Badge = 1,
    Card = 2,
    None = 255,
};

/// The wrist card's state of one connection, as the connection creates it: its overlay,
/// no hand bound yet, nothing shown, and the test sequence when one was asked for.
struct WristState {
    /// The wrist overlay's handle.
    std::uint64_t overlay { 0 };
    /// The hand the items are bound to: 0 left, 1 right, 2 none yet.
    std::uint8_t hand { 2 };
    WristItemKind kind { WristItemKind::None };
    std::vector<TestStep> test_steps;
    TestClock test_clock;
    /// The index of the step last shown.
    std::optional<std::size_t> test_step_shown;
};

}
