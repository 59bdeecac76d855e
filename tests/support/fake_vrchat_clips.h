// SPDX-License-Identifier: MIT
// Checks shared by the recorder tests: the OSC messages the fake VRChat process received,
// and the numbered frames of a clip it showed.
#pragma once

#include "fakes/fake_vrchat_process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

/// The OSC messages received so far, each as "ADDRESS ARGS" ("/usercamera/Mode Int(2)"),
/// once at least `at_least` arrived (or after 5 s).
std::vector<std::string> osc_messages(fakes::FakeVrchatProcess& vrchat, std::size_t at_least = 0);

/// What a clip of the fake's numbered frames shows.
struct NumberedClip {
    double duration { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::size_t frames { 0 };
    std::size_t unreadable { 0 };
    /// Whether the numbers never go back, and every step between neighbours is at most the
    /// fake's frames in their time apart (60 a second) plus `slack`.
    bool in_step { false };
    /// Whether the numbers never go back and the last is greater than the first (frames
    /// may be missing, or repeated where the recorder kept its pace without a new one).
    bool rising { false };
    /// The last number less the first: the fake's frames the clip spans (60 a second).
    std::uint32_t span { 0 };
    std::string detail; // the first step out of line
    /// The middle step between neighbours (2 at 30 frames a second of a 60 a second source).
    std::uint32_t median_step { 0 };
};

/// Decodes `path` and reads the number of every frame.
std::optional<NumberedClip> read_numbered_clip(std::filesystem::path const& path, std::uint32_t slack = 2);

}
