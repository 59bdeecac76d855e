// SPDX-License-Identifier: MIT
#include "app/settings.h"

#include "app/json_dom.h"
#include "app/json_values.h"
#include "base/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace velmarin {

using namespace json_values;
using FileJson = nlohmann::json; // members kept sorted by name

namespace {

// Reading one value of each form. Optional forms take null as unset.

template<typename T>
struct Form;

template<>
struct Form<bool> {
    static Result<bool> read(Json const& v) { return read_bool(v); }
    static FileJson write(bool v) { return v; }
};
template<>
struct Form<std::string> {
    static Result<std::string> read(Json const& v) { return read_string(v); }
    static FileJson write(std::string const& v) { return v; }
};
template<>
struct Form<std::uint8_t> {
    static Result<std::uint8_t> read(Json const& v) { return read_int<std::uint8_t>(v); }
    static FileJson write(std::uint8_t v) { return static_cast<std::uint64_t>(v); }
};
template<>
struct Form<std::uint16_t> {
    static Result<std::uint16_t> read(Json const& v) { return read_int<std::uint16_t>(v); }
    static FileJson write(std::uint16_t v) { return static_cast<std::uint64_t>(v); }
};
template<>
struct Form<std::int32_t> {
    static Result<std::int32_t> read(Json const& v) { return read_int<std::int32_t>(v); }
    static FileJson write(std::int32_t v) { return static_cast<std::int64_t>(v); }
};
template<>
struct Form<std::uint64_t> {
    static Result<std::uint64_t> read(Json const& v) { return read_int<std::uint64_t>(v); }
    static FileJson write(std::uint64_t v) { return v; }
};
template<>
struct Form<BoardPlace> {
    static Result<BoardPlace> read(Json const& v)
    {
        if (!v.is_array() || v.size() != 3)
            return fail(Error::json(fmt::format("expected an array of three integers, found {}{}", kind_text(v),
                v.is_array() ? fmt::format(" of {}", v.size()) : std::string())));
        return BoardPlace {
            TRY(read_int<std::int32_t>(v[0])),
            TRY(read_int<std::int32_t>(v[1])),
            TRY(read_int<std::int32_t>(v[2])),
        };
    }
    static FileJson write(BoardPlace const& v) { return FileJson::array({ v.x, v.y, v.z }); }
};
template<>
struct Form<FirstRun> {
    static Result<FirstRun> read(Json const& v)
    {
        return static_cast<FirstRun>(TRY(read_enum_word(v, { "pending", "done" })));
    }
    static FileJson write(FirstRun v) { return first_run_word(v); }
};
template<>
struct Form<PendingOAuth> {
    static Result<PendingOAuth> read(Json const& v) { return read_pending_oauth(v); }
    static FileJson write(PendingOAuth const& v) { return FileJson(pending_oauth_json(v)); }
};
template<typename T>
struct Form<std::optional<T>> {
    static Result<std::optional<T>> read(Json const& v)
    {
        if (v.is_null())
            return std::optional<T> {};
        return std::optional<T> { TRY(Form<T>::read(v)) };
    }
    static FileJson write(std::optional<T> const& v) { return v ? Form<T>::write(*v) : FileJson(nullptr); }
};

FileJson slot_json(std::optional<PanelSlot> const& slot)
{
    if (!slot)
        return nullptr;
    return FileJson {
        { "x", slot->x },
        { "y", slot->y },
        { "z", slot->z },
        { "yaw", slot->yaw },
        { "pitch", slot->pitch },
        { "roll", slot->roll },
        { "width", slot->width },
    };
}

template<>
struct Form<PanelSlots> {
    static Result<PanelSlots> read(Json const& v) { return read_panel_slots_lenient(v); }
    static FileJson write(PanelSlots const& v)
    {
        return FileJson {
            { "fixed", slot_json(v.fixed) },
            { "head", slot_json(v.head) },
            { "right", slot_json(v.right) },
            { "left", slot_json(v.left) },
        };
    }
};

// What a key takes when a record being read lacks it.
enum class Missing : std::uint8_t {
    Default,
    False,
    Unset,
};

struct KeyRule {
    std::string_view name;
    Result<void> (*read)(Json const&, Settings&);
    void (*missing)(Settings&, Settings const& defaults, Missing how);
    FileJson (*write)(Settings const&);
    Missing how;
};

template<auto Member>
Result<void> read_member(Json const& value, Settings& out)
{
    using T = std::remove_cvref_t<decltype(out.*Member)>;
    out.*Member = TRY(Form<T>::read(value));
    return {};
}

template<auto Member>
void fill_missing(Settings& out, Settings const& defaults, Missing how)
{
    using T = std::remove_cvref_t<decltype(out.*Member)>;
    if constexpr (std::is_same_v<T, bool>) {
        if (how == Missing::False) {
            out.*Member = false;
            return;
        }
    } else if constexpr (std::is_assignable_v<T&, std::nullopt_t>) {
        if (how == Missing::Unset) {
            out.*Member = std::nullopt;
            return;
        }
    }
    out.*Member = defaults.*Member;
}

template<auto Member>
FileJson write_member(Settings const& settings)
{
    using T = std::remove_cvref_t<decltype(settings.*Member)>;
    return Form<T>::write(settings.*Member);
}

#define VELMARIN_KEY(key, how) \
    KeyRule { #key, read_member < &Settings::key>, fill_missing < &Settings::key>, write_member < &Settings::key>, Missing::how }

std::array<KeyRule, settings_key_count> const key_rules { {
    VELMARIN_KEY(server_url, Default),
    VELMARIN_KEY(token, Default),
    VELMARIN_KEY(token_dpapi, Default),
    VELMARIN_KEY(auto_post, Default),
    VELMARIN_KEY(include_world, Default),
    VELMARIN_KEY(xsoverlay, Default),
    VELMARIN_KEY(vr_overlay, Default),
    VELMARIN_KEY(vr_popup_place, Default),
    VELMARIN_KEY(vr_haptics, Default),
    VELMARIN_KEY(vr_wrist, Default),
    VELMARIN_KEY(vr_popup_front, Default),
    VELMARIN_KEY(vr_popup_front_default_both, False),
    VELMARIN_KEY(vr_wrist_hand, Default),
    VELMARIN_KEY(vr_wrist_place, Default),
    VELMARIN_KEY(vr_hand_notify, Default),
    VELMARIN_KEY(vr_notify_place_chosen, False),
    VELMARIN_KEY(vr_front_cue, Default),
    VELMARIN_KEY(desktop_status_cue, Default),
    VELMARIN_KEY(desktop_center_cue, Default),
    VELMARIN_KEY(guide_overlay, Default),
    VELMARIN_KEY(launch_with_vrchat, Default),
    VELMARIN_KEY(vr_wrist_hint, Default),
    VELMARIN_KEY(vr_window_place, Default),
    VELMARIN_KEY(vr_capture_shortcut, Default),
    VELMARIN_KEY(vr_input_priority, Default),
    VELMARIN_KEY(vr_input_priority_ours, Default),
    VELMARIN_KEY(capture_hotkey, Default),
    VELMARIN_KEY(vr_phone, Default),
    VELMARIN_KEY(vr_phone_hand, Default),
    VELMARIN_KEY(vr_phone_show, Default),
    VELMARIN_KEY(vr_phone_off_done, False),
    VELMARIN_KEY(vr_panel_follow, Default),
    VELMARIN_KEY(vr_panel_toggle, Default),
    VELMARIN_KEY(vr_buttons_tilt_done, False),
    VELMARIN_KEY(vr_palm_button, Default),
    VELMARIN_KEY(vr_hand_notify_button, Default),
    VELMARIN_KEY(vr_panel_slots, Default),
    VELMARIN_KEY(hourly, Default),
    VELMARIN_KEY(now, Default),
    VELMARIN_KEY(after_first_clip, Default),
    VELMARIN_KEY(after_first_default_same, False),
    VELMARIN_KEY(world_join_notify, Default),
    VELMARIN_KEY(chatbox_recording, Default),
    VELMARIN_KEY(auto_record, Default),
    VELMARIN_KEY(selfie, Default),
    VELMARIN_KEY(selfie_look_at_me, Default),
    VELMARIN_KEY(sound, Default),
    VELMARIN_KEY(allow_window_capture, Default),
    VELMARIN_KEY(shutter_outside_window, Default),
    VELMARIN_KEY(record_start, Default),
    VELMARIN_KEY(record_start_default_shutter, False),
    VELMARIN_KEY(record_on_open, Unset),
    VELMARIN_KEY(osc_port, Default),
    VELMARIN_KEY(log_dir, Default),
    VELMARIN_KEY(onboarded, Default),
    VELMARIN_KEY(first_notified, Default),
    VELMARIN_KEY(osc_hint_day, Default),
    VELMARIN_KEY(osc_hint_dismissed, Default),
    VELMARIN_KEY(first_capture_offered, Default),
    VELMARIN_KEY(last_notified_slot, Unset),
    VELMARIN_KEY(lang, Default),
    VELMARIN_KEY(region_offset_min, Default),
    VELMARIN_KEY(first_run, Default),
    VELMARIN_KEY(first_launch_at, Default),
    VELMARIN_KEY(pending_oauth, Default),
} };

#undef VELMARIN_KEY

Result<Settings> read_record(Json const& value)
{
    if (!value.is_object())
        return fail(Error::json(fmt::format("invalid type: {}, expected struct Settings", kind_text(value))));
    Settings const defaults = default_settings();
    Settings out = defaults;
    std::array<bool, settings_key_count> given {};
    for (auto const& [name, member] : value.items()) {
        auto const index = settings_key_index(name);
        if (!index)
            continue;
        if (given[*index])
            return fail(Error::json(fmt::format("duplicate field `{}`", name)));
        given[*index] = true;
        auto const& rule = key_rules[*index];
        auto read = rule.read(member, out);
        if (!read)
            return fail(Error::json(fmt::format("invalid value for `{}`", name)).caused_by(std::move(read).error()));
    }
    for (std::size_t i = 0; i < settings_key_count; ++i) {
        if (!given[i])
            key_rules[i].missing(out, defaults, key_rules[i].how);
    }
    return out;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A binding's words, by code.
constexpr std::array<std::string_view, 2> hand_words { "left", "right" };
constexpr std::array<std::string_view, 7> button_words { "stick", "a", "b", "grip", "steamvr", "none", "tilt" };
constexpr std::array<std::string_view, 7> press_words { "double", "long", "single", "down", "up", "left", "right" };

template<std::size_t N>
std::optional<std::uint8_t> word_code(std::array<std::string_view, N> const& words, std::string_view word)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == word)
            return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

}

std::array<std::string_view, settings_key_count> const settings_keys = [] {
    std::array<std::string_view, settings_key_count> names {};
    for (std::size_t i = 0; i < settings_key_count; ++i)
        names[i] = key_rules[i].name;
    return names;
}();

std::optional<std::size_t> settings_key_index(std::string_view name)
{
    for (std::size_t i = 0; i < settings_key_count; ++i) {
        if (key_rules[i].name == name)
            return i;
    }
    return std::nullopt;
}

std::string_view first_run_word(FirstRun value) { return value == FirstRun::Done ? "done" : "pending"; }

Settings default_settings()
{
    Settings settings;
    settings.server_url = std::string(default_server_url);
    return settings;
}

Result<Settings> read_settings_content(Json const& value) { return read_record(value); }
Result<Settings> read_settings_value(Json const& value) { return read_record(value); }

Result<Settings> read_settings_value(JsonValue const& value)
{
    auto const converted = TRY(json_from_value(value, RepeatedMembers::Refuse));
    return read_record(converted);
}

Result<Settings> read_settings_json(std::string_view text)
{
    auto const value = TRY(parse_json_document(text, RepeatedMembers::Refuse));
    return read_record(value);
}

PanelSlots read_panel_slots_lenient(Json const& value)
{
    auto const read = [&]() -> Result<PanelSlots> {
        if (!value.is_object())
            return fail(Error::json("not an object"));
        PanelSlots slots;
        std::pair<std::string_view, std::optional<PanelSlot>*> const targets[] = {
            { "fixed", &slots.fixed },
            { "head", &slots.head },
            { "right", &slots.right },
            { "left", &slots.left },
        };
        for (auto const& [name, slot] : targets) {
            auto const found = value.find(std::string(name));
            if (found == value.end() || found->is_null())
                continue;
            if (!found->is_object())
                return fail(Error::json("a slot is not an object"));
            PanelSlot read_slot;
            std::pair<std::string_view, std::int32_t*> const fields[] = {
                { "x", &read_slot.x },
                { "y", &read_slot.y },
                { "z", &read_slot.z },
                { "yaw", &read_slot.yaw },
                { "pitch", &read_slot.pitch },
                { "roll", &read_slot.roll },
                { "width", &read_slot.width },
            };
            for (auto const& [field, target] : fields) {
                auto const member = found->find(std::string(field));
                if (member == found->end())
                    return fail(Error::json("a slot lacks a member"));
                *target = TRY(read_int<std::int32_t>(*member));
            }
            *slot = read_slot;
        }
        return slots;
    }();
    return read ? *read : PanelSlots {};
}

nlohmann::json settings_file_object(Settings const& settings)
{
    FileJson out = FileJson::object();
    for (auto const& rule : key_rules) {
        if (rule.name == "token" || rule.name == "token_dpapi")
            continue;
        if (rule.name == "pending_oauth" && !settings.pending_oauth)
            continue;
        out[std::string(rule.name)] = rule.write(settings);
    }
    return out;
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        auto const length = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
        if (!is_white_space(utf8::decode_at(text, 0)))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
            --start;
        if (!is_white_space(utf8::decode_at(text, start)))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::uint8_t parse_after_first_clip(std::string_view word)
{
    if (word == "soften")
        return 0;
    if (word == "stop")
        return 1;
    return 2;
}

std::uint8_t parse_wrist_place(std::string_view word)
{
    if (word == "arm")
        return 1;
    if (word == "wrist")
        return 2;
    return 0;
}

std::uint8_t place_from_str(std::string_view word)
{
    if (word == "head")
        return 1;
    if (word == "right")
        return 2;
    if (word == "left")
        return 3;
    return 0;
}

std::string_view place_word(std::uint8_t place)
{
    constexpr std::array<std::string_view, 4> words { "fixed", "head", "right", "left" };
    return place < words.size() ? words[place] : words[0];
}

CaptureShortcut parse_capture_shortcut(std::string_view text, CaptureShortcut fallback)
{
    auto const trimmed = trim_white_space(text);
    auto const first = trimmed.find('.');
    if (first == std::string_view::npos)
        return fallback;
    auto const second = trimmed.find('.', first + 1);
    if (second == std::string_view::npos || trimmed.find('.', second + 1) != std::string_view::npos)
        return fallback;
    auto const hand = word_code(hand_words, trimmed.substr(0, first));
    auto const button = word_code(button_words, trimmed.substr(first + 1, second - first - 1));
    auto const press = word_code(press_words, trimmed.substr(second + 1));
    if (!hand || !button || !press)
        return fallback;
    bool const directional = *press >= shortcut::press_down;
    if ((*button == shortcut::tilt) != directional)
        return fallback;
    if (*hand == shortcut::left && (*button == shortcut::stick || *button == shortcut::tilt))
        return fallback;
    if (*button == shortcut::grip && *press != shortcut::press_double)
        return fallback;
    return shortcut::pack(*hand, *button, *press);
}

std::string format_capture_shortcut(CaptureShortcut binding)
{
    auto const word = [](auto const& words, std::uint8_t code) {
        return code < words.size() ? words[code] : std::string_view("?");
    };
    return fmt::format("{}.{}.{}", word(hand_words, shortcut::hand_of(binding)), word(button_words, shortcut::button_of(binding)),
        word(press_words, shortcut::press_of(binding)));
}

bool capture_shortcuts_clash(CaptureShortcut a, CaptureShortcut b)
{
    auto const free_button = [](std::uint8_t button) { return button == shortcut::steamvr || button == shortcut::none; };
    if (free_button(shortcut::button_of(a)) || free_button(shortcut::button_of(b)))
        return false;
    if (shortcut::hand_of(a) != shortcut::hand_of(b) || shortcut::button_of(a) != shortcut::button_of(b))
        return false;
    return shortcut::press_of(a) == shortcut::press_of(b) || shortcut::press_of(a) == shortcut::press_single
        || shortcut::press_of(b) == shortcut::press_single;
}

void normalize_settings(Settings& settings)
{
    if (settings.vr_phone_hand != "left" && settings.vr_phone_hand != "right")
        settings.vr_phone_hand = "left";
    if (settings.vr_phone_show != "both" && settings.vr_phone_show != "palm" && settings.vr_phone_show != "button")
        settings.vr_phone_show = "both";
    settings.vr_panel_follow = std::string(place_word(place_from_str(settings.vr_panel_follow)));

    constexpr auto toggle_default = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_up);
    constexpr auto palm_default = shortcut::pack(shortcut::right, shortcut::none, shortcut::press_double);
    constexpr auto notify_default = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_down);
    auto const toggle = parse_capture_shortcut(settings.vr_panel_toggle, toggle_default);
    auto palm = parse_capture_shortcut(settings.vr_palm_button, palm_default);
    if (capture_shortcuts_clash(palm, toggle))
        palm = palm_default;
    auto notify = parse_capture_shortcut(settings.vr_hand_notify_button, notify_default);
    if (capture_shortcuts_clash(notify, toggle) || capture_shortcuts_clash(notify, palm))
        notify = palm_default;
    settings.vr_panel_toggle = format_capture_shortcut(toggle);
    settings.vr_palm_button = format_capture_shortcut(palm);
    settings.vr_hand_notify_button = format_capture_shortcut(notify);

    if (settings.vr_wrist_hand != "right")
        settings.vr_wrist_hand = "left";
    constexpr std::array<std::string_view, 3> wrist_words { "palm", "arm", "wrist" };
    settings.vr_wrist_place = std::string(wrist_words[parse_wrist_place(settings.vr_wrist_place)]);
    constexpr std::array<std::string_view, 3> after_words { "soften", "stop", "same" };
    settings.after_first_clip = std::string(after_words[parse_after_first_clip(settings.after_first_clip)]);
}

bool record_on_open_effective(Settings const& settings)
{
    if (settings.record_on_open)
        return *settings.record_on_open;
    return settings.record_start == "camera_open";
}

void sync_record_start(Settings& settings)
{
    bool const on_open = record_on_open_effective(settings);
    settings.record_on_open = on_open;
    settings.record_start = on_open ? "camera_open" : "shutter";
}

}
