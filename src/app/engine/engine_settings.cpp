// SPDX-License-Identifier: MIT
#include "app/engine/engine_settings.h"

#include "app/engine/status.h"

#include <utility>

namespace velmarin {

namespace {

// Changes stored settings under the state lock, then saves after releasing it, and only when a
// value really differed. The small setters pass `store_setting` a function that picks the field;
// the VR priority and the service locale each compare two values themselves and save once for
// both. Locale changes end in `apply_ui_language`, which compares with the language in use, not
// with the stored one.
std::optional<PanelSlot>& slot_of(PanelSlots& slots, PanelFollow target)
{
    switch (target) {
    case PanelFollow::Fixed:
        return slots.fixed;
    case PanelFollow::Head:
        return slots.head;
    case PanelFollow::Right:
        return slots.right;
    case PanelFollow::Left:
        return slots.left;
    }
    // Reached only by a value outside the four cases, which then counts as the fixed placement.
    return slots.fixed;
}

// Stores `value` into the setting chosen by `field` when it differs; returns whether it did.
template<typename Field, typename Value>
bool store_setting(Engine& engine, Field field, Value value)
{
    // The guard ends with this function, so callers save and push the status without holding the
    // state lock.
    auto state = lock_state(engine);
    auto& current = field(state->settings);
    if (current == value)
        return false;
    current = std::move(value);
    return true;
}

}

void set_panel_slot(Engine& engine, PanelFollow target, std::optional<PanelSlot> slot)
{
    // An empty `slot` clears the placement of that target, which counts as a change only if one
    // was stored.
    if (store_setting(
            engine, [target](Settings & s) -> auto& { return slot_of(s.vr_panel_slots, target); }, slot))
        persist_settings(engine);
}

void set_vr_wrist_hint(Engine& engine, std::uint8_t count)
{
    if (store_setting(
            engine, [](Settings & s) -> auto& { return s.vr_wrist_hint; }, count))
        persist_settings(engine);
}

void set_vr_hand_notify(Engine& engine, bool on)
{
    if (!store_setting(
            engine, [](Settings & s) -> auto& { return s.vr_hand_notify; }, on))
        return;
    persist_settings(engine);
    emit_status(engine);
}

void set_vr_popup_place(Engine& engine, std::optional<BoardPlace> place)
{
    if (store_setting(
            engine, [](Settings & s) -> auto& { return s.vr_popup_place; }, place))
        persist_settings(engine);
}

void store_vr_panel_follow(Engine& engine, PanelFollow follow)
{
    std::string word(place_word(static_cast<std::uint8_t>(follow)));
    if (!store_setting(
            engine, [](Settings & s) -> auto& { return s.vr_panel_follow; }, std::move(word)))
        return;
    persist_settings(engine);
    emit_status(engine);
}

void sync_vr_input_priority(Engine& engine)
{
    // The input lock is released before the state lock is taken.
    auto const pair = *lock_vr_input(*engine.vr);
    bool changed = false;
    {
        auto state = lock_state(engine);
        auto& settings = state->settings;
        // A difference in either half rewrites both, so the stored pair comes from one reading of
        // the VR input.
        if (settings.vr_input_priority != pair.requested || settings.vr_input_priority_ours != pair.ours) {
            settings.vr_input_priority = pair.requested;
            settings.vr_input_priority_ours = pair.ours;
            changed = true;
        }
    }
    if (changed)
        persist_settings(engine);
    emit_status(engine);
}

void adopt_service_locale(Engine& engine, std::optional<std::string_view> locale, std::optional<std::int32_t> region_offset_min)
{
    bool changed = false;
    {
        auto state = lock_state(engine);
        auto& settings = state->settings;
        // A tag that `lang_from_tag` cannot map is ignored, and a missing one keeps the stored
        // language.
        if (locale && lang_from_tag(*locale) && settings.lang != *locale) {
            settings.lang = std::string(*locale);
            changed = true;
        }
        // No offset from the service keeps the stored one; with 540 stored, another 540 causes no
        // save.
        if (region_offset_min && settings.region_offset_min != region_offset_min) {
            settings.region_offset_min = region_offset_min;
            changed = true;
        }
    }
    if (changed)
        persist_settings(engine);
    apply_ui_language(engine);
}

void apply_ui_language(Engine& engine)
{
    auto const setting = lock_state(engine)->settings.lang;
    auto const lang = ui_language(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
    // Repeated calls stop here, so an unchanged language causes neither a window update nor a
    // status push.
    if (lang == current_lang())
        return;
    // Set before the app and the status are updated, so code they run that asks for the current
    // language gets the new one.
    set_current_lang(lang);
    engine.app->apply_language(lang, product_name(lang));
    emit_status(engine);
}

}
