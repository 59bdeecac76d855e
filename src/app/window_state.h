// SPDX-License-Identifier: MIT
// The main window comes back where the player left it: the geometry is kept current from
// the window's move and resize events, saved to window-state.json, and on the next start
// fitted onto a monitor's work area and applied.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace velmarin {

struct PhysicalSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(PhysicalSize const&) const = default;
};

struct PhysicalPosition {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    bool operator==(PhysicalPosition const&) const = default;
};

/// A monitor as the shell reports it: its scale factor and work area (the part not
/// covered by panels), in physical pixels.
struct MonitorInfo {
    double scale_factor { 1.0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(MonitorInfo const&) const = default;
};

struct WindowMoved {
    PhysicalPosition position;
};
struct WindowResized {
    PhysicalSize size;
};
/// Any other window event.
struct WindowOtherEvent { };
using WindowGeometryEvent = std::variant<WindowMoved, WindowResized, WindowOtherEvent>;

/// The window operations the cache uses; each may fail.
class GeometryWindow {
public:
    virtual ~GeometryWindow() = default;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;
    virtual Result<std::vector<MonitorInfo>> available_monitors() = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;
    /// Sets the inner size.
    virtual Result<void> set_size(PhysicalSize size) = 0;
    virtual Result<void> maximize() = 0;
    /// Calls `handler` with every later event of this window, on the shell's thread.
    virtual void on_geometry_event(std::function<void(WindowGeometryEvent const&)> handler) = 0;
};

/// The window's geometry: inner size in logical pixels, outer position in physical ones.
struct WindowRecord {
    double width { 0 };
    double height { 0 };
    std::uint32_t version { 2 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    bool maximized { false };
    bool operator==(WindowRecord const&) const = default;
};

/// The main window's geometry as last seen, behind its own lock.
class WindowStateCache {
public:
    std::optional<WindowRecord> record() const;

private:
    friend void load_window_state(std::shared_ptr<WindowStateCache> const&, GeometryWindow&, std::optional<std::filesystem::path> const&);
    friend void track_window_geometry(WindowStateCache&, GeometryWindow&, WindowGeometryEvent const&);
    friend void save_window_state(WindowStateCache*, GeometryWindow*, std::optional<std::filesystem::path> const&);

    mutable std::mutex m_lock;
    std::optional<WindowRecord> m_record;
    bool m_has_previous { false };
    std::int32_t m_previous_x { 0 };
    std::int32_t m_previous_y { 0 };
    bool m_moved { false };
};

inline constexpr std::string_view window_state_file_name = "window-state.json";
inline constexpr std::string_view legacy_window_state_file_name = ".window-state.json";

/// The folder of window-state.json (the roaming data folder), or nothing when unknown.
std::optional<std::filesystem::path> window_state_path();

/// Reads the saved geometry from `folder` (window-state.json, else the older
/// .window-state.json), fits it onto the monitor it overlaps most (or the primary one),
/// applies it and records it; without a saved record, records the current geometry.
/// Then follows the window's moves and resizes. Logs one line after a restore.
void load_window_state(std::shared_ptr<WindowStateCache> const& cache, GeometryWindow& window,
    std::optional<std::filesystem::path> const& folder);

/// Keeps the cache current from a move or resize of the window.
void track_window_geometry(WindowStateCache& cache, GeometryWindow& window, WindowGeometryEvent const& event);

/// Writes the cached geometry with the main window's maximized state to window-state.json
/// and removes .window-state.json. Does nothing without a cache, a record or a folder; a
/// failed write leaves the old files.
void save_window_state(WindowStateCache* cache, GeometryWindow* main_window, std::optional<std::filesystem::path> const& folder);

/// The text of window-state.json for a record.
std::string window_state_text(WindowRecord const& record);

}
