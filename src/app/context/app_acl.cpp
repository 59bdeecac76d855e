// SPDX-License-Identifier: MIT
#include "app/context/app_acl.h"

#include "platform/shell/bridge_script.h"

namespace velmarin {

using platform::shell::AccessEntry;
using platform::shell::AccessTable;
using platform::shell::Acl;
using platform::shell::add_permission_pair;
using platform::shell::Permission;
using platform::shell::PermissionManifest;
using platform::shell::PermissionSet;
using platform::shell::UrlScope;

// The application's own commands, in alphabetical order; app_manifest() gives each one its
// permissions. The size is part of the type, so adding a name means raising it, and removing one
// means lowering it: a spare slot would hold an empty name and still be given permissions.
std::array<std::string_view, 47> const app_command_names = {
    "ack_landing",
    "app_version",
    "arm_late_now",
    "begin_oauth",
    "cancel_capture",
    "cancel_oauth",
    "capture_now",
    "chatbox_passphrase",
    "check_update_now",
    "copy_video_to_clipboard",
    "copy_videos_to_clipboard",
    "discard_first_clip",
    "dismiss_last_clip",
    "dismiss_osc_hint",
    "get_autostart",
    "get_last_clip",
    "get_status",
    "guide_state",
    "hide_vr_panel",
    "install_update",
    "launch_vrchat",
    "open_web",
    "pause_capture_hotkey",
    "phone_link_create",
    "post_staged",
    "reset_vr_panel_place",
    "retake_capture",
    "retake_clip",
    "retry_remote",
    "reveal_download",
    "save_settings",
    "send_debug_report",
    "set_analytics_consent",
    "set_autostart",
    "set_server_url",
    "set_vr_input_priority",
    "set_vr_panel_follow",
    "show_palm_menu",
    "sign_out",
    "skip_first_run",
    "submit_oauth_code",
    "take_telemetry",
    "track_event",
    "update_now",
    "vr_palm_state",
    "web_session_code",
    "withdraw_debug_report",
};

namespace {

// One row of the plug-in table, which feeds both the permissions and the page scripts. The row
// holds views and list handles only, so the strings and lists behind it must have static lifetime.
struct PluginManifest {
    // The key names the plug-in in the access list, while `page_member` is the name its script
    // uses on the page; they differ for "deep-link" and "deepLink".
    std::string_view key;
    std::string_view page_member;
    std::initializer_list<std::string_view> operations;
    // Permission names, not operation names: "allow-is-enabled" belongs to `is_enabled`. An
    // operation missing here, such as `open_path`, still gets its permissions but is not part of
    // the default set.
    std::initializer_list<std::string_view> default_members;
};

// The plug-ins that offer operations to pages (the single-instance guard offers none).
constexpr std::string_view notification_operations[] = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "remove_listener",
    "request_permission",
    "show",
};

PluginManifest const plugins[] = {
    { "autostart", "autostart", { "disable", "enable", "is_enabled" }, { "allow-enable", "allow-disable", "allow-is-enabled" } },
    { "deep-link", "deepLink", { "get_current", "is_registered", "register", "unregister" }, { "allow-get-current" } },
    { "dialog", "dialog", { "message", "open", "save" }, { "allow-message", "allow-save", "allow-open" } },
    { "notification", "notification", {},
        { "allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
            "allow-register-listener", "allow-remove-listener", "allow-cancel", "allow-get-pending", "allow-remove-active",
            "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels",
            "allow-delete-channel", "allow-create-channel", "allow-permission-state" } },
    { "opener", "opener", { "open_path", "open_url", "reveal_item_in_dir" }, { "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls" } },
    { "process", "process", { "exit", "restart" }, { "allow-exit", "allow-restart" } },
    { "updater", "updater", { "check", "download", "download_and_install", "install" },
        { "allow-check", "allow-download", "allow-install", "allow-download-and-install" } },
};

// Every reader of the operations must come through here, because the notification row leaves its
// own list empty and keeps the names in a separate array.
std::span<std::string_view const> operations_of(PluginManifest const& plugin)
{
    if (plugin.key == "notification")
        return notification_operations;
    return { plugin.operations.begin(), plugin.operations.size() };
}

// The nine core plug-ins; this shell offers pages the event operations only, so the
// other eight carry an empty default set and no permissions.
constexpr std::string_view core_plugins[] = { "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray" };
constexpr std::string_view event_operations[] = { "listen", "unlisten", "emit", "emit_to" };

// Sets no default set, unlike the plug-in manifests, so the application's commands are not granted
// through one.
PermissionManifest app_manifest()
{
    PermissionManifest manifest;
    for (auto command : app_command_names)
        add_permission_pair(manifest, command);
    return manifest;
}

}

// Builds the whole access list in three parts: the application's commands, the core plug-ins with
// a "core" entry that gathers them, and the plug-ins of the table.
Acl app_acl()
{
    Acl acl;
    acl.emplace(platform::shell::app_manifest_key, app_manifest());

    PermissionManifest core;
    core.default_set = PermissionSet { "default", {} };
    for (auto plugin : core_plugins) {
        // The core default set refers to the other sets by name: "core:event:default" points to
        // the default set stored under "core:event".
        core.default_set->members.push_back("core:" + std::string(plugin) + ":default");
        PermissionManifest manifest;
        manifest.default_set = PermissionSet { "default", {} };
        if (plugin == "event") {
            for (auto operation : event_operations) {
                add_permission_pair(manifest, operation);
                // Uses the shared naming function, so that the default set names the permissions
                // as the pairs do. All four event operations are in the default set.
                manifest.default_set->members.push_back(platform::shell::pair_permission_name("allow-", operation));
            }
        }
        acl.emplace("core:" + std::string(plugin), std::move(manifest));
    }
    // Added after the loop, since the loop is still filling its default set and the entry is moved
    // in.
    acl.emplace("core", std::move(core));

    for (auto const& plugin : plugins) {
        PermissionManifest manifest;
        for (auto operation : operations_of(plugin))
            add_permission_pair(manifest, operation);
        manifest.default_set = PermissionSet { "default", { plugin.default_members.begin(), plugin.default_members.end() } };
        // No operations named ask or confirm exist in the table, so the usual pairs do not cover
        // them. These permissions are written by hand and allow or deny `message` instead, so
        // denying either one denies `message` itself.
        if (plugin.key == "dialog") {
            // Asking and confirming go through `message`.
            for (std::string_view name : { "allow-ask", "allow-confirm" })
                manifest.permissions[std::string(name)] = Permission { std::string(name), { "message" }, {}, std::nullopt };
            for (std::string_view name : { "deny-ask", "deny-confirm" })
                manifest.permissions[std::string(name)] = Permission { std::string(name), {}, { "message" }, std::nullopt };
        }
        // This permission carries a URL scope and no operation. The opener's default set lists it
        // by name, so without this entry that name would have nothing behind it.
        if (plugin.key == "opener")
            manifest.permissions["allow-default-urls"] = Permission { "allow-default-urls", {}, {}, UrlScope { { "mailto:*", "tel:*", "http://*", "https://*" }, {} } };
        acl.emplace(std::string(plugin.key), std::move(manifest));
    }
    return acl;
}

// Grants four commands to the window labelled "main" and adds no entry for other commands.
// `set_server_url` also checks for a local caller itself, so a grant elsewhere would not be enough
// to run it.
AccessTable local_access_table()
{
    AccessTable table;
    for (std::string_view command : { "app_version", "get_status", "retry_remote", "set_server_url" })
        table.allow(std::string(command), AccessEntry { std::nullopt, { "main" }, {}, std::nullopt, {} });
    return table;
}

std::vector<std::string> plugin_page_scripts()
{
    std::vector<std::string> scripts;
    for (auto const& plugin : plugins) {
        // Takes the operations from the same source as app_acl(), so the functions offered to a
        // page and the permissions that govern them stay in step when a row changes. Core plug-ins
        // get no script here.
        auto operations = operations_of(plugin);
        scripts.push_back(platform::shell::plugin_page_script(plugin.page_member, plugin.key, operations));
    }
    return scripts;
}

}
