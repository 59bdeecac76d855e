// SPDX-License-Identifier: MIT
// The end of a browser login: redeeming a returned code for the device token (with the
// clip kept from before login carried over and the landing left for the web UI), recording
// a returned error word, the expiry of a login nobody came back to, and opening the
// browser for a login.
#pragma once

#include "app/engine/engine.h"
#include "app/engine/guest_queue.h"
#include "core/api/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// How long the carry of the kept clip may hold the login's end back.
inline constexpr std::int64_t carry_wait_ms = 15'000;
/// Attempts of a redemption; the waits after failed ones are attempt × this.
inline constexpr int redeem_attempts = 3;
inline constexpr std::int64_t redeem_retry_step_ms = 2000;

/// Redeems `code` for the login `id` of `generation`, returned by `via`. Does nothing
/// when that login is no longer the pending one, its generation passed, or another
/// redemption of it runs. Every outcome goes to the state, the status and analytics.
/// Blocks for the requests and their waits (on the engine's clock).
void redeem_login(Engine& engine, std::string const& id, std::string const& code, std::uint64_t generation, LoginVia via);

/// Records the error word a browser returned for the pending login `id` of `generation`;
/// nothing for another login.
void finish_login_callback(Engine& engine, std::uint64_t generation, std::string_view id, std::string_view error, LoginVia via);

/// Opens `url` in the browser; a failure is only logged.
void open_login_browser(Engine& engine, std::string const& url);

/// Sets the expiry of the login of `generation` at `until` (Unix milliseconds) on the
/// engine's timer.
void spawn_onboarding_step(Engine& engine, std::uint64_t generation, std::uint64_t until);

/// At start: a stored deep-link login still in time while signed out is shown again as
/// "waiting" with its expiry set; any other stored login is dropped (no listener survives
/// a restart) and the settings saved.
void resume_stored_login(Engine& engine);

/// The landing of a redemption: "group" for a joined group that counts, else "welcome"
/// for a new user, a join error that counts or a posted kept clip, else nothing.
std::optional<LandingInfo> login_landing(AppAuthRedeemed const& answer, CarryResult carried);

/// "Logged in" in `lang`.
std::string_view logged_in_text(Lang lang);

}
