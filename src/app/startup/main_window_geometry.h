// SPDX-License-Identifier: MIT
// The window "main" as the geometry cache sees it: sizes and positions in physical
// pixels, the monitors' work areas, and the moves and resizes the window reports.
#pragma once

#include "app/window_state.h"
#include "platform/shell/shell.h"

#include <functional>
#include <optional>
#include <string>

namespace velmarin {

/// Reads and changes the shell's window of one label; every member runs on the main
/// thread. A window that does not exist answers every query with an error.
class MainWindowGeometry final : public GeometryWindow {
public:
    MainWindowGeometry(platform::shell::Shell& shell, std::string label);

    /// The window's `geometry_changed` hook: turns the window's report into a move and a
    /// resize event for the handler when the position or the size changed.
    void window_changed();

    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<PhysicalSize> inner_size() override;
    Result<PhysicalSize> outer_size() override;
    Result<PhysicalPosition> outer_position() override;
    Result<double> scale_factor() override;
    Result<std::optional<MonitorInfo>> primary_monitor() override;
    Result<std::vector<MonitorInfo>> available_monitors() override;
    Result<void> set_position(PhysicalPosition position) override;
    Result<void> set_size(PhysicalSize size) override;
    Result<void> maximize() override;
    void on_geometry_event(std::function<void(WindowGeometryEvent const&)> handler) override;

private:
    Result<platform::shell::WebWindow*> window();

    platform::shell::Shell& m_shell;
    std::string m_label;
    std::function<void(WindowGeometryEvent const&)> m_handler;
    std::optional<PhysicalPosition> m_last_position;
    std::optional<PhysicalSize> m_last_size;
};

}
