// SPDX-License-Identifier: MIT
// The player's first steps: the onboarding flags, what waits for a login, the landing after
// one, the first clip and the guide. Each record here is changed only through its
// operations; flows read it freely. Callers hold the engine's state lock around every
// call; the operations do no I/O, read no clock and never wait (instants come in as
// arguments, monotonic milliseconds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velmarin {

/// The landing left by the last login.
struct LandingInfo {
    /// "welcome" or "group".
    std::string kind { "welcome" };
    std::optional<std::string> group_id;
    bool first_clip { false };
    std::optional<std::string> join_error;
};

/// Whether the account's guide is completed (its first clip was posted or sent); only
/// `NotDone` lets the guide run.
enum class GuideDone : std::uint8_t {
    NotDone = 0,
    Done = 1,
    Unknown = 2,
};

/// The onboarding flags, what waits for a login and the first clip's progress.
struct OnboardingState {
    bool first_session { false };
    bool want_event { false };
    bool event_expired { false };
    bool can_launch_vrchat { false };
    bool server_ready { false };
    /// The VRChat log watch has made its first look for VRChat.
    bool vrchat_looked { false };
    /// The desktop check with the service has answered.
    bool desktop_checked { false };
    /// A login redeem stored the token while its landing is still being resolved.
    bool landing_pending { false };
    /// A login was just redeemed; the one poll that login starts clears it when it ends.
    bool just_connected { false };
    /// Set once per run: the main window was shown, the first-run view was tracked, the
    /// first-capture prompt was shown.
    bool first_launch_noted { false };
    bool first_run_view_sent { false };
    bool first_capture_prompted { false };
    /// A desktop meta request finished in this run, and when the last one did (monotonic ms).
    bool desktop_meta_tried { false };
    std::optional<std::uint64_t> last_desktop_meta_at;
    std::optional<std::string> invite_code;
    std::optional<LandingInfo> landing;
    /// A page path a link asked for while the window "main" could not be sent to it; the
    /// window's first visit to the desktop page takes it.
    std::optional<std::string> pending_open_target;
    /// Set from the account by the account refresh, completed by the upload result or the
    /// guide's sent check, unknown after a sign-out.
    GuideDone guide_done { GuideDone::Unknown };
    /// When the guide was completed in this run; the done card shows for a while after it.
    std::optional<std::uint64_t> guide_done_at;
    /// The first posted clip whose sending the guide waits for, and since when.
    std::optional<std::string> guide_watch_clip;
    std::uint64_t guide_watch_since { 0 };
    /// The service day on which the trial-used-up notice was last shown.
    std::optional<std::string> trial_notice_day;

    // The first-capture event.

    /// The player asks for the first-capture event (it has not lapsed).
    void ask_for_event();
    /// The event is no longer wanted.
    void drop_event();
    /// The event's clip was kept: neither wanted nor lapsed.
    void settle_event();
    /// The armed first capture passed its window.
    void expire_event();

    // Once-per-run marks.

    /// Gives whether the VRChat log watch had already looked for VRChat, and marks it.
    bool note_vrchat_looked();
    /// Gives whether the first launch was already noted in this run, and notes it;
    /// `first_session` marks this run as the program's first.
    bool note_first_launch(bool first_session);
    void note_first_run_view_sent();
    /// Gives whether the first-capture prompt was already shown, and marks it shown.
    bool note_first_capture_prompted();
    void clear_just_connected();

    // The service and the PC.

    /// A desktop meta request ended at `now_mono`; `server_ready` when it gave the
    /// service's time.
    void desktop_meta_done(std::uint64_t now_mono, bool server_ready);
    void set_can_launch_vrchat(bool can_launch);

    // Links and logins.

    /// Keeps the page path a link asked for until the desktop page takes it.
    void keep_open_target(std::string path);
    /// Gives the kept page path and forgets it.
    std::optional<std::string> take_open_target();
    void keep_invite_code(std::string code);
    /// A cancelled login drops what links kept for it.
    void forget_link_requests();
    /// A login stored its token: the invite is used, the event no longer wanted, the
    /// landing is being resolved and the account is just connected.
    void login_redeemed();
    /// The landing of the login is known.
    void set_landing(std::optional<LandingInfo> landing);
    /// The player saw the landing.
    void clear_landing();

    // The first clip and the guide's send step.

    void set_guide_done(GuideDone done);
    /// The guide waits to see `clip_id` sent, from `now_mono`.
    void watch_send(std::string clip_id, std::uint64_t now_mono);
    /// The guide's send step ends without the clip.
    void stop_send_check();
    /// The first clip went out at `now_mono`: the guide is done.
    void first_clip_sent(std::uint64_t now_mono);
    /// Notes that the trial-used-up notice is due on `today`; gives whether it was not yet
    /// shown that day.
    bool trial_notice_due(std::string const& today);
    /// Sign-out: whether the account's guide is done is no longer known, and the guide's
    /// watched clip and its end are forgotten.
    void sign_out();
};

/// The guide world wait's instants (monotonic milliseconds) and flags; whether the guide is
/// done and the clip it watches are kept with the onboarding.
struct GuideState {
    /// Since when the player has been in a world while VRChat runs.
    std::optional<std::uint64_t> in_world_since;
    /// The guide reached its turn-OSC-on step while the player was in a world.
    bool osc_step_shown { false };
    /// The OSC toast was shown in this run (kept over a sign-out).
    bool osc_toast_shown { false };
    /// What the guide's world wait saw at its previous tick: whether the guide applied,
    /// the world phase (0 waiting, 1 in a world, 2 not applicable) and the navigation step
    /// (255 for none).
    bool guide_shown_last { false };
    std::uint8_t guide_world_phase { 2 };
    std::uint8_t guide_nav_step { 255 };
    /// When the guide last asked whether the watched clip was sent.
    std::optional<std::uint64_t> guide_last_check;

    /// Follows whether the player is in a world at `now`: the instant the stay began.
    void follow_world(bool in_world, std::uint64_t now);
    /// The guide reached its turn-OSC-on step while the player was in a world.
    void mark_osc_step_shown();
    /// Marks the OSC toast shown; gives whether it was not shown before in this run.
    bool take_osc_toast();
    /// Gives whether a send check is due at `now` after `interval_ms`, and marks it made.
    bool take_send_check(std::uint64_t now, std::uint64_t interval_ms);
    /// The tick's view: each gives whether it differs from the previous tick's.
    bool set_shown(bool shown);
    bool set_nav_step(std::uint8_t step);
    bool set_world_phase(std::uint8_t phase);
    /// Sign-out: the guide starts again; the OSC toast stays shown for the rest of the run.
    void restart();
};

}
