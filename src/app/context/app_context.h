// SPDX-License-Identifier: MIT
// The application description the shell starts with: identity, version, the security
// policy of the local pages, plug-in settings, the access-control list with the local
// access table, and the embedded local pages.
#pragma once

#include "app/context/semver.h"
#include "base/result.h"
#include "platform/shell/access_table.h"
#include "platform/shell/acl.h"
#include "platform/shell/shell.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The package version of this build ("0.1.67").
std::string_view app_version_text();

/// The Content-Security-Policy of the local pages.
inline constexpr std::string_view local_content_security_policy
    = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; "
      "object-src 'none'; base-uri 'none'; form-action 'none'";

/// The stored content-security hash of the local page script "/offline.js": "'sha256-" +
/// the base64 SHA-256 digest of the file + "'". Change it with the script: a script that
/// does not match is not served.
inline constexpr std::string_view offline_script_hash = "'sha256-JXcqHkEeauu6UAefrvbW89AW1aPOoZF472kfDfwtJbU='";

/// Written in a local page where its style block's nonce goes; each serving puts a fresh
/// nonce there and into the policy.
inline constexpr std::string_view style_nonce_placeholder = "__VELMARIN_STYLE_NONCE__";

/// The policy a local page is served with: `base` with `style_nonce` allowed for styles
/// and the page's own scripts with `script_hash` ("'sha256-...'").
std::string local_page_policy(std::string_view base, std::string_view style_nonce, std::string_view script_hash);

struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string executable_name;
    std::string version_text;
    SemVer version;
    std::string package_description;
    std::string package_authors;
    std::string package_name;
    /// The local page folder, seen from the program's folder (embedded at build time).
    std::string local_page_folder;
    std::string content_security_policy;
    /// The hash of the local page script added to the policy of every local page.
    std::string script_hash;
    std::vector<std::string> bundle_icons;
    /// The icon of every window that does not set its own: the program's icon (PNG).
    std::string_view default_window_icon;
    /// The plug-ins' settings as one JSON object: "deep-link" first, then "updater".
    std::string plugin_settings_json;
    std::string update_endpoint;
    /// The updater's minisign public key file, in standard base64.
    std::string update_public_key;
    platform::shell::Acl acl;
    platform::shell::AccessTable local_access;
    std::vector<std::string> page_scripts;
};

/// Makes the description of this build; fails when the version is not a semantic version.
Result<AppContext> generated_context();

/// The same with another version text (for tests of the failure path).
Result<AppContext> generated_context_with_version(std::string_view version_text);

/// The local pages as the shell serves them: the embedded file at a path, decompressed,
/// with the context's security policy; a page with a style nonce placeholder gets a fresh
/// nonce (from the system's random source) and the script hash in its policy. A page that
/// cannot get a nonce is not served, nor is a script "/offline.js" whose digest differs
/// from the stored hash.
platform::shell::LocalFiles local_files(AppContext const& context);

}
