// SPDX-License-Identifier: MIT
// The capture hotkey's process-wide state (its text, the pause flag and the word of the
// last registration), the grammar of the hotkey text, the registration done on the
// hotkey thread, and the wake that asks that thread to register again.
#pragma once

#include "platform/global_hotkey.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace velmarin {

/// The word of the last registration.
enum class HotkeyRegistration : std::uint8_t {
    Off = 0, // paused, an empty text, or nothing registered yet
    Ok,      // registered
    Failed,  // the desktop refused it (another program holds the key)
    Invalid, // the text does not describe a usable key
};

/// "off", "ok", "failed" or "invalid".
char const* hotkey_registration_word(HotkeyRegistration registration);

struct HotkeyState {
    std::string hotkey;
    HotkeyRegistration registration { HotkeyRegistration::Off };
    bool paused { false };
};

/// The process-wide hotkey state, locked until the guard ends. Never taken while the
/// engine's state lock is wanted afterwards: the state lock comes first.
std::unique_lock<std::mutex> lock_hotkey_state();
/// The state itself; only while holding `lock_hotkey_state`.
HotkeyState& hotkey_state();

/// A key with its modifiers (`platform::hotkey_modifier`), ready to register.
struct HotkeyKey {
    std::uint32_t modifiers { 0 };
    std::uint32_t key { 0 };
    bool operator==(HotkeyKey const&) const = default;
};

/// What a hotkey text describes: nothing (an empty text: "off"), a key, or nothing usable
/// ("invalid"). Parts are split at "+", trimmed of white space and compared without ASCII
/// case: "ctrl"/"control", "alt", "shift", "win"/"meta", and exactly one key: a letter, a
/// digit or "f1" to "f24" (leading zeros allowed). Without a modifier, or with Shift alone,
/// only the function keys count.
using HotkeyParse = std::variant<std::monostate, HotkeyKey, HotkeyRegistration>;
HotkeyParse parse_hotkey_text(std::string_view text);

/// Registers the hotkey of the state on `hotkey`, the calling thread's own shortcut:
/// releases the earlier one, then registers the parsed text unless paused or empty, and
/// stores the outcome's word. A refused registration logs "[hotkey] {text} を登録できません
/// （ほかのアプリが使っている？）". Only the hotkey thread calls it.
HotkeyRegistration register_capture_hotkey(platform::GlobalHotkey& hotkey);

/// Makes `wake` the one `wake_hotkey_thread` uses (the hotkey thread, once it can receive
/// wakes); nullptr forgets it.
void publish_hotkey_wake(std::shared_ptr<platform::HotkeyWake> wake);

/// Asks the hotkey thread to register again; does nothing before the thread published its
/// wake.
void wake_hotkey_thread();

/// Stores `text` as the hotkey text; when it differs byte for byte from the stored one,
/// wakes the hotkey thread. Answers whether it changed. Never call it with the engine's
/// state lock held.
bool store_hotkey_text(std::string text);

/// Sets the pause flag, then wakes the hotkey thread.
void set_hotkey_paused(bool paused);

}
