// SPDX-License-Identifier: MIT
#include "app/remote_ui/page_scripts.h"

#include "core/notify.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Builds the JavaScript and JSON text that the program puts into its pages. Text values go through
// json_string_literal, and a version must pass is_page_version_text as well: the init script
// replaces a bad one with "0", while the push script is not made at all. The push script embeds
// the object from update_status_json and stores it only where the init script's __VELMARIN_TOOL
// exists, but it dispatches the event either way.
constexpr std::size_t max_version_chars = 32;

constexpr std::string_view desktop_features[] = {
    "send_logs",
    "update_now",
    "settings_page",
    "reveal_download",
    "hide_vr_panel",
    "retake",
    "share_clip",
    "share_clip_multi",
    "guide",
};

bool is_version_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string features_json()
{
    std::string out = "{";
    for (auto feature : desktop_features) {
        // A size of 1 means that only the opening brace is there, so the first feature gets no
        // comma in front.
        if (out.size() > 1)
            out += ',';
        out += json_string_literal(feature);
        out += ":true";
    }
    return out + "}";
}

}

bool is_page_version_text(std::string_view version)
{
    if (version.empty() || version.size() > max_version_chars)
        return false;
    for (char c : version) {
        if (!is_version_char(c))
            return false;
    }
    return true;
}

std::string tool_init_script(std::string_view version)
{
    auto const shown = is_page_version_text(version) ? version : std::string_view("0");
    // Doubled braces are fmt's escape for single ones; only the two bare {} take values. The try
    // keeps a failed defineProperty from ending the script with an uncaught error.
    return fmt::format("try{{Object.defineProperty(window,'__VELMARIN_TOOL',{{value:{{version:{},update:null,features:{}}},"
                       "configurable:true,writable:true}});}}catch(e){{}}",
        json_string_literal(shown), features_json());
}

std::string update_status_json(UpdateStatus const& status)
{
    std::string out = "{\"state\":" + json_string_literal(status.state) + ",\"version\":";
    out += status.version ? json_string_literal(*status.version) : std::string("null");
    if (status.requested)
        out += ",\"requested\":true";
    // Tests whether the number is known, not its value, so a progress of 0 is still written as
    // "done":0.
    if (status.done)
        out += fmt::format(",\"done\":{}", *status.done);
    if (status.total)
        out += fmt::format(",\"total\":{}", *status.total);
    if (status.reason)
        out += ",\"reason\":" + json_string_literal(*status.reason);
    return out + "}";
}

std::optional<std::string> update_push_script(UpdateStatus const& status)
{
    if (status.version && !is_page_version_text(*status.version))
        return std::nullopt;
    return "(function(){var d=" + update_status_json(status)
        + ";try{if(window.__VELMARIN_TOOL)window.__VELMARIN_TOOL.update=d;}catch(e){}"
          "window.dispatchEvent(new CustomEvent('velmarin-update',{detail:d}));})();";
}

}
