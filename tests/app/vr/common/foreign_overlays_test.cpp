// SPDX-License-Identifier: MIT
#include "app/vr/common/foreign_overlays.h"

#include "fakes/openvr/fake_openvr.h"
#include "support/fake_overlay_table.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmarin::vr {
namespace {

using fakes::FakeOpenVr;
using Handles = std::vector<openvr::Handle>;

// Tests how another program's overlays are found, filtered and turned into rectangles in the room.
// The fixture registers overlays and controllers in a fake runtime and passes the clock as plain
// numbers, so the limits on scanning and on asking for visibility can be checked to the
// millisecond. A scan fills the shared state with handles, the wrist band and the overlays on
// devices; the visibility list is built from those handles. The walks at the end need no scan:
// they take handles, tables and device poses directly.
constexpr float identity[12] { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0 };
// Three rows of four, with the position in the last column: x 0.5, y 1.5, z -2.
constexpr float raised[12] { 1, 0, 0, 0.5F, 0, 1, 0, 1.5F, 0, 0, 1, -2 };
// Passed in place of a device index for an overlay that is not attached to a device.
constexpr std::int32_t in_room = -1;
constexpr std::int32_t role_left = 1;
constexpr std::int32_t role_right = 2;

/// The fake runtime with the overlay and system tables, a log, and the scan's state with a
/// key prefix of the test's own; the clock is the numbers the test passes.
struct ForeignOverlaysTest : ::testing::Test {
    FakeOpenVr fake;
    testing::FakeOverlayTable tables;
    openvr::FnTable overlays = tables.load();
    openvr::FnTable system = tables.load(openvr::system_interface);
    testing::LogCapture log;
    ForeignOverlays state { .key_prefix = "org.example." };

    /// Another program's overlay under `key` (after the prefix), placed as given.
    openvr::Handle add(std::string const& key, bool visible, float width, std::uint32_t texture_width, std::uint32_t texture_height,
        std::int32_t device, float const (&transform)[12] = identity)
    {
        auto const handle = fake.add_foreign_overlay(state.key_prefix + key, key);
        fake.place_overlay(state.key_prefix + key, visible, width, texture_width, texture_height, device, transform);
        return handle;
    }
    // Gives a tracked device its hand role. The band's side is found through this role and not
    // from the device index, so a test can change the hand without moving the overlay.
    void controller(std::uint32_t index, std::int32_t role) { fake.set_device(index, true, identity, 1, role); }
    // Runs the scan alone, without asking which overlays are visible.
    void scan(std::uint64_t now) { find_cantalkvox_band(state, overlays, system, now); }
    // Scans when one is due and then returns the visible handles, so tests of the visibility limit
    // have to keep the scan limit in mind too.
    Handles visible(std::uint64_t now) { return refresh_foreign_overlays(state, overlays, system, now); }
    std::size_t asked(std::string const& call) { return fake.calls_of(call + " ").size(); }
};

TEST_F(ForeignOverlaysTest, WithoutTheOtherProgramNothingIsFoundOrLogged)
{
    // The first call comes at time 0, the value last_scan_ms has before a scan, so it also checks
    // that 0 is not mistaken for a time too recent to scan.
    EXPECT_TRUE(visible(0).empty());
    EXPECT_TRUE(state.handles.empty());
    EXPECT_FALSE(state.band.found);
    EXPECT_EQ(state.band_side_logged, band_side_none);
    EXPECT_EQ(state.last_scan_ms, 1u) << "a scan at time 0 still counts as made";
    // A scan makes 22 lookups however many overlays exist; later tests count scans in multiples of
    // this number.
    EXPECT_EQ(asked("FindOverlay"), 22u);
    EXPECT_TRUE(log.lines().empty());
    // Keys under another maker's prefix are not this program's.
    fake.add_foreign_overlay("com.other.cantalkvox.keyboard", "x");
    EXPECT_TRUE(visible(5000).empty());
}

TEST_F(ForeignOverlaysTest, TheBandsHandIsLoggedWhenItChanges)
{
    controller(3, role_left);
    controller(4, role_right);
    auto const band = add("cantalkvox.wrist", true, 0.3F, 300, 150, 3, raised);
    scan(1000);
    ASSERT_TRUE(state.band.found);
    EXPECT_EQ(state.band.overlay, band);
    EXPECT_EQ(state.band.device, 3u);
    EXPECT_EQ(state.band.width, 0.3F);
    // The height follows the texture's proportions: 0.3 * 150 / 300 = 0.15.
    EXPECT_FLOAT_EQ(state.band.height, 0.15F);
    EXPECT_EQ(state.band.transform[1][3], 1.5F);
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] CanTalkVox の手首の帯: 左手" }));

    // The band moves to the other controller between scans. At 2,999 only 1,999 ms have passed, so
    // the state keeps device 3 until the scan at 3,000.
    fake.place_overlay(state.key_prefix + "cantalkvox.wrist", true, 0.3F, 300, 150, 4, raised);
    scan(2999);
    EXPECT_TRUE(log.take().empty()) << "no scan within 2,000 ms";
    EXPECT_EQ(state.band.device, 3u);
    scan(3000);
    EXPECT_EQ(state.band.device, 4u);
    // A second scan with the band on the same hand. The log is taken after both scans, so a line
    // per scan would show up as a duplicate.
    scan(5000);
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] CanTalkVox の手首の帯: 右手" })) << "logged once per change";

    // Taking the role away leaves the device tracked and the band attached. The log then says not
    // found while band.found stays true: the logged side and the band's presence are separate
    // facts.
    controller(4, 0);
    scan(7000);
    EXPECT_TRUE(state.band.found) << "a band on a device of no hand is still the band";
    EXPECT_EQ(log.take(), (std::vector<std::string> { "[vr] CanTalkVox の手首の帯: 見つかりません" }));

    fake.remove_overlay(state.key_prefix + "cantalkvox.wrist");
    scan(9000);
    EXPECT_FALSE(state.band.found);
    EXPECT_TRUE(state.handles.empty());
    EXPECT_TRUE(log.take().empty()) << "the side was already logged as not found";
}

TEST_F(ForeignOverlaysTest, BandCandidates)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Band {
        float width;
        std::uint32_t texture_width, texture_height;
        std::int32_t device;
    };
    struct Case {
        char const* name;
        std::optional<Band> first, second;
        bool found;
        char const* key;
        float height;
    };
    // A first candidate is passed over when its width is zero or not a number, when it sits in the
    // room, or when its device index is 64, one past the last of 64 devices; the second key is
    // tried next. When either texture size is missing the height is a third of the width, 0.3
    // giving 0.1; otherwise 0.2 * 100 / 400 gives 0.05.
    Case const cases[] = {
        { "the first band key", Band { 0.2F, 400, 100, 1 }, Band { 0.3F, 300, 300, 1 }, true, "cantalkvox.wrist", 0.05F },
        { "a zero width", Band { 0.0F, 400, 100, 1 }, Band { 0.3F, 300, 300, 1 }, true, "cantalkvox.wrist.dev", 0.3F },
        { "a width that is not a number", Band { nan, 400, 100, 1 }, Band { 0.3F, 300, 300, 1 }, true, "cantalkvox.wrist.dev", 0.3F },
        { "placed in the room", Band { 0.2F, 400, 100, in_room }, Band { 0.3F, 300, 300, 1 }, true, "cantalkvox.wrist.dev", 0.3F },
        { "on a device index of 64", Band { 0.2F, 400, 100, 64 }, std::nullopt, false, "", 0 },
        { "no texture size", Band { 0.3F, 0, 0, 1 }, std::nullopt, true, "cantalkvox.wrist", 0.1F },
        { "a texture of zero height", Band { 0.3F, 300, 0, 1 }, std::nullopt, true, "cantalkvox.wrist", 0.1F },
        { "only the second key", std::nullopt, Band { 0.3F, 600, 300, 2 }, true, "cantalkvox.wrist.dev", 0.15F },
    };
    for (auto const& c : cases) {
        // Each case starts over: the overlays of the last one are gone and the tables are loaded
        // again. Without a new state, last_scan_ms would still be 100 and scan(100) would be
        // skipped, leaving the previous band in place.
        fake.reset();
        overlays = tables.load();
        system = tables.load(openvr::system_interface);
        state = ForeignOverlays { .key_prefix = "org.example." };
        controller(1, role_right);
        controller(2, role_left);
        if (c.first)
            add("cantalkvox.wrist", true, c.first->width, c.first->texture_width, c.first->texture_height, c.first->device);
        if (c.second)
            add("cantalkvox.wrist.dev", true, c.second->width, c.second->texture_width, c.second->texture_height, c.second->device);
        scan(100);
        EXPECT_EQ(state.band.found, c.found) << c.name;
        // Without a band there is no overlay or height to compare.
        if (!c.found)
            continue;
        EXPECT_EQ(state.band.overlay, fake.overlay_handle(state.key_prefix + c.key)) << c.name;
        EXPECT_NEAR(state.band.height, c.height, 1e-6F) << c.name;
    }
}

TEST_F(ForeignOverlaysTest, ScansAtMostEveryTwoSeconds)
{
    auto const keyboard = add("cantalkvox.keyboard", true, 0.5F, 0, 0, in_room);
    scan(0);
    EXPECT_EQ(asked("FindOverlay"), 22u);
    // Added after the first scan, so it stays unknown until the next one runs, even though it
    // exists and is visible.
    auto const quick = add("cantalkvox.quick.dev", true, 0.5F, 0, 0, in_room);
    for (std::uint64_t at : { 500, 1000, 2000 })
        scan(at);
    EXPECT_EQ(asked("FindOverlay"), 22u) << "the first scan at 0 counts as made at 1";
    EXPECT_EQ(state.handles, (Handles { keyboard }));
    // Exactly 2,000 ms after the recorded 1. The same step repeats below: 4,000 is 1,999 ms after
    // this scan and 4,001 is 2,000.
    scan(2001);
    EXPECT_EQ(asked("FindOverlay"), 44u);
    EXPECT_EQ(state.handles, (Handles { keyboard, quick }));
    scan(4000);
    EXPECT_EQ(asked("FindOverlay"), 44u);
    scan(4001);
    EXPECT_EQ(asked("FindOverlay"), 66u);
}

TEST_F(ForeignOverlaysTest, VisibilityIsAskedAtMostEvery250Ms)
{
    auto const keyboard = add("cantalkvox.keyboard", true, 0.5F, 0, 0, in_room);
    auto const desktop = add("cantalkvox.desktop-overlay", false, 0.5F, 0, 0, in_room);
    EXPECT_EQ(visible(10000), (Handles { keyboard }));
    // Hidden overlays are asked about as well, so the count grows by the number of known handles
    // and not of visible ones.
    EXPECT_EQ(asked("IsOverlayVisible"), 2u);

    fake.place_overlay(state.key_prefix + "cantalkvox.desktop-overlay", true, 0.5F, 0, 0, in_room, identity);
    // Only 249 ms after the list was made, so the overlay shown a moment ago is still missing from
    // it.
    auto const view = visible_foreign_overlays(state, overlays, system, 10249);
    EXPECT_EQ(Handles(view.begin(), view.end()), (Handles { keyboard })) << "served from the list made at 10,000";
    EXPECT_EQ(asked("IsOverlayVisible"), 2u);
    EXPECT_EQ(visible(10250), (Handles { keyboard, desktop }));
    EXPECT_EQ(asked("IsOverlayVisible"), 4u);

    // The rescan at 12,000 drops the list made a moment before.
    EXPECT_EQ(visible(11999).size(), 2u);
    EXPECT_EQ(asked("IsOverlayVisible"), 6u);
    fake.remove_overlay(state.key_prefix + "cantalkvox.keyboard");
    EXPECT_EQ(visible(12000), (Handles { desktop }));
    // One more question and not two: the rescan has dropped the removed keyboard, leaving one
    // handle to ask about. It comes just 1 ms after the last list, so without the drop the old one
    // with the keyboard would have been returned.
    EXPECT_EQ(asked("IsOverlayVisible"), 7u);
}

TEST_F(ForeignOverlaysTest, OverlaysOnDevicesAreListedWithoutTheBand)
{
    controller(5, role_left);
    auto const band = add("cantalkvox.wrist", true, 0.3F, 0, 0, 5);
    auto const bar = add("cantalkvox.grabbar.wrist", true, 0.1F, 0, 0, 5);
    add("cantalkvox.keyboard", true, 0.5F, 0, 0, in_room);
    auto const quick = add("cantalkvox.quick", false, 0.2F, 0, 0, 7);
    // Time 50 is less than 2,000 ms from the initial 0, and the scan still runs, because 0 stands
    // for never scanned.
    scan(50);
    EXPECT_EQ(state.band.overlay, band);
    // A hidden overlay is listed too, since being attached is what counts here. The order is not
    // that of adding: the bar was added before quick but comes after it.
    EXPECT_EQ(state.device_attached, (std::vector<ForeignDeviceOverlay> { { quick, 7 }, { bar, 5 } }));
}

TEST_F(ForeignOverlaysTest, WalksTurnHandlesIntoRoomRectangles)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // A single bad number, here in the x position, must be enough to drop an overlay whose width
    // is good.
    float const broken[12] { 1, 0, 0, nan, 0, 1, 0, 0, 0, 0, 1, 0 };
    auto const keyboard = add("cantalkvox.keyboard", true, 0.6F, 1200, 300, in_room, raised);
    auto const hidden = add("cantalkvox.desktop-overlay", false, 1.0F, 0, 0, in_room);
    auto const on_hand = add("cantalkvox.quick", true, 0.2F, 0, 0, 2, raised);
    auto const on_lost_device = add("cantalkvox.tutorial", true, 0.2F, 0, 0, 3);
    auto const not_a_number = add("cantalkvox.grabbar.keyboard", true, 0.2F, 0, 0, in_room, broken);
    auto const far_device = add("cantalkvox.grabbar.mirror", true, 0.2F, 0, 0, 64);
    auto const plain = add("cantalkvox.grabbar.quick", true, 0.4F, 0, 0, in_room);
    // The seven handles mix the usable with the rejected, so the walks must step over bad entries
    // and go on: the plain overlay comes last and would be lost if a walk stopped at the first one
    // it skipped.
    Handles const all { keyboard, hidden, on_hand, on_lost_device, not_a_number, far_device, plain };

    std::array<openvr::TrackedDevicePose, 64> poses {};
    poses[2].pose_valid = true;
    poses[2].device_to_absolute = to_matrix34(mat34_identity());
    poses[2].device_to_absolute.m[1][3] = 1.0F;
    poses[3].pose_valid = false;

    // Takes the walk by value and lets next advance that copy until it returns no value, so each
    // call starts from the beginning.
    auto const rects = [](auto walk, auto next) {
        std::vector<WorldRect> out;
        while (auto rect = next(walk))
            out.push_back(*rect);
        return out;
    };
    auto const absolute = rects(AbsoluteOverlayWalk { all, overlays }, overlay_world_rect);
    ASSERT_EQ(absolute.size(), 2u) << "only the visible overlays placed in the room";
    EXPECT_EQ(absolute[0].width, 0.6F);
    EXPECT_FLOAT_EQ(absolute[0].height, 0.15F);
    EXPECT_EQ(absolute[0].transform[2][3], -2.0F);
    EXPECT_FLOAT_EQ(absolute[1].height, 0.2F) << "half the width without a texture size";

    // The walk drops the hidden overlay, the device without a valid pose, the broken transform and
    // device 64. The overlay on device 2 is placed by combining both transforms: 1.0 from the
    // device plus 1.5 of its own gives a height of 2.5.
    auto const posed = rects(VisibleOverlayWalk { all, std::nullopt, overlays, poses }, next_visible_overlay_pose);
    ASSERT_EQ(posed.size(), 3u);
    EXPECT_EQ(posed[0].width, 0.6F);
    EXPECT_EQ(posed[1].width, 0.2F) << "the overlay on the tracked hand";
    EXPECT_FLOAT_EQ(posed[1].transform[1][3], 2.5F) << "its place relative to the device, in the room";
    EXPECT_FLOAT_EQ(posed[1].transform[0][3], 0.5F);
    EXPECT_EQ(posed[2].width, 0.4F);

    // The optional handle names one overlay to leave out. The keyboard is skipped here, so the
    // overlay on the hand comes first.
    auto const skipped = rects(VisibleOverlayWalk { all, keyboard, overlays, poses }, next_visible_overlay_pose);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].width, 0.2F);

    // Fewer poses than devices: the device's pose counts as not valid.
    auto const few = rects(VisibleOverlayWalk { all, std::nullopt, overlays, std::span(poses).first(2) }, next_visible_overlay_pose);
    EXPECT_EQ(few.size(), 2u);
}

}
}
