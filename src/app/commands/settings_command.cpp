// SPDX-License-Identifier: MIT
#include "app/commands/settings_command.h"

#include "app/engine/engine.h"
#include "app/engine/status.h"
#include "app/hotkey/hotkey_state.h"

#include <fmt/format.h>

namespace velmarin {

// Reads the settings a page sends and puts them into force. Both accepted forms end in the same
// reader: an array is first turned into an object by pairing its values with the key names in
// order, which is why its length is checked before the keys are indexed. save_settings() then
// merges the record under the state lock and applies the side effects with the lock released.
Result<Settings> read_settings_request(JsonValue const& value)
{
    if (value.kind() == JsonKind::Array) {
        auto items = value.items();
        if (items.size() > settings_key_count)
            return fail(json_error_at(items[settings_key_count].pos(), fmt::format("invalid length {}, expected struct Settings with {} elements", items.size(), settings_key_count)));
        std::vector<JsonMember> members;
        for (std::size_t i = 0; i < items.size(); ++i)
            members.push_back(JsonMember { std::string(settings_keys[i]), items[i].pos(), items[i] });
        auto settings = TRY(read_settings_value(JsonValue::make_object(std::move(members), value.pos())));
        // Values past the end of the array take their defaults.
        if (items.size() <= *settings_key_index("record_on_open"))
            settings.record_on_open = false;
        return settings;
    }
    auto settings = TRY(read_settings_value(value));
    if (!value.find("record_on_open"))
        settings.record_on_open = false;
    return settings;
}

void save_settings(Engine& engine, Settings const& request, std::function<void(bool, bool)> const& set_vrchat_launch)
{
    bool launch_before = false;
    bool launch_after = false;
    {
        auto state = lock_state(engine);
        // Compared with the merged result rather than the request, so the callback runs only when
        // the setting in force really changed.
        launch_before = state->settings.launch_with_vrchat;
        take_saved_settings(state->settings, request);
        launch_after = state->settings.launch_with_vrchat;
    }
    if (launch_after != launch_before && set_vrchat_launch)
        set_vrchat_launch(launch_after, true);

    bool const vr_wanted = lock_state(engine)->settings.vr_overlay;
    // exchange() stores the new wish and returns the old one in a single step, so the thread is
    // woken only on a change.
    if (engine.vr->vr_enabled.exchange(vr_wanted) != vr_wanted)
        wake_vr_thread(*engine.vr);

    auto hotkey = lock_state(engine)->settings.capture_hotkey;
    store_hotkey_text(std::move(hotkey));

    persist_settings(engine);
    emit_status(engine);
}

}
