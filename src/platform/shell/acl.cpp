// SPDX-License-Identifier: MIT
#include "platform/shell/acl.h"

namespace velmarin::platform::shell {

// Builds the request and permission names of the access list; add_permission_pair stores one
// permission under each of the two identifiers it derives.
std::string request_name(std::string_view key, std::string_view operation)
{
    if (key == app_manifest_key)
        return std::string(operation);
    std::string_view plugin = key;
    // Drops only a leading "core:", so "core:event" becomes "event".
    if (plugin.starts_with("core:"))
        plugin.remove_prefix(5);
    std::string name = "plugin:";
    name += plugin;
    name += '|';
    name += operation;
    return name;
}

std::string pair_permission_name(std::string_view prefix, std::string_view operation)
{
    std::string name(prefix);
    for (char c : operation)
        name += c == '_' ? '-' : c;
    return name;
}

void add_permission_pair(PermissionManifest& manifest, std::string_view operation)
{
    auto allow = pair_permission_name("allow-", operation);
    auto deny = pair_permission_name("deny-", operation);
    // The identifier is hyphenated, the operation is not: "open_url" yields "allow-open-url"
    // allowing "open_url". A permission already stored under that identifier is overwritten.
    manifest.permissions[allow] = Permission { allow, { std::string(operation) }, {}, std::nullopt };
    manifest.permissions[deny] = Permission { deny, {}, { std::string(operation) }, std::nullopt };
}

}
