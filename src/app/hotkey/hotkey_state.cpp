// SPDX-License-Identifier: MIT
#include "app/hotkey/hotkey_state.h"

#include "base/utf8.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <charconv>

namespace velmarin {

namespace {

// Holds the capture hotkey's shared state, turns its text into modifiers and a key code, and
// registers that key. store_hotkey_text and set_hotkey_paused change the state under its lock and
// then wake the hotkey thread, which calls register_capture_hotkey to read the state afresh and
// store the outcome. The wake object has a lock of its own, so waking does not need the state
// lock.
struct Shared {
    std::mutex lock;
    HotkeyState state;
    // The wake is a leaf: taken alone, never with the state lock above.
    std::mutex wake_lock;
    std::shared_ptr<platform::HotkeyWake> wake;
};

Shared& shared()
{
    // The language runs this initialization once, even when several threads make the first call
    // together.
    static Shared instance;
    return instance;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    // Only A to Z change; the bytes of other UTF-8 characters pass through as they are.
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Expects a part already in lower case. A letter becomes the code of its capital, so "a" gives 65,
// and a digit keeps its character code, so "7" gives 55.
std::optional<std::uint32_t> key_of(std::string_view part)
{
    if (part.size() == 1 && part[0] >= 'a' && part[0] <= 'z')
        return static_cast<std::uint32_t>(part[0] - 'a' + 'A');
    if (part.size() == 1 && part[0] >= '0' && part[0] <= '9')
        return static_cast<std::uint32_t>(part[0]);
    // A lone "f" was taken as a letter above, so at least one character follows here and
    // `digits[0]` exists.
    if (part.size() >= 2 && part[0] == 'f') {
        auto digits = part.substr(1);
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        // F1 to F24 as they are written: one or two digits, no leading zero.
        if (digits.size() > 2 || digits[0] == '0')
            return std::nullopt;
        // At most two digits are left, so the value cannot pass 99 and the parse cannot overflow.
        // "f5" gives key_f1 + 4, and "f25" is refused.
        unsigned number = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (number < 1 || number > 24)
            return std::nullopt;
        return platform::key_f1 + number - 1;
    }
    return std::nullopt;
}

}

char const* hotkey_registration_word(HotkeyRegistration registration)
{
    switch (registration) {
    case HotkeyRegistration::Off: return "off";
    case HotkeyRegistration::Ok: return "ok";
    case HotkeyRegistration::Failed: return "failed";
    case HotkeyRegistration::Invalid: return "invalid";
    }
    return "off";
}

std::unique_lock<std::mutex> lock_hotkey_state()
{
    return std::unique_lock(shared().lock);
}

HotkeyState& hotkey_state()
{
    return shared().state;
}

HotkeyParse parse_hotkey_text(std::string_view text)
{
    auto trimmed = utf8::trim(text);
    if (trimmed.empty())
        return std::monostate {};
    std::uint32_t modifiers = 0;
    // Set by the first part that is not a modifier; a second such part makes the text invalid, as
    // in "ctrl+a+b".
    std::optional<std::uint32_t> key;
    std::size_t start = 0;
    // Each round reads one part, in whatever order they are written. A trailing "+" leaves an
    // empty last part, which is neither a modifier nor a key, so "ctrl+" is invalid. A repeated
    // modifier only sets the same bit again.
    for (;;) {
        auto plus = trimmed.find('+', start);
        auto part = ascii_lower(utf8::trim(trimmed.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (part == "alt")
            modifiers |= platform::hotkey_modifier::alt;
        else if (part == "ctrl" || part == "control")
            modifiers |= platform::hotkey_modifier::control;
        else if (part == "shift")
            modifiers |= platform::hotkey_modifier::shift;
        else if (part == "win" || part == "meta")
            modifiers |= platform::hotkey_modifier::win;
        else if (key)
            return HotkeyRegistration::Invalid;
        else if (auto found = key_of(part))
            key = found;
        else
            return HotkeyRegistration::Invalid;
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    if (!key)
        return HotkeyRegistration::Invalid;
    bool const function_key = *key >= platform::key_f1 && *key < platform::key_f1 + 24;
    // "shift+k" fails here, while "ctrl+k", "shift+f5" and "f5" pass.
    if ((modifiers == 0 || modifiers == platform::hotkey_modifier::shift) && !function_key)
        return HotkeyRegistration::Invalid;
    return HotkeyKey { modifiers, *key };
}

HotkeyRegistration register_capture_hotkey(platform::GlobalHotkey& hotkey)
{
    // Released before the state is read, so a pause, an empty text or an invalid one leaves no key
    // registered.
    hotkey.release();
    std::optional<std::string> refused_text;
    HotkeyRegistration result = HotkeyRegistration::Off;
    {
        auto guard = lock_hotkey_state();
        auto& state = hotkey_state();
        if (!state.paused) {
            auto parsed = parse_hotkey_text(state.hotkey);
            // An empty text parses to std::monostate, which matches neither branch, so the result
            // stays Off.
            if (auto const* word = std::get_if<HotkeyRegistration>(&parsed)) {
                result = *word;
            } else if (auto const* key = std::get_if<HotkeyKey>(&parsed)) {
                // Grabbed with the state lock held, so the text cannot change between its parse
                // and the storing of its outcome.
                if (hotkey.grab(key->modifiers, key->key)) {
                    result = HotkeyRegistration::Ok;
                } else {
                    result = HotkeyRegistration::Failed;
                    // Copied because the stored text may change once the lock is let go, before
                    // the log line is written.
                    refused_text = state.hotkey;
                }
            }
        }
        state.registration = result;
    }
    // The log has its own lock; written after the hotkey lock is let go.
    if (refused_text)
        diag_log(fmt::format("[hotkey] {} を登録できません（ほかのアプリが使っている？）", *refused_text));
    return result;
}

void publish_hotkey_wake(std::shared_ptr<platform::HotkeyWake> wake)
{
    std::lock_guard guard(shared().wake_lock);
    shared().wake = std::move(wake);
}

void wake_hotkey_thread()
{
    std::shared_ptr<platform::HotkeyWake> wake;
    {
        std::lock_guard guard(shared().wake_lock);
        // The copy keeps the wake object alive after the lock is let go, even if
        // publish_hotkey_wake replaces it before the call below.
        wake = shared().wake;
    }
    if (wake)
        wake->wake();
}

bool store_hotkey_text(std::string text)
{
    {
        auto guard = lock_hotkey_state();
        if (hotkey_state().hotkey == text)
            return false;
        hotkey_state().hotkey = std::move(text);
    }
    // Called after the guard has ended, since the woken thread takes the same lock to register.
    wake_hotkey_thread();
    return true;
}

void set_hotkey_paused(bool paused)
{
    {
        auto guard = lock_hotkey_state();
        hotkey_state().paused = paused;
    }
    wake_hotkey_thread();
}

}
