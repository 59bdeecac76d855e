// SPDX-License-Identifier: MIT
// The graphics device against the fake runtime, which reads every handed-over texture back
// through the device's own context (Mesa's software renderer here) and keeps raw pictures.
#include "app/vr/openvr/vr_gpu.h"

#include "fakes/openvr/fake_openvr.h"
#include "support/fake_overlay_table.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <sstream>

using namespace velmarin;
using namespace velmarin::openvr;
using velmarin::fakes::FakeOpenVr;
using Kind = FakeOpenVr::Shown::Kind;
using namespace std::chrono_literals;

namespace {

// What the fake reads as the internal format of an RGBA8 texture.
constexpr std::int32_t rgba8 = 0x8058;

// A picture whose every row and column differs: (x + seed, 3y + seed, 7 seed, 255).
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint8_t seed)
{
    // The width is widened before the multiplication, so the byte count is not computed in 32
    // bits.
    std::vector<std::uint8_t> pixels(std::size_t { width } * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = pixels.data() + (std::size_t { y } * width + x) * 4;
            // Values wrap at 256. With seed 1 the column 255 gives 0, which still differs from the
            // other 255 columns of a picture 256 wide. Because rows and columns vary separately, a
            // flipped or shifted picture cannot compare equal.
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 3 + seed);
            p[2] = static_cast<std::uint8_t>(seed * 7);
            p[3] = 255;
        }
    }
    return pixels;
}

// The pixels as the headset shows them: rows top-down, R, G, B, A.
std::vector<unsigned char> shown_bytes(std::vector<std::uint8_t> const& pixels) { return { pixels.begin(), pixels.end() }; }

// Initialisation runs top to bottom: overlays is filled by runtime.load(), so fake and runtime
// have to stand above it. On the way out the device is destroyed before either of them. It is made
// in SetUp and not in an initialiser, so that a machine without a device gives a test failure with
// its reason.
class GpuTest : public ::testing::Test {
protected:
    FakeOpenVr fake;
    velmarin::testing::FakeOverlayTable runtime;
    FnTable overlays = overlay_table();
    std::optional<VrGpu> gpu;
    // The device's time in these tests. It stands still until a test assigns it, which makes the
    // 100 ms delays exact however slowly the test runs.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    void SetUp() override
    {
        auto made = create_vr_gpu(std::nullopt);
        if (auto* error = std::get_if<std::string>(&made))
            FAIL() << "no OpenGL device: " << *error;
        gpu.emplace(std::move(std::get<VrGpu>(made)));
        // The lambda reads the member each time it is called, so a later assignment to now is seen
        // by the device without setting the clock again.
        gpu->set_clock([this] { return now; });
    }

    // Called again by tests that reset the fake, since a reset makes the table anew and the old
    // one must not be used further.
    FnTable overlay_table() { return runtime.load(); }

    Handle overlay(std::string const& key) { return runtime.create(overlays, key); }

    // Gives the compositor's code for the upload. An error text is reported as a failure and
    // turned into -100, a value no test expects, so the caller's own comparison fails as well.
    ErrorCode upload(Handle handle, std::vector<std::uint8_t> const& pixels, std::uint32_t width, std::uint32_t height)
    {
        auto result = upload_texture_frame(*gpu, overlays, handle, pixels, width, height);
        if (auto* error = std::get_if<std::string>(&result)) {
            ADD_FAILURE() << *error;
            return -100;
        }
        return std::get<ErrorCode>(result);
    }

    // The texture names of the SetOverlayTexture calls since the last look.
    std::vector<std::uint32_t> take_handed()
    {
        // The fake returns its whole log, and m_seen marks how much of it earlier looks have
        // taken. A fake.reset() empties the log but not m_seen, so after one, new calls would be
        // passed over until the log grew past the old mark; tests that reset read the log
        // directly.
        auto const calls = fake.calls_of("SetOverlayTexture");
        std::vector<std::uint32_t> names;
        for (std::size_t i = m_seen; i < calls.size(); ++i) {
            // A log line holds the call's name, the overlay handle, the texture type and the
            // texture name, separated by spaces. The first two are read only to get past them.
            std::istringstream words(calls[i]);
            std::string call;
            Handle handle = 0;
            std::int32_t type = 0;
            std::uint32_t name = 0;
            words >> call >> handle >> type >> name;
            EXPECT_EQ(type, texture_type_opengl) << calls[i];
            names.push_back(name);
        }
        m_seen = calls.size();
        return names;
    }

    // The time is an offset from start, not from the previous pump, so calls with 11 ms and then
    // 22 ms are 11 ms apart.
    void pump_at(std::chrono::milliseconds at, std::chrono::steady_clock::time_point start)
    {
        now = start + at;
        pump_overlay_textures(*gpu, overlays);
    }

private:
    // Count of SetOverlayTexture log lines already returned by take_handed.
    std::size_t m_seen { 0 };
};

}

TEST_F(GpuTest, WholePicturesAlternateBetweenTwoTexturesMadeOnceAndShowUpright)
{
    auto const popup = overlay("k.popup");
    std::vector<std::uint32_t> handed;
    // Three uploads are the fewest that show the alternation: the first two make one texture each,
    // and the third must go back to the first texture instead of making another.
    for (std::uint8_t seed : { 1, 2, 3 }) {
        auto const pixels = picture(256, 64, seed);
        ASSERT_EQ(upload(popup, pixels, 256, 64), 0);
        auto const shown = fake.shown("k.popup");
        EXPECT_EQ(shown.kind, Kind::Texture);
        EXPECT_EQ(shown.format, rgba8);
        EXPECT_EQ(shown.width, 256U);
        EXPECT_EQ(shown.height, 64U);
        EXPECT_EQ(shown.pixels, shown_bytes(pixels)) << "picture " << int(seed) << " as the headset shows it";
        auto const names = take_handed();
        ASSERT_EQ(names.size(), 1U);
        handed.push_back(names[0]);
    }
    auto const entry = gpu->frame_entry(popup);
    ASSERT_TRUE(entry);
    // The slots used are 0, 1, 0. Comparing with the entry's own names ties what the compositor
    // was given to what the device remembers.
    EXPECT_EQ(handed, (std::vector<std::uint32_t> { entry->textures[0], entry->textures[1], entry->textures[0] }));
    EXPECT_NE(entry->textures[0], entry->textures[1]);
    EXPECT_EQ(fake.texture_names("k.popup"), 2U);
    EXPECT_EQ(fake.live_textures(), 2U);
    EXPECT_EQ(gpu->wait_timeouts(), 0U) << "every fence signalled";
}

TEST_F(GpuTest, ARefusingCompositorKeepsEveryUploadInTheFirstSlotWithoutMarks)
{
    auto const hud = overlay("k.hud");
    fake.set_texture_error(10);
    for (std::uint8_t seed : { 1, 2, 3 })
        EXPECT_EQ(upload(hud, picture(64, 32, seed), 64, 32), 10);
    auto const entry = gpu->frame_entry(hud);
    ASSERT_TRUE(entry);
    // The slot moves on only after an accepted hand-over. Three refusals therefore reuse slot 0
    // three times, and the second texture is never made, so its name stays 0.
    EXPECT_EQ(take_handed(), (std::vector<std::uint32_t>(3, entry->textures[0])));
    EXPECT_EQ(entry->textures[1], 0U);
    EXPECT_FALSE(entry->has_submitted);
    EXPECT_FALSE(entry->pending);
    // A refused picture must not be marked for repeating, or each pump would make the same failing
    // call again. The pump below, 200 ms later, is past both the re-sends and the settle time.
    EXPECT_EQ(entry->resend_count, 0);
    // Nothing to re-send or re-submit.
    pump_at(200ms, now);
    EXPECT_TRUE(take_handed().empty());
}

TEST_F(GpuTest, APictureOfAnotherSizeReleasesBothTexturesAndStartsAgainInSlotZero)
{
    auto const card = overlay("k.card");
    ASSERT_EQ(upload(card, picture(128, 32, 1), 128, 32), 0);
    ASSERT_EQ(upload(card, picture(128, 32, 2), 128, 32), 0);
    // A copy of the entry, kept so that the names from before the size change can still be printed
    // after it.
    auto const before = *gpu->frame_entry(card);
    // The count is not tied to one device, so the test compares it with an earlier reading instead
    // of a fixed number.
    auto const live_before = live_gpu_textures();

    auto const bigger = picture(160, 40, 3);
    ASSERT_EQ(upload(card, bigger, 160, 40), 0);
    auto const after = *gpu->frame_entry(card);
    // The new size starts over as if the overlay were new: slot 0 holds the picture, and slot 1
    // stays empty until the next upload.
    EXPECT_EQ(after.last_slot, 0U);
    EXPECT_NE(after.textures[0], 0U);
    EXPECT_EQ(after.textures[1], 0U);
    EXPECT_EQ(live_gpu_textures(), live_before - 1) << "two released, one made";
    EXPECT_EQ(fake.live_textures(), 1U) << "the old names " << before.textures[0] << ", " << before.textures[1] << " are gone";
    auto const shown = fake.shown("k.card");
    EXPECT_EQ(shown.width, 160U);
    EXPECT_EQ(shown.pixels, shown_bytes(bigger));
}

TEST_F(GpuTest, BadPicturesAreRefusedWithoutAnyCallAndTextureFailuresLeaveNoTexture)
{
    auto const popup = overlay("k.popup");
    ASSERT_EQ(upload(popup, picture(16, 8, 1), 16, 8), 0);
    auto const entry_before = *gpu->frame_entry(popup);
    auto const calls_before = fake.calls().size();

    auto short_buffer = picture(16, 8, 2);
    // One pixel short: 508 bytes where 16 x 8 x 4 needs 512.
    short_buffer.resize(short_buffer.size() - 4);
    auto refused = upload_texture_frame(*gpu, overlays, popup, short_buffer, 16, 8);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "画素の大きさが合いません");
    // 65536 x 16384 x 4 is 2^32: a size that wraps in 32 bits must not pass for an empty buffer.
    auto wrapped = upload_texture_frame(*gpu, overlays, popup, {}, 65536, 16384);
    EXPECT_EQ(std::get<std::string>(wrapped), "画素の大きさが合いません");
    // Both refusals happen before anything reaches the runtime, and the checks below show that the
    // earlier texture and size are untouched, so the overlay can go on showing its last picture.
    EXPECT_EQ(fake.calls().size(), calls_before);
    auto const entry_after = *gpu->frame_entry(popup);
    EXPECT_EQ(entry_after.textures[0], entry_before.textures[0]);
    EXPECT_EQ(entry_after.width, 16U);

    // Wider than any texture the device can make.
    auto const wide = overlay("k.wide");
    // The buffer has exactly the 400,000 bytes that 100,000 x 1 needs, so it passes the size check
    // and the failure comes from making the texture.
    std::vector<std::uint8_t> row(100'000 * 4, 0x7F);
    auto failed = upload_texture_frame(*gpu, overlays, wide, row, 100'000, 1);
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_TRUE(std::get<std::string>(failed).starts_with("glTexImage2D: GL_INVALID_VALUE")) << std::get<std::string>(failed);
    // The overlay has an entry by now, but its texture name is 0: the failed texture was released
    // and not kept for a later upload to fill.
    auto const wide_entry = gpu->frame_entry(wide);
    ASSERT_TRUE(wide_entry);
    EXPECT_EQ(wide_entry->textures[0], 0U);
    EXPECT_TRUE(fake.calls_of("SetOverlayTexture " + std::to_string(wide)).empty());
    // The failure left no error behind for the next upload.
    EXPECT_EQ(upload(popup, picture(16, 8, 3), 16, 8), 0);
}

TEST_F(GpuTest, AnAcceptedPictureIsResentThreeTimesThenSettledOnceIntoTheOtherSlot)
{
    auto const popup = overlay("k.popup");
    auto const start = now;
    auto const pixels = picture(256, 64, 5);
    ASSERT_EQ(upload(popup, pixels, 256, 64), 0);
    auto const first = take_handed();
    ASSERT_EQ(first.size(), 1U);

    // A pump every 11 ms.
    std::vector<std::vector<std::uint32_t>> per_pump;
    for (int pass = 1; pass <= 20; ++pass) {
        pump_at(std::chrono::milliseconds(11 * pass), start);
        per_pump.push_back(take_handed());
    }
    auto const other = gpu->frame_entry(popup)->textures[1];
    ASSERT_NE(other, 0U);
    // Pumps 1 to 3 spend the three re-sends. Pump 9 comes at 99 ms, too early to settle; pump 10
    // at 110 ms copies the picture into the other slot, hands it over and spends the first of
    // three new re-sends. Pumps 11 and 12 spend the rest, and the last eight hand over nothing.
    for (int pass = 1; pass <= 20; ++pass) {
        std::vector<std::uint32_t> expected;
        if (pass <= 3)
            expected = { first[0] };
        else if (pass == 10) // 110 ms, the first pump at or after 100 ms: the re-submit and its first re-send
            expected = { other, other };
        else if (pass == 11 || pass == 12)
            expected = { other };
        EXPECT_EQ(per_pump[pass - 1], expected) << "pump at " << 11 * pass << " ms";
    }
    auto const shown = fake.shown("k.popup");
    // Settling changes the texture name while the picture stays the same, so the compositor is
    // given a name other than the one it already holds.
    EXPECT_EQ(shown.texture, other);
    EXPECT_EQ(shown.pixels, shown_bytes(pixels)) << "the re-submit carries the same picture";
    EXPECT_FALSE(gpu->frame_entry(popup)->pending);

    // A steady stream every 33 ms keeps restarting the settle timer and hands over no new
    // texture name.
    auto const stream_start = now;
    // Each upload restarts the 100 ms wait, and the pumps come only 11 and 22 ms after it, so 990
    // ms of steady pictures never settle. The uploads themselves keep alternating between the two
    // textures already made.
    for (int frame = 1; frame <= 30; ++frame) {
        now = stream_start + std::chrono::milliseconds(33 * frame);
        ASSERT_EQ(upload(popup, picture(256, 64, static_cast<std::uint8_t>(frame)), 256, 64), 0);
        pump_at(std::chrono::milliseconds(33 * frame + 11), stream_start);
        pump_at(std::chrono::milliseconds(33 * frame + 22), stream_start);
    }
    EXPECT_EQ(fake.texture_names("k.popup"), 2U);
    EXPECT_TRUE(gpu->frame_entry(popup)->pending) << "still waiting to settle";
    EXPECT_EQ(fake.shown("k.popup").pixels, shown_bytes(picture(256, 64, 30)));
}

TEST_F(GpuTest, ResendOnlyMarksOverlaysThatHadATextureAccepted)
{
    auto const shown_one = overlay("k.one");
    auto const never = overlay("k.never");
    // Neither an overlay without an upload nor an unknown handle has anything to repeat. The
    // request must not create an entry for them.
    resend_overlay_texture(*gpu, never);
    resend_overlay_texture(*gpu, 0xDEAD);
    EXPECT_FALSE(gpu->frame_entry(never));

    ASSERT_EQ(upload(shown_one, picture(8, 8, 1), 8, 8), 0);
    auto const start = now;
    // Uses up the three re-sends that follow the upload. The times stay far below 100 ms, so the
    // settling copy cannot add a hand-over of its own.
    for (int pass = 1; pass <= 3; ++pass)
        pump_at(std::chrono::milliseconds(pass), start);
    EXPECT_EQ(gpu->frame_entry(shown_one)->resend_count, 0);
    (void)take_handed();
    // Sets the count back to three. The pump at 4 ms spends one of them, which leaves the 2
    // checked below.
    resend_overlay_texture(*gpu, shown_one);
    pump_at(4ms, start);
    EXPECT_EQ(take_handed().size(), 1U);
    EXPECT_EQ(gpu->frame_entry(shown_one)->resend_count, 2);
}

TEST_F(GpuTest, AFenceThatNeverSignalsCountsATimeoutAndHandsOverAnyway)
{
    auto const popup = overlay("k.popup");
    gpu->set_faults(GpuFaults { .fences_never_signal = true });
    // The wait for a fence takes real time, which the fixture's standing clock cannot show, so the
    // elapsed time is measured on the steady clock.
    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(upload(popup, picture(32, 32, 1), 32, 32), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
    // A timeout is counted but does not drop the picture: the upload still returns 0 and the
    // overlay shows it.
    EXPECT_EQ(gpu->wait_timeouts(), 1U);
    EXPECT_EQ(fake.shown("k.popup").pixels, shown_bytes(picture(32, 32, 1)));
}

TEST_F(GpuTest, SubmitFallsBackToRawPicturesWithEachFailureLoggedOncePerConnection)
{
    velmarin::testing::LogCapture log;
    auto const popup = overlay("k.popup");
    // Remembers which failures have been logged. One object serves the whole test, as it would for
    // one connection, so a repeated failure gives a single line.
    OnceKeys once;
    auto const first = picture(64, 16, 1);

    submit_overlay_pixels(&*gpu, overlays, once, popup, first, 64, 16);
    EXPECT_EQ(fake.shown("k.popup").kind, Kind::Texture);
    EXPECT_EQ(fake.shown("k.popup").pixels, shown_bytes(first));

    // The compositor refuses: the same picture goes raw, top-down as given.
    fake.set_texture_error(7);
    auto const second = picture(64, 16, 2);
    // Sent twice on purpose: both pictures must arrive raw, which is checked by the two
    // SetOverlayRaw calls, while the log further down holds the switch only once.
    submit_overlay_pixels(&*gpu, overlays, once, popup, second, 64, 16);
    submit_overlay_pixels(&*gpu, overlays, once, popup, second, 64, 16);
    auto const raw = fake.shown("k.popup");
    EXPECT_EQ(raw.kind, Kind::Raw);
    EXPECT_EQ(raw.format, 4);
    EXPECT_EQ(raw.pixels, shown_bytes(second));
    EXPECT_EQ(fake.calls_of("SetOverlayRaw " + std::to_string(popup) + " 64 16 4").size(), 2U);

    // Taken again: back to the texture, upright again.
    fake.set_texture_error(0);
    auto const third = picture(64, 16, 3);
    // The earlier refusals do not turn textures off for good. Each submit tries the texture first,
    // so the overlay returns to it as soon as the compositor accepts again.
    submit_overlay_pixels(&*gpu, overlays, once, popup, third, 64, 16);
    EXPECT_EQ(fake.shown("k.popup").kind, Kind::Texture);
    EXPECT_EQ(fake.shown("k.popup").pixels, shown_bytes(third));

    // A texture that cannot be made.
    std::vector<std::uint8_t> wide(100'000 * 4, 1);
    // A second kind of failure has its own log line, and sending it twice shows that this line is
    // held back as well.
    submit_overlay_pixels(&*gpu, overlays, once, popup, wide, 100'000, 1);
    submit_overlay_pixels(&*gpu, overlays, once, popup, wide, 100'000, 1);
    // A picture one pixel short goes nowhere.
    auto const calls_before = fake.calls().size();
    submit_overlay_pixels(&*gpu, overlays, once, popup, std::span(third).first(third.size() - 4), 64, 16);
    // The size is checked without a device too, so a short picture does not slip through on the
    // raw path. Both attempts share one key in once and leave one line.
    submit_overlay_pixels(nullptr, overlays, once, popup, std::span(third).first(third.size() - 4), 64, 16);
    EXPECT_EQ(fake.calls().size(), calls_before);

    // The counts cover the whole test: two refusals, two failed textures and two short pictures
    // give one line each, and the raw path never failed.
    EXPECT_EQ(log.count("[vr] SetOverlayTexture が失敗しました（7）。SetOverlayRaw に切り替えます"), 1U);
    EXPECT_EQ(log.count("[vr] OpenGL のテクスチャを作れません（glTexImage2D: GL_INVALID_VALUE"), 1U);
    EXPECT_EQ(log.count("[vr] 絵を送れません: 画素の大きさが合いません"), 1U);
    EXPECT_EQ(log.count("SetOverlayRaw が失敗しました"), 0U);
}

TEST_F(GpuTest, WithoutTheTextureSlotEveryPictureGoesRawAndAMissingRawSlotIsLoggedOnce)
{
    // A table_length of 0 stands for the full table. Slot 60 is SetOverlayTexture and slot 62
    // SetOverlayRaw, so a table of 60 slots has neither. A null line means that nothing may be
    // logged for that call.
    struct Case {
        char const* what;
        std::size_t table_length;
        std::optional<std::size_t> null_slot;
        bool with_gpu;
        char const* texture_line;
        char const* raw_line;
    };
    Case const cases[] = {
        { "a table of 60 slots", 60, std::nullopt, true, "[vr] SetOverlayTexture が失敗しました（-1）。SetOverlayRaw に切り替えます",
            "[vr] SetOverlayRaw が失敗しました（-1）" },
        { "an empty texture slot", 0, 60, true, "[vr] SetOverlayTexture が失敗しました（-1）。SetOverlayRaw に切り替えます", nullptr },
        { "no device", 0, std::nullopt, false, nullptr, nullptr },
        { "no device and an empty raw slot", 0, 62, false, nullptr, "[vr] SetOverlayRaw が失敗しました（-1）" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        velmarin::testing::LogCapture log;
        fake.reset();
        fake.set_table_length(overlay_interface.name, c.table_length);
        if (c.null_slot)
            fake.set_slot_null(overlay_interface.name, *c.null_slot);
        // The fake made the table anew.
        overlays = overlay_table();
        auto const popup = overlay("k.popup");
        FnTable table = overlays;
        // The count is cut only in this copy, the one given to the submits. The overlay was
        // created through the full table before.
        if (c.table_length != 0)
            table.slot_count = c.table_length;
        OnceKeys once;
        auto const pixels = picture(32, 8, 9);
        // Three pictures tell the two counts apart: three raw calls where the raw slot works, but
        // at most one log line for each kind of failure.
        for (int i = 0; i < 3; ++i)
            submit_overlay_pixels(c.with_gpu ? &*gpu : nullptr, table, once, popup, pixels, 32, 8);
        EXPECT_TRUE(fake.calls_of("SetOverlayTexture").empty());
        // The raw path works exactly in the cases that expect no raw failure line, so the table
        // needs no separate field for it.
        bool const raw_possible = c.raw_line == nullptr;
        EXPECT_EQ(fake.calls_of("SetOverlayRaw").size(), raw_possible ? 3U : 0U);
        if (raw_possible) {
            EXPECT_EQ(fake.shown("k.popup").kind, Kind::Raw);
            EXPECT_EQ(fake.shown("k.popup").pixels, shown_bytes(pixels));
        }
        // The message is counted first without its code and then in full, so a second line with a
        // different code would not go unnoticed.
        EXPECT_EQ(log.count("SetOverlayTexture が失敗しました"), c.texture_line ? 1U : 0U);
        if (c.texture_line) {
            EXPECT_EQ(log.count(c.texture_line), 1U);
        }
        EXPECT_EQ(log.count("SetOverlayRaw が失敗しました"), c.raw_line ? 1U : 0U);
        if (c.raw_line) {
            EXPECT_EQ(log.count(c.raw_line), 1U);
        }
    }
}

TEST_F(GpuTest, NoTextureOutlivesItsDeviceAcrossReconnections)
{
    // The fixture's own device lives on through the loop. Measuring against this reading leaves
    // out whatever existed before the connections.
    auto const before = live_gpu_textures();
    for (int connection = 0; connection < 3; ++connection) {
        SCOPED_TRACE(connection);
        fake.reset();
        overlays = overlay_table();
        // The device numbered 0, then one that is not there (the default device instead).
        auto made = create_vr_gpu(connection == 1 ? std::optional<std::int32_t>(0) : std::optional<std::int32_t>(99));
        ASSERT_TRUE(std::holds_alternative<VrGpu>(made)) << std::get<std::string>(made);
        auto& device = std::get<VrGpu>(made);
        auto const popup = overlay("k.popup");
        auto const panel = overlay("k.panel");
        for (std::uint8_t seed : { 1, 2 })
            ASSERT_EQ(std::get<ErrorCode>(upload_texture_frame(device, overlays, popup, picture(64, 64, seed), 64, 64)), 0);
        std::vector<PixelTile> tiles(1);
        // The smallest useful panel upload: one tile of 8 x 8 pixels is enough to make the panel's
        // textures, whatever their size.
        tiles[0].rect = { 0, 0, 8, 8 };
        tiles[0].pixels.assign(8 * 8 * 4, 0x40);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(upload_texture_rects(device, overlays, panel, tiles, {})));
        // Two textures come from the popup's two uploads. The panel adds three with its first
        // tile: the base, which collects tiles, and the two that are handed over in turn.
        EXPECT_EQ(live_gpu_textures(), before + 2 + 3);
        EXPECT_GE(fake.live_textures(), 2U);
        {
            // Moving into a local and closing the block ends the device here, while the variant
            // that held it is still in scope. Both counts are then read before the next connection
            // makes new textures.
            VrGpu dropped(std::move(device));
        }
        EXPECT_EQ(fake.live_textures(), 0U);
        EXPECT_EQ(live_gpu_textures(), before);
    }
}

namespace {

// A panel tile of one colour given as B, G, R, A bytes.
PixelTile bgra_tile(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Tiles carry B, G, R, A bytes, whereas whole pictures and the shown pixels are R, G, B, A.
    // The colour is given as r, g, b and stored in the other order, so a missing swap shows up as
    // red and blue exchanged.
    PixelTile tile;
    tile.rect = { x, y, w, h };
    for (std::int32_t i = 0; i < w * h; ++i)
        tile.pixels.insert(tile.pixels.end(), { b, g, r, 255 });
    return tile;
}

// The shown panel's pixel at (x, y), R, G, B, A.
std::array<unsigned char, 4> pixel_at(FakeOpenVr::Shown const& shown, std::uint32_t x, std::uint32_t y)
{
    // A picture of another size would be indexed past its end. The answer 1, 2, 3, 4 has an alpha
    // no test expects, as the panels hold only 0 and 255, so the comparison fails instead.
    if (shown.width != panel_width || shown.height != panel_height || shown.pixels.size() != std::size_t { panel_width } * panel_height * 4)
        return { 1, 2, 3, 4 };
    auto const* p = shown.pixels.data() + (std::size_t { y } * panel_width + x) * 4;
    return { p[0], p[1], p[2], p[3] };
}

using Rgba = std::array<unsigned char, 4>;

// A highlight's ring two pixels wide around the rectangle (x, y, w, h): four thin tiles.
std::vector<PixelTile> ring(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // The top and bottom bars take the corners and the side bars only the height between, so no
    // pixel belongs to two tiles. For a rectangle of 100 x 60 that is two bars of 104 x 2 and two
    // of 2 x 60, 656 pixels in all.
    return { bgra_tile(x - 2, y - 2, w + 4, 2, r, g, b), bgra_tile(x - 2, y + h, w + 4, 2, r, g, b), bgra_tile(x - 2, y, 2, h, r, g, b),
        bgra_tile(x + w, y, 2, h, r, g, b) };
}

}

// The panel's overlay is created in a member initialiser, which works because the base fixture,
// with its table, is complete by then. The device does not exist until SetUp, so nothing here may
// use it earlier. Panel states are 0 while copying, 1 while re-copying and 2 when idle.
class GpuPanelTest : public GpuTest {
protected:
    Handle panel = overlay("k.panel");

    // Starts a copy or, while one is running, marks the panel dirty. The hand-over follows in a
    // later pump, so a successful return does not mean that the compositor has the picture.
    std::uint64_t rects(std::vector<PixelTile> const& base, std::vector<PixelTile> const& over = {})
    {
        auto result = upload_texture_rects(*gpu, overlays, panel, base, over);
        if (auto* error = std::get_if<std::string>(&result)) {
            ADD_FAILURE() << *error;
            return 0;
        }
        return std::get<std::uint64_t>(result);
    }

    // Pumps (the clock standing) until a hand-over record comes, for at most 5 s.
    std::vector<SubmitRecord> pump_for_record()
    {
        std::vector<SubmitRecord> records;
        // The limit uses real time because the fixture's clock does not move here. The fence has
        // to signal by itself; a wait measured on the standing clock cannot run out.
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            // The records are taken before pumping, so a hand-over already made by an earlier pump
            // is returned without another pump changing the panel further.
            gpu->take_submit_results(records);
            if (!records.empty() || std::chrono::steady_clock::now() > deadline)
                return records;
            pump_overlay_textures(*gpu, overlays);
        }
    }

    // Pumps (the clock standing) until no copy is in flight, for at most 5 s.
    void pump_until_idle()
    {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        // The entry is read without a check, so at least one upload must have come before. A panel
        // that is already idle returns at once, even with a re-copy due: the caller has to pump
        // once after moving the clock to start it.
        while (gpu->panel_entry(panel)->state != 2 && std::chrono::steady_clock::now() < deadline)
            pump_overlay_textures(*gpu, overlays);
        EXPECT_EQ(gpu->panel_entry(panel)->state, 2);
    }
};

TEST_F(GpuPanelTest, TilesLandUprightInTheirOwnColoursAndOverlayTilesOnlyOverTheCopy)
{
    // The second tile ends at 1436 + 4 = 1440 and 898 + 2 = 900, exactly on the panel's edges, and
    // must still be drawn. The third reaches 1450 and is left out.
    rects({ bgra_tile(0, 0, 4, 2, 200, 10, 20), bgra_tile(1436, 898, 4, 2, 30, 40, 250),
              // Past the right edge by ten pixels: skipped whole, not clipped.
              bgra_tile(1430, 100, 20, 4, 255, 255, 255) },
        { bgra_tile(700, 450, 2, 2, 1, 2, 3) });
    auto const records = pump_for_record();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].handle, panel);
    EXPECT_EQ(records[0].result, 0);
    EXPECT_FALSE(records[0].timed_out);

    auto const shown = fake.shown("k.panel");
    EXPECT_EQ(shown.kind, Kind::Texture);
    EXPECT_EQ(shown.format, rgba8);
    EXPECT_EQ(pixel_at(shown, 0, 0), (Rgba { 200, 10, 20, 255 })) << "the top-left tile shows at the top left";
    EXPECT_EQ(pixel_at(shown, 3, 1), (Rgba { 200, 10, 20, 255 }));
    EXPECT_EQ(pixel_at(shown, 1439, 899), (Rgba { 30, 40, 250, 255 }));
    EXPECT_EQ(pixel_at(shown, 0, 899), (Rgba { 0, 0, 0, 0 })) << "a new panel starts transparent";
    // Both columns lie inside the skipped tile, one at its left edge and one at the panel's last
    // column, so a tile that was clipped instead would show here.
    for (std::uint32_t x : { 1430U, 1439U })
        EXPECT_EQ(pixel_at(shown, x, 101), (Rgba { 0, 0, 0, 0 }));
    EXPECT_EQ(pixel_at(shown, 701, 451), (Rgba { 1, 2, 3, 255 }));

    // The next copy without overlay tiles shows the base beneath: they never went into it.
    now += 300ms;
    // The scheduled re-copy is overdue after 300 ms. This pump starts it and the next call waits
    // it out, so the following upload begins from an idle panel.
    pump_overlay_textures(*gpu, overlays);
    pump_until_idle();
    rects({ bgra_tile(10, 10, 1, 1, 9, 9, 9) });
    ASSERT_EQ(pump_for_record().size(), 1U);
    auto const later = fake.shown("k.panel");
    EXPECT_EQ(pixel_at(later, 701, 451), (Rgba { 0, 0, 0, 0 }));
    EXPECT_EQ(pixel_at(later, 10, 10), (Rgba { 9, 9, 9, 255 }));
    EXPECT_EQ(pixel_at(later, 0, 0), (Rgba { 200, 10, 20, 255 }));
    EXPECT_EQ(fake.texture_names("k.panel"), 2U) << "the base is never handed over";
}

TEST_F(GpuPanelTest, TilesDuringACopyMakeExactlyOneFollowUpCopyAndAStuckFenceTimesOut)
{
    // With fences that never signal, the first copy stays in flight until the clock says
    // otherwise, which gives the test time to send more tiles during it.
    gpu->set_faults(GpuFaults { .fences_never_signal = true });
    auto const start = now;
    rects({ bgra_tile(0, 0, 2, 2, 10, 0, 0) });
    EXPECT_EQ(gpu->panel_entry(panel)->state, 0) << "copying";
    now = start + 40ms;
    // Two uploads arrive during the copy. Both go into the base at once, but they only set one
    // dirty flag, so a single follow-up copy carries them.
    rects({ bgra_tile(100, 0, 2, 2, 20, 0, 0) });
    rects({ bgra_tile(200, 0, 2, 2, 30, 0, 0) });
    EXPECT_TRUE(gpu->panel_entry(panel)->dirty);
    now = start + 99ms;
    pump_overlay_textures(*gpu, overlays);
    EXPECT_TRUE(fake.calls_of("SetOverlayTexture").empty()) << "the fence still has time";

    now = start + 100ms;
    pump_overlay_textures(*gpu, overlays);
    std::vector<SubmitRecord> records;
    gpu->take_submit_results(records);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_TRUE(records[0].timed_out);
    // The wait is counted on the device's clock from the start of the copy: 0 to 100 ms, although
    // hardly any real time has passed.
    EXPECT_EQ(records[0].waited_us, 100'000U);
    EXPECT_EQ(records[0].result, 0);
    EXPECT_EQ(gpu->wait_timeouts(), 1U);
    // The same pump that gave up on the first fence handed its texture over and began the
    // follow-up, so the panel is copying again with the dirty flag cleared.
    auto const entry = *gpu->panel_entry(panel);
    EXPECT_EQ(entry.state, 0) << "the follow-up copy runs";
    EXPECT_FALSE(entry.dirty);
    EXPECT_FALSE(entry.recopy_scheduled) << "a new copy cancels the re-copy";

    gpu->set_faults({});
    records = pump_for_record();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_FALSE(records[0].timed_out);
    auto const shown = fake.shown("k.panel");
    // The first copy used shared texture 0, so the follow-up goes into texture 1 and leaves alone
    // the one the compositor was just given.
    EXPECT_EQ(shown.texture, entry.shared[1]);
    for (std::uint32_t x : { 0U, 100U, 200U })
        EXPECT_EQ(pixel_at(shown, x, 0)[0], x / 10 + 10) << "every tile sent meanwhile is in the follow-up copy";
    EXPECT_EQ(take_handed().size(), 2U) << "one hand-over per copy";
    // Nothing further is copied until the re-copy is due.
    pump_overlay_textures(*gpu, overlays);
    // Taking the results replaces what the vector held, so the empty list means that no new record
    // has come.
    gpu->take_submit_results(records);
    EXPECT_TRUE(records.empty());
}

TEST_F(GpuPanelTest, AnAcceptedFreshCopyIsCopiedOnceMoreAfter100MsWithoutARecord)
{
    auto const start = now;
    rects({ bgra_tile(5, 5, 3, 3, 0, 200, 0) });
    ASSERT_EQ(pump_for_record().size(), 1U);
    auto const first = *gpu->panel_entry(panel);
    // An accepted copy of new tiles leaves the other shared texture behind. The scheduled re-copy
    // brings it up to date even if no further tile arrives.
    EXPECT_TRUE(first.recopy_scheduled);
    EXPECT_EQ(first.last_slot, 0U);
    (void)take_handed();

    // Three re-sends of the same texture, then the re-copy into the other slot when due.
    for (int pass = 1; pass <= 3; ++pass)
        pump_at(std::chrono::milliseconds(pass), start);
    EXPECT_EQ(take_handed(), (std::vector<std::uint32_t>(3, first.shared[0])));
    // The re-sends are used up and the re-copy is 1 ms away, so this pump has nothing to do.
    pump_at(99ms, start);
    EXPECT_TRUE(take_handed().empty());
    pump_at(100ms, start);
    EXPECT_EQ(gpu->panel_entry(panel)->state, 1) << "re-copying";
    now = start + 101ms;
    pump_until_idle();
    // Exactly one hand-over: the pump that finishes the re-copy does not also spend a re-send.
    // Those begin with the pumps at 300 ms.
    EXPECT_EQ(take_handed(), (std::vector<std::uint32_t> { first.shared[1] }));
    std::vector<SubmitRecord> records;
    gpu->take_submit_results(records);
    EXPECT_TRUE(records.empty()) << "a re-copy leaves no record";
    auto const second = *gpu->panel_entry(panel);
    // A re-copy that scheduled another would keep the panel changing textures for as long as it
    // stayed open.
    EXPECT_FALSE(second.recopy_scheduled) << "and schedules none";
    EXPECT_EQ(second.last_slot, 1U);
    EXPECT_EQ(pixel_at(fake.shown("k.panel"), 6, 6), (Rgba { 0, 200, 0, 255 }));
    // Re-sends of the new slot; nothing after them.
    for (int pass = 0; pass < 6; ++pass)
        pump_at(std::chrono::milliseconds(300 + pass), start);
    // Six pumps but only three hand-overs, so the re-sends stop by themselves. They follow the
    // re-copy just as they follow a fresh copy.
    EXPECT_EQ(take_handed(), (std::vector<std::uint32_t>(3, first.shared[1])));
}

TEST_F(GpuPanelTest, EachHandedOverTextureHoldsTheWholeBaseWithOnlyTheLatestOverlayTiles)
{
    // What the headset must see: every base tile sent so far, the overlay tiles of the last
    // upload over them, transparent elsewhere (R, G, B, A, rows top-down).
    std::vector<unsigned char> expected(std::size_t { panel_width } * panel_height * 4, 0);
    std::vector<PixelTile> overlay_now;
    // Does on the processor what the device does with a tile: places it at its rectangle and turns
    // B, G, R, A into R, G, B, A. Tiles are assumed to lie inside the panel, as nothing is clipped
    // here.
    auto const paint = [](std::vector<unsigned char>& picture, PixelTile const& tile) {
        for (std::int32_t y = 0; y < tile.rect.h; ++y) {
            for (std::int32_t x = 0; x < tile.rect.w; ++x) {
                auto const* from = tile.pixels.data() + (static_cast<std::size_t>(y) * tile.rect.w + x) * 4;
                auto* to = picture.data() + ((static_cast<std::size_t>(tile.rect.y) + y) * panel_width + tile.rect.x + x) * 4;
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = from[3];
            }
        }
    };
    // Base tiles are painted into expected for good, while overlay tiles replace the previous set.
    // That is the rule under test: the base accumulates, and the overlay tiles last for one
    // upload.
    auto const send = [&](std::vector<PixelTile> const& base, std::vector<PixelTile> const& over) {
        for (auto const& tile : base)
            paint(expected, tile);
        overlay_now = over;
        rects(base, over);
    };
    auto const check = [&](char const* when) {
        // The overlay tiles go onto a copy. Painted into expected itself, they would still be
        // wanted after the next upload had taken them away.
        std::vector<unsigned char> want = expected;
        for (auto const& tile : overlay_now)
            paint(want, tile);
        auto const shown = fake.shown("k.panel");
        ASSERT_EQ(shown.pixels.size(), want.size()) << when;
        std::size_t wrong = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < want.size(); i += 4) {
            if (!std::equal(want.begin() + static_cast<std::ptrdiff_t>(i), want.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    shown.pixels.begin() + static_cast<std::ptrdiff_t>(i))) {
                // Takes the position only while wrong is still 0, so later mismatches raise the
                // count without moving the reported pixel.
                first = wrong++ == 0 ? i / 4 : first;
            }
        }
        EXPECT_EQ(wrong, 0U) << when << ": the first wrong pixel at x " << first % panel_width << ", y " << first / panel_width;
    };
    auto const start = now;

    send({ bgra_tile(0, 0, 100, 50, 200, 0, 0) }, { bgra_tile(500, 400, 40, 40, 0, 0, 9) });
    ASSERT_EQ(pump_for_record().size(), 1U);
    check("the first copy");
    // The clock is now well past the 100 ms, so the re-copy into the second texture starts.
    pump_at(300ms, start);
    pump_until_idle();
    EXPECT_EQ(gpu->panel_entry(panel)->last_slot, 1U);
    check("its re-copy into the other texture");

    // An overlay tile moved onto a base tile, and a base tile far from both.
    send({ bgra_tile(1000, 800, 60, 60, 0, 200, 0) }, { bgra_tile(20, 20, 30, 30, 7, 7, 7) });
    ASSERT_EQ(pump_for_record().size(), 1U);
    // The texture that held the first overlay tile is used again. It has to lose that tile and
    // gain the new one, which a copy of only the latest base tiles would get wrong.
    EXPECT_EQ(gpu->panel_entry(panel)->last_slot, 0U);
    check("the next copy, the first texture again");

    // Each step is copied into one texture, then re-copied into the other.
    std::vector<PixelTile> scattered;
    // Seven tiles of 12 x 9 pixels, 190 columns apart and spread over three rows at y 60, 360 and
    // 660, so that no two touch and their places cannot be joined without taking in pixels between
    // them.
    for (std::int32_t i = 0; i < 7; ++i)
        scattered.push_back(bgra_tile(40 + i * 190, 60 + (i % 3) * 300, 12, 9, static_cast<std::uint8_t>(30 * i), 90, 10));
    struct Step {
        char const* what;
        std::vector<PixelTile> base;
        std::vector<PixelTile> over;
    };
    std::vector<Step> const steps = {
        // The second texture still holds the first overlay tile.
        { "a copy that only takes the overlay tiles away", {}, {} },
        { "a copy of base tiles over the old overlay's place and far beside it",
            { bgra_tile(15, 15, 10, 10, 1, 2, 3), bgra_tile(1430, 890, 10, 10, 4, 5, 6) }, {} },
        { "a copy of more scattered tiles than the region keeps apart, overlay tiles among them", scattered,
            { bgra_tile(45, 62, 20, 20, 250, 250, 0), bgra_tile(900, 700, 5, 5, 0, 250, 250) } },
        { "a copy that takes those overlay tiles away again", { bgra_tile(600, 300, 8, 8, 3, 3, 3) }, {} },
        { "a highlight's ring around a base tile", { bgra_tile(200, 200, 100, 60, 0, 0, 120) }, ring(200, 200, 100, 60, 250, 250, 250) },
        { "the ring moved round another tile, the first tile drawn again", { bgra_tile(200, 200, 100, 60, 0, 120, 0) },
            ring(600, 200, 100, 60, 250, 250, 250) },
        { "the ring standing while a tile under it changes", { bgra_tile(598, 198, 104, 64, 90, 0, 0) }, ring(600, 200, 100, 60, 250, 250, 250) },
        { "the ring gone", {}, {} },
    };
    auto at = 301ms;
    // Each round moves the clock by 400 ms. The upload goes into slot 1 and cancels a re-copy
    // still waiting; the pump 399 ms later starts the re-copy into slot 0. Every step thus begins
    // with the same slot and is checked in both textures, which remember different overlay tiles.
    for (Step const& step : steps) {
        send(step.base, step.over);
        pump_at(at, start);
        pump_until_idle();
        EXPECT_EQ(gpu->panel_entry(panel)->last_slot, 1U) << step.what;
        check(step.what);
        pump_at(at + 399ms, start);
        pump_until_idle();
        EXPECT_EQ(gpu->panel_entry(panel)->last_slot, 0U) << step.what;
        check((std::string(step.what) + ": its re-copy").c_str());
        at += 400ms;
    }
}

TEST_F(GpuPanelTest, ACopyRenewsOnlyThePlacesThatDifferFromTheBaseAndAreNotDrawnOverAgain)
{
    // Each step is copied into one texture and then re-copied into the other; the pixels each
    // copy takes from the base: the base tiles since the texture's last copy and the overlay
    // tiles it held then, less what the overlay tiles of the step cover.
    struct Step {
        char const* what;
        std::vector<PixelTile> base;
        std::vector<PixelTile> over;
        std::uint64_t copied;
        std::uint64_t recopied;
    };
    std::uint64_t const tile = 100 * 60;
    // The pixels of one ring: two bars of 104 x 2 and two of 2 x 60, so 416 + 240 = 656.
    std::uint64_t const ring_pixels = 2 * 104 * 2 + 2 * 60 * 2;
    // The steps build on one another. Moving the ring costs 656 pixels, because its old place must
    // be taken from the base and its new place is drawn over. A standing ring costs nothing, so
    // the far tile of 10 x 10 leaves 100. The re-copy costs the same, as the other texture still
    // holds the ring of the step before.
    std::vector<Step> const steps = {
        { "a tile with a ring round it: the ring's place is drawn over", { bgra_tile(200, 200, 100, 60, 0, 0, 120) }, ring(200, 200, 100, 60, 250, 250, 250),
            tile, tile },
        { "the ring moved to another tile: only its old place", {}, ring(600, 200, 100, 60, 250, 250, 250), ring_pixels, ring_pixels },
        { "the ring standing while a far tile changes: only that tile", { bgra_tile(1000, 700, 10, 10, 1, 2, 3) }, ring(600, 200, 100, 60, 250, 250, 250),
            100, 100 },
        { "the ring gone", {}, {}, ring_pixels, ring_pixels },
    };
    auto const start = now;
    auto at = 0ms;
    for (Step const& step : steps) {
        // Before the first step the panel has no entry, so an empty view supplies the starting
        // count of 0. The counter only grows, which is why each copy is measured as a difference.
        auto const before = gpu->panel_entry(panel).value_or(PanelEntryView {}).copied_pixels;
        now = start + at;
        rects(step.base, step.over);
        // The clock stands while this pumps, so the re-copy cannot start early and add its pixels
        // to the first count.
        pump_until_idle();
        auto const copied = gpu->panel_entry(panel)->copied_pixels;
        EXPECT_EQ(copied - before, step.copied) << step.what;
        // Past the 100 ms but before the next step at 400 ms, so the re-copy runs alone and is
        // measured by itself.
        pump_at(at + 200ms, start);
        pump_until_idle();
        EXPECT_EQ(gpu->panel_entry(panel)->copied_pixels - copied, step.recopied) << step.what << ": its re-copy";
        EXPECT_FALSE(gpu->panel_entry(panel)->recopy_scheduled) << step.what;
        at += 400ms;
    }
}

TEST_F(GpuPanelTest, ARefusedOrImpossibleHandOverIsRecordedAndLeavesThePanelIdleUnmarked)
{
    struct Case {
        char const* what;
        std::int32_t texture_error;
        std::optional<std::size_t> null_slot;
        ErrorCode result;
    };
    for (auto const& c : { Case { "refused", 10, std::nullopt, 10 }, Case { "no texture slot", 0, 60, -1 } }) {
        SCOPED_TRACE(c.what);
        fake.reset();
        if (c.null_slot)
            fake.set_slot_null(overlay_interface.name, *c.null_slot);
        // The slot has to be emptied before the table is fetched, and the reset has dropped the
        // old overlay, so table and panel are both taken anew for each case.
        overlays = overlay_table();
        panel = overlay("k.panel");
        fake.set_texture_error(c.texture_error);
        rects({ bgra_tile(0, 0, 1, 1, 1, 1, 1) });
        auto const records = pump_for_record();
        ASSERT_EQ(records.size(), 1U);
        // The record carries the compositor's own code when it refused, and -1 when there was no
        // slot to call. Either way the caller learns of the failed hand-over.
        EXPECT_EQ(records[0].result, c.result);
        auto const entry = *gpu->panel_entry(panel);
        // The copy itself was finished, so the panel returns to idle and not to waiting. Without
        // an accepted texture there is neither a re-send nor a re-copy to come.
        EXPECT_EQ(entry.state, 2);
        EXPECT_FALSE(entry.has_submitted);
        EXPECT_FALSE(entry.recopy_scheduled);
        // Nothing to repeat.
        now += 500ms;
        pump_overlay_textures(*gpu, overlays);
        // The refused call is logged once and the call through the empty slot not at all. A second
        // one after 500 ms would mean that the failed hand-over was repeated.
        EXPECT_LE(fake.calls_of("SetOverlayTexture").size(), 1U);
    }
}

TEST(GpuStartTest, WithoutAnEglDriverThereIsNoDeviceButAnErrorText)
{
    // In a process of its own: the EGL library reads its drivers once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test binary again for the child, which therefore starts
    // without the library loaded, and the variable is set only there. The child exits with 0 only
    // when it got an error text, and that text must match as well, so a device or a different
    // failure fails the test.
    EXPECT_EXIT(
        {
            ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/none.json", 1);
            auto made = create_vr_gpu(std::nullopt);
            auto const* error = std::get_if<std::string>(&made);
            std::fprintf(stderr, "%s\n", error ? error->c_str() : "a device");
            std::_Exit(error ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "EGL のディスプレイがありません");
}
