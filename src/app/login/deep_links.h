// SPDX-License-Identifier: MIT
// Links of the program's own scheme "velmarin": "open" links that name a day log or a
// group invitation, login returns ("auth"), one-time capture links ("capture"); anything
// else is logged and ignored.
#pragma once

#include "core/api/web_url.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class Application;
class Engine;

/// An "open" link: a group invitation to join or a day log to show.
struct OpenLink {
    enum class Kind : std::uint8_t {
        Join,
        Log,
    };
    Kind kind { Kind::Join };
    /// The join code in capitals, or the log id as it is.
    std::string text;
    bool operator==(OpenLink const&) const = default;
};

/// "velmarin://open?path=/log/<id>" or "...path=/join/<code>" (exactly one "path" pair of
/// at most 80 decoded bytes, without "%", "\", "?", "#" or ".."); nothing otherwise.
std::optional<OpenLink> parse_open_link(Url const& url);

/// 16 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool is_link_token(std::string_view text);

/// What link handling needs of the application.
struct LinkContext {
    std::weak_ptr<Application> app;
    /// Runs the capture flow as a prompt's capture button does; gives the refusal to show.
    std::function<std::optional<std::string>(Engine&)> run_capture;
};

/// Opens the page an "open" link names, or keeps it for later (any thread): the engine's
/// handling of the link's landing.
void open_deep_link_target(Engine& engine, OpenLink const& link);

/// Handles one link of the program's scheme; reports its own outcomes and never fails.
/// Blocks for a login return's redemption.
void handle_deep_link(LinkContext const& context, Engine& engine, Url const& url);

}
