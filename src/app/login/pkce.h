// SPDX-License-Identifier: MIT
// The proof of possession of a browser login (PKCE with SHA-256) and the service's page
// that the browser is sent to once a login result arrived.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// 32 bytes of the system random source as unpadded base64url (43 characters); nothing
/// when the random source fails.
std::optional<std::string> pkce_verifier();

/// The unpadded base64url of the SHA-256 of the verifier's bytes (43 characters).
std::string pkce_challenge(std::string_view verifier);

/// The origin of `auth_url` followed by "/auth/app/done?id=" and `id` as given; nothing
/// when `auth_url` is not a URL with an origin.
std::optional<std::string> auth_done_url(std::string_view id, std::string_view auth_url);

}
