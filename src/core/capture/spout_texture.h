// SPDX-License-Identifier: MIT
// A Spout sender's shared texture: choosing the graphics adapter it opens on (the one that
// last worked first), opening it, and fetching frames from it into memory at a bounded or
// a fixed size.
#pragma once

#include "base/result.h"
#include "core/capture/frame_pixels.h"
#include "core/capture/spout_senders.h"
#include "platform/shared_texture.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// One graphics adapter as the receiver lists it.
struct AdapterDesc {
    std::uint32_t index { 0 };
    std::string name;
    bool software { false };
};

/// The adapters in debug form: [AdapterDesc { index: 0, name: "…", software: false }, …].
std::string adapter_list_text(std::span<AdapterDesc const> adapters);

/// One fetched frame: BGRA with alpha 255, rows bottom-up.
struct SpoutFrame {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

/// One receiver thread's texture state; never shared between threads.
struct ReceiverState {
    std::string sender_name;
    platform::GraphicsSystem* graphics { nullptr };
    platform::GraphicsDevice device;
    AdapterDesc adapter;
    SenderInfo opened_under;
    std::optional<platform::SharedTexture> texture;
    bool texture_described { false };
};

/// Chooses the adapter (the last one that worked first, software adapters never) and
/// opens the sender's texture, logging the choice. Errors: the device's error when no
/// adapter is listed and the default one fails, "レンズの共有テクスチャを開けません（…）"
/// or "どの GPU でも共有テクスチャを開けません（試した GPU: …）".
Result<ReceiverState> open_spout_texture(std::string_view sender_name, SenderInfo const& info,
    platform::GraphicsSystem& graphics = platform::graphics_system());

/// Reads the sender's record again, reopens its texture when the record changed, and
/// fetches one frame at the size `frame_output_size` gives. Fails with the texts of each
/// step (record gone, unsupported or mismatched format, bad size, the fixed size no longer
/// fitting, a copy that cannot be made, rows too short).
Result<SpoutFrame> fetch_spout_frame(ReceiverState& state, FrameSizeRequest request, std::uint32_t max_side);

namespace testing_hooks {
/// Forgets the adapter that last worked.
void reset_last_good_adapter();
/// The adapter that last worked, if any.
std::optional<std::uint32_t> last_good_adapter();
}

}
