// SPDX-License-Identifier: MIT
#include "platform/shell/bridge_script.h"

namespace velmarin::platform::shell {

namespace {

// The key and names put into scripts are our own constants: letters, digits, "-" and "_".
constexpr std::string_view bridge_template = R"JS((function () {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, "__VELMARIN__")) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  var send = handler.postMessage.bind(handler);
  var key = "@KEY@";
  var stringify = JSON.stringify, parse = JSON.parse, decodeBase64 = window.atob.bind(window), Bytes = Uint8Array;
  var fromBase64 = typeof Uint8Array.fromBase64 === "function" ? Uint8Array.fromBase64.bind(Uint8Array) : null;
  // A byte answer arrives as base64 text; the page receives the bytes.
  function bytes(text) {
    if (fromBase64) return fromBase64(text);
    var binary = decodeBase64(text), out = new Bytes(binary.length);
    for (var i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  }
  var callbacks = new Map();
  var nextCallback = 1;
  function invoke(name, args) {
    var text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject("invalid args for command `" + String(name) + "`: " + String(e));
    }
    if (typeof text !== "string") text = "null";
    return send({ key: key, origin: String(location.origin), cmd: String(name), args: text }).then(function (answer) {
      if (answer && answer.ok === true) return typeof answer.bytes === "string" ? bytes(answer.bytes) : parse(answer.value);
      throw answer && typeof answer.error === "string" ? answer.error : "invalid answer";
    });
  }
  function listen(name, callback, options) {
    var id = nextCallback++;
    callbacks.set(id, callback);
    var target = options && typeof options.target === "string" ? { kind: "AnyLabel", label: options.target } : { kind: "Any" };
    return invoke("plugin:event|listen", { event: name, target: target, handler: id }).then(function (eventId) {
      return function () {
        callbacks.delete(id);
        return invoke("plugin:event|unlisten", { event: name, eventId: eventId });
      };
    }, function (error) {
      callbacks.delete(id);
      throw error;
    });
  }
  var api = {
    invoke: invoke,
    event: Object.freeze({
      listen: listen,
      emit: function (name, payload) { return invoke("plugin:event|emit", { event: name, payload: payload }); },
      emitTo: function (label, name, payload) {
        return invoke("plugin:event|emit_to", { target: { kind: "AnyLabel", label: label }, event: name, payload: payload });
      },
    }),
  };
  Object.defineProperty(window, "__VELMARIN__", { value: api, writable: false, configurable: false });
  Object.defineProperty(window, "__VELMARIN_IPC__", {
    value: Object.freeze({
      deliver: function (handler, event, id, payload) {
        var callback = callbacks.get(handler);
        if (callback) callback({ event: event, id: id, payload: parse(payload) });
      },
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// Edits `text` in place. `from` must not be empty: an empty string is found at every position, so
// the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}

// Fills a copy of the template. The script does nothing in a frame, where the global already
// exists or where the native handler is missing. It leaves the `api` object extensible, which
// plugin_page_script relies on to add members.
std::string bridge_script(std::string_view key)
{
    std::string script(bridge_template);
    // The name lands bare after `messageHandlers.`, so it has to be a plain JavaScript identifier.
    replace_all(script, "@HANDLER@", bridge_handler_name);
    replace_all(script, "@KEY@", key);
    return script;
}

// `handler` is the number that the bridge's `listen` drew from its counter; `deliver` looks the
// callback up by it and ignores a number whose listener is gone.
std::string_view bridge_deliver_function()
{
    // The guard makes delivery a no-op in documents without the bridge. `payload` stays text here
    // because `deliver` parses it.
    return "if (window.__VELMARIN_IPC__) window.__VELMARIN_IPC__.deliver(handler, event, id, payload);";
}

// The script must run after the bridge in the same document: it returns early when the global is
// missing, and also when the member already exists. `member` is written both after `api.` and as a
// quoted property name, so it must be a plain identifier.
std::string plugin_page_script(std::string_view member, std::string_view key, std::span<std::string_view const> functions)
{
    std::string script = "(function () {\n  var api = window.__VELMARIN__;\n  if (!api || api.";
    script += member;
    script += ") return;\n  var functions = {};\n";
    for (auto operation : functions) {
        // Page functions use the operation's camel-case form (open_url -> openUrl).
        std::string camel;
        // Carries an underscore over to the next character, so a run of underscores counts as one
        // and a trailing one vanishes.
        bool upper = false;
        for (char c : operation) {
            if (c == '_') {
                upper = true;
                continue;
            }
            // Only a to z are raised; another character passes unchanged but still clears the
            // flag, so "a_1b" gives "a1b".
            camel += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            upper = false;
        }
        // The request keeps the operation's underscores, since the access table looks names up
        // exactly. `key` goes in as given: unlike request_name, nothing strips "core:" here, so it
        // must come without that prefix to match.
        script += "  functions." + camel + " = function (args) { return api.invoke(\"plugin:" + std::string(key) + "|" + std::string(operation) + "\", args); };\n";
    }
    // A property defined with a value alone is neither writable nor configurable, so page code can
    // replace neither the member nor, as the object is frozen, its functions.
    script += "  Object.defineProperty(api, \"";
    script += member;
    script += "\", { value: Object.freeze(functions) });\n})();\n";
    return script;
}

}
