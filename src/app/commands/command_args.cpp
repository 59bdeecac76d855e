// SPDX-License-Identifier: MIT
#include "app/commands/command_args.h"

#include "base/panic.h"

#include <fmt/format.h>

namespace velmarin {

// Both fields are required. `data` stays encoded text here; the clipboard commands decode it.
Result<void> read_json(JsonValue const& value, SharedVideo& out)
{
    return json::read_record(value, "SharedVideo", { json::required("name", out.name), json::required("data", out.data) });
}

std::string state_not_managed_text(std::string_view command)
{
    return fmt::format("state not managed for field `engine` on command `{}`. You must call `.manage()` before using this command", command);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

namespace {

// `T` selects the `read_json` overload and also the alternative stored in the variant, which must
// be the one the matching accessor asks for.
template<typename T>
Result<ArgValue> read_as(JsonValue const& value)
{
    T out {};
    TRY(read_json(value, out));
    return ArgValue(std::move(out));
}

// Checks the outer shape only and keeps the JSON as it is; the command reads the fields itself
// through `record`.
Result<ArgValue> read_settings_record(JsonValue const& value)
{
    if (value.kind() != JsonKind::Object && value.kind() != JsonKind::Array)
        return fail(json_invalid_type(value, "struct Settings"));
    return ArgValue(value);
}

}

Result<CommandArgs> CommandArgs::decode(std::string_view command, std::span<ArgSpec const> specs, JsonValue const& arguments, std::shared_ptr<Engine> engine)
{
    CommandArgs args;
    for (auto const& spec : specs) {
        // The engine comes from the caller, never from the page's JSON. The stored pointer shares
        // ownership, so the engine lives at least as long as these arguments.
        if (spec.kind == ArgKind::Engine) {
            if (!engine)
                return fail(state_not_managed_text(command));
            args.m_engine = engine;
            continue;
        }
        if (spec.kind == ArgKind::AppHandle)
            continue;
        JsonValue const* value = arguments.find(spec.key);
        bool optional = spec.kind == ArgKind::OptionalBoolean || spec.kind == ArgKind::OptionalText;
        if (!value) {
            // Stores an empty optional of the declared type instead of leaving the key out,
            // because the accessors panic on a key that is not in the map.
            if (optional) {
                args.m_values.emplace(spec.key, spec.kind == ArgKind::OptionalBoolean ? ArgValue(std::optional<bool> {}) : ArgValue(std::optional<std::string> {}));
                continue;
            }
            // Without "id", `withdraw_debug_report` is refused with "invalid args `id` for command
            // `withdraw_debug_report`: command withdraw_debug_report missing required key id".
            return fail(invalid_args_text(spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
        }
        Result<ArgValue> read = [&]() -> Result<ArgValue> {
            switch (spec.kind) {
            case ArgKind::Text: return read_as<std::string>(*value);
            case ArgKind::Boolean: return read_as<bool>(*value);
            case ArgKind::OptionalBoolean: return read_as<std::optional<bool>>(*value);
            case ArgKind::OptionalText: return read_as<std::optional<std::string>>(*value);
            case ArgKind::SharedVideos: return read_as<std::vector<SharedVideo>>(*value);
            case ArgKind::SettingsRecord: return read_settings_record(*value);
            // Both kinds have already been dealt with at the top of the loop, so reaching them
            // here is a programming error.
            case ArgKind::Engine:
            case ArgKind::AppHandle: break;
            }
            VERIFY_NOT_REACHED();
        }();
        if (!read)
            return fail(invalid_args_text(spec.key, command, read.error().text()));
        args.m_values.emplace(spec.key, std::move(*read));
    }
    return args;
}

// A missing key means that the body and its table entry disagree, so it panics instead of refusing
// the call. An accessor of the wrong type makes `std::get` throw `std::bad_variant_access`.
ArgValue const& CommandArgs::value(std::string_view key) const
{
    auto found = m_values.find(key);
    VERIFY(found != m_values.end() && "argument declared by the command");
    return found->second;
}

// The reference points into this object and must not outlive it; the same holds for the other
// accessors that return references.
std::string const& CommandArgs::text(std::string_view key) const
{
    return std::get<std::string>(value(key));
}

bool CommandArgs::boolean(std::string_view key) const
{
    return std::get<bool>(value(key));
}

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const
{
    return std::get<std::optional<bool>>(value(key));
}

std::optional<std::string> const& CommandArgs::optional_text(std::string_view key) const
{
    return std::get<std::optional<std::string>>(value(key));
}

std::vector<SharedVideo> const& CommandArgs::shared_videos(std::string_view key) const
{
    return std::get<std::vector<SharedVideo>>(value(key));
}

JsonValue const& CommandArgs::record(std::string_view key) const
{
    return std::get<JsonValue>(value(key));
}

}
