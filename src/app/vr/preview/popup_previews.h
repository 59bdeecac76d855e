// SPDX-License-Identifier: MIT
// The popup pictures of the VR preview run: the compact popup of a sample capture notice
// and the tall dashboard card, written as PNG files.
#pragma once

#include "app/vr/common/popup_card.h"
#include "app/vr/common/vr_status_view.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// Where a preview run writes and reports.
struct PreviewOutput {
    Lang lang { Lang::En };
    std::filesystem::path folder;
    /// The language code of the pass, first part of every file name.
    std::string prefix;
    std::string& report;
    std::uint64_t& problems;
};

/// Opens the capture prompt of a notice (`title`, `body`) on a fresh panel state at `now` and
/// writes its compact popup (1024 × 560) as "<prefix>_popup_<state>.png"; nothing when the
/// status leaves no card.
void preview_popup(PreviewOutput const& output, std::string_view state, std::string_view title, std::string_view body,
    VrStatusView const& status, std::uint64_t now);

/// Writes the tall dashboard layout (1024 × 740) of `card` as "<prefix>_dashboard_<state>.png".
void preview_popup_states(PreviewOutput const& output, std::string_view state, PopupCard const& card);

}
