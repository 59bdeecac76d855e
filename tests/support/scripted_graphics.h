// SPDX-License-Identifier: MIT
// A graphics system whose adapters come from a test: each can be made to refuse a device
// or the shared texture; textures that open do so for real, through the machine's own.
#pragma once

#include "platform/shared_texture.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace velmarin::testing {

class ScriptedGraphics final : public platform::GraphicsSystem {
public:
    /// Nothing: the adapter list cannot be made.
    std::optional<std::vector<platform::GraphicsAdapter>> list;
    std::set<std::uint32_t> no_device;
    std::set<std::uint32_t> no_texture;
    bool default_opens { true };
    /// The adapters devices were asked for, in order.
    std::vector<std::optional<std::uint32_t>> devices;

    Result<std::vector<platform::GraphicsAdapter>> adapters() override;
    Result<platform::GraphicsDevice> create_device(std::optional<std::uint32_t> adapter) override;
    Result<platform::SharedTexture> open_shared_texture(platform::GraphicsDevice const& device, std::uint32_t handle) override;
};

}
