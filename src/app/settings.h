// SPDX-License-Identifier: MIT
// The player's settings and the program's small persistent state: 65 keys in a fixed
// declaration order, their defaults, the strict readers from JSON, the repair of
// enumerated words and controller bindings, and the binding helpers the VR side shares.
#pragma once

#include "app/pending_oauth.h"
#include "base/result.h"
#include "core/json_strict.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class JsonWriter;

/// The service's base URL of a fresh installation.
inline constexpr std::string_view default_server_url = "https://velmarin.halvorsett.jp";

/// Where the player last let go of a VR board, millimetres.
struct BoardPlace {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t z { 0 };
    bool operator==(BoardPlace const&) const = default;
};

/// The spatial panel's stored placement for one follow target.
struct PanelSlot {
    std::int32_t x { 0 };     // millimetres
    std::int32_t y { 0 };     // millimetres
    std::int32_t z { 0 };     // millimetres
    std::int32_t yaw { 0 };   // tenths of a degree
    std::int32_t pitch { 0 }; // tenths of a degree
    std::int32_t roll { 0 };  // tenths of a degree
    std::int32_t width { 0 }; // millimetres
    bool operator==(PanelSlot const&) const = default;
};

/// One optional slot per follow target, in the order of the `vr_panel_follow` words.
struct PanelSlots {
    std::optional<PanelSlot> fixed;
    std::optional<PanelSlot> head;
    std::optional<PanelSlot> right;
    std::optional<PanelSlot> left;
    bool operator==(PanelSlots const&) const = default;
};

/// The slot the spatial panel uses for follow target `target` (0 fixed, 1 head, 2 right,
/// 3 left; anything else counts as fixed): the stored one when it is there and every field
/// lies within the target's limits, otherwise the target's default slot. A stored slot is
/// used or replaced as a whole, never clamped field by field.
PanelSlot panel_slot_for(PanelSlots const& slots, std::uint8_t target);
/// The slot a target starts from (0 fixed, 1 head, 2 right, 3 left; anything else fixed).
PanelSlot default_panel_slot(std::uint8_t target);

enum class FirstRun : std::uint8_t {
    Pending,
    Done,
};
template<>
struct JsonWords<FirstRun> {
    static constexpr std::string_view name = "FirstRun";
    static constexpr std::pair<std::string_view, FirstRun> words[] = { { "pending", FirstRun::Pending }, { "done", FirstRun::Done } };
};
std::string_view first_run_word(FirstRun value);

/// Every setting, in declaration order (the order of the status member).
struct Settings {
    std::string server_url;
    std::optional<std::string> token;       // the device token, plain in memory
    std::optional<std::string> token_dpapi; // the stored wrapped form, only while reading the file
    bool auto_post { true };
    bool include_world { true };
    bool xsoverlay { true };
    bool vr_overlay { true };
    std::optional<BoardPlace> vr_popup_place;
    bool vr_haptics { true };
    bool vr_wrist { false };
    bool vr_popup_front { true };
    bool vr_popup_front_default_both { true };
    std::string vr_wrist_hand { "left" };
    std::string vr_wrist_place { "palm" };
    bool vr_hand_notify { true };
    bool vr_notify_place_chosen { false };
    bool vr_front_cue { true };
    bool desktop_status_cue { true };
    bool desktop_center_cue { true };
    bool guide_overlay { true };
    bool launch_with_vrchat { true };
    std::uint8_t vr_wrist_hint { 3 };
    std::optional<BoardPlace> vr_window_place;
    bool vr_capture_shortcut { true };
    bool vr_input_priority { false };
    bool vr_input_priority_ours { false };
    std::string capture_hotkey { "Ctrl+Alt+K" };
    bool vr_phone { false };
    std::string vr_phone_hand { "left" };
    std::string vr_phone_show { "both" };
    bool vr_phone_off_done { true };
    std::string vr_panel_follow { "fixed" };
    std::string vr_panel_toggle { "right.tilt.up" };
    bool vr_buttons_tilt_done { true };
    std::string vr_palm_button { "right.none.double" };
    std::string vr_hand_notify_button { "right.tilt.down" };
    PanelSlots vr_panel_slots;
    bool hourly { true };
    bool now { true };
    std::string after_first_clip { "same" };
    bool after_first_default_same { true };
    bool world_join_notify { false };
    bool chatbox_recording { true };
    bool auto_record { false };
    bool selfie { false };
    bool selfie_look_at_me { true };
    bool sound { true };
    bool allow_window_capture { false };
    bool shutter_outside_window { true };
    std::string record_start { "shutter" };
    bool record_start_default_shutter { true };
    std::optional<bool> record_on_open { false };
    std::uint16_t osc_port { 9000 };
    std::optional<std::string> log_dir;
    bool onboarded { false };
    bool first_notified { false };
    std::optional<std::string> osc_hint_day;
    bool osc_hint_dismissed { false };
    bool first_capture_offered { false };
    std::optional<std::string> last_notified_slot;
    std::optional<std::string> lang;
    std::optional<std::int32_t> region_offset_min;
    FirstRun first_run { FirstRun::Pending };
    std::optional<std::uint64_t> first_launch_at;
    std::optional<PendingOAuth> pending_oauth;

    bool operator==(Settings const&) const = default;
};

inline constexpr std::size_t settings_key_count = 65;
/// The key names in declaration order.
extern std::array<std::string_view, settings_key_count> const settings_keys;
/// The number of a key in declaration order, or nothing for a name that is not a key.
std::optional<std::size_t> settings_key_index(std::string_view name);

/// The defaults record of a fresh installation (every repair flag true).
Settings default_settings();

/// Reads a record from a JSON object: the argument of the page's "save settings" command,
/// and the strict read of settings.json. Unknown members are skipped whatever their value;
/// a known key given twice or a value of the wrong form (null included, except for the
/// optional keys) or out of range fails the whole record with an error naming the key;
/// vr_panel_slots alone falls back to all unset. Keys that are missing take their
/// defaults, except that the five repair flags and vr_notify_place_chosen read as false and
/// record_on_open and last_notified_slot as unset.
Result<Settings> read_settings_value(JsonValue const& value);

/// The strict read of settings.json's text: one JSON object read by `read_settings_value`,
/// nesting at most 128 deep, and only white space after the value. Leading U+FEFF
/// characters must already be removed.
Result<Settings> read_settings_json(std::string_view text);

/// The member-by-member read of an object that the strict read refused: each key is read
/// from its last occurrence (and a name repeated inside its value counts once, with its
/// last value); a key whose value cannot be read takes what a missing key takes. Nothing
/// when the value is not an object.
std::optional<Settings> salvage_settings_value(JsonValue const& value);

/// The panel slots of an arbitrary value: all four unset unless it is an object whose
/// targets are each null or a slot with all seven members as signed 32-bit integers (of a
/// repeated name the last one counts).
PanelSlots read_panel_slots_lenient(JsonValue const& value);

/// An array of exactly three signed 32-bit integers.
Result<void> read_json(JsonValue const& value, BoardPlace& out);
/// Never fails: `read_panel_slots_lenient`.
Result<void> read_json(JsonValue const& value, PanelSlots& out);

/// The status snapshot's settings member: the 62 user settings in declaration order; never
/// the token, its stored form or the login in progress.
void write_settings_status(JsonWriter& out, Settings const& settings);

/// The object of settings.json: the 62 user settings, pending_oauth while set and
/// token_dpapi when given, with the names in byte order at every level. The plain token is
/// never written.
void write_settings_file_object(JsonWriter& out, Settings const& settings, std::optional<std::string> const& token_dpapi);

/// Repairs enumerated words and controller bindings in place.
void normalize_settings(Settings& settings);

/// 0 "soften", 1 "stop", 2 anything else ("same").
std::uint8_t parse_after_first_clip(std::string_view word);
/// 0 palm, 1 "arm", 2 "wrist"; anything else palm.
std::uint8_t parse_wrist_place(std::string_view word);
/// 0 fixed, 1 "head", 2 "right", 3 "left"; anything else fixed.
std::uint8_t place_from_str(std::string_view word);
/// The word of a follow place code ("fixed" for anything out of range).
std::string_view place_word(std::uint8_t place);

/// A controller binding packed into one integer: hand in bits 0-7, button in 8-15,
/// press in 16-23.
using CaptureShortcut = std::uint32_t;
namespace shortcut {
inline constexpr std::uint8_t left = 0, right = 1;
inline constexpr std::uint8_t stick = 0, a = 1, b = 2, grip = 3, steamvr = 4, none = 5, tilt = 6;
inline constexpr std::uint8_t press_double = 0, press_long = 1, press_single = 2, press_down = 3, press_up = 4,
                              press_left = 5, press_right = 6;
constexpr CaptureShortcut pack(std::uint8_t hand, std::uint8_t button, std::uint8_t press)
{
    return static_cast<CaptureShortcut>(hand) | (static_cast<CaptureShortcut>(button) << 8) | (static_cast<CaptureShortcut>(press) << 16);
}
constexpr std::uint8_t hand_of(CaptureShortcut s) { return static_cast<std::uint8_t>(s & 0xFF); }
constexpr std::uint8_t button_of(CaptureShortcut s) { return static_cast<std::uint8_t>((s >> 8) & 0xFF); }
constexpr std::uint8_t press_of(CaptureShortcut s) { return static_cast<std::uint8_t>((s >> 16) & 0xFF); }
}

/// Reads "hand.button.press" (white space around it ignored, words exact); any text that
/// is not a valid binding gives `fallback`.
CaptureShortcut parse_capture_shortcut(std::string_view text, CaptureShortcut fallback);
/// "hand.button.press" without spaces.
std::string format_capture_shortcut(CaptureShortcut binding);
/// Whether two bindings would fire on the same gesture.
bool capture_shortcuts_clash(CaptureShortcut a, CaptureShortcut b);

/// record_on_open when set, otherwise whether record_start is exactly "camera_open".
bool record_on_open_effective(Settings const& settings);
/// Makes record_on_open (always set afterwards) and record_start agree.
void sync_record_start(Settings& settings);

}
