// SPDX-License-Identifier: MIT
// The machine's graphics adapters, as far as the video encoder needs them.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::platform {

/// The first hardware graphics adapter.
struct GpuAdapter {
    std::string description;                   // the adapter's name, trimmed
    std::optional<std::string> driver_version; // changes with a driver update
};

/// The first hardware adapter, or nothing on a machine without one. On Linux: the
/// first DRM card (its driver and PCI id), with the driver module's version, else the
/// running kernel's release (in-tree drivers change with it).
std::optional<GpuAdapter> first_hardware_adapter();

/// A graphics adapter as the start-up report lists it.
struct GraphicsAdapter {
    std::string description;
    /// The adapter's own video memory, when the driver tells it.
    std::optional<std::uint64_t> memory_bytes;
    /// A renderer without graphics hardware of its own (a virtual display driver).
    bool software { false };
};

/// The machine's graphics adapters in the system's order, at most `limit`. Fails with the
/// system's error when the list itself cannot be read. On Linux: the DRM cards under
/// /sys/class/drm ("driver PCI-id"), with the video memory where the driver publishes it;
/// the virtual display drivers (vkms, vgem, simpledrm) count as software.
Result<std::vector<GraphicsAdapter>> graphics_adapters(std::size_t limit = 8);
/// The same under another DRM class folder (for tests).
Result<std::vector<GraphicsAdapter>> graphics_adapters_in(std::filesystem::path const& drm_class_dir, std::size_t limit);

/// Whether a hardware video encoding device node exists (a DRM render node).
std::optional<std::string> hardware_encoder_device();

}
