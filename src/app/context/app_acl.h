// SPDX-License-Identifier: MIT
// The program's access-control list: its own 47 command permissions, the shell's core
// manifests and the plug-ins' manifests, the access table of the local pages and the
// plug-ins' page scripts.
#pragma once

#include "platform/shell/access_table.h"
#include "platform/shell/acl.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The 47 commands that pages may call, in the order of their permission manifest.
extern std::array<std::string_view, 47> const app_command_names;

/// The 18 manifests by key.
platform::shell::Acl app_acl();

/// The access table the shell starts with: the program's local pages in the window "main"
/// may call `app_version`, `get_status`, `retry_remote` and `set_server_url`.
platform::shell::AccessTable local_access_table();

/// The page scripts that add the plug-ins' functions to the page-global object.
std::vector<std::string> plugin_page_scripts();

}
