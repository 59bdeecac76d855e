// SPDX-License-Identifier: MIT
// The desktop cue: while the player is at the desk, the thread "desk-cue" shows the
// capture prompt's centre cue over VRChat's window and the corner badge of the shared cue
// machine (the count, "● REC 1・2・3", the camera wait and short results), in click-through
// windows kept above the others. It is fed by the engine's desk-cue channel.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/share_target.h"
#include "app/vr/cue_desk_pictures.h"
#include "app/vr/cue_state.h"
#include "base/result.h"
#include "core/bounded_channel.h"
#include "platform/cue_windows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace velmarin {

/// What one pass reads from the engine.
struct DeskCueView {
    bool centre_cue_on { true };
    bool corner_cue_on { true };
    /// The VR thread runs (the headset shows the cues instead).
    bool vr_running { false };
    bool vrchat_running { false };
    bool recording { false };
    /// The capture is armed with its open prompt.
    bool armed_prompt { false };
    /// A capture-now camera wait is under way.
    bool camera_wait { false };
    /// A guide cue is shown or the guide is under way: the OSC-off cue is left to it.
    bool guide_busy { false };
    Lang language { Lang::Ja };
};

/// The engine's values for a pass, read under the state lock.
DeskCueView read_desk_cue_view(Engine& engine);

/// How the desk cue finds VRChat's window.
struct DeskCueWindows {
    /// VRChat's usable client area or the reason it is not (`vrchat_window_state`).
    std::function<Result<VrcWindow>(std::optional<std::string_view>)> vrchat_state;
    /// The window titled "VRChat" (0 when there is none).
    std::function<platform::WindowHandle()> vrchat_titled;
};

/// The desktop cue's windows and state from one pass to the next. Owned by one thread.
class DeskCue {
public:
    DeskCue(platform::CueDesktop& desktop, DeskCueWindows windows);
    ~DeskCue();
    DeskCue(DeskCue const&) = delete;
    DeskCue& operator=(DeskCue const&) = delete;

    /// One pass at `now` (ms of the thread's clock) with the requests received for it, in
    /// the order received.
    void pass(DeskCueView const& view, std::vector<DeskCueRequest> requests, std::uint64_t now);
    /// How long the next wait for a request may last: 33 ms while something animates,
    /// 250 ms when nothing is on screen.
    std::uint64_t wait_limit_ms() const;

    platform::CueWindow const* centre_window() const { return m_centre.get(); }
    platform::CueWindow const* corner_window() const { return m_corner.get(); }

private:
    void show_text(DeskCueView const& view, std::string const& text, std::uint64_t now);
    void animate_centre(DeskCueView const& view, std::uint64_t now);
    void update_corner(DeskCueView const& view, std::vector<VrCue> const& cues, std::uint64_t now);
    std::unique_ptr<platform::CueWindow> create(char const* label);

    platform::CueDesktop& m_desktop;
    DeskCueWindows m_windows;
    std::optional<RgbaPicture> m_logo;

    std::unique_ptr<platform::CueWindow> m_centre;
    bool m_centre_active { false };
    std::uint64_t m_centre_start { 0 };

    std::unique_ptr<platform::CueWindow> m_corner;
    CueState m_cue;
    std::optional<CueShown> m_badge_drawn;
    Lang m_badge_language { Lang::Ja };
    std::optional<RgbaPicture> m_badge;
    platform::ScreenBox m_corner_box;
    bool m_camera_wait_logged { false };
    bool m_corner_shown { false };
};

/// The thread's body: passes until the channel closes, the engine is gone or `stop` is
/// requested; then its windows go.
void desk_cue_loop(ChannelReceiver<DeskCueRequest> receiver, std::weak_ptr<Engine> engine, std::stop_token stop);

}
