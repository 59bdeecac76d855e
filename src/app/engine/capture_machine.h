// SPDX-License-Identifier: MIT
// The owner of the program's one capture: the `CaptureState` and every change of it.
// Arming from the moment, the start and the end of a recording, and the return to idle are
// operations of this class; nothing else assigns the state. Callers hold the engine's
// state lock around every call; the operations do no I/O, read no clock and never wait.
#pragma once

#include "app/engine/capture_state.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace velmarin {

/// What a transition in the middle of a capture did; callers log the name.
enum class CaptureTransition : std::uint8_t {
    /// Nothing was started or finished.
    Unchanged = 0,
    /// The armed capture became a recording; the caller starts the recorders.
    StartRecording = 1,
    /// The recording gave no clip; the capture is armed again.
    RecordFailed = 2,
    /// The recording gave a clip; the state now holds it.
    Ready = 3,
    /// A ready clip still waits for the player; nothing was started.
    PendingClip = 4,
};

/// "Unchanged", "StartRecording", "RecordFailed", "Ready" or "PendingClip".
char const* capture_transition_name(CaptureTransition transition);

/// What the stored moment asks of the capture (`CaptureMachine::sync_with_moment`).
struct MomentCapture {
    bool vrchat_running { false };
    bool signed_in { false };
    /// The moment is followed: a device token is stored, VRChat runs and a moment is
    /// stored. `target` is then the slot it offers now, if any.
    bool followed { false };
    std::optional<CaptureSlot> target;
};

class CaptureMachine {
public:
    CaptureMachine() = default;
    /// A machine that holds `state` from the start (stored state, test set-ups).
    explicit CaptureMachine(CaptureState state)
        : m_state(std::move(state))
    {
    }
    /// A machine that holds the ready clip `ready` with its recording's `notes`.
    CaptureMachine(CaptureReady ready, ClipNotes notes)
        : m_state(std::move(ready))
        , m_notes(notes)
    {
    }

    CaptureState const& state() const { return m_state; }
    template<typename T>
    bool holds() const
    {
        return std::holds_alternative<T>(m_state);
    }
    template<typename T>
    T const* get_if() const
    {
        return std::get_if<T>(&m_state);
    }
    /// The target of an armed, recording or ready capture; nothing when idle.
    CaptureSlot const* target() const { return capture_target(m_state); }
    /// What the recording of the ready clip noted; nothing noted in any other state.
    ClipNotes ready_notes() const { return holds<CaptureReady>() ? m_notes : ClipNotes {}; }

    bool operator==(CaptureMachine const& other) const { return m_state == other.m_state && ready_notes() == other.ready_notes(); }

    /// Arms for `target`, replacing whatever was held: auto start allowed, no prompt.
    void arm(CaptureSlot target);

    /// Goes idle from any state; gives back the ready clip it held (its files are the
    /// caller's to keep or delete).
    std::optional<CaptureReady> clear();

    /// Decides whether an armed capture starts recording at `now_ms` (service time, Unix
    /// ms): it does when `forced`, when the player asked for it (open_prompt), or inside
    /// the automatic window [auto_from, auto_until) when both ends are known. A refused
    /// start only uses up the prompt. Idle and recording give `Unchanged`, ready
    /// `PendingClip`.
    CaptureTransition try_start_recording(std::uint64_t now_ms, bool forced);

    /// Ends a recording: with a clip the state becomes ready with its files and `notes`
    /// (`Ready`); without one it is armed again for the same target, auto_allowed kept and
    /// no prompt (`RecordFailed`). When no recording runs nothing changes (`Unchanged`) and the
    /// clip's files stay on disk for the caller.
    CaptureTransition finish_recording(std::optional<ClipFiles> clip, ClipNotes notes = {});

    /// Sets the player's request (open prompt) of an armed capture; gives whether the
    /// capture is armed (nothing changes otherwise).
    bool request_prompt();

    /// Arms for `target` again after its clip was thrown away, with the automatic start
    /// allowed or not and no prompt, replacing whatever was held.
    void rearm(CaptureSlot target, bool auto_allowed);

    /// Withdraws the player's request of an armed capture (its open prompt); gives whether
    /// there was one.
    bool withdraw_prompt();

    /// Follows the stored moment. An armed capture is dropped when VRChat is not running
    /// or when its target's local flag disagrees with the sign-in. While the moment is
    /// followed: no target drops an armed capture (except the first-clip offer); idle
    /// arms for the target; an armed first-clip offer is replaced only on another day; an
    /// armed capture of the same day and slot takes the new times, keeping its flags;
    /// another slot re-arms. Recording and ready captures are left alone. Gives whether
    /// the state changed.
    bool sync_with_moment(MomentCapture const& moment);

private:
    CaptureState m_state { CaptureIdle {} };
    ClipNotes m_notes;
};

}
