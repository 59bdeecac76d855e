// SPDX-License-Identifier: MIT
#include "app/remote_ui/granted_origins.h"

#include "core/api/client.h"
#include "core/api/web_url.h"
#include "platform/shell/shell.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Everything a page of the desktop app may call, and its events.
constexpr std::string_view desktop_permissions[] = {
    "allow-app-version",
    "allow-get-status",
    "allow-sign-out",
    "allow-save-settings",
    "allow-arm-late-now",
    "allow-cancel-capture",
    "allow-retake-capture",
    "allow-retake-clip",
    "allow-post-staged",
    "allow-open-web",
    "allow-begin-oauth",
    "allow-cancel-oauth",
    "allow-submit-oauth-code",
    "allow-launch-vrchat",
    "allow-skip-first-run",
    "allow-discard-first-clip",
    "allow-ack-landing",
    "allow-dismiss-osc-hint",
    "allow-chatbox-passphrase",
    "allow-get-last-clip",
    "allow-dismiss-last-clip",
    "allow-get-autostart",
    "allow-set-autostart",
    "allow-set-analytics-consent",
    "allow-track-event",
    "allow-take-telemetry",
    "allow-web-session-code",
    "allow-phone-link-create",
    "allow-capture-now",
    "allow-pause-capture-hotkey",
    "allow-install-update",
    "allow-update-now",
    "allow-check-update-now",
    "allow-reveal-download",
    "allow-set-vr-panel-follow",
    "allow-reset-vr-panel-place",
    "allow-set-vr-input-priority",
    "allow-send-debug-report",
    "allow-withdraw-debug-report",
    "core:event:default",
};

// The commands here are a subset of the desktop list. For events it names listening and
// unlistening singly in place of the default event set.
constexpr std::string_view settings_permissions[] = {
    "allow-get-status",
    "allow-save-settings",
    "allow-get-autostart",
    "allow-set-autostart",
    "allow-set-analytics-consent",
    "allow-pause-capture-hotkey",
    "allow-set-vr-panel-follow",
    "allow-reset-vr-panel-place",
    "allow-set-vr-input-priority",
    "core:event:allow-listen",
    "core:event:allow-unlisten",
};

// The two clipboard commands and the guide state appear in no other list, so a page gets them only
// through this set.
constexpr std::string_view web_permissions[] = {
    "allow-update-now",
    "allow-reveal-download",
    "allow-retake-clip",
    "allow-copy-video-to-clipboard",
    "allow-copy-videos-to-clipboard",
    "allow-guide-state",
    "allow-launch-vrchat",
    "allow-phone-link-create",
};

// Hiding the panel, the palm state and the palm menu are listed only here, and this set is given
// to the window "vrpanel" alone.
constexpr std::string_view vrpanel_permissions[] = {
    "allow-hide-vr-panel",
    "allow-retake-clip",
    "allow-vr-palm-state",
    "allow-show-palm-menu",
    "allow-update-now",
};

// Builds one set for one address pattern. The permission names are copied into strings, so the set
// does not depend on the tables above.
platform::shell::Capability capability(std::string identifier, std::string pattern, std::vector<std::string> windows, std::span<std::string_view const> permissions)
{
    platform::shell::Capability made;
    made.identifier = std::move(identifier);
    made.remote_urls.push_back(std::move(pattern));
    // The set is for pages from the server; the program's packaged pages get nothing through it.
    made.local = false;
    made.windows = std::move(windows);
    for (auto permission : permissions)
        made.permissions.emplace_back(permission);
    return made;
}

}

// The number goes into each identifier, so the sets of two grants can exist side by side: number 3
// gives "remote-ui-3", "remote-settings-3", "remote-web-3" and "remote-vrpanel-3".
std::vector<platform::shell::Capability> remote_capabilities(std::string_view origin, std::uint32_t number)
{
    std::vector<platform::shell::Capability> sets;
    sets.push_back(capability(fmt::format("remote-ui-{}", number), fmt::format("{}/desktop/*", origin), { "main", "vrpanel" }, desktop_permissions));
    // No slash stands before the star, so the pattern takes in "/settings" itself, whereas the
    // desktop pattern begins below "/desktop/".
    sets.push_back(capability(fmt::format("remote-settings-{}", number), fmt::format("{}/settings*", origin), { "main", "vrpanel" }, settings_permissions));
    // This set and the next share one address pattern and differ by window, which is how the same
    // page gets different commands in the main window and in the VR panel.
    sets.push_back(capability(fmt::format("remote-web-{}", number), fmt::format("{}/*", origin), { "main" }, web_permissions));
    sets.push_back(capability(fmt::format("remote-vrpanel-{}", number), fmt::format("{}/*", origin), { "vrpanel" }, vrpanel_permissions));
    return sets;
}

Result<void> GrantedOrigins::grant(platform::shell::Shell& shell, std::string const& origin)
{
    // Held across the calls to the shell, so two grants cannot mix their sets. The mutex is not
    // recursive: the shell must not call back into this object from add_capability or
    // remove_capability.
    std::lock_guard guard(m_lock);
    // An empty optional equals no string, so the first grant always goes on.
    if (m_origin == origin)
        return {};
    // Raised before anything can fail, so a refused attempt uses up its number: after a refused 2
    // the next attempt is 3. Fresh numbers are needed because the old sets are still held while
    // the new ones are added.
    auto const number = ++m_last_number;
    std::vector<std::string> added;
    for (auto& set : remote_capabilities(origin, number)) {
        // Copied first, because the set is moved into the shell on the next line and the name is
        // still needed for the removal.
        auto identifier = set.identifier;
        if (auto accepted = shell.add_capability(std::move(set)); !accepted) {
            // If the third set is refused, the first two are removed again. `m_origin` and `m_ids`
            // have not been touched yet, so the earlier grant stays in force.
            for (auto const& id : added)
                shell.remove_capability(id);
            return fail(accepted.error().text());
        }
        added.push_back(std::move(identifier));
    }
    // The pages of the server before may call nothing any more, in any window.
    for (auto const& id : m_ids)
        shell.remove_capability(id);
    // Written only after the new sets were accepted and the old ones removed, so the two members
    // describe the same grant.
    m_origin = origin;
    m_ids = std::move(added);
    return {};
}

std::optional<std::string> GrantedOrigins::origin() const
{
    std::lock_guard guard(m_lock);
    return m_origin;
}

std::vector<std::string> GrantedOrigins::capability_ids() const
{
    std::lock_guard guard(m_lock);
    // A copy made under the lock, so a later grant does not change the list the caller holds.
    return m_ids;
}

Result<void> grant_remote_ui(platform::shell::Shell& shell, GrantedOrigins& granted, std::string_view server_url)
{
    // The commands go only to a server the program would take: one set by hand in the
    // settings file is held to the same rules as one the offline page sets.
    auto const checked = TRY(checked_server_url(server_url));
    // Only the origin goes on to the grant, so two URLs of one server that differ in their path
    // count as the same and cause no new sets.
    auto parsed = TRY(parse_server_url(checked));
    return granted.grant(shell, url_origin(parsed));
}

}
