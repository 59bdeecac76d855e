// SPDX-License-Identifier: MIT
// One system-wide keyboard shortcut owned by one thread: registered on the desktop,
// reported when pressed, and a wake that other threads use to interrupt the wait.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>

namespace velmarin::platform {

/// Modifier flags of a shortcut.
namespace hotkey_modifier {
inline constexpr std::uint32_t alt = 1;
inline constexpr std::uint32_t control = 2;
inline constexpr std::uint32_t shift = 4;
inline constexpr std::uint32_t win = 8;
}

/// Key numbers: letters "A"-"Z" as 0x41-0x5A, digits as 0x30-0x39, F1-F24 as 0x70-0x87.
inline constexpr std::uint32_t key_f1 = 0x70;

/// Wakes the thread waiting in `GlobalHotkey::wait`; any thread, never blocks.
class HotkeyWake {
public:
    virtual ~HotkeyWake() = default;
    virtual void wake() = 0;
};

/// What ended a wait.
enum class HotkeyEvent : std::uint8_t {
    Pressed = 1, // the registered shortcut was pressed (repeats of a held key are not)
    Woken,       // `HotkeyWake::wake` was called
    Closed,      // the desktop connection is gone; no further event will come
};

/// The shortcut of one thread, on its own connection to the desktop. Used only by the
/// thread that opened it, except for its wake.
class GlobalHotkey {
public:
    virtual ~GlobalHotkey() = default;

    /// Releases the registered shortcut, if any, then registers `key` with `modifiers`
    /// whatever Caps Lock and Num Lock are. Fails, registering nothing, when the key has no
    /// place on the keyboard or another program holds the combination.
    virtual Result<void> grab(std::uint32_t modifiers, std::uint32_t key) = 0;
    /// Releases the registered shortcut; nothing happens when none is registered.
    virtual void release() = 0;
    /// Waits for a press of the registered shortcut or a wake.
    virtual HotkeyEvent wait() = 0;
    /// The wake of this shortcut's wait; it stays usable after the shortcut is gone.
    virtual std::shared_ptr<HotkeyWake> waker() = 0;
};

/// Opens the desktop connection of a shortcut (on Linux the X display of `$DISPLAY`).
/// Fails when no display can be opened.
Result<std::unique_ptr<GlobalHotkey>> open_global_hotkey();

}
