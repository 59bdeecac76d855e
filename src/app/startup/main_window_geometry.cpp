// SPDX-License-Identifier: MIT
#include "app/startup/main_window_geometry.h"

#include <cmath>

namespace velmarin {

namespace {

// Converts between the shell's logical pixels and the physical pixels of the geometry cache. Size
// and position reads look the window up by label, multiply by its current scale and round; the
// setters divide and write a whole rectangle back. `TRY` passes a missing window on as an error.
// Events flow only after `on_geometry_event` has stored a handler and the baseline that
// `window_changed` compares against.
std::int32_t to_physical(std::int32_t logical, double scale)
{
    return static_cast<std::int32_t>(std::lround(logical * scale));
}

std::int32_t to_logical(std::int64_t physical, double scale)
{
    return static_cast<std::int32_t>(std::lround(static_cast<double>(physical) / scale));
}

std::uint32_t size_to_physical(std::int32_t logical, double scale)
{
    // Negative results become 0 before the cast, since -1 would otherwise turn into 4294967295.
    return static_cast<std::uint32_t>(std::max<std::int32_t>(to_physical(logical, scale), 0));
}

MonitorInfo monitor_info(platform::shell::MonitorArea const& monitor)
{
    // Each monitor is converted by its own scale: a width of 1920 at 1.5 becomes 2880. Positions
    // may stay negative, so x = -1280 becomes -1920.
    double const scale = monitor.scale_factor;
    auto const& area = monitor.work_area;
    return MonitorInfo { scale, to_physical(area.x, scale), to_physical(area.y, scale), size_to_physical(area.width, scale),
        size_to_physical(area.height, scale) };
}

}

MainWindowGeometry::MainWindowGeometry(platform::shell::Shell& shell, std::string label)
    : m_shell(shell)
    , m_label(std::move(label))
{
}

Result<platform::shell::WebWindow*> MainWindowGeometry::window()
{
    auto* window = m_shell.window(m_label);
    if (!window)
        return fail("no window " + m_label);
    return window;
}

void MainWindowGeometry::window_changed()
{
    if (!m_handler)
        return;
    auto position = outer_position();
    auto size = inner_size();
    // A failed read counts as no change and keeps the last value. The new value is stored before
    // the handler runs, so a handler that moves the window and re-enters here does not get the
    // same move twice.
    if (position && m_last_position != *position) {
        m_last_position = *position;
        m_handler(WindowMoved { *position });
    }
    if (size && m_last_size != *size) {
        m_last_size = *size;
        m_handler(WindowResized { *size });
    }
}

Result<bool> MainWindowGeometry::is_minimized()
{
    return TRY(window())->is_minimised();
}

Result<bool> MainWindowGeometry::is_maximized()
{
    return TRY(window())->is_maximised();
}

Result<PhysicalSize> MainWindowGeometry::inner_size()
{
    auto* w = TRY(window());
    auto const inner = w->geometry();
    double const scale = w->scale_factor();
    return PhysicalSize { size_to_physical(inner.width, scale), size_to_physical(inner.height, scale) };
}

Result<PhysicalSize> MainWindowGeometry::outer_size()
{
    auto* w = TRY(window());
    auto const frame = w->frame_geometry();
    double const scale = w->scale_factor();
    return PhysicalSize { size_to_physical(frame.width, scale), size_to_physical(frame.height, scale) };
}

Result<PhysicalPosition> MainWindowGeometry::outer_position()
{
    auto* w = TRY(window());
    auto const frame = w->geometry();
    double const scale = w->scale_factor();
    return PhysicalPosition { to_physical(frame.x, scale), to_physical(frame.y, scale) };
}

Result<double> MainWindowGeometry::scale_factor()
{
    return TRY(window())->scale_factor();
}

Result<std::optional<MonitorInfo>> MainWindowGeometry::primary_monitor()
{
    for (auto const& monitor : m_shell.monitors()) {
        if (monitor.primary)
            return std::optional<MonitorInfo>(monitor_info(monitor));
    }
    // Having no primary monitor is a success with an empty value, not an error.
    return std::optional<MonitorInfo> {};
}

Result<std::vector<MonitorInfo>> MainWindowGeometry::available_monitors()
{
    std::vector<MonitorInfo> out;
    for (auto const& monitor : m_shell.monitors())
        out.push_back(monitor_info(monitor));
    return out;
}

Result<void> MainWindowGeometry::set_position(PhysicalPosition position)
{
    auto* w = TRY(window());
    double const scale = w->scale_factor();
    // The rectangle is read first because `set_geometry` takes position and size together, and the
    // size must survive. Rounding can shift a value: at scale 1.5 a physical x of 100 becomes 67
    // logical, which `to_physical` turns into 101.
    auto geometry = w->geometry();
    geometry.x = to_logical(position.x, scale);
    geometry.y = to_logical(position.y, scale);
    w->set_geometry(geometry);
    return {};
}

Result<void> MainWindowGeometry::set_size(PhysicalSize size)
{
    auto* w = TRY(window());
    double const scale = w->scale_factor();
    auto geometry = w->geometry();
    geometry.width = to_logical(size.width, scale);
    geometry.height = to_logical(size.height, scale);
    w->set_geometry(geometry);
    return {};
}

Result<void> MainWindowGeometry::maximize()
{
    TRY(window())->maximise();
    return {};
}

void MainWindowGeometry::on_geometry_event(std::function<void(WindowGeometryEvent const&)> handler)
{
    // The present position and size become the baseline without an event. If the window cannot be
    // read, the baseline stays empty and the first successful read is reported as a change.
    m_handler = std::move(handler);
    auto position = outer_position();
    auto size = inner_size();
    m_last_position = position ? std::optional(*position) : std::nullopt;
    m_last_size = size ? std::optional(*size) : std::nullopt;
}

}
