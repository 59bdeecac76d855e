// SPDX-License-Identifier: MIT
// The server origin whose pages may call the program's commands: the four capability sets
// granted to it at run time, and their removal when the server changes.
#pragma once

#include "base/result.h"
#include "platform/shell/acl.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

namespace platform::shell {
class Shell;
}

/// The four capability sets of origin `origin` numbered `number` ("remote-ui-1", ...), in
/// the order they are granted, with their address patterns, windows and permissions.
std::vector<platform::shell::Capability> remote_capabilities(std::string_view origin, std::uint32_t number);

/// The origin granted to the service's pages in this run. Only the origin of the current
/// server holds capabilities: granting another origin removes the sets of the one before,
/// and an origin counts as granted only once all four of its sets were accepted.
class GrantedOrigins {
public:
    /// Grants `origin` its four sets through `shell`, numbered one above the last number
    /// used in this run. Nothing happens when `origin` is the one granted already. When
    /// the shell refuses a set, the sets of this attempt are taken back, the origin granted
    /// before keeps its sets, and the shell's error text is answered.
    Result<void> grant(platform::shell::Shell& shell, std::string const& origin);

    /// The origin that holds the sets now; nothing before the first successful grant.
    std::optional<std::string> origin() const;
    /// The identifiers of the sets that origin holds, in the order they were granted.
    std::vector<std::string> capability_ids() const;

private:
    mutable std::mutex m_lock;
    std::optional<std::string> m_origin;
    std::vector<std::string> m_ids;
    std::uint32_t m_last_number { 0 };
};

/// Grants the origin of `server_url` (see `GrantedOrigins::grant`). Fails with the text of
/// `checked_server_url` when the URL is not one the program takes as its server (not a
/// server URL, or plain http to another machine), without touching `granted`.
Result<void> grant_remote_ui(platform::shell::Shell& shell, GrantedOrigins& granted, std::string_view server_url);

}
