// SPDX-License-Identifier: MIT
// The machine's graphics adapters, as far as the video encoder needs them.
#pragma once

#include <optional>
#include <string>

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

/// Whether a hardware video encoding device node exists (a DRM render node).
std::optional<std::string> hardware_encoder_device();

}
