// SPDX-License-Identifier: MIT
// The grab bar and the panel's raw upload against the fake runtime, with and without the
// graphics device.
#include "app/vr/spatial/grab_bar.h"

#include "app/vr/spatial/grab_bar_picture.h"
#include "fakes/openvr/fake_openvr.h"
#include "support/fake_overlay_table.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::openvr;
using velmarin::fakes::FakeOpenVr;
using velmarin::vr::SpatialPanel;

namespace {

// The bar and the raw panel upload run against a fake runtime that records calls and keeps the
// picture each overlay shows. The fixture creates both overlays before a test; update_grab_bar
// then takes the panel's width and a look, and the tests read back the calls, the picture and the
// values it stored on the panel. After a reset of the fake, a test loads the function table and
// sets the bar overlay anew, while the panel keeps its stored values. The once keys are shared by
// the calls of a test, which decides what is logged again.
class GrabBarTest : public ::testing::Test {
protected:
    FakeOpenVr fake;
    velmarin::testing::FakeOverlayTable runtime;
    // Filled through runtime, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    FnTable overlays = overlay_table();
    OnceKeys once;
    SpatialPanel panel;

    void SetUp() override
    {
        panel.overlay = overlay("k.panel");
        panel.bar_overlay = overlay("k.panel-bar");
    }

    FnTable overlay_table() { return runtime.load(); }

    Handle overlay(std::string const& key) { return runtime.create(overlays, key); }

    // Keeps the width, raw and texture calls in their order and drops the rest, such as those that
    // create overlays. It does not look at the handle, so calls for the panel count too.
    std::vector<std::string> bar_calls()
    {
        std::vector<std::string> calls;
        for (auto const& call : fake.calls()) {
            if (call.starts_with("SetOverlayWidthInMeters") || call.starts_with("SetOverlayRaw") || call.starts_with("SetOverlayTexture"))
                calls.push_back(call);
        }
        return calls;
    }
};

}

TEST_F(GrabBarTest, TheBarFollowsThePanelWidthAndLookAndUploadsOnlyOnChange)
{
    std::optional<VrGpu> gpu;
    auto made = create_vr_gpu(std::nullopt);
    // The message is built only when the assertion fails, which is when the variant holds the
    // error text; reading the text from a good result would throw.
    ASSERT_TRUE(std::holds_alternative<VrGpu>(made)) << std::get<std::string>(made);
    gpu.emplace(std::move(std::get<VrGpu>(made)));

    struct Step {
        char const* what;
        float width_m;
        std::uint8_t look;
        // The picture height given, or 0 for no upload.
        std::uint32_t rows;
        // BAR stands for the overlay's handle, which is known only once the step has created the
        // overlay. Null goes with rows of 0.
        char const* width_call;
    };
    // The bar is four tenths of the panel's width, kept from 0.06 to 0.4: 0.5 gives 0.2, 1.2 would
    // give 0.48 and stops at 0.4, 0.1 would give 0.04 and stops at 0.06. The rows shrink as the
    // width grows so that the bar stays equally tall: 0.4 / 256 * 42 and 0.06 / 256 * 282 are both
    // about 0.066. The steps depend on their order, as each is compared with what the one before
    // stored.
    Step const steps[] = {
        { "a narrow panel gives the narrowest bar", 0.1F, 0, 282, "SetOverlayWidthInMeters BAR 0.06" },
        { "the same again", 0.1F, 0, 0, nullptr },
        { "a wide panel gives the widest bar", 1.2F, 0, 42, "SetOverlayWidthInMeters BAR 0.4" },
        { "wider still: the same bar", 1.5F, 0, 0, nullptr },
        { "pointed at", 1.5F, 1, 42, "SetOverlayWidthInMeters BAR 0.4" },
        { "a width between", 0.5F, 2, 84, "SetOverlayWidthInMeters BAR 0.2" },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        // Leaves just this step's calls in the record. The height and look stored on the panel are
        // not reset, which is why a repeated step uploads nothing.
        fake.reset();
        overlays = overlay_table();
        panel.bar_overlay = overlay("k.panel-bar");
        std::string const handle = std::to_string(*panel.bar_overlay);
        panel.width_m = step.width_m;
        vr::update_grab_bar(&*gpu, overlays, once, panel, step.look);
        auto const calls = bar_calls();
        if (step.rows == 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // The picture goes out first and the width second. A change of look alone, as in the step
        // at 1.5 with look 1, sends both again.
        ASSERT_EQ(calls.size(), 2U);
        EXPECT_TRUE(calls[0].starts_with("SetOverlayTexture " + handle)) << calls[0];
        std::string width_call = step.width_call;
        width_call.replace(width_call.find("BAR"), 3, handle);
        EXPECT_EQ(calls[1], width_call);
        auto const shown = fake.shown("k.panel-bar");
        EXPECT_EQ(shown.width, 256U);
        EXPECT_EQ(shown.height, step.rows);
        auto const expected = vr::grab_bar_texture(step.rows, step.look);
        EXPECT_EQ(shown.pixels, std::vector<unsigned char>(expected.begin(), expected.end()));
        EXPECT_EQ(panel.bar_height_px, step.rows);
        EXPECT_EQ(panel.bar_state, step.look);
    }
}

TEST_F(GrabBarTest, WithoutDeviceOrWidthSlotTheBarStillGetsItsPictureAndWithoutOverlayNothing)
{
    // With 22 slots the last index is 21, so slot 22, the width call, is already out of reach.
    fake.set_table_length(overlay_interface.name, 22);
    auto short_table = overlay_table();
    short_table.slot_count = 22;
    panel.width_m = 0.1F;
    vr::update_grab_bar(nullptr, short_table, once, panel, 0);
    EXPECT_TRUE(bar_calls().empty()) << "a table of 22 slots has neither the raw nor the width slot";
    EXPECT_EQ(panel.bar_height_px, 282U) << "the stored values follow the attempt";

    fake.reset();
    overlays = overlay_table();
    panel.bar_overlay = overlay("k.panel-bar");
    // Clears the height stored by the first attempt, so the next update sees a change whatever the
    // look.
    panel.bar_height_px = 0;
    // Just the width slot is missing now, and the picture must still go out: one raw call of 256
    // by 282 with 4 bytes a pixel.
    fake.set_slot_null(overlay_interface.name, 22);
    vr::update_grab_bar(nullptr, overlays, once, panel, 2);
    auto const calls = bar_calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0], "SetOverlayRaw " + std::to_string(*panel.bar_overlay) + " 256 282 4");
    auto const expected = vr::grab_bar_texture(282, 2);
    EXPECT_EQ(fake.shown("k.panel-bar").pixels, std::vector<unsigned char>(expected.begin(), expected.end()));

    fake.reset();
    overlays = overlay_table();
    // Width and look both differ from the last update, yet the stored look stays 2. Without an
    // overlay nothing is stored, unlike an attempt that fails on a short table.
    panel.bar_overlay.reset();
    panel.width_m = 1.0F;
    vr::update_grab_bar(nullptr, overlays, once, panel, 1);
    EXPECT_TRUE(bar_calls().empty());
    EXPECT_EQ(panel.bar_state, 2);
}

TEST_F(GrabBarTest, TheBarPictureIsACapsuleInTheLooksColour)
{
    auto const idle = vr::grab_bar_texture(8, vr::bar_idle);
    ASSERT_EQ(idle.size(), 256U * 8 * 4);
    // Four bytes a pixel in rows of 256, with the alpha last: (128, 3) is byte (3 * 256 + 128) * 4
    // + 3 = 3587.
    auto alpha = [](std::vector<std::uint8_t> const& p, int x, int y) { return p[(static_cast<std::size_t>(y) * 256 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(idle, 128, 3), 153) << "the middle rows carry the idle strength";
    EXPECT_EQ(alpha(idle, 128, 4), 153);
    EXPECT_EQ(alpha(idle, 128, 0), 0);
    EXPECT_EQ(alpha(idle, 0, 4), 0) << "the ends are round, inside the strip";
    auto const grabbed = vr::grab_bar_texture(8, vr::bar_grabbed);
    EXPECT_EQ(alpha(grabbed, 128, 3), 255);
    EXPECT_EQ(grabbed[(3 * 256 + 128) * 4], 0xF5);
    // Starts at the first alpha byte and steps from pixel to pixel. Whether alpha is zero is
    // compared, not its value, since the strengths differ: 153 against 255.
    for (std::size_t i = 3; i < idle.size(); i += 4)
        EXPECT_EQ(idle[i] == 0, grabbed[i] == 0) << "the shape depends on the height alone";
}

TEST_F(GrabBarTest, TheRawPanelIsComposedWithItsLayersInRgbaAndItsFailuresLoggedOnce)
{
    velmarin::testing::LogCapture log;
    vr::panel_setraw(overlays, once, panel);
    EXPECT_TRUE(bar_calls().empty()) << "no picture yet";

    // B, G, R, A: a blue-ish picture with one layer (R, G, B, A) pasted at (10, 20).
    std::vector<std::uint8_t> picture(std::size_t { panel_width } * panel_height * 4);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = 200;
        picture[i + 1] = 100;
        picture[i + 2] = 50;
        picture[i + 3] = 255;
    }
    panel.full_picture = picture;
    draw::PixelTile layer;
    // At x 10 and y 20, two pixels wide and one high, which takes the eight bytes below.
    layer.rect = { 10, 20, 2, 1 };
    layer.pixels = { 1, 2, 3, 4, 5, 6, 7, 8 };
    panel.layers.push_back(layer);
    vr::panel_setraw(overlays, once, panel);
    EXPECT_TRUE(panel.frame_handed_over);
    auto const shown = fake.shown("k.panel");
    ASSERT_EQ(shown.pixels.size(), picture.size());
    EXPECT_EQ(fake.calls_of("SetOverlayRaw").back(), "SetOverlayRaw " + std::to_string(panel.overlay) + " 1440 900 4");
    // Returns ints so that a failed comparison prints numbers and not characters.
    auto at = [&](std::size_t x, std::size_t y) {
        auto const* p = shown.pixels.data() + (y * panel_width + x) * 4;
        return std::vector<int> { p[0], p[1], p[2], p[3] };
    };
    // First and third byte change places: 200, 100, 50 comes out as 50, 100, 200. The layer's 1,
    // 2, 3 turns the same way.
    EXPECT_EQ(at(0, 0), (std::vector<int> { 50, 100, 200, 255 }));
    EXPECT_EQ(at(10, 20), (std::vector<int> { 3, 2, 1, 4 })) << "the layer is pasted before the bytes are turned";
    EXPECT_EQ(at(11, 20), (std::vector<int> { 7, 6, 5, 8 }));

    // The upload above set the flag, so it is cleared by hand to show that a failing one does not
    // set it.
    panel.frame_handed_over = false;
    fake.set_raw_error(7);
    vr::panel_setraw(overlays, once, panel);
    vr::panel_setraw(overlays, once, panel);
    EXPECT_FALSE(panel.frame_handed_over);
    // A picture of the wrong size is not handed over.
    panel.full_picture->resize(100);
    vr::panel_setraw(overlays, once, panel);
    // One success and two failures make three calls; the picture cut to 100 bytes adds none.
    EXPECT_EQ(fake.calls_of("SetOverlayRaw").size(), 3U);
    EXPECT_EQ(log.count("[vr] パネルの SetOverlayRaw が失敗しました（7）"), 1U);
    EXPECT_EQ(log.count("パネルの SetOverlayRaw が失敗しました"), 1U) << "later failures of the connection are silent";

    // A new connection logs again; a short table fails with -1.
    OnceKeys next;
    // The full-size picture is put back, or the size check would stop the upload before the short
    // table matters.
    panel.full_picture = picture;
    FnTable short_table = overlays;
    short_table.slot_count = 62;
    vr::panel_setraw(short_table, next, panel);
    EXPECT_EQ(log.count("[vr] パネルの SetOverlayRaw が失敗しました（-1）"), 1U);
}
