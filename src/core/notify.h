// SPDX-License-Identifier: MIT
// Notifications shown inside the headset through XSOverlay: one compact JSON datagram to
// its UDP endpoint on this machine.
#pragma once

#include "base/result.h"
#include "core/messages.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmarin {

/// XSOverlay's notification port on 127.0.0.1.
inline constexpr std::uint16_t xsoverlay_port = 42069;

/// The datagram: twelve members in name order, written compactly; `sourceApp` is
/// "ヴェルマ" in Japanese and "Velmarin" otherwise.
std::string xsoverlay_datagram(std::string_view title, std::string_view content, float timeout_s, Lang lang);

/// Sends one notification in the current UI language to 127.0.0.1:`port`. Fails with
/// the socket's error; with nobody listening the datagram is simply lost.
Result<void> xsoverlay_notify(std::string_view title, std::string_view content, float timeout_s,
    std::uint16_t port = xsoverlay_port);

/// `text` as a JSON string literal: quotation mark, backslash and control characters
/// escaped, other characters as UTF-8 (a malformed byte becomes U+FFFD).
std::string json_string_literal(std::string_view text);

/// A double as JSON in the shortest form that reads back the same, always with a
/// fraction part ("20.0", "0.7"); "null" for values JSON cannot hold.
std::string json_double_text(double value);

}
