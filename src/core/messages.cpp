// SPDX-License-Identifier: MIT
#include "core/messages.h"

#include "base/gcc_warnings.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "core/message_ids.h"
#include "core/messages_table.h"
#include "platform/env.h"
#include "platform/languages.h"

#include <atomic>
#include <vector>

namespace velmarin {

namespace {

// Resolves message ids to text in one of four languages, fills in numbered placeholders, and
// chooses the UI language. Each lookup goes through message_text, which picks a row by id and then
// a column by language; the formatting functions copy that text and replace placeholders in the
// copy. One atomic byte holds the language for the whole process, but only catalog_error reads it
// here, as the other functions take the language as an argument. Choosing a language does not
// store it: the result of ui_language takes effect only through set_current_lang.
std::atomic<std::uint8_t>& lang_cell()
{
    static std::atomic<std::uint8_t> cell { static_cast<std::uint8_t>(Lang::En) };
    return cell;
}

// Turns a global id into an index within its block by subtracting the block's first id: id 130 is
// not below 124 but is below 248, so it reads kBlock1[6]. The tests must run in ascending order,
// since each relies on the earlier one having failed.
catalog::MessageRow const& row_of(MessageId id)
{
    VERIFY(id < kMessageCount);
    if (id < catalog::kBlock1First)
        return catalog::kBlock0[id];
    if (id < catalog::kBlock2First)
        return catalog::kBlock1[id - catalog::kBlock1First];
    return catalog::kBlock2[id - catalog::kBlock2First];
}

// Builds the result in one left-to-right pass, so replacement text is not searched again within a
// call. The pattern must not be empty, or `from` would not move past a match.
void replace_all(std::string& text, std::string_view pattern, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + pattern.size();
    }
    // Each match moves `from` past a non-empty pattern, so zero means there was no match and the
    // text stays as it is.
    if (from == 0)
        return;
    out.append(text, from);
    text = std::move(out);
}

template<typename Text>
std::string format_with(Lang lang, MessageId id, std::span<Text const> args)
{
    std::string text(message_text(lang, id));
    for (std::size_t i = 0; i < args.size(); ++i) {
        // GCC 12's false -Wrestrict (its bug 105651): it takes libstdc++'s insert at the front
        // of the moved string for a copy of 2^63 bytes onto itself.
        VELMARIN_GCC_WARNING_OFF("-Wrestrict")
        std::string placeholder = "{" + std::to_string(i) + "}";
        VELMARIN_GCC_WARNING_ON
        replace_all(text, placeholder, std::string_view(args[i]));
    }
    return text;
}

}

std::string_view lang_tag(Lang lang)
{
    switch (lang) {
    case Lang::Ja:
        return "ja";
    case Lang::En:
        return "en";
    case Lang::Ko:
        return "ko";
    case Lang::ZhHant:
        return "zh-Hant";
    }
    VERIFY_NOT_REACHED();
}

Lang current_lang()
{
    // Relaxed order is enough because the byte stands alone: no other data is published through
    // it.
    auto value = lang_cell().load(std::memory_order_relaxed);
    // A number above 3 reads as English, so the switches over Lang get a listed value. The test
    // relies on ZhHant being the highest enumerator.
    return value <= static_cast<std::uint8_t>(Lang::ZhHant) ? static_cast<Lang>(value) : Lang::En;
}

void set_current_lang(Lang lang)
{
    lang_cell().store(static_cast<std::uint8_t>(lang), std::memory_order_relaxed);
}

std::string_view message_text(Lang lang, MessageId id)
{
    auto const& row = row_of(id);
    switch (lang) {
    case Lang::Ja:
        return row.ja;
    case Lang::En:
        return row.en;
    case Lang::Ko:
        return row.ko;
    case Lang::ZhHant:
        return row.zh_hant;
    }
    VERIFY_NOT_REACHED();
}

std::string format_message(Lang lang, MessageId id, std::span<std::string_view const> args)
{
    return format_with(lang, id, args);
}

std::string format_message(Lang lang, MessageId id, std::span<std::string const> args)
{
    return format_with(lang, id, args);
}

std::string format_message(Lang lang, MessageId id, std::initializer_list<std::string_view> args)
{
    return format_with(lang, id, std::span<std::string_view const>(args.begin(), args.size()));
}

// The text is copied in the language current at this call; a later language change does not alter
// the error.
Error catalog_error(MessageId id) { return Error::message(std::string(message_text(current_lang(), id))); }

std::optional<Lang> lang_from_tag(std::string_view tag)
{
    std::string text(utf8::trim(tag));
    // Folds ASCII only, so one set of lowercase, dash-separated comparisons covers all spellings:
    // "EN_us" becomes "en-us", whose primary part is "en".
    for (char& c : text) {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view whole = text;
    std::string_view primary = whole.substr(0, whole.find('-'));
    if (primary.size() != 2)
        return std::nullopt;
    if (primary == "ja")
        return Lang::Ja;
    if (primary == "en")
        return Lang::En;
    if (primary == "ko")
        return Lang::Ko;
    if (primary != "zh")
        return std::nullopt;
    // Tests the parts in turn, so "zh-hant-tw" matches at "hant" while "zh-cn" runs out of parts
    // and names nothing. The last part sets `dash` to the size, which moves `from` beyond it and
    // ends the loop.
    for (std::size_t from = 0; from <= whole.size();) {
        std::size_t dash = whole.find('-', from);
        if (dash == std::string_view::npos)
            dash = whole.size();
        std::string_view part = whole.substr(from, dash - from);
        if (part == "hant" || part == "tw" || part == "hk" || part == "mo")
            return Lang::ZhHant;
        from = dash + 1;
    }
    return std::nullopt;
}

Lang ui_language_from(std::optional<std::string_view> env_value, std::optional<std::string_view> setting,
    std::optional<std::string_view> desktop_first)
{
    for (auto const& candidate : { env_value, setting, desktop_first }) {
        if (!candidate)
            continue;
        // A candidate that is present but unsupported does not end the search: "fr" followed by
        // "ko" gives Korean.
        if (auto lang = lang_from_tag(*candidate))
            return *lang;
    }
    return Lang::En;
}

Lang ui_language(std::optional<std::string_view> setting)
{
    std::optional<std::string> env_value = platform::env_var("VELMARIN_LANG");
    // Text that is not valid UTF-8 counts as absent, so the choice falls to the setting.
    if (env_value && !utf8::is_valid(*env_value))
        env_value.reset();
    std::vector<std::string> preferred = platform::preferred_ui_languages();
    // This view borrows from `preferred`, as the environment view does from `env_value`; both
    // owners must live until the call below returns.
    std::optional<std::string_view> desktop_first;
    if (!preferred.empty())
        desktop_first = preferred.front();
    return ui_language_from(env_value ? std::optional<std::string_view>(*env_value) : std::nullopt, setting,
        desktop_first);
}

CapturePromptLines capture_prompt_lines(Lang lang, std::uint8_t variant, std::optional<std::string_view> shortcut)
{

    CapturePromptLines lines;
    lines.line1 = message_text(lang, variant == 1 ? msg::now_line : msg::ready_to_capture);
    std::string_view trimmed = shortcut ? utf8::trim(*shortcut) : std::string_view();
    if (!trimmed.empty())
        lines.line2 = format_message(lang, msg::shutter_or_shortcut, { trimmed });
    else
        lines.line2 = std::string(message_text(lang, msg::press_shutter_line));
    return lines;
}

std::string camera_open_prompt(Lang lang, NowSlot now)
{
    // One catalog message becomes argument 0 of another, so both come from the same language.
    return format_message(lang, now == NowSlot::Yes ? msg::now_everyone_at_once : msg::within_ten_minutes,
        { message_text(lang, msg::open_camera_and_shoot) });
}

}
