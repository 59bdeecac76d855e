// SPDX-License-Identifier: MIT
// The sample data of the preview run: the fixed clock, the per-language context every
// picture of one language is saved through, the sample status, the sample spatial home and
// the wrist's sample pictures.
#pragma once

#include "app/vr/common/vr_status_view.h"
#include "app/vr/spatial/spatial_view.h"
#include "core/messages.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmarin::vr {

/// The one instant every sample picture shows (Unix ms, 2027-01-15 08:00 UTC).
inline constexpr std::uint64_t sample_now_ms = 1'800'000'000'000;
inline constexpr std::int32_t sample_region_offset_min = 540;

/// What each picture function of one language gets.
struct PreviewContext {
    std::filesystem::path folder;
    Lang lang { Lang::Ja };
    /// The language's code, the first part of its file names ("ja", "en", "ko", "zh-Hant").
    std::string code;
    PictureMap const& posters;
    std::filesystem::path samples;
    std::string& report;
    std::uint64_t& problems;
};

/// The run's sample status in `lang`: ready to capture, the window open for 7 more minutes.
VrStatusView sample_status(Lang lang);

/// The sample status after a posted clip: not capturable, the next capture from
/// `now + next_in_ms`, idle.
VrStatusView posted_status(Lang lang, std::uint64_t next_in_ms);

/// A whole spatial home with `members` tiles of which the first `with_clips` have a clip,
/// eight log chips and the next slot's status line.
SpatialView home_sample_view(Lang lang, std::uint32_t members, std::uint32_t with_clips);

/// Draws and saves the wrist's sample pictures of one language: five dots, the pills, the
/// cards of every notice and failure, and the two hint banners.
void draw_wrist_samples(PreviewContext const& context, VrStatusView const& status);

}
