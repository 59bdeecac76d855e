// SPDX-License-Identifier: MIT
// What the connection keeps for the wrist card besides the wrist record: the popup's panel
// state the notices are read from and written to, the called-up card, the in-front cue's
// hold, the hint banner, the pick-on-screen request, the phone feed of the send row, the
// other programs' boards near the card, the calibration dwell and the dump writer; and the
// hooks through which a press reaches the parts of the loop that other steps own.
#pragma once

#include "app/vr/common/dump_dir.h"
#include "app/vr/common/shortcut_press.h"
#include "app/vr/connection/panel_state.h"
#include "app/vr/feed/phone_feed.h"
#include "app/vr/openvr/vr_gpu.h"
#include "app/vr/wrist/notices.h"
#include "app/vr/wrist/touch.h"
#include "core/thread.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin {
struct VrConnection;
class Engine;
class VrShared;
}

namespace velmarin::vr {

/// The dumps of newly drawn wrist pictures being written at once.
inline constexpr std::size_t wrist_dump_writers = 4;

/// The steps of the loop a wrist press or notice hands work to. An empty hook is skipped.
struct WristHooks {
    /// Carries out a panel action pressed on the card (capture, post, retake, ...).
    std::function<void(VrConnection&, Engine&, VrShared&, PanelAction, std::int64_t now)> run_panel_action;
    /// A new capture alert: may show the in-front cue (and set `WristLinks::cue_first`).
    /// `card_on_screen`: the wrist already shows the card.
    std::function<void(VrConnection&, NoticeKind, bool card_on_screen, std::int64_t now)> show_notify_cue;
    /// The wrist shows its notice: the in-front cue may slide away, with the notice's name.
    std::function<void(VrConnection&, std::string_view shown, std::int64_t now)> slide_away_notify_cue;
    /// The tool-window board: hidden with a reason, shown with the caller's text.
    std::function<void(VrConnection&, std::string_view reason)> hide_window_board;
    std::function<void(VrConnection&, Engine&, std::string_view caller, std::int64_t now)> show_window_board;
};

/// The hooks of the running loop: the board actions, the hand cue and the tool-window board.
WristHooks loop_wrist_hooks();

/// The connection's wrist-side records, kept for the connection's life.
struct WristLinks {
    CalledUpCard called_up {};
    /// The in-front cue is shown first until its deadline.
    CueFirst cue_first {};
    /// The opening of the controller's palm card the called-up card follows (its open time).
    std::optional<std::int64_t> palm_card_followed {};
    /// The hint banner's text until its end; the HUD shows it.
    std::optional<HintBanner> hint_banner {};
    /// The player asked to choose the send targets on the spatial panel.
    bool pick_on_screen { false };
    /// Lines logged at most once per connection ("wrist_clip").
    openvr::OnceKeys logged_once {};

    /// The phone feed of the send row, made on the first pick request, and its last copy.
    PhoneFeedHandle feed {};
    PhoneFeed feed_snapshot {};
    std::uint64_t unsent_count_at_pick { 0 };

    /// Other programs' visible boards, rescanned at most every 250 ms while a card waits.
    std::optional<std::uint64_t> foreign_scan_at {};
    std::vector<BoardRect> foreign_boards {};

    /// The finger's rest while the try-the-card notice shows.
    DwellState dwell {};
    /// Where newly drawn pictures are dumped (none: not at all).
    std::function<std::optional<std::filesystem::path>()> dump_dir = vr_dump_dir;
    /// The threads writing dumps of newly drawn pictures, waited for only when the
    /// connection goes; a picture drawn while all of them run is not dumped.
    WorkerThreads dump_writers { wrist_dump_writers };
    /// Test hook: how many pictures were drawn.
    std::uint64_t pictures_drawn { 0 };

    WristHooks hooks { loop_wrist_hooks() };
};

}
