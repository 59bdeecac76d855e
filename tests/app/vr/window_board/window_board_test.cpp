// SPDX-License-Identifier: MIT
#include "app/vr/window_board/window_board.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmarin::vr {
namespace {

using platform::window_command::hide;
using platform::window_command::remove_topmost;
using platform::window_command::show_minimised_no_activate;

// Checks three separate parts of the tool-window board: where the bar under a board is placed,
// which commands put a captured window back into its saved state, and how capture errors reach the
// log. The pose tests compare a computed matrix with offsets worked out by hand, and the restore
// tests go from saved state bits to an ordered command list. No test shares mutable state with
// another; this identity pose is the one shared constant, and it makes the bar's translation equal
// to its raw offset.
Pose34 const board_at_origin { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } } };

TEST(BarBelowBoard, HangsUnderTheBoardsLowerEdge)
{
    // dy is half the board's height plus two fixed terms. The board counts as 0.8 wide, so 800 x
    // 800 gives half of 0.8, which is 0.4, and 1440 x 900 gives 0.8 * 900 / 1440 / 2 = 0.25.
    struct Case {
        std::uint32_t width, height;
        float dy;
        char const* why;
    };
    Case const cases[] = {
        { 1440, 900, 0.29296875F, "a 1440 x 900 board: exactly the offset of width 0" },
        { 0, 900, 0.29296875F, "no width: taken as 0.5 m tall" },
        { 0, 0, 0.29296875F, "no size at all" },
        { 800, 800, 0.4F + 0.02F + 0.022968748F, "a square board" },
        { 1000, 0, 0.0F + 0.02F + 0.022968748F, "no height: the bar touches the centre line plus the gap" },
    };
    for (auto const& c : cases) {
        Pose34 const bar = bar_transform_below_panel(board_at_origin, c.width, c.height);
        // Exact float comparison: the expected sums are written term by term, so regrouping the
        // additions in the code under test can change the last bit and fail here.
        EXPECT_EQ(bar[1][3], -c.dy) << c.why;
        EXPECT_EQ(bar[0][3], 0.0F) << c.why;
        EXPECT_EQ(bar[2][3], 0.003F) << c.why;
    }
    EXPECT_EQ(0.25F + 0.02F + 0.022968748F, 0.29296875F);
}

TEST(BarBelowBoard, FollowsTheBoardsTurnAndPlace)
{
    // The board turned a quarter about the vertical axis (its x along -z) and standing at
    // (1, 1.5, -2): the bar's offset runs along the board's own axes.
    Pose34 const board { { { 0, 0, 1, 1 }, { 0, 1, 0, 1.5F }, { -1, 0, 0, -2 } } };
    // The second column is still (0, 1, 0), so the drop comes off the height alone, while the
    // third column (1, 0, 0) sends the 0.003 offset into world x: 1 + 0.003 = 1.003.
    Pose34 const bar = bar_transform_below_panel(board, 1440, 900);
    EXPECT_FLOAT_EQ(bar[0][3], 1.003F) << "3 mm along the board's own z";
    EXPECT_FLOAT_EQ(bar[1][3], 1.5F - 0.29296875F);
    EXPECT_FLOAT_EQ(bar[2][3], -2.0F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(bar[r][c], board[r][c]) << "the bar keeps the board's turn";

    // A board pose that is not a number gives a bar that is not one: the caller's check
    // of usable poses catches it rather than a bar placed somewhere.
    Pose34 broken = board;
    broken[1][3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(pose_is_usable(bar_transform_below_panel(broken, 1440, 900)));
}

TEST(WindowRestore, CommandsFromTheSavedState)
{
    std::uint32_t const visible = saved_visible;
    std::uint32_t const minimised = saved_visible | saved_minimised;
    // Each saved bit or flag cancels one command: the topmost bit drops remove_topmost, keep_shown
    // drops hide, and foreground drops the minimise. The vector comparison also fixes the order,
    // with remove_topmost first.
    struct Case {
        std::uint32_t saved;
        bool foreground, keep_shown;
        std::vector<std::uint8_t> commands;
        char const* why;
    };
    Case const cases[] = {
        { visible | saved_topmost, false, false, {}, "topmost, shown, not minimised: nothing" },
        { 0, false, false, { remove_topmost, hide }, "hidden, not in front, not topmost" },
        { saved_topmost, false, false, { hide }, "hidden and topmost" },
        { minimised, true, false, { remove_topmost }, "minimised but in front now" },
        { minimised, false, false, { remove_topmost, show_minimised_no_activate }, "minimised, not in front" },
        { minimised | saved_topmost, false, false, { show_minimised_no_activate }, "minimised and topmost" },
        { 0, false, true, { remove_topmost }, "hidden but the board keeps it shown" },
        { visible, false, false, { remove_topmost }, "shown and not minimised" },
        { saved_minimised, false, false, { remove_topmost, hide }, "minimised without shown counts as hidden" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(window_restore_commands(c.saved, c.foreground, c.keep_shown), c.commands) << c.why;
}

TEST(WindowRestore, SavedStateBits)
{
    // The braces fill the fields by position: the first sets 0x1, the second adds 0x100 and the
    // third sets 0x10000.
    EXPECT_EQ(saved_window_state({ true, false, false }), 0x1u);
    EXPECT_EQ(saved_window_state({ true, true, false }), 0x101u);
    EXPECT_EQ(saved_window_state({ false, false, true }), 0x10000u);
}

TEST(WindowRestore, CaptureErrorIsLoggedOncePerConnection)
{
    testing::LogCapture log;
    // The keys stand for one connection. The second error has different text but is still dropped,
    // because the key is "wincap" and not the message.
    openvr::OnceKeys keys;
    log_window_capture_error(keys, "ContentSize: BadWindow");
    log_window_capture_error(keys, "Map: BadMatch");
    EXPECT_EQ(log.count("[vr] ツールの窓の写しが止まりました: ContentSize: BadWindow"), 1u);
    EXPECT_EQ(log.count("ツールの窓の写し"), 1u);
    EXPECT_TRUE(keys.contains("wincap"));
    // A fresh key set lets the same kind of error through again. The count of 1 for "Map:
    // BadMatch" also shows that the earlier, dropped call left no line behind.
    openvr::OnceKeys next_connection;
    log_window_capture_error(next_connection, "Map: BadMatch");
    EXPECT_EQ(log.count("[vr] ツールの窓の写しが止まりました: Map: BadMatch"), 1u);
}

}
}
