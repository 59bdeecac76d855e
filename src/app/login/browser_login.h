// SPDX-License-Identifier: MIT
// Starting a browser login: a still-valid login is taken up again, else a new one is
// asked of the service with a PKCE challenge, a loopback listener waits for the browser's
// return, the login is stored so that a restart can finish it, and the browser opens.
#pragma once

#include "app/engine/engine.h"
#include "app/pending_oauth.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin {

/// How long a new login shows as "opening".
inline constexpr std::uint64_t login_opening_ms = 600'000;
/// The login's lifetime in seconds is the service's `expires_in` held to this range.
inline constexpr std::uint64_t login_lifetime_min_s = 60;
inline constexpr std::uint64_t login_lifetime_max_s = 600;
/// The loopback listener's queue of connections.
inline constexpr int login_listen_backlog = 128;

/// Starts or takes up the browser login with `provider`. Nothing happens while signed in.
/// Fails with the player's message (in the UI language) when the login cannot start.
/// Blocks for the start request.
Result<void> begin_login(Engine& engine, LoginProvider provider, LoginEntry entry, bool switch_account);

/// The texts of the login start, in `lang`.
std::string_view login_start_failed_text(Lang lang);
std::string_view login_provider_off_text(Lang lang);
std::string_view login_other_tab_text(Lang lang);

}
