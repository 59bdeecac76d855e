// SPDX-License-Identifier: MIT
// The access table: for every operation a page may ask for, the pages (local, or remote by
// address pattern) and window labels that may ask. The shell consults it for every call
// of a page before the call reaches the program.
#pragma once

#include "base/result.h"
#include "platform/shell/acl.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform::shell {

/// Who calls: the address of the document the web view shows and the label of its
/// window, both as the shell knows them (never as the page says), and whether the address
/// lies on the shell's own local origin.
struct PageCaller {
    std::string url;
    std::string label;
    bool local { false };
};

/// One way an operation may be reached.
struct AccessEntry {
    /// The address pattern of remote pages; nothing for the program's local pages.
    std::optional<std::string> remote_url;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<UrlScope> scope;
    /// The capability that added the entry; empty for the entries the table starts with.
    std::string capability;
};

/// "Command " + `request` + " not allowed by ACL": the refusal a page receives.
std::string acl_refusal(std::string_view request);

/// Whether `url` matches `pattern`, where "*" stands for any run of characters (also an
/// empty one) and everything else must be equal byte for byte, from the first byte to the
/// last. The shell hands addresses in the web view's normal form.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

class AccessTable {
public:
    /// Adds an entry that allows `request` (the table the application starts with).
    void allow(std::string request, AccessEntry entry);

    /// Resolves `capability` against `acl` and adds its entries. Every permission and set
    /// it names must resolve, else nothing is added and the error names the first one that
    /// does not. A capability whose identifier is already present is refused.
    Result<void> add_capability(Capability const& capability, Acl const& acl);

    /// Removes the entries of the capability `identifier`; false when it was not present.
    /// The entries the table started with are never removed.
    bool remove_capability(std::string_view identifier);

    /// Whether a capability of that identifier was added and not removed.
    bool has_capability(std::string_view identifier) const;

    /// Succeeds when an allowing entry matches `caller` and no denying one does; fails
    /// with `acl_refusal(request)` otherwise.
    Result<void> check(std::string_view request, PageCaller const& caller) const;

    /// The operations that an allowing entry names, in byte order (for tests and reports).
    std::vector<std::string> allowed_requests() const;
    /// The entries that allow `request`.
    std::vector<AccessEntry> entries_for(std::string_view request) const;

private:
    using Entries = std::map<std::string, std::vector<AccessEntry>, std::less<>>;
    static bool any_matches(Entries const& entries, std::string_view request, PageCaller const& caller);

    Entries m_allowed;
    Entries m_denied;
    std::set<std::string, std::less<>> m_capabilities;
};

}
