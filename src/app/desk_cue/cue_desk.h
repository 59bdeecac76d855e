// SPDX-License-Identifier: MIT
// app/desk_cue: the desktop cue window, a desktop window over VRChat's. It stands on the VR
// side's cue state machine (vr/cue) and card pictures (vr/card_pictures); the VR side
// includes nothing of it.
//
// The desktop cue: while the player is at the desk, the thread "desk-cue" shows the
// capture prompt's centre cue over VRChat's window and the corner badge of the shared cue
// machine (the count, "● REC 1・2・3", the camera wait and short results), in click-through
// windows kept above the others. It is fed by the engine's desk-cue channel.
#pragma once

#include "app/desk_cue/cue_desk_pictures.h"
#include "app/engine/engine.h"
#include "app/engine/guide.h"
#include "app/engine/share_target.h"
#include "app/vr/cue/cue_state.h"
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
    /// The player is in VR: the headset shows the cues instead.
    bool vr_running { false };
    bool vrchat_running { false };
    bool recording { false };
    /// The capture is armed with its open prompt.
    bool armed_prompt { false };
    /// A capture-now camera wait is under way.
    bool camera_wait { false };
    /// A guide cue is shown or the guide is under way: the OSC-off cue is left to it.
    bool guide_busy { false };
    /// The guide's cue while the VR thread does not run; nothing when there is none.
    std::optional<GuideCue> guide;
    Lang language { Lang::Ja };
};

/// The engine's values for a pass, read under the state lock.
DeskCueView read_desk_cue_view(Engine& engine);

/// Draws the guide's step card for the bird navigation: `cue` in `language` at animation
/// `phase` (0 or 1), upright for the place beside VRChat's camera panel or wide (at most
/// `width_limit` pixels, in its `compact` variant when asked); nothing when it cannot.
using BirdCardDrawer = std::function<std::optional<RgbaPicture>(
    GuideCue cue, Lang language, float phase, bool beside, std::uint32_t width_limit, bool compact)>;

/// The guide's speech-bubble cards as the bird navigation shows them on the desktop: the
/// small card, upright beside the camera panel, or the wide card (without its sub text when
/// `compact`), the mascot lifted by `phase`.
BirdCardDrawer guide_bird_cards();

/// How the desk cue finds VRChat's window.
struct DeskCueWindows {
    /// VRChat's usable client area or the reason it is not (`vrchat_window_state`).
    std::function<Result<VrcWindow>(std::optional<std::string_view>)> vrchat_state;
    /// VRChat's window (0 when there is none): the corner badge goes on its monitor.
    std::function<platform::WindowHandle()> vrchat_window;
    /// The guide's cards; without them the bird navigation is not shown.
    BirdCardDrawer bird_card;
    /// Whether the desktop animates (the bird card then alternates two frames).
    std::function<bool()> animations = [] { return platform::client_area_animations(); };
};

/// The desk cue's look at VRChat through `windows` (which must outlive the result):
/// `vrchat_window_state` for the centre cue and the bird navigation, and for the corner
/// badge the window that `find_vrchat_window` takes for VRChat's (titled "VRChat" and of
/// Unity's class or VRChat's process; another program's "VRChat" window never counts);
/// the guide's cards.
DeskCueWindows desk_cue_windows(platform::WindowSystem& windows);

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
    /// How long the next wait for a request may last: 0 before the first pass, 33 ms while
    /// something animates, 100 ms while the bird navigation shows or fades, 250 ms while a
    /// guide cue waits for VRChat's window; none when nothing is on screen or waits: the
    /// thread then sleeps until a request or a wake-up (the engine's state changed) comes.
    std::optional<std::uint64_t> wait_limit_ms() const;

    platform::CueWindow const* centre_window() const { return m_centre.get(); }
    platform::CueWindow const* corner_window() const { return m_corner.get(); }
    platform::CueWindow const* bird_window() const { return m_bird.window.get(); }
    /// The bird card's frame on screen (0 or 1).
    std::size_t bird_frame() const { return m_bird.frame; }

private:
    void show_text(DeskCueView const& view, std::string const& text, std::uint64_t now);
    void animate_centre(DeskCueView const& view, std::uint64_t now);
    void update_corner(DeskCueView const& view, std::vector<VrCue> const& cues, std::uint64_t now);
    void update_bird(DeskCueView const& view, std::uint64_t now);
    void fade_bird(std::uint64_t now);
    void set_bird_hidden(std::optional<std::string> reason);
    bool draw_bird_frames(DeskCueView const& view, GuideCue cue, VrcWindow const& client, double scale, bool beside);
    std::unique_ptr<platform::CueWindow> create(char const* label);

    struct BirdNav {
        std::unique_ptr<platform::CueWindow> window;
        std::vector<RgbaPicture> frames;
        struct Key {
            GuideCue cue;
            Lang language { Lang::Ja };
            std::uint32_t width_limit { 0 };
            bool beside { false };
            bool operator==(Key const&) const = default;
        };
        std::optional<Key> key;
        std::size_t frame { 0 };
        bool picture_set { false };
        std::optional<platform::ScreenBox> placement;
        bool shown { false };
        std::uint64_t shown_since { 0 };
        float start_alpha { 0 };
        bool fading { false };
        std::uint64_t fade_since { 0 };
        float fade_alpha { 0 };
        float alpha { 0 };
        float presented_alpha { -1 };
        std::optional<std::string> hidden_reason;
        std::uint64_t done_ms { 0 };
        bool done { false };
    };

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

    BirdNav m_bird;
    std::optional<std::uint64_t> m_previous_pass;
};

/// The thread's body: passes until the channel closes, the engine is gone or `stop` is
/// requested; then its windows go.
void desk_cue_loop(ChannelReceiver<DeskCueRequest> receiver, std::weak_ptr<Engine> const& engine, std::stop_token stop);

}
