// SPDX-License-Identifier: MIT
#include "support/scripted_graphics.h"

namespace velmarin::testing {

// Answers adapter and device requests from the lists a test fills in, and passes only texture
// opening on to the machine's graphics system. The adapter stored in each device decides later
// whether its texture is refused.
Result<std::vector<platform::GraphicsAdapter>> ScriptedGraphics::adapters()
{
    if (!list)
        return fail("CreateDXGIFactory1 failed");
    return *list;
}

Result<platform::GraphicsDevice> ScriptedGraphics::create_device(std::optional<std::uint32_t> adapter)
{
    // Recorded before the refusal, so failed attempts are listed too.
    devices.push_back(adapter);
    if (adapter && no_device.contains(*adapter))
        return fail("E_FAIL");
    return platform::GraphicsDevice { adapter };
}

Result<platform::SharedTexture> ScriptedGraphics::open_shared_texture(platform::GraphicsDevice const& device, std::uint32_t handle)
{
    // A device without an adapter follows default_opens; no_texture applies only to numbered ones.
    if (device.adapter ? no_texture.contains(*device.adapter) : !default_opens)
        return fail("E_INVALIDARG");
    return platform::graphics_system().open_shared_texture(device, handle);
}

}
