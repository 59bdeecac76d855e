// SPDX-License-Identifier: MIT
#include "core/capture/vrchat_window.h"

#include "platform/processes.h"

namespace velmarin {

namespace {

// Picks VRChat's window out of a list by exact title first, then by one further proof: a class
// given by the caller, or else Unity's class or the owning process. Process names are compared
// without ASCII case, and the process list is read at most once per search.
bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}

std::set<std::uint32_t> running_vrchat_pids()
{
    std::set<std::uint32_t> pids;
    auto processes = platform::list_processes();
    if (!processes)
        return pids;
    for (auto const& process : *processes) {
        if (ascii_iequal(process.name, "VRChat.exe"))
            pids.insert(process.pid);
    }
    return pids;
}

std::optional<platform::TopWindow> find_vrchat_window(std::span<platform::TopWindow const> windows,
    std::optional<std::string_view> window_class, std::optional<std::set<std::uint32_t>> vrchat_pids)
{
    auto belongs_to_vrchat = [&](platform::TopWindow const& window) {
        if (window.class_name == unity_window_class)
            return true;
        if (!window.pid)
            return false;
        // Kept for the remaining windows once filled. A failed read leaves an empty set, which is
        // kept too, so no later window retries it.
        if (!vrchat_pids)
            vrchat_pids = running_vrchat_pids();
        return vrchat_pids->contains(*window.pid);
    };
    for (auto const& window : windows) {
        if (window.title != vrchat_window_title)
            continue;
        // A given class decides alone: neither Unity's class nor the pids are consulted then.
        if (window_class ? window.class_name == *window_class : belongs_to_vrchat(window))
            return window;
    }
    return std::nullopt;
}

}
