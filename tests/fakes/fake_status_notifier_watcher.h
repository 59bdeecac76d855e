// SPDX-License-Identifier: MIT
// The desktop's tray host as a test sees it: a StatusNotifierWatcher on a bus that records
// the items that register, and a client that reads an item's title and exported menu and
// chooses its menu items, as a panel does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmarin::fakes {

/// A registered item: the bus name that registered it and its object path.
struct TrayItemRef {
    std::string bus_name;
    std::string path;
};

struct TrayMenuEntry {
    std::int32_t id { 0 };
    std::string label;
};

/// What a panel shows of an item.
struct TrayItemView {
    std::string title;
    std::string status;
    std::vector<TrayMenuEntry> menu;
};

class FakeStatusNotifierWatcher {
public:
    /// Connects to `bus_address`, owns org.kde.StatusNotifierWatcher and reports a host;
    /// throws when it cannot.
    explicit FakeStatusNotifierWatcher(std::string const& bus_address);
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(FakeStatusNotifierWatcher const&) = delete;
    FakeStatusNotifierWatcher& operator=(FakeStatusNotifierWatcher const&) = delete;

    /// Waits until an item registered, at most `limit`.
    std::optional<TrayItemRef> wait_for_item(std::chrono::milliseconds limit = std::chrono::seconds(10));

    /// Reads the item's title, status and menu (blocking calls to the item: the item's
    /// process must be serving its bus meanwhile). Nothing when a call fails.
    std::optional<TrayItemView> read(TrayItemRef const& item) const;
    /// Reads until the menu's labels equal `labels` or `limit` passes; the last view read.
    std::optional<TrayItemView> wait_for_menu(TrayItemRef const& item, std::vector<std::string> const& labels,
        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Chooses the menu entry `id` as a panel does ("clicked"); false when the call failed.
    bool click(TrayItemRef const& item, std::int32_t id) const;
    /// The item's secondary activation (a middle click on most panels).
    bool secondary_activate(TrayItemRef const& item) const;
    /// The item's activation, which hosts send on a left click; false when the item refused
    /// the call (hosts then open the item's menu instead).
    bool activate(TrayItemRef const& item) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// The labels of a menu, in order.
std::vector<std::string> menu_labels(TrayItemView const& view);

}
