// SPDX-License-Identifier: MIT
#include "app/vr/preview/popup_previews.h"

#include "app/vr/common/panel_texts.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;
namespace support = velmarin::testing;

namespace {

// Runs the popup and dashboard previews into a temporary folder and checks the PNG files, the
// report text and the problem count they leave. Both tests start from armed_status(), and the
// second changes one field so that the prompt stays closed.
constexpr std::uint64_t preview_now = 1'700'000'000'000;

/// A worn headset with VRChat running, the popup in use and an armed slot.
VrStatusView armed_status()
{
    VrStatusView status;
    status.phase = CapturePhase::Armed;
    status.lang = Lang::En;
    status.server_now_ms = preview_now;
    status.region_offset_min = 540;
    // The key names the UTC hour of preview_now, which is 22:13:20 on that day. The 540 minute
    // offset puts local time at 07:13 the next morning, so the key must not be built from local
    // time.
    status.slot_key = "2023-11-14T22";
    status.slot_state = "ready";
    status.can_capture = true;
    status.worn = true;
    status.vrchat_running = true;
    status.popup_mode = true;
    return status;
}

}

TEST(PopupPreviews, PromptAndDashboardPicturesAreWrittenBySize)
{
    support::TempDir dir;
    std::string report;
    std::uint64_t problems = 0;
    // The report and problem count are shared with the caller, so the calls below add to the
    // locals checked afterwards.
    PreviewOutput const output { Lang::En, dir.path(), "en", report, problems };
    VrStatusView const status = armed_status();
    preview_popup(output, "notify_hourly", "Press the shutter!", "Record 3 seconds", status, preview_now);
    preview_popup_states(output, "armed", panel_status_text(status, std::nullopt));
    EXPECT_EQ(problems, 0U) << report;

    struct Case {
        char const* file;
        std::uint32_t width;
        std::uint32_t height;
    };
    for (auto const& c : { Case { "en_popup_notify_hourly.png", 1024, 560 }, Case { "en_dashboard_armed.png", 1024, 740 } }) {
        // Starting at zero means the sizes can match only if the reader really sets them.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        auto const pixels = support::read_png_rgba(dir / c.file, width, height);
        EXPECT_EQ(width, c.width) << c.file;
        EXPECT_EQ(height, c.height) << c.file;
        EXPECT_NE(report.find(c.file), std::string::npos) << report;
    }
}

TEST(PopupPreviews, NoPopupWithoutACardWritesNothing)
{
    support::TempDir dir;
    std::string report;
    std::uint64_t problems = 0;
    VrStatusView status = armed_status();
    status.worn = false; // the prompt does not open with the headset off
    preview_popup({ Lang::En, dir.path(), "en", report, problems }, "notify_off", "Press the shutter!", "", status, preview_now);
    EXPECT_FALSE(std::filesystem::exists(dir / "en_popup_notify_off.png"));
    // A prompt that stays closed is a normal result: it adds no report line and does not count as
    // a problem.
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(problems, 0U);
}
