// SPDX-License-Identifier: MIT
#include "platform/shell/access_table.h"

#include <algorithm>

namespace velmarin::platform::shell {

namespace {

// Sets may name sets; a deeper chain than this is a loop.
constexpr int max_set_depth = 8;

// What one capability's permission references come to once sets are followed. Requests may repeat
// when two references lead to the same permission, since nothing here removes duplicates.
struct Resolved {
    // Each allowed request carries the scope of the permission that granted it; denials carry
    // none, so a denial is never narrowed by scope.
    std::vector<std::pair<std::string, std::optional<UrlScope>>> allowed;
    std::vector<std::string> denied;
};

// Splits "key:identifier" at its last colon; a bare identifier belongs to the program.
std::pair<std::string_view, std::string_view> split_reference(std::string_view reference)
{
    // The last colon counts because a key may hold colons itself: "a:b:c" gives key "a:b" and
    // identifier "c".
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos)
        return { app_manifest_key, reference };
    return { reference.substr(0, colon), reference.substr(colon + 1) };
}

// Follows `reference` depth-first and appends to `out`. `home_key` is the manifest whose set named
// the reference, empty at the top level. A failure can leave `out` partly filled, so callers must
// drop it then.
Result<void> resolve(Acl const& acl, std::string_view reference, std::string_view home_key, int depth, Resolved& out)
{
    // The top call passes depth 0, so depths 0 to 8 pass and the ninth nested step fails. This is
    // what ends a set that names itself.
    if (depth > max_set_depth)
        return fail("Permission set " + std::string(reference) + " nests too deeply");
    // Inside a set, a bare member means a permission of the set's own manifest; only at the top
    // level does it fall to the program's manifest.
    auto [key, identifier] = reference.find(':') == std::string_view::npos && !home_key.empty() ? std::pair { home_key, reference } : split_reference(reference);
    auto manifest = acl.find(key);
    if (manifest == acl.end())
        return fail("Permission " + std::string(reference) + " not found: no manifest " + std::string(key));
    // Without a default set, "default" is looked up below as an ordinary permission name.
    if (identifier == "default" && manifest->second.default_set) {
        for (auto const& member : manifest->second.default_set->members)
            TRY(resolve(acl, member, key, depth + 1, out));
        return {};
    }
    auto permission = manifest->second.permissions.find(identifier);
    if (permission == manifest->second.permissions.end())
        return fail("Permission " + std::string(reference) + " not found");
    for (auto const& operation : permission->second.allow)
        out.allowed.emplace_back(request_name(key, operation), permission->second.scope);
    for (auto const& operation : permission->second.deny)
        out.denied.push_back(request_name(key, operation));
    return {};
}

bool label_matches(std::vector<std::string> const& patterns, std::string_view label)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](std::string const& pattern) { return url_pattern_matches(pattern, label); });
}

// An entry with a URL pattern serves remote pages only, one without serves local pages only. An
// entry with neither window nor web view patterns matches no caller.
bool entry_matches(AccessEntry const& entry, PageCaller const& caller)
{
    if (entry.remote_url) {
        if (caller.local || !url_pattern_matches(*entry.remote_url, caller.url))
            return false;
    } else if (!caller.local) {
        return false;
    }
    // Every web view of this shell sits alone in its window under the window's label.
    return label_matches(entry.windows, caller.label) || label_matches(entry.webviews, caller.label);
}

}

std::string acl_refusal(std::string_view request)
{
    return "Command " + std::string(request) + " not allowed by ACL";
}

// The pattern must cover the whole text, and "*" takes any run of characters, "/" included, or
// none. Labels are matched with it too.
bool url_pattern_matches(std::string_view pattern, std::string_view url)
{
    // Glob with "*" only: on a mismatch go back to the last star and let it take one
    // more character.
    std::size_t p = 0, u = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_u = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_u = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star_p) {
            // With "a*c" on "abcc", the star first takes nothing, then "b"; "c" then matches too
            // early with text left over, so the star grows to "bc" and the last "c" fits.
            p = *star_p + 1;
            u = ++star_u;
        } else {
            return false;
        }
    }
    // Stars left over at the end of the text stand for nothing; any other remainder means no
    // match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void AccessTable::allow(std::string request, AccessEntry entry)
{
    // An empty capability name marks the entry as belonging to none, so `remove_capability` never
    // takes it away.
    entry.capability.clear();
    m_allowed[std::move(request)].push_back(std::move(entry));
}

Result<void> AccessTable::add_capability(Capability const& capability, Acl const& acl)
{
    if (capability.identifier.empty())
        return fail(std::string("A capability needs an identifier"));
    if (m_capabilities.contains(capability.identifier))
        return fail("Capability " + capability.identifier + " is already present");
    // Everything is resolved into a local before the table is touched, so a bad reference leaves
    // the table as it was.
    Resolved resolved;
    for (auto const& reference : capability.permissions)
        TRY(resolve(acl, reference, {}, 0, resolved));

    // One shape for each kind of origin: two remote patterns plus local give three, and each
    // resolved request is then entered three times.
    std::vector<AccessEntry> shapes;
    for (auto const& pattern : capability.remote_urls)
        shapes.push_back(AccessEntry { pattern, capability.windows, capability.webviews, std::nullopt, capability.identifier });
    if (capability.local)
        shapes.push_back(AccessEntry { std::nullopt, capability.windows, capability.webviews, std::nullopt, capability.identifier });
    for (auto const& [request, scope] : resolved.allowed) {
        // Copied by value, as each request sets its own scope and moves the copy into the table.
        for (auto shape : shapes) {
            shape.scope = scope;
            m_allowed[request].push_back(std::move(shape));
        }
    }
    for (auto const& request : resolved.denied) {
        for (auto const& shape : shapes)
            m_denied[request].push_back(shape);
    }
    m_capabilities.insert(capability.identifier);
    return {};
}

bool AccessTable::remove_capability(std::string_view identifier)
{
    auto found = m_capabilities.find(identifier);
    if (found == m_capabilities.end())
        return false;
    for (auto* entries : { &m_allowed, &m_denied }) {
        for (auto it = entries->begin(); it != entries->end();) {
            std::erase_if(it->second, [&](AccessEntry const& entry) { return entry.capability == identifier; });
            // Requests left without entries are dropped, so `allowed_requests` no longer names
            // them.
            it = it->second.empty() ? entries->erase(it) : std::next(it);
        }
    }
    m_capabilities.erase(found);
    return true;
}

bool AccessTable::has_capability(std::string_view identifier) const
{
    return m_capabilities.contains(identifier);
}

bool AccessTable::any_matches(Entries const& entries, std::string_view request, PageCaller const& caller)
{
    auto found = entries.find(request);
    if (found == entries.end())
        return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](AccessEntry const& entry) { return entry_matches(entry, caller); });
}

Result<void> AccessTable::check(std::string_view request, PageCaller const& caller) const
{
    // A matching denial wins over any number of grants, and a request nobody granted is refused
    // with the same text. Scopes are not looked at here; `entries_for` hands them out.
    if (any_matches(m_denied, request, caller) || !any_matches(m_allowed, request, caller))
        return fail(acl_refusal(request));
    return {};
}

std::vector<std::string> AccessTable::allowed_requests() const
{
    std::vector<std::string> names;
    for (auto const& [request, entries] : m_allowed)
        names.push_back(request);
    return names;
}

// Gives the grants for all callers, unfiltered and without regard to denials, so it doesn't
// replace `check`.
std::vector<AccessEntry> AccessTable::entries_for(std::string_view request) const
{
    auto found = m_allowed.find(request);
    return found == m_allowed.end() ? std::vector<AccessEntry> {} : found->second;
}

}
