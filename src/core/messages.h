// SPDX-License-Identifier: MIT
// The message catalog: every player-facing text in four languages, the process-wide UI
// language, and formatting with numbered placeholders ("{0}", "{1}", "{2}").
#pragma once

#include "base/error.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmarin {

/// The UI language. The values are stored and sent as they are; never renumber them.
enum class Lang : std::uint8_t {
    Ja = 0,
    En = 1,
    Ko = 2,
    ZhHant = 3,
};

/// Every catalog language, in catalog order.
inline constexpr Lang kAllLangs[] = { Lang::Ja, Lang::En, Lang::Ko, Lang::ZhHant };

/// The number of a catalog message, 0 to `kMessageCount` - 1.
using MessageId = std::uint16_t;

/// How many messages the catalog holds.
inline constexpr MessageId kMessageCount = 373;

/// The one message that is empty in every language.
inline constexpr MessageId kEmptyMessage = 371;

/// The code word of a language: "ja", "en", "ko" or "zh-Hant".
std::string_view lang_tag(Lang lang);

/// The process-wide UI language (English until start-up chooses one). Lock-free; any thread.
Lang current_lang();

/// Stores the process-wide UI language. Texts already built keep their language.
void set_current_lang(Lang lang);

/// The text of message `id` in `lang`, borrowed from constant storage. Allocates nothing.
/// An id outside the catalog is a programming fault (VERIFY).
std::string_view message_text(Lang lang, MessageId id);

/// The text of message `id` in `lang` with "{i}" replaced by `args[i]`, one index after the
/// other: the result of the pass for index i is the input of the pass for i + 1. Placeholders
/// without an argument stay as they are; surplus arguments change nothing.
std::string format_message(Lang lang, MessageId id, std::span<std::string_view const> args);
std::string format_message(Lang lang, MessageId id, std::span<std::string const> args);
std::string format_message(Lang lang, MessageId id, std::initializer_list<std::string_view> args);

/// A plain failure with the text of message `id` in the current UI language.
Error catalog_error(MessageId id);

/// The language a tag names ("ja", "EN_us", "zh-Hant-TW", ...), or nothing. Chinese is
/// accepted only when a part of the tag is "hant", "tw", "hk" or "mo".
std::optional<Lang> lang_from_tag(std::string_view tag);

/// The UI language: the first of VELMARIN_LANG, the `lang` setting and the desktop's first
/// preferred UI language that names a supported language; English when none does.
Lang ui_language(std::optional<std::string_view> setting);

/// The same choice from given candidates (nothing for a candidate that is absent).
Lang ui_language_from(std::optional<std::string_view> env_value, std::optional<std::string_view> setting,
    std::optional<std::string_view> desktop_first);

/// The two lines of a capture prompt.
struct CapturePromptLines {
    std::string_view line1;
    std::string line2;
};

/// Line 1 is "Ready to capture" for variant 0 and "NOW!" for variant 1 (any other value reads
/// as 0); line 2 names the shutter and, when `shortcut` is not blank, the shortcut (trimmed).
CapturePromptLines capture_prompt_lines(Lang lang, std::uint8_t variant, std::optional<std::string_view> shortcut);

/// Whether a camera prompt is for a NOW slot.
enum class NowSlot : bool {
    No,
    Yes,
};

/// The prompt that asks the player to open the camera and press the shutter, in `lang`.
std::string camera_open_prompt(Lang lang, NowSlot now);

}
