// SPDX-License-Identifier: MIT
// VRChat's OSCQuery service on 127.0.0.1: the GET with its fixed error texts, and the
// typed reads of VRChat's OSC port and camera state. Every call blocks its thread for at
// most its time limit; callers run them on the blocking pool.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// The time limit of the reads other than the camera-mode retry.
inline constexpr std::chrono::milliseconds oscquery_time_limit { 500 };
/// The time limit of each attempt of `read_camera_mode_retry`.
inline constexpr std::chrono::milliseconds oscquery_retry_time_limit { 1500 };
/// The largest answer body accepted.
inline constexpr std::size_t oscquery_max_body_bytes = 4 * 1024 * 1024;

/// The camera state that `read_camera_flags` gathers.
struct CameraFlags {
    std::int32_t mode { 0 };
    bool streaming { false };
    bool look_at_me { false };
    bool operator==(CameraFlags const&) const = default;
};

/// GETs "http://127.0.0.1:{port}{path}" within `time_limit` (connecting, sending, waiting
/// and reading all count) and returns the body decoded as UTF-8. Fails with
/// "OSCQuery につながりません（ポート {}）" (the transport failure as cause) when no answer
/// came, "OSCQuery が {} を返しました（{}）" for a status outside 200–299, or the transport
/// failure itself when reading the body failed.
Result<std::string> oscquery_get(std::uint16_t port, std::string_view path, std::chrono::milliseconds time_limit);

/// VRChat's OSC input port from "/?HOST_INFO" (a JSON integer 1–65535 in "OSC_PORT"), else
/// "OSCQuery の HOST_INFO に OSC_PORT がありません"; a failed GET is returned unchanged.
Result<std::uint16_t> read_osc_port(std::uint16_t port, std::chrono::milliseconds time_limit = oscquery_time_limit);

/// The camera mode from "/usercamera/Mode" (the first "VALUE", a JSON integer within 32
/// bits), else "OSCQuery の Mode を読めません"; a failed GET is returned unchanged.
Result<std::int32_t> read_camera_mode(std::uint16_t port, std::chrono::milliseconds time_limit);

/// The readings of `read_osc_port` and `read_camera_mode` from an answer's body.
Result<std::uint16_t> osc_port_from_body(std::string_view body);
Result<std::int32_t> camera_mode_from_body(std::string_view body);

/// `read_camera_mode` with 1.5 s, once more after a failure (logging the first). Two
/// failures give "1 回目: {first}" with the second as its cause.
Result<std::int32_t> read_camera_mode_retry(std::uint16_t port);

/// `mode` with the streaming and look-at-me flags read one after the other (0.5 s each);
/// a flag that cannot be read is false. Never fails.
CameraFlags read_camera_flags(std::int32_t mode, std::uint16_t port);

/// The first element of the body's "VALUE" array as a boolean: JSON true/false, or an
/// integer (true when not zero). Nothing for anything else.
std::optional<bool> oscq_value_bool(std::string_view body);

}
