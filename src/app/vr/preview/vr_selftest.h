// SPDX-License-Identifier: MIT
// vr/preview: VR pictures without a headset: the preview run (vr_selftest) and its samples,
// the popup previews, and the developer's switches of a live connection (test_aids).
//
// The preview run behind "--vr-selftest": every VR picture in every language drawn from
// sample data into a folder, with a fit report (index.txt) and the panel's timing report
// (perf.txt). No window, no VR runtime, no settings, no network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// The sample clips by id and file stem: "<stem>-poster.jpg" and "<stem>.mp4" in the
/// "clips" folder of the samples.
struct SampleClip {
    std::string_view id;
    std::string_view stem;
};
inline constexpr SampleClip sample_clips[] = {
    { "c1", "aquarium" }, { "c2", "beach" }, { "c3", "cafeday" }, { "c4", "lake" }, { "c9", "lanterns" }
};

/// The samples folder: `VELMARIN_VR_SAMPLES` when set, else the one fixed at build time.
std::filesystem::path default_sample_dir();

/// Runs the preview into `folder`: 2 when the folder cannot be made, 1 when a picture
/// failed or a text did not fit, else 0.
std::int32_t vr_selftest(std::filesystem::path const& folder);
std::int32_t vr_selftest(std::filesystem::path const& folder, std::filesystem::path const& samples);

}
