// SPDX-License-Identifier: MIT
// The arguments a command declares and their decoding from the page's JSON object, with
// the fixed English texts of the command channel.
#pragma once

#include "base/result.h"
#include "core/json_strict.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin {

class Application;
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

/// What commands use of the running program besides the Engine.
struct CommandHost {
    /// The application (shell, windows, tasks); empty before it exists (tests of the
    /// dispatcher alone).
    std::weak_ptr<Application> app;
    /// The launch-with-VRChat registration: (on, the change is the user's own).
    std::function<void(bool on, bool users_choice)> set_vrchat_launch;
    /// Grants the origin of a server URL the program's commands; empty: nothing to grant.
    std::function<Result<void>(std::string_view server_url)> grant_server;
};

/// The decoded arguments of one call.
class CommandArgs {
public:
    std::shared_ptr<Engine> const& engine() const { return m_engine; }
    /// The application handle; nullptr only when no application runs (tests).
    std::shared_ptr<Application> const& app() const { return m_app; }
    CommandHost const& host() const { return *m_host; }
    /// The label of the calling page's window.
    std::string const& window_label() const { return m_window_label; }
    /// The calling page is one of the program's own local pages (judged by the shell).
    bool caller_local() const { return m_caller_local; }
    std::string const& text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::optional<std::string> const& optional_text(std::string_view key) const;
    std::vector<SharedVideo> const& shared_videos(std::string_view key) const;
    JsonValue const& record(std::string_view key) const;

    /// Decodes `descriptions` in order from `arguments` (a JSON object); the first failure is
    /// the call's refusal text.
    static Result<CommandArgs> decode(std::string_view command, std::span<ArgSpec const> descriptions, JsonValue const& arguments, std::shared_ptr<Engine> engine);

    /// Gives the call the program's handles and the caller's window.
    void attach(std::shared_ptr<CommandHost const> host, std::string window_label, bool caller_local);

private:
    ArgValue const& value(std::string_view key) const;
    std::shared_ptr<Engine> m_engine;
    std::shared_ptr<Application> m_app;
    std::shared_ptr<CommandHost const> m_host { std::make_shared<CommandHost const>() };
    std::string m_window_label;
    bool m_caller_local { false };
    std::map<std::string, ArgValue, std::less<>> m_values;
};

/// "state not managed for field `engine` on command `NAME`. You must call `.manage()`
/// before using this command".
std::string state_not_managed_text(std::string_view command);
/// "invalid args `KEY` for command `NAME`: DETAIL".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

}
