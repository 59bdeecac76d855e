// SPDX-License-Identifier: MIT
#include "platform/window_capture.h"
#include "platform/window_tools.h"

#include "fakes/fake_x11_window.h"
#include "fakes/frame_pattern.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/framed_window.h"
#include "support/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace velmarin;
using namespace std::chrono_literals;
using velmarin::fakes::FakeX11Window;
using velmarin::fakes::FakeX11WindowLook;
using velmarin::testing::eventually;
using velmarin::testing::run_command;

namespace {

// Drives window capture against fake X11 windows: first the grabber and the capture loop, then the
// board mirror on a window inside a window manager's frame, and last the cropping arithmetic and
// error texts on plain values. The fakes draw a number into their pictures, so a test can tell
// from the pixels which frame it received. Windows paint and change state on their own time, so
// most checks poll with a time limit. The failure hooks are set by free functions and outlive a
// single capture, so both fixtures clear them in TearDown.
class WindowCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns at once and keeps the test body from running, so the tests may
        // use window without checking that it was made.
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
        window.emplace(FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 320, 180 });
        window->start_frames();
    }
    // Runs after a failed ASSERT too, so settings made unavailable by one test do not reach the
    // next.
    void TearDown() override { platform::testing_hooks::set_capture_settings_unavailable(false, false); }

    // The pattern number of a captured frame (top-down rows with a pitch).
    static std::optional<std::uint32_t> number_of(platform::CapturedFrame const& frame)
    {
        std::vector<std::uint8_t> grey(std::size_t(frame.width) * frame.height);
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                // Captured rows start row_pitch bytes apart, which may be more than width * 4,
                // while grey is packed at width bytes per row; hence the two different offsets.
                auto const* p = frame.pixels.data() + std::size_t(y) * frame.row_pitch + x * 4;
                // The bytes lie in the order B, G, R, so p[2] is red. The weights 54 + 183 + 19
                // add up to 256, so white gives 255 * 256 / 256 = 255 and the result always fits a
                // byte.
                grey[std::size_t(y) * frame.width + x] = static_cast<std::uint8_t>((p[2] * 54 + p[1] * 183 + p[0] * 19) / 256);
            }
        return fakes::read_pattern_number(grey, frame.width, frame.height);
    }

    // Grabs until `wanted` comes (at most 10 s).
    static platform::GrabOutcome grab_until(platform::WindowGrabber& grabber, platform::GrabOutcome wanted)
    {
        auto const until = std::chrono::steady_clock::now() + 10s;
        // Comes back unchanged if no grab succeeds within the time.
        platform::GrabOutcome last = platform::GrabOutcome::Invalid;
        while (std::chrono::steady_clock::now() < until) {
            auto outcome = grabber.grab();
            // A grab that fails leaves the last outcome as it was and the loop tries again, so
            // callers see a lasting error only as an outcome other than the wanted one.
            if (outcome)
                last = *outcome;
            if (last == wanted)
                break;
            std::this_thread::sleep_for(5ms);
        }
        return last;
    }

    // Declared before the window and so destroyed after it: the window goes first, while its
    // display still exists.
    velmarin::testing::PrivateDisplay display;
    std::optional<FakeX11Window> window;
};

}

TEST_F(WindowCaptureTest, GrabsTheWindowsPictureThroughCompositeAndSharedMemory)
{
    auto grabber = platform::WindowGrabber::open(window->id());
    ASSERT_TRUE(grabber) << grabber.error().full_text();
    EXPECT_STREQ(grabber->method(), "Composite+MIT-SHM");
    ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
    auto const& frame = grabber->frame();
    EXPECT_EQ(frame.width, 320u);
    EXPECT_EQ(frame.height, 180u);
    EXPECT_EQ(frame.format, 87u);
    EXPECT_GE(frame.row_pitch, 320u * 4);
    // A Frame outcome does not promise a readable pattern, so the test goes on grabbing until a
    // number can be read.
    std::optional<std::uint32_t> first;
    auto const until = std::chrono::steady_clock::now() + 10s;
    while (!first && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
        first = number_of(grabber->frame());
    }
    ASSERT_TRUE(first) << "the pattern is readable";
    // Later pictures show later frames.
    std::optional<std::uint32_t> later;
    // An equal number means that the same picture was read again, so only a greater one ends the
    // loop. The deadline is the one of the loop above; the two share its 10 s.
    while ((!later || *later <= *first) && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
        later = number_of(grabber->frame());
    }
    // If no later number was read, 0 is compared, which cannot be greater than the first, so the
    // test fails without touching an empty optional.
    EXPECT_GT(later.value_or(0), *first);
}

TEST_F(WindowCaptureTest, FollowsSizeVisibilityAndTheWindowsEnd)
{
    auto grabber = platform::WindowGrabber::open(window->id());
    ASSERT_TRUE(grabber);
    ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);

    window->resize(200, 100);
    // One grab, not grab_until: the very next grab after the resize has to report the change.
    // Polling for a Frame would pass over this outcome unseen.
    auto changed = grabber->grab();
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, platform::GrabOutcome::SizeChanged) << "the frame that shows a new size is dropped";
    ASSERT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);
    EXPECT_EQ(grabber->frame().width, 200u);
    EXPECT_EQ(grabber->frame().height, 100u);

    // The same grabber has to survive the hiding and deliver frames again after map(). The close
    // comes last because nothing can be grabbed from the window afterwards.
    window->unmap();
    EXPECT_EQ(grab_until(*grabber, platform::GrabOutcome::NotShown), platform::GrabOutcome::NotShown);
    window->map();
    EXPECT_EQ(grab_until(*grabber, platform::GrabOutcome::Frame), platform::GrabOutcome::Frame);

    window->close();
    EXPECT_EQ(grab_until(*grabber, platform::GrabOutcome::Closed), platform::GrabOutcome::Closed);
}

TEST_F(WindowCaptureTest, CapturePacesFramesAndStopsWhenAsked)
{
    platform::CaptureSettings settings;
    // A request for the cursor would be refused before the first frame, as the settings test below
    // shows.
    settings.cursor_capture = false;
    settings.border_required = false;
    settings.min_update_interval = 33ms;
    std::vector<std::int64_t> times;
    platform::CaptureControl control;
    auto captured = platform::capture_window(
        window->id(), settings,
        [&](platform::CapturedFrame const& frame, platform::CaptureControl& c) -> Result<void> {
            times.push_back(frame.time);
            // The stop is asked for from inside the handler, during the fifth frame. Finding
            // exactly five times afterwards shows that the handler was not called again.
            if (times.size() == 5)
                c.request_stop();
            return {};
        },
        control);
    ASSERT_TRUE(captured) << captured.error().full_text();
    ASSERT_EQ(times.size(), 5u) << "no frame after the stop";
    // In units of 100 ns, 33 ms is 330,000; the bound of 320,000 leaves 1 ms of tolerance. The
    // loop starts at 1 because each time is compared with the one before it.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 320'000) << "at most one frame per 33 ms (100-ns units)";
}

TEST_F(WindowCaptureTest, EndsWithTheWindowAndWithAHandlersError)
{
    platform::CaptureSettings settings;
    platform::CaptureControl control;
    int frames = 0;
    auto closed = platform::capture_window(
        window->id(), settings,
        [&](platform::CapturedFrame const&, platform::CaptureControl&) -> Result<void> {
            // The window closes while its own capture is running, on the second frame. The handler
            // still returns success and asks for no stop, so the capture can end only because the
            // window is gone.
            if (++frames == 2)
                window->close();
            return {};
        },
        control);
    EXPECT_TRUE(closed) << "a window that closes ends the capture without an error";

    // Made while the first one's connection is still open: a display whose last client
    // leaves may reset and refuse the next connection for a moment.
    FakeX11Window second(FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 320, 180 });
    // The control can serve a second capture because no stop was requested on it.
    auto failed = platform::capture_window(
        second.id(), settings,
        [](platform::CapturedFrame const&, platform::CaptureControl&) -> Result<void> { return fail("boom"); }, control);
    ASSERT_FALSE(failed);
    // The handler's error is passed on with its source in front: "boom" becomes "Frame handler
    // error: boom".
    EXPECT_EQ(failed.error().full_text(), "Frame handler error: boom");
}

TEST_F(WindowCaptureTest, SettingsItCannotHonourFailAtOnce)
{
    struct Case {
        char const* name;
        std::function<void(platform::CaptureSettings&)> set;
        bool border_unavailable;
        bool interval_unavailable;
        std::string_view expected;
    };
    // Each case changes one setting from its default, so the message can be tied to that setting.
    // The cursor is refused without help; the other two need a hook, because the pacing test above
    // uses the same values with success.
    Case const cases[] = {
        { "cursor wanted", [](platform::CaptureSettings& s) { s.cursor_capture = true; }, false, false,
            "Capturing the cursor is not supported by the window capture on this system." },
        { "border toggle unavailable", [](platform::CaptureSettings& s) { s.border_required = false; }, true, false,
            "Toggling the capture border is not supported by the window capture on this system." },
        { "interval unavailable", [](platform::CaptureSettings& s) { s.min_update_interval = 33ms; }, false, true,
            "Setting a minimum update interval is not supported by the window capture on this system." },
    };
    for (auto const& c : cases) {
        // Both flags are set on every turn, which also takes back what the case before had made
        // unavailable.
        platform::testing_hooks::set_capture_settings_unavailable(c.border_unavailable, c.interval_unavailable);
        platform::CaptureSettings settings;
        c.set(settings);
        platform::CaptureControl control;
        // The window is already producing frames, so a handler that was never called shows that
        // the refusal came before the capture delivered anything.
        bool called = false;
        auto result = platform::capture_window(
            window->id(), settings,
            [&](platform::CapturedFrame const&, platform::CaptureControl&) -> Result<void> {
                called = true;
                return {};
            },
            control);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().full_text(), c.expected) << c.name;
        EXPECT_FALSE(called) << c.name;
    }
}

// ---- The mirror of a window for a board in the headset ----

namespace {

// The fake's pattern number in a picture of R, G, B, A rows.
std::optional<std::uint32_t> number_in(platform::CapturePicture const& picture)
{
    std::vector<std::uint8_t> grey(std::size_t(picture.width) * picture.height);
    // These rows have no padding, so a single index runs through the whole picture.
    for (std::size_t i = 0; i < grey.size(); ++i) {
        auto const* p = picture.rgba.data() + i * 4;
        // Red comes first here, so the weights 54 and 19 sit on the opposite bytes from those in
        // number_of. The same colour gives the same grey in both.
        grey[i] = static_cast<std::uint8_t>((p[0] * 54 + p[1] * 183 + p[2] * 19) / 256);
    }
    return fakes::read_pattern_number(grey, picture.width, picture.height);
}

// Puts the kind, size or error text into one string. Failed checks can then print what really
// came, and comparing with "picture 200x100" tests kind and size together.
std::string describe(platform::CaptureFrame const& frame)
{
    if (auto const* picture = std::get_if<platform::CapturePicture>(&frame))
        return "picture " + std::to_string(picture->width) + "x" + std::to_string(picture->height);
    if (auto const* error = std::get_if<std::string>(&frame))
        return "error " + *error;
    return "nothing new";
}

// A window inside the frame a window manager draws around it.
class BoardCaptureTest : public velmarin::testing::FramedWindowTest {
protected:
    void SetUp() override
    {
        FramedWindowTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, not from
        // this one. Without this check the next line could use a window that was never made.
        if (!IsSkipped() && !HasFatalFailure())
            window->start_frames();
    }
    // Clears failures that were armed but not used up, so the next test starts with none.
    void TearDown() override { platform::testing_hooks::fail_capture_items(0); }

    // Reads until a picture or an error comes (at most 10 s).
    static platform::CaptureFrame read_until_something(std::optional<platform::WindowCapture>& capture)
    {
        platform::CaptureFrame frame;
        // The result of the wait is not looked at: after 10 s without news the last read is
        // returned, still holding "nothing new". Callers therefore check which kind they got. An
        // error ends the wait just as a picture does.
        eventually(
            [&] {
                frame = platform::read_capture_frame(capture);
                return !std::holds_alternative<std::monostate>(frame);
            },
            10s, 5ms);
        return frame;
    }
};

}

TEST_F(BoardCaptureTest, ReadsTheClientAreaInsideTheFrameAsRgba)
{
    std::optional<platform::WindowCapture> capture;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(platform::read_capture_frame(capture))) << "no capture, nothing new";
    auto made = platform::create_capture_frame_pool(window->id());
    ASSERT_TRUE(made) << made.error().full_text();
    capture.emplace(std::move(*made));
    // A window accepted at the first try keeps its place as it is; only a refused one is given a
    // taskbar button.
    EXPECT_FALSE(capture->in_taskbar());

    std::optional<std::uint32_t> first;
    ASSERT_TRUE(eventually(
        [&] {
            auto frame = platform::read_capture_frame(capture);
            auto const* picture = std::get_if<platform::CapturePicture>(&frame);
            // Nothing new or an error only means another try here; if it stays so, the surrounding
            // wait fails after 10 s.
            if (!picture)
                return false;
            // The size is checked on each picture that is read, and a wrong one fails the test
            // even if a right one follows. Alpha and pattern only have to come right within the
            // time.
            EXPECT_EQ(picture->width, 320u);
            EXPECT_EQ(picture->height, 180u);
            EXPECT_EQ(picture->rgba.size(), 320u * 180 * 4);
            // Alpha is the fourth byte of a pixel, at the indexes 3, 7, 11 and so on.
            for (std::size_t i = 3; i < picture->rgba.size(); i += 4)
                if (picture->rgba[i] != 255)
                    return false;
            first = number_in(*picture);
            return first.has_value();
        },
        10s, 5ms))
        << "the client area alone, pattern readable, alpha 255";
    // The staging size is that of the cropped client area, the pool size that of the window with
    // its frame, so the two have to differ.
    EXPECT_EQ(capture->staging_width(), 320u);
    EXPECT_EQ(capture->staging_height(), 180u);
    EXPECT_GT(capture->pool_width(), 320) << "the frame around the window is captured";
    EXPECT_GT(capture->pool_height(), 180);
}

TEST_F(BoardCaptureTest, FollowsResizeHidingAndSmallClientAreas)
{
    auto made = platform::create_capture_frame_pool(window->id());
    ASSERT_TRUE(made) << made.error().full_text();
    std::optional<platform::WindowCapture> capture(std::move(*made));
    ASSERT_TRUE(std::holds_alternative<platform::CapturePicture>(read_until_something(capture)));
    // Kept because the width of the frame's borders is up to the window manager; only the
    // difference to this value can be predicted.
    auto const old_pool = capture->pool_width();

    // The frame follows the client's new size a moment later (its manager sees the client's
    // resize first), so a picture of the new client area may still come with the old frame.
    window->resize(200, 100);
    ASSERT_TRUE(eventually(
        [&] {
            auto frame = platform::read_capture_frame(capture);
            auto const* picture = std::get_if<platform::CapturePicture>(&frame);
            // The client shrinks from 320 to 200, and the borders keep their width, so the pool
            // has to shrink by the same 120. Picture and pool are tested in one condition because
            // they may change at different moments.
            return picture && picture->width == 200 && picture->height == 100 && capture->pool_width() == old_pool - 120;
        },
        10s, 5ms))
        << "the frame's buffers follow the new size (now " << capture->pool_width() << " wide)";
    EXPECT_EQ(capture->staging_width(), 200u);
    EXPECT_EQ(capture->staging_height(), 100u);

    // Hidden: nothing new until it is shown again.
    window->unmap();
    // Hiding takes effect some time after the request. Without this wait a picture from before it
    // could still come and fail the reads below.
    ASSERT_TRUE(eventually([&] { return !platform::window_state_flags(window->id()).visible; }, 10s, 10ms));
    // Several reads in a row, as a single empty one could just mean that no new frame was ready.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(std::holds_alternative<std::monostate>(platform::read_capture_frame(capture)));
    // Shown again, its pictures come again; on a busy machine the first may still be taken
    // while the window manager puts the window back.
    window->map();
    // Lives outside the lambda so that the failure message can show what the last read gave.
    std::string shown_again;
    EXPECT_TRUE(eventually(
        [&] {
            shown_again = describe(platform::read_capture_frame(capture));
            return shown_again == "picture 200x100";
        },
        10s, 5ms))
        << "last " << shown_again;

    // A client area of 16 x 15 gives nothing, however often it changes; 16 x 16 gives a picture.
    window->resize(16, 15);
    // Waits until the new size is in force, since a read before that could still give a 200 x 100
    // picture.
    ASSERT_TRUE(eventually([&] { return platform::window_client_size_dpi(window->id()).height == 15; }, 10s, 10ms));
    // Reading goes on until the window has drawn five more frames. This shows that the silence is
    // due to the size and not to a window that stopped painting.
    auto const shown = window->frame();
    while (window->frame() < shown + 5) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(platform::read_capture_frame(capture)));
        ASSERT_TRUE(eventually([&] { return window->frame() > shown; }, 10s, 5ms));
    }
    window->resize(16, 16);
    EXPECT_EQ(describe(read_until_something(capture)), "picture 16x16");
}

TEST_F(BoardCaptureTest, AWindowDestroyedDuringCaptureGivesAnError)
{
    auto made = platform::create_capture_frame_pool(window->id());
    ASSERT_TRUE(made);
    std::optional<platform::WindowCapture> capture(std::move(*made));
    ASSERT_TRUE(std::holds_alternative<platform::CapturePicture>(read_until_something(capture)));
    window->close();
    // The first thing to come after the close has to be the error. A leftover picture would end
    // this read as well and fail the next check.
    auto frame = read_until_something(capture);
    ASSERT_TRUE(std::holds_alternative<std::string>(frame)) << describe(frame);
    EXPECT_TRUE(std::get<std::string>(frame).starts_with("ContentSize: ")) << std::get<std::string>(frame);
    capture.reset(); // dropping a capture of a window that is gone is quiet
}

TEST_F(BoardCaptureTest, AWindowRefusedAtFirstGetsATaskbarButtonUntilTheCaptureEnds)
{
    // Asks the X server through xprop, a separate program, so the check does not rest on the
    // platform code under test.
    auto skips_taskbar = [&] {
        return run_command({ "xprop", "-id", std::to_string(window->id()), "_NET_WM_STATE" }).out.find("SKIP_TASKBAR") != std::string::npos;
    };
    platform::set_taskbar_presence(window->id(), false); // a tool window
    // The window must really be off the taskbar first, or the later check for a button would pass
    // without the capture having done anything.
    ASSERT_TRUE(eventually(skips_taskbar, 10s, 20ms));

    // With 3 armed failures the creation still succeeds, but only by way of a taskbar button. With
    // the 9 armed further down the tries run out first and an error comes back.
    platform::testing_hooks::fail_capture_items(3);
    auto made = platform::create_capture_frame_pool(window->id());
    ASSERT_TRUE(made) << made.error().full_text();
    std::optional<platform::WindowCapture> capture(std::move(*made));
    EXPECT_TRUE(capture->in_taskbar());
    EXPECT_TRUE(eventually([&] { return !skips_taskbar(); }, 10s, 20ms)) << "given a button while captured";
    EXPECT_TRUE(std::holds_alternative<platform::CapturePicture>(read_until_something(capture)));
    // Destroying the capture is what takes the button away; no other call is made for it.
    capture.reset();
    EXPECT_TRUE(eventually(skips_taskbar, 10s, 20ms)) << "the button goes with the capture";

    platform::testing_hooks::fail_capture_items(9);
    auto refused = platform::create_capture_frame_pool(window->id());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "CreateForWindow: このウィンドウは写せません（タスクバーに出しても写せません）");
    EXPECT_TRUE(eventually(skips_taskbar, 10s, 20ms)) << "the button given for the tries is taken away";

    // For an id without a window only the start of the text is checked, which names the step that
    // failed.
    auto gone = platform::create_capture_frame_pool(0x7FFFFFF);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().full_text().starts_with("CreateForWindow: ")) << gone.error().full_text();
}

TEST(BoardClientRect, CropsTheClientAreaToTheFrame)
{
    using platform::ClientRect;
    using platform::ScreenRect;
    // The screen rectangles hold left, top, right and bottom edges, the expected one holds x, y,
    // width and height inside the frame. fw and fh are the size of the captured picture.
    struct Case {
        ScreenRect frame, client;
        std::int32_t fw, fh;
        std::optional<ClientRect> expected;
        char const* why;
    };
    // In the first case the offset is 101 - 100 = 1 and 72 - 50 = 22, the size 421 - 101 = 320 by
    // 252 - 72 = 180. In the second the client starts 10 to the left, so x becomes 0 and the width
    // drops from 330 to 320. At 400 in a frame 320 wide nothing is left. In the last case the
    // offset is 2147483647 + 2147483647 = 4294967294, which a signed 32-bit value cannot hold, so
    // the subtraction needs a wider type.
    Case const cases[] = {
        { { 100, 50, 422, 253 }, { 101, 72, 421, 252 }, 322, 203, ClientRect { 1, 22, 320, 180 }, "inside a decorated frame" },
        { { 100, 50, 420, 230 }, { 90, 50, 420, 230 }, 320, 180, ClientRect { 0, 0, 320, 180 }, "hanging out on the left: cut" },
        { { 100, 50, 420, 230 }, { 100, 40, 420, 230 }, 320, 180, ClientRect { 0, 0, 320, 180 }, "hanging out on top: cut" },
        { { 0, 0, 320, 180 }, { 0, 0, 400, 300 }, 320, 180, ClientRect { 0, 0, 320, 180 }, "larger than the frame: clamped" },
        { { 0, 0, 320, 180 }, { 400, 0, 500, 100 }, 320, 180, std::nullopt, "right of the frame" },
        { { 0, 0, 16, 15 }, { 0, 0, 16, 15 }, 16, 15, std::nullopt, "16 x 15" },
        { { 0, 0, 16, 16 }, { 0, 0, 16, 16 }, 16, 16, ClientRect { 0, 0, 16, 16 }, "16 x 16" },
        { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, 0, 0, std::nullopt, "0 x 0" },
        { { 0, 0, 320, 180 }, { 0, 0, 320, 180 }, -5, 180, std::nullopt, "a negative frame size counts as 0" },
        { { -2147483647, 0, 0, 180 }, { 2147483647, 0, 2147483647, 180 }, 320, 180, std::nullopt, "offsets past 32 bits" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform::client_rect_in_frame(c.frame, c.client, c.fw, c.fh), c.expected) << c.why;

    // Code 0 is no error and gives no text. A code with a known X name shows name and number, as 3
    // does; one without, such as 200, shows the number alone.
    EXPECT_EQ(platform::hresult_context_text(0), std::nullopt);
    EXPECT_EQ(platform::hresult_context_text(3), "StartCapture: BadWindow (X のエラー 3)");
    EXPECT_EQ(platform::hresult_context_text(200), "StartCapture: X のエラー 200");
}
