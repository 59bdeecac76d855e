// SPDX-License-Identifier: MIT
// The arguments a command declares and their decoding from the page's JSON object, with
// the fixed English texts of the command channel.
#pragma once

#include "base/result.h"
#include "core/json_strict.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin {

class Engine;

enum class ArgKind : std::uint8_t {
    Engine = 1,      // the registered Engine (key "engine" in texts only)
    AppHandle,       // the shell's application handle; always there
    Text,            // a JSON string
    Boolean,         // true or false
    OptionalBoolean, // absent or null give nothing
    OptionalText,    // absent or null give nothing
    SharedVideos,    // a list of {name, data} records
    SettingsRecord,  // a Settings record (an object, or an array of the values)
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

/// One clip given to the clipboard commands.
struct SharedVideo {
    std::string name;
    std::string data;
};
Result<void> read_json(JsonValue const& value, SharedVideo& out);

using ArgValue = std::variant<std::monostate, std::string, bool, std::optional<bool>, std::optional<std::string>, std::vector<SharedVideo>, JsonValue>;

/// The decoded arguments of one call.
class CommandArgs {
public:
    std::shared_ptr<Engine> const& engine() const { return m_engine; }
    std::string const& text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::optional<std::string> const& optional_text(std::string_view key) const;
    std::vector<SharedVideo> const& shared_videos(std::string_view key) const;
    JsonValue const& record(std::string_view key) const;

    /// Decodes `specs` in order from `arguments` (a JSON object); the first failure is
    /// the call's refusal text.
    static Result<CommandArgs> decode(std::string_view command, std::span<ArgSpec const> specs, JsonValue const& arguments, std::shared_ptr<Engine> engine);

private:
    ArgValue const& value(std::string_view key) const;
    std::shared_ptr<Engine> m_engine;
    std::map<std::string, ArgValue, std::less<>> m_values;
};

/// "state not managed for field `engine` on command `NAME`. You must call `.manage()`
/// before using this command".
std::string state_not_managed_text(std::string_view command);
/// "invalid args `KEY` for command `NAME`: DETAIL".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

}
