// SPDX-License-Identifier: MIT
// What the web UI shows as the status message or the status error, the local sign-out,
// and the player's wording of capture failures.
#pragma once

#include "app/engine/engine.h"
#include "base/error.h"
#include "core/messages.h"

#include <string>
#include <string_view>

namespace velmarin {

/// Sets the status message (not a warning), clears the error, then pushes the status.
void show_message(Engine& engine, std::string_view text);
/// Sets the status message as a warning, clears the error, then pushes the status.
void show_warning(Engine& engine, std::string text);
void show_warning_text(Engine& engine, std::string_view text);

/// Logs "[error] ..." with the error's causes, stores the player's wording of it (with the
/// retry hint when it asks nothing of the player) as the status error and pushes the
/// status. A refused device token signs the device out first.
void show_error(Engine& engine, Error const& error, ClearsOnPoll clears_on_poll);

/// Withdraws a reported nearby presence first, then forgets the device token and
/// everything tied to the account on this PC: the account,
/// analytics, the trial, the last clip and its folder "last", the retake record, the guide
/// (its OSC toast stays shown in this run), the capture, the nearby presence record, the clip kept from before login with its
/// folder, and the language; rewrites settings.json without the token. Does not push the
/// status.
void sign_out_locally(Engine& engine);

/// `text` as it is when it already asks the player to act, else catalog message 320 with
/// `text` as its argument.
std::string with_retry_hint(Lang lang, std::string_view text);

/// The code word of a recorder's failure text: "encoder_stuck", "window_not_found",
/// "minimized", "timeout", "capture_failed" or "other".
char const* capture_error_code(std::string_view failure_text);

/// The player's message for a recorder's failure text in `lang`.
std::string capture_error_message(Lang lang, std::string_view failure_text);

}
