// SPDX-License-Identifier: MIT
// The login in progress: its state as the status shows it, the generation that tells a
// late answer from a current one, and the loopback listener that waits for the browser.
// Changed only through its operations; flows read it. Callers hold the engine's state
// lock around every call.
#pragma once

#include "app/pending_oauth.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmarin {

class LoopbackHandle;

enum class LoginState : std::uint8_t {
    Opening,
    Waiting,
    Exchanging,
    Failed,
    Cancelled,
    Expired,
    CodeWrong,
};
enum class LoginVia : std::uint8_t {
    Loopback,
    Deeplink,
    Code,
};

/// The login in progress as the login flow keeps it.
struct LoginProgress {
    LoginProvider provider { LoginProvider::Discord };
    LoginState state { LoginState::Opening };
    std::uint64_t until { 0 };
    LoginVia via { LoginVia::Loopback };
    std::optional<std::string> reason;
};

char const* login_state_word(LoginState state);
/// A login is under way: one is kept and it has not failed, been cancelled or expired.
bool login_in_progress(std::optional<LoginProgress> const& login);
char const* login_via_word(LoginVia via);

struct LoginSession {
    std::optional<LoginProgress> login;
    /// Raised by every new login and every cancel of one; never lowered.
    std::uint64_t login_generation { 0 };
    /// The loopback listener of the current login; dropping it stops the listener.
    std::shared_ptr<LoopbackHandle> loopback;

    /// Starts a new login at `progress`: the generation rises and an older listener
    /// stops. Gives the new generation.
    std::uint64_t begin(LoginProgress progress);
    /// The player cancelled: the generation rises, the listener stops, the login goes.
    void cancel();
    /// The login moves to `progress`.
    void set_progress(LoginProgress progress);
    /// A reopened browser waits again for the same login.
    void wait_again();
    /// The login now waits for the deep link, until `until` (local time, Unix ms).
    void switch_to_deeplink(std::uint64_t until);
    /// The login's deadline passed: it is expired and its listener stops.
    void expire();
    /// The login ended: the status no longer shows it.
    void end();
    /// The browser waits on `listener`.
    void listen(std::shared_ptr<LoopbackHandle> listener);
    /// The listener is no longer needed.
    void stop_listener();
};

}
