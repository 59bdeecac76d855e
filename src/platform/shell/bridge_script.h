// SPDX-License-Identifier: MIT
// The page side of the command channel: the script that defines the page-global object
// `window.__VELMARIN__` with `invoke(name, args)` and the event functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmarin::platform::shell {

/// The name of the native message handler the bridge posts to.
inline constexpr std::string_view bridge_handler_name = "velmarin";

/// The bridge script for one run. `key` (hex digits only) is the run's secret: the bridge
/// runs in top documents only and sends it with every call, so frames inside a page, which
/// do not have it, cannot call.
///
/// Page interface:
///   __VELMARIN__.invoke(name, args) -> Promise: resolves with the answer's value, rejects
///     with the refusal text.
///   __VELMARIN__.event.listen(name, callback[, {target: label}]) -> Promise of a function
///     that stops listening; callback receives {event, id, payload}.
///   __VELMARIN__.event.emit(name, payload), .emitTo(label, name, payload).
std::string bridge_script(std::string_view key);

/// The function the shell calls in a page to deliver an event: its body takes the
/// arguments `handler`, `event`, `id` and `payload` (a JSON text).
std::string_view bridge_deliver_function();

/// A page script that adds `functions` (operation names) of the plug-in `key` under the
/// page-global object's member `member`, each calling "plugin:<key>|<operation>".
std::string plugin_page_script(std::string_view member, std::string_view key, std::span<std::string_view const> functions);

}
