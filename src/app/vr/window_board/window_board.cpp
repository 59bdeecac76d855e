// SPDX-License-Identifier: MIT
#include "app/vr/window_board/window_board.h"

#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin::vr {

Pose34 bar_transform_below_panel(Pose34 const& board, std::uint32_t width_px, std::uint32_t height_px)
{
    // Summed in 32-bit floats in this order: a 1440 × 900 board gives exactly the offset
    // of a board of width 0.
    float const half_height = width_px == 0 ? 0.25F : static_cast<float>(height_px) / static_cast<float>(width_px) * window_board_width_m * 0.5F;
    constexpr float gap = 0.02F;
    constexpr float half_bar = 0.022968748F; // 0.42 m × 112 / 1024, halved
    // For 1440 × 900 the half height is 900 / 1440 × 0.8 × 0.5 = 0.25, and the bar's centre lies
    // about 0.293 m below the board's.
    float const dy = half_height + gap + half_bar;
    // The offset is in the board's own axes and multiplied on the right, so the bar turns and
    // tilts with the board.
    Pose34 const local { { { 1, 0, 0, 0 }, { 0, 1, 0, -dy }, { 0, 0, 1, 0.003F } } };
    return mat34_mul(board, local);
}

std::uint32_t saved_window_state(platform::WindowFlags flags)
{
    // A shown topmost window gives 1 + 65,536 = 65,537.
    return (flags.visible ? saved_visible : 0) | (flags.minimised ? saved_minimised : 0) | (flags.topmost ? saved_topmost : 0);
}

std::vector<std::uint8_t> window_restore_commands(std::uint32_t saved, bool is_foreground, bool keep_shown)
{
    std::vector<std::uint8_t> commands;
    if ((saved & saved_topmost) == 0)
        commands.push_back(platform::window_command::remove_topmost);
    if (!is_foreground && !keep_shown) {
        // Hidden is tested first: a window that was both hidden and minimised is just hidden.
        if ((saved & saved_visible) == 0)
            commands.push_back(platform::window_command::hide);
        else if ((saved & saved_minimised) != 0)
            commands.push_back(platform::window_command::show_minimised_no_activate);
    }
    return commands;
}

void log_window_capture_error(openvr::OnceKeys& once_keys, std::string_view error_text)
{
    // The insert succeeds the first time only, which keeps later errors out of the log.
    if (once_keys.insert("wincap").second)
        diag_log(fmt::format("[vr] ツールの窓の写しが止まりました: {}", error_text));
}

}
