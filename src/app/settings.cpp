// SPDX-License-Identifier: MIT
#include "app/settings.h"

#include "base/utf8.h"
#include "core/json_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace velmarin {

namespace {

// Writing one value of each form; `order` matters only where a form holds named members.
// The status snapshot lists them in declaration order, settings.json in byte order.
enum class MemberOrder : std::uint8_t {
    Declared = 1,
    ByName,
};

// One overload per value form; write_member picks by the member's type. The forms without named
// members take the order too and ignore it, so that every call looks alike.
void write_form(JsonWriter& out, bool value, MemberOrder) { out.boolean(value); }
void write_form(JsonWriter& out, std::string const& value, MemberOrder) { out.text(value); }
void write_form(JsonWriter& out, std::uint8_t value, MemberOrder) { out.number(value); }
void write_form(JsonWriter& out, std::uint16_t value, MemberOrder) { out.number(value); }
void write_form(JsonWriter& out, std::int32_t value, MemberOrder) { out.number(value); }
void write_form(JsonWriter& out, std::uint64_t value, MemberOrder) { out.number(value); }
void write_form(JsonWriter& out, FirstRun value, MemberOrder) { out.text(first_run_word(value)); }
void write_form(JsonWriter& out, PendingOAuth const& value, MemberOrder) { write_pending_oauth(out, value); }

// Written as [x, y, z], the shape that read_json for BoardPlace demands. Position alone tells the
// numbers apart, so the order must not change.
void write_form(JsonWriter& out, BoardPlace const& place, MemberOrder)
{
    out.begin_array();
    out.number(place.x);
    out.number(place.y);
    out.number(place.z);
    out.end_array();
}

// Not being a template, this overload is preferred to the generic optional one below when the
// value is a PanelSlot. An unset slot is written as null, not left out.
void write_form(JsonWriter& out, std::optional<PanelSlot> const& slot, MemberOrder order)
{
    if (!slot) {
        out.null();
        return;
    }
    out.begin_object();
    // The two branches hold the same seven members, so a new one has to be added to both.
    if (order == MemberOrder::Declared) {
        out.key("x").number(slot->x);
        out.key("y").number(slot->y);
        out.key("z").number(slot->z);
        out.key("yaw").number(slot->yaw);
        out.key("pitch").number(slot->pitch);
        out.key("roll").number(slot->roll);
        out.key("width").number(slot->width);
    } else {
        // In byte order "y" comes before "yaw", being its prefix, and "yaw" before "z".
        out.key("pitch").number(slot->pitch);
        out.key("roll").number(slot->roll);
        out.key("width").number(slot->width);
        out.key("x").number(slot->x);
        out.key("y").number(slot->y);
        out.key("yaw").number(slot->yaw);
        out.key("z").number(slot->z);
    }
    out.end_object();
}

void write_form(JsonWriter& out, PanelSlots const& slots, MemberOrder order)
{
    out.begin_object();
    out.key("fixed");
    write_form(out, slots.fixed, order);
    out.key("head");
    write_form(out, slots.head, order);
    // "fixed" and "head" lead in both orders; only "right" and "left" change places.
    if (order == MemberOrder::Declared) {
        out.key("right");
        write_form(out, slots.right, order);
        out.key("left");
        write_form(out, slots.left, order);
    } else {
        out.key("left");
        write_form(out, slots.left, order);
        out.key("right");
        write_form(out, slots.right, order);
    }
    out.end_object();
}

// An unset value is written as null. A key that should be absent instead has to be skipped by the
// caller, as write_settings_file_object does for pending_oauth.
template<typename T>
void write_form(JsonWriter& out, std::optional<T> const& value, MemberOrder order)
{
    if (value)
        write_form(out, *value, order);
    else
        out.null();
}

// What a key takes when a record being read lacks it.
enum class Missing : std::uint8_t {
    // The member's value in default_settings().
    Default,
    // false, whatever the default says; it has this effect on bool members only.
    False,
    // An empty optional, whatever the default says; it has this effect only on members that accept
    // nullopt.
    Unset,
};

// What the generic code needs to handle one key. The function pointers are instantiated for one
// member of Settings each, so reading, filling and writing can loop over key_rules without naming
// members.
struct KeyRule {
    std::string_view name;
    Result<void> (*read)(JsonValue const&, Settings&);
    void (*missing)(Settings&, Settings const& defaults, Missing how);
    void (*write)(JsonWriter&, Settings const&, MemberOrder);
    Missing how;
};

template<auto Member>
Result<void> read_member(JsonValue const& value, Settings& out)
{
    using T = std::remove_cvref_t<decltype(out.*Member)>;
    // Read into a local first, so a value that fails part-way leaves the member as it was.
    T read {};
    TRY(read_json(value, read));
    out.*Member = std::move(read);
    return {};
}

template<auto Member>
void fill_missing(Settings& out, Settings const& defaults, Missing how)
{
    using T = std::remove_cvref_t<decltype(out.*Member)>;
    // Decided at compile time by the member's type. A rule that pairs False or Unset with a type
    // it does not suit falls through to the default below, without an error.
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
void write_member(JsonWriter& out, Settings const& settings, MemberOrder order)
{
    write_form(out, settings.*Member, order);
}

// #key makes the member's name the JSON name as well, so renaming a member of Settings also
// renames the key in the stored file. VELMARIN_KEY(osc_port, Default), for example, yields the
// name "osc_port" with the three functions for &Settings::osc_port.
#define VELMARIN_KEY(key, how) \
    KeyRule { #key, read_member < &Settings::key>, fill_missing < &Settings::key>, write_member < &Settings::key>, Missing::how }
// A key's position here is its number in keys_by_name, settings_key_index and the `given` arrays,
// and also its place in the status snapshot. settings_key_count must match the number of entries:
// one too many does not compile, but one too few leaves a rule with an empty name and null
// functions. With False or Unset, a record lacking the key can differ from fresh default settings.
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

// The keys sorted by name, each with its number in declaration order.
std::array<std::pair<std::string_view, std::uint8_t>, settings_key_count> const keys_by_name = [] {
    // Computed from key_rules. Objects in one source file are initialised in the order of their
    // definition, so this table has to stay below it. The number is stored in eight bits, which is
    // enough for 256 keys.
    std::array<std::pair<std::string_view, std::uint8_t>, settings_key_count> sorted {};
    for (std::size_t i = 0; i < settings_key_count; ++i)
        sorted[i] = { key_rules[i].name, static_cast<std::uint8_t>(i) };
    // Pairs compare by name first, and since the names are distinct the number never decides.
    std::ranges::sort(sorted);
    return sorted;
}();

// Takes the default or the fixed value of every key not given.
void fill_keys_not_given(Settings& out, Settings const& defaults, std::array<bool, settings_key_count> const& given)
{
    // In salvage_settings_value a key whose value could not be read also arrives here as not
    // given, so it is treated exactly like an absent one, including the False and Unset rules.
    for (std::size_t i = 0; i < settings_key_count; ++i) {
        if (!given[i])
            key_rules[i].missing(out, defaults, key_rules[i].how);
    }
}

// A copy of `value` in which every object keeps only the last member of each name, as a
// generic map filled in order would.
JsonValue with_last_names_only(JsonValue const& value)
{
    // An array cannot repeat names itself, but objects inside it can, so its items are rebuilt one
    // by one.
    if (value.kind() == JsonKind::Array) {
        std::vector<JsonValue> items;
        items.reserve(value.items().size());
        for (auto const& item : value.items())
            items.push_back(with_last_names_only(item));
        return JsonValue::make_array(std::move(items), value.pos());
    }
    if (value.kind() != JsonKind::Object)
        return value;
    auto const all = value.members();
    // The members by name, each name's last one last; a member is kept when it is the last
    // of its name. Sorting keeps this fast for an object of many members.
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stability keeps members of equal name in their original order, so the last of each run is
    // the last one given. Names b, a, b sort to the indices 1, 0, 2: index 1 ends the run of a and
    // index 2 the run of b, so index 0 is dropped.
    std::ranges::stable_sort(order, {}, [&](std::size_t i) -> std::string_view { return all[i].name; });
    std::vector<bool> kept(all.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + 1 == order.size() || all[order[k + 1]].name != all[order[k]].name)
            kept[order[k]] = true;
    }
    std::vector<JsonMember> members;
    // Goes through the original order, not the sorted one, so the kept members stay in the
    // sequence they had. Only their values are copied, with nested objects treated the same way.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (kept[i])
            members.push_back(JsonMember { all[i].name, all[i].pos, with_last_names_only(all[i].value) });
    }
    return JsonValue::make_object(std::move(members), value.pos());
}

// A binding's words, by code.
constexpr std::array<std::string_view, 2> hand_words { "left", "right" };
// A word's position is its code, so these lists must agree with the constants in `shortcut` that
// parse_capture_shortcut compares against.
constexpr std::array<std::string_view, 7> button_words { "stick", "a", "b", "grip", "steamvr", "none", "tilt" };
// The four directions must stay together at the end: any code from press_down upwards is taken as
// a direction.
constexpr std::array<std::string_view, 7> press_words { "double", "long", "single", "down", "up", "left", "right" };

template<std::size_t N>
std::optional<std::uint8_t> word_code(std::array<std::string_view, N> const& words, std::string_view word)
{
    // The match is exact; "Left" has no code.
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == word)
            return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

}

// Has the order of key_rules, so the number from settings_key_index also finds the name here.
std::array<std::string_view, settings_key_count> const settings_keys = [] {
    std::array<std::string_view, settings_key_count> names {};
    for (std::size_t i = 0; i < settings_key_count; ++i)
        names[i] = key_rules[i].name;
    return names;
}();

// A binary search over the sorted names that returns the number in declaration order, not the
// sorted position.
std::optional<std::size_t> settings_key_index(std::string_view name)
{
    auto const found = std::ranges::lower_bound(keys_by_name, name, {}, &std::pair<std::string_view, std::uint8_t>::first);
    // Without a match lower_bound stops at the next greater name, so the name has to be compared:
    // "langs" would land on "last_notified_slot".
    if (found == keys_by_name.end() || found->first != name)
        return std::nullopt;
    return found->second;
}

std::string_view first_run_word(FirstRun value) { return json_word(value); }

Settings default_settings()
{
    Settings settings;
    // Only the server address is set here; the other defaults come from the initialisation of
    // Settings itself.
    settings.server_url = std::string(default_server_url);
    return settings;
}

// The strict reader: one unreadable value or one known key given twice fails the whole record.
// Names that are not settings keys are passed over, and their values are not looked at.
// salvage_settings_value is the forgiving counterpart.
Result<Settings> read_settings_value(JsonValue const& value)
{
    if (value.kind() != JsonKind::Object)
        return unexpected(json_invalid_type(value, "struct Settings"));
    Settings const defaults = default_settings();
    Settings out = defaults;
    std::array<bool, settings_key_count> given {};
    for (auto const& member : value.members()) {
        auto const index = settings_key_index(member.name);
        if (!index)
            continue;
        if (given[*index])
            return unexpected(json_error_at(member.pos, fmt::format("duplicate field `{}`", member.name)));
        given[*index] = true;
        auto read = key_rules[*index].read(member.value, out);
        // The key's name goes into the outer error, and the reader's own error is kept beneath it
        // as the cause.
        if (!read)
            return fail(Error::json(fmt::format("invalid value for `{}`", member.name)).caused_by(std::move(read).error()));
    }
    fill_keys_not_given(out, defaults, given);
    return out;
}

Result<Settings> read_settings_json(std::string_view text)
{
    auto const value = TRY(parse_json_strict(text));
    return read_settings_value(value);
}

// Only a value that is not an object gives nothing. An object always yields usable settings, even
// when it is empty or none of its values can be read.
std::optional<Settings> salvage_settings_value(JsonValue const& value)
{
    if (value.kind() != JsonKind::Object)
        return std::nullopt;
    std::array<JsonValue const*, settings_key_count> last {};
    for (auto const& member : value.members()) {
        // A later member replaces an earlier one of the same name, so a repeated key takes its
        // last value here, where read_settings_value would fail.
        if (auto const index = settings_key_index(member.name))
            last[*index] = &member.value;
    }
    Settings const defaults = default_settings();
    Settings out = defaults;
    std::array<bool, settings_key_count> given {};
    for (std::size_t i = 0; i < settings_key_count; ++i) {
        if (last[i] == nullptr)
            continue;
        // A key is read alone, so one that cannot be read drops only itself.
        auto const read = json_has_repeated_names(*last[i]) ? key_rules[i].read(with_last_names_only(*last[i]), out) : key_rules[i].read(*last[i], out);
        // A failed read counts as not given, which lets the filling step below supply the value.
        given[i] = read.has_value();
    }
    fill_keys_not_given(out, defaults, given);
    return out;
}

Result<void> read_json(JsonValue const& value, BoardPlace& out)
{
    if (value.kind() != JsonKind::Array)
        return unexpected(json_invalid_type(value, "an array of three integers"));
    auto const items = value.items();
    // The length is checked before the items are indexed; extra numbers are refused too, not
    // ignored.
    if (items.size() != 3)
        return unexpected(json_error_at(value.pos(), fmt::format("invalid length {}, expected an array of three integers", items.size())));
    // Collected in a local, so `out` changes only when all three numbers could be read.
    BoardPlace place;
    TRY(read_json(items[0], place.x));
    TRY(read_json(items[1], place.y));
    TRY(read_json(items[2], place.z));
    out = place;
    return {};
}

Result<void> read_json(JsonValue const& value, PanelSlots& out)
{
    // This cannot fail: a malformed value becomes an empty PanelSlots. A bad vr_panel_slots
    // therefore does not make read_settings_value refuse the record, and the key still counts as
    // given.
    out = read_panel_slots_lenient(value);
    return {};
}

// All or nothing: one malformed slot drops all four. A good "fixed" next to a "head" without
// "roll" gives no slots at all. Only a slot that is absent or null is accepted as unset, and of a
// repeated name the last one counts.
PanelSlots read_panel_slots_lenient(JsonValue const& value)
{
    if (value.kind() != JsonKind::Object)
        return {};
    PanelSlots slots;
    std::pair<std::string_view, std::optional<PanelSlot>*> const targets[] = {
        { "fixed", &slots.fixed },
        { "head", &slots.head },
        { "right", &slots.right },
        { "left", &slots.left },
    };
    for (auto const& [name, slot] : targets) {
        auto const* found = value.find_last(name);
        if (found == nullptr || found->is_null())
            continue;
        if (found->kind() != JsonKind::Object)
            return {};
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
            auto const* member = found->find_last(field);
            if (member == nullptr || !read_json(*member, *target))
                return {};
        }
        *slot = read_slot;
    }
    return slots;
}

void write_settings_status(JsonWriter& out, Settings const& settings)
{
    out.begin_object();
    for (auto const& rule : key_rules) {
        // The token in both its forms and the pending sign-in stay out of the snapshot. Every
        // other key is written, so a new key holding something secret has to be added to this
        // condition.
        if (rule.name == "token" || rule.name == "token_dpapi" || rule.name == "pending_oauth")
            continue;
        out.key(rule.name);
        rule.write(out, settings, MemberOrder::Declared);
    }
    out.end_object();
}

void write_settings_file_object(JsonWriter& out, Settings const& settings, std::optional<std::string> const& token_dpapi)
{
    out.begin_object();
    for (auto const& [name, index] : keys_by_name) {
        // The plain token is not written to the file at all.
        if (name == "token")
            continue;
        // Taken from the argument and not from settings.token_dpapi, so the caller decides what is
        // stored; without it the key is absent from the file.
        if (name == "token_dpapi") {
            if (token_dpapi)
                out.key(name).text(*token_dpapi);
            continue;
        }
        // Left out when unset, while other unset optionals are written as null.
        if (name == "pending_oauth" && !settings.pending_oauth)
            continue;
        out.key(name);
        key_rules[index].write(out, settings, MemberOrder::ByName);
    }
    out.end_object();
}

// The codes index after_words in normalize_settings, so 0, 1 and 2 must keep their meaning there.
// An unknown word gives 2 and thereby becomes "same".
std::uint8_t parse_after_first_clip(std::string_view word)
{
    if (word == "soften")
        return 0;
    if (word == "stop")
        return 1;
    return 2;
}

// The codes index wrist_words in normalize_settings. "palm" has no test of its own: it shares 0
// with every unknown word.
std::uint8_t parse_wrist_place(std::string_view word)
{
    if (word == "arm")
        return 1;
    if (word == "wrist")
        return 2;
    return 0;
}

// place_word, default_panel_slot and panel_slot_for use the same codes: 0 fixed, 1 head, 2 right,
// 3 left. An unknown word counts as "fixed".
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
    // A code outside the list also becomes "fixed", so the array is not read past its end.
    return place < words.size() ? words[place] : words[0];
}

PanelSlot default_panel_slot(std::uint8_t target)
{
    // The values are x, y, z, yaw, pitch, roll and width, with the width in millimetres: 360 is
    // 0.36 m. The two hands differ only in the sign of x. "fixed", "head" and unknown codes share
    // the last case. A changed default should stay inside the limits that panel_slot_for applies
    // to stored slots.
    switch (target) {
    case 2:
        return { -20, 160, 50, 0, -350, 0, 360 };
    case 3:
        return { 20, 160, 50, 0, -350, 0, 360 };
    default:
        return { 0, -100, -1100, 0, -60, 0, 1200 };
    }
}

// Returns the stored slot only when every value passes. One value out of range replaces the whole
// slot with the default; nothing is clamped, so no mixture of stored and default values can arise.
PanelSlot panel_slot_for(PanelSlots const& slots, std::uint8_t target)
{
    bool const on_hand = target == 2 || target == 3;
    std::optional<PanelSlot> const* const by_target[] { &slots.fixed, &slots.head, &slots.right, &slots.left };
    // The array follows the place codes. An unknown target reads the "fixed" slot, in line with
    // default_panel_slot.
    std::optional<PanelSlot> const& stored = *by_target[target < 4 ? target : 0];
    if (!stored)
        return default_panel_slot(target);
    // The width is judged in metres, in single precision, against bounds that leave the
    // placement's own range (0.3..1.4 m, on a hand 0.2..0.55 m) a little room.
    float const width = static_cast<float>(stored->width) / 1000.0F;
    // On a hand a stored width of 200 becomes 0.2 and passes, while 198 becomes 0.198 and brings
    // the default.
    float const low = on_hand ? 0.199F : 0.299F;
    float const high = on_hand ? 0.551F : 1.401F;
    if (width < low || width > high)
        return default_panel_slot(target);
    // The limits are inclusive: on a hand an x of 1000 or -1000 is kept and 1001 is refused.
    std::int32_t const reach = on_hand ? 1000 : 4000;
    auto const within = [](std::int32_t value, std::int32_t limit) { return value >= -limit && value <= limit; };
    if (!within(stored->x, reach) || !within(stored->y, reach) || !within(stored->z, reach))
        return default_panel_slot(target);
    if (!within(stored->yaw, 3600) || !within(stored->pitch, 3600) || !within(stored->roll, 3600))
        return default_panel_slot(target);
    return *stored;
}

// Reads "hand.button.press", such as "right.tilt.up". Anything malformed or not allowed as a
// combination gives `fallback`, which is returned unchecked, so callers should pass a valid
// binding.
CaptureShortcut parse_capture_shortcut(std::string_view text, CaptureShortcut fallback)
{
    auto const trimmed = utf8::trim(text);
    auto const first = trimmed.find('.');
    if (first == std::string_view::npos)
        return fallback;
    auto const second = trimmed.find('.', first + 1);
    // Exactly two dots are required; a third one makes the text malformed.
    if (second == std::string_view::npos || trimmed.find('.', second + 1) != std::string_view::npos)
        return fallback;
    auto const hand = word_code(hand_words, trimmed.substr(0, first));
    // In "right.tilt.up" the dots are at 5 and 10, so the button starts at 6 and has 10 - 5 - 1 =
    // 4 characters. Spaces are trimmed around the whole text only, so one beside a dot makes the
    // word unknown.
    auto const button = word_code(button_words, trimmed.substr(first + 1, second - first - 1));
    auto const press = word_code(press_words, trimmed.substr(second + 1));
    if (!hand || !button || !press)
        return fallback;
    bool const directional = *press >= shortcut::press_down;
    // Tilt needs a direction, and a direction needs tilt: "right.tilt.double" and "right.a.up"
    // both fall back.
    if ((*button == shortcut::tilt) != directional)
        return fallback;
    // Stick and tilt can be bound on the right hand only.
    if (*hand == shortcut::left && (*button == shortcut::stick || *button == shortcut::tilt))
        return fallback;
    // Grip is accepted with a double press only; "right.grip.long" falls back.
    if (*button == shortcut::grip && *press != shortcut::press_double)
        return fallback;
    return shortcut::pack(*hand, *button, *press);
}

std::string format_capture_shortcut(CaptureShortcut binding)
{
    auto const word = [](auto const& words, std::uint8_t code) {
        // A code without a word becomes "?". Such text has no meaning to parse_capture_shortcut,
        // which then answers its fallback.
        return code < words.size() ? words[code] : std::string_view("?");
    };
    return fmt::format("{}.{}.{}", word(hand_words, shortcut::hand_of(binding)), word(button_words, shortcut::button_of(binding)),
        word(press_words, shortcut::press_of(binding)));
}

bool capture_shortcuts_clash(CaptureShortcut a, CaptureShortcut b)
{
    auto const free_button = [](std::uint8_t button) { return button == shortcut::steamvr || button == shortcut::none; };
    // Bindings to steamvr or none do not clash with anything, not even with an equal one.
    // normalize_settings relies on this for its replacement binding.
    if (free_button(shortcut::button_of(a)) || free_button(shortcut::button_of(b)))
        return false;
    if (shortcut::hand_of(a) != shortcut::hand_of(b) || shortcut::button_of(a) != shortcut::button_of(b))
        return false;
    // On the same hand and button, equal presses clash, and a single press clashes with every
    // other. "right.a.double" and "right.a.long" can exist together; "right.a.single" and
    // "right.a.long" cannot.
    return shortcut::press_of(a) == shortcut::press_of(b) || shortcut::press_of(a) == shortcut::press_single
        || shortcut::press_of(b) == shortcut::press_single;
}

// Replaces unknown words and resolves clashing shortcuts in place. Settings that are already
// normalized come out unchanged, so calling it again does no harm.
void normalize_settings(Settings& settings)
{
    if (settings.vr_phone_hand != "left" && settings.vr_phone_hand != "right")
        settings.vr_phone_hand = "left";
    if (settings.vr_phone_show != "both" && settings.vr_phone_show != "palm" && settings.vr_phone_show != "button")
        settings.vr_phone_show = "both";
    // Going through the code and back turns an unknown word into "fixed".
    settings.vr_panel_follow = std::string(place_word(place_from_str(settings.vr_panel_follow)));

    constexpr auto toggle_default = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_up);
    constexpr auto palm_default = shortcut::pack(shortcut::right, shortcut::none, shortcut::press_double);
    constexpr auto notify_default = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_down);
    // The order sets the precedence: the toggle keeps its binding, the palm button yields to it,
    // and the notify button yields to both.
    auto const toggle = parse_capture_shortcut(settings.vr_panel_toggle, toggle_default);
    auto palm = parse_capture_shortcut(settings.vr_palm_button, palm_default);
    // palm_default uses the button none, which cannot clash, so no second check is needed.
    if (capture_shortcuts_clash(palm, toggle))
        palm = palm_default;
    auto notify = parse_capture_shortcut(settings.vr_hand_notify_button, notify_default);
    // The replacement is again the binding to none, because notify_default could clash itself:
    // with the toggle on "right.tilt.down", an unreadable notify text first becomes that same
    // binding and then ends here.
    if (capture_shortcuts_clash(notify, toggle) || capture_shortcuts_clash(notify, palm))
        notify = palm_default;
    settings.vr_panel_toggle = format_capture_shortcut(toggle);
    settings.vr_palm_button = format_capture_shortcut(palm);
    settings.vr_hand_notify_button = format_capture_shortcut(notify);

    if (settings.vr_wrist_hand != "right")
        settings.vr_wrist_hand = "left";
    constexpr std::array<std::string_view, 3> wrist_words { "palm", "arm", "wrist" };
    // The parser answers only 0, 1 or 2, so the index stays inside the three words.
    settings.vr_wrist_place = std::string(wrist_words[parse_wrist_place(settings.vr_wrist_place)]);
    constexpr std::array<std::string_view, 3> after_words { "soften", "stop", "same" };
    settings.after_first_clip = std::string(after_words[parse_after_first_clip(settings.after_first_clip)]);
}

bool record_on_open_effective(Settings const& settings)
{
    // An explicit choice wins, even false next to a record_start of "camera_open". Only when it is
    // unset, as for a record without the key, does the word decide.
    if (settings.record_on_open)
        return *settings.record_on_open;
    return settings.record_start == "camera_open";
}

void sync_record_start(Settings& settings)
{
    // Has to be worked out before either member is written, since it depends on both. Afterwards
    // the two agree and record_on_open is set; a record_start other than "camera_open" or
    // "shutter" is replaced as well.
    bool const on_open = record_on_open_effective(settings);
    settings.record_on_open = on_open;
    settings.record_start = on_open ? "camera_open" : "shutter";
}

}
