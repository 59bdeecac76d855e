// SPDX-License-Identifier: MIT
#include "support/fake_vrchat_clips.h"

#include "fakes/frame_pattern.h"
#include "support/video_frames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmarin::testing {

namespace {

// Turns what the fake VRChat process reports or shows into values a test can compare. osc_messages
// polls osc_list, which drops the first four characters of the answer and splits the rest at
// semicolons. read_numbered_clip decodes a clip, reads the number in each frame and holds the
// steps between readable neighbours against their times.
std::vector<std::string> osc_list(fakes::FakeVrchatProcess& vrchat)
{
    std::string answer = vrchat.command("osc list");
    std::vector<std::string> out;
    if (answer.size() <= 4)
        return out;
    answer.erase(0, 4);
    std::size_t start = 0;
    while (start <= answer.size()) {
        auto end = answer.find(';', start);
        if (end == std::string::npos)
            end = answer.size();
        out.push_back(answer.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}

std::vector<std::string> osc_messages(fakes::FakeVrchatProcess& vrchat, std::size_t at_least)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto messages = osc_list(vrchat);
    // On timeout the caller gets the shorter list, so a test still has to check its size.
    while (messages.size() < at_least && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        messages = osc_list(vrchat);
    }
    return messages;
}

std::optional<NumberedClip> read_numbered_clip(std::filesystem::path const& path, std::uint32_t slack)
{
    auto clip = decode_clip(path);
    if (!clip)
        return std::nullopt;
    NumberedClip out;
    out.duration = clip->duration;
    out.width = clip->width;
    out.height = clip->height;
    out.frames = clip->frames.size();
    out.in_step = true;
    out.rising = true;
    struct Seen {
        double time;
        std::uint32_t number;
    };
    std::vector<Seen> seen;
    for (auto const& frame : clip->frames) {
        // An unreadable frame is only counted; the next step then spans the gap in both number and
        // time.
        if (auto number = fakes::read_pattern_number(frame.grey, 320, 180))
            seen.push_back({ frame.time, *number });
        else
            ++out.unreadable;
    }
    std::vector<std::uint32_t> steps;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // This has to come before the subtraction, which is unsigned and would wrap round to a
        // huge step.
        if (seen[i].number < seen[i - 1].number) {
            out.in_step = false;
            out.rising = false;
            out.detail = "went back from " + std::to_string(seen[i - 1].number) + " to " + std::to_string(seen[i].number);
            break;
        }
        std::uint32_t const step = seen[i].number - seen[i - 1].number;
        // For frames 1/30 s apart and a slack of 2 this allows 2 + 2 = 4, so a step of 5 is out of
        // line.
        auto const allowed = static_cast<std::uint32_t>(std::lround((seen[i].time - seen[i - 1].time) * 60.0)) + slack;
        // Only the first step that is too large goes into `detail`; the loop runs on to gather
        // steps for the median.
        if (step > allowed && out.in_step) {
            out.in_step = false;
            out.detail = "step " + std::to_string(step) + " at " + std::to_string(seen[i].time) + " s, allowed " + std::to_string(allowed);
        }
        steps.push_back(step);
    }
    if (seen.size() < 2 || seen.back().number <= seen.front().number)
        out.rising = false;
    else
        out.span = seen.back().number - seen.front().number;
    if (!steps.empty()) {
        // An even count takes the upper of the two middle steps: 1, 2, 3, 4 gives 3.
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        out.median_step = steps[steps.size() / 2];
    }
    return out;
}

}
