// SPDX-License-Identifier: MIT
// The access-control list of the shell: permission manifests that name which operations a
// page may be allowed or denied, and capabilities that grant them to pages by address and
// window label.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform::shell {

/// The manifest key of the program's own commands; their permissions are named without a
/// prefix ("allow-get-status").
inline constexpr std::string_view app_manifest_key = "__app-acl__";

/// The URL scope of a permission: address patterns it may or may not open.
struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    bool operator==(UrlScope const&) const = default;
};

/// One permission: the operations it allows and those it denies.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<UrlScope> scope;
};

/// A named list of permissions or sets. Members of the same manifest are written bare,
/// others with their manifest key and a colon in front.
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> members;
};

/// The permissions of one manifest key, by identifier in byte order, with an optional
/// default set (identifier "default").
struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
};

/// Manifests by key, in byte order of the keys.
using Acl = std::map<std::string, PermissionManifest, std::less<>>;

/// A grant handed to the shell: the pages it applies to (the program's local pages, and/or
/// remote pages whose address matches one of the patterns), in windows or web views whose
/// labels match, and the permissions or sets it grants.
struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> remote_urls;
    bool local { false };
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
};

/// The name under which a page asks for operation `operation` of manifest `key`: the bare
/// operation for the program's own commands, "plugin:" + the key without "core:" + "|" +
/// the operation otherwise ("plugin:event|listen", "plugin:opener|open_url").
std::string request_name(std::string_view key, std::string_view operation);

/// The permission of an operation as the pair rule names it: `prefix` ("allow-" or
/// "deny-") followed by the operation with every "_" written "-".
std::string pair_permission_name(std::string_view prefix, std::string_view operation);

/// "allow-X" allowing X alone and "deny-X" denying X alone, added to `manifest`.
void add_permission_pair(PermissionManifest& manifest, std::string_view operation);

}
