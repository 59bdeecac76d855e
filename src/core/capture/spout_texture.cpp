// SPDX-License-Identifier: MIT
#include "core/capture/spout_texture.h"

#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace velmarin {

namespace {

// Opens a sender's shared texture on a graphics adapter that accepts it and copies single frames
// out of it. Opening tries the hardware adapters in turn and gives a `ReceiverState` with the
// device, the texture and the record it was opened under. A fetch reads the record again, reopens
// the texture on the same device if the record changed, checks the real texture, and copies or
// scales its rows into a new buffer. The state belongs to one receiver thread, while the adapter
// that last worked is remembered for the whole process.
constexpr std::uint32_t no_adapter = std::numeric_limits<std::uint32_t>::max();

// The adapter on which a shared texture last opened, for every receiver of the process.
std::atomic<std::uint32_t>& last_good_adapter_slot()
{
    // Atomic because several receiver threads may use it. Relaxed order is enough, since the
    // number guards no other data and only decides which adapter is tried first.
    static std::atomic<std::uint32_t> slot { no_adapter };
    return slot;
}

Result<platform::GraphicsDevice> create_device(platform::GraphicsSystem& graphics, std::optional<std::uint32_t> adapter)
{
    auto device = graphics.create_device(adapter);
    if (!device)
        return fail(std::move(device).error().context("D3D11 デバイスを作れません"));
    return device;
}

Result<platform::SharedTexture> open_texture(platform::GraphicsSystem& graphics, platform::GraphicsDevice const& device,
    std::uint32_t share_handle)
{
    auto texture = graphics.open_shared_texture(device, share_handle);
    if (!texture)
        return fail(std::move(texture).error().context("共有テクスチャを開けません"));
    return texture;
}

ReceiverState new_state(std::string_view sender_name, SenderInfo const& info, platform::GraphicsSystem& graphics,
    platform::GraphicsDevice device, AdapterDesc adapter, platform::SharedTexture texture)
{
    ReceiverState state;
    state.sender_name = std::string(sender_name);
    // Kept as a plain pointer for later reopening, so the graphics system must outlive the state.
    state.graphics = &graphics;
    state.device = device;
    state.adapter = std::move(adapter);
    // Kept whole, because a change in any of its four fields makes the next fetch reopen the
    // texture.
    state.opened_under = info;
    state.texture.emplace(std::move(texture));
    return state;
}

std::string joined(std::span<std::string const> texts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += texts[i];
    }
    return out;
}

}

std::string adapter_list_text(std::span<AdapterDesc const> adapters)
{
    std::string out = "[";
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += fmt::format("AdapterDesc {{ index: {}, name: {}, software: {} }}", adapters[i].index,
            quoted_text(adapters[i].name), adapters[i].software);
    }
    return out + "]";
}

Result<ReceiverState> open_spout_texture(std::string_view sender_name, SenderInfo const& info,
    platform::GraphicsSystem& graphics)
{
    std::vector<AdapterDesc> adapters;
    // A list that cannot be read and an empty one are treated alike: both leave `adapters` empty
    // and lead to the default device.
    if (auto listed = graphics.adapters()) {
        for (std::size_t i = 0; i < listed->size(); ++i) {
            auto const& adapter = (*listed)[i];
            // The index is the position in the full list, software adapters included, and is the
            // number later given to `create_device`.
            adapters.push_back(AdapterDesc { static_cast<std::uint32_t>(i), adapter.description, adapter.software });
        }
    }

    if (adapters.empty()) {
        auto device = TRY(create_device(graphics, std::nullopt));
        auto texture = open_texture(graphics, device, info.share_handle);
        if (!texture)
            return fail(fmt::format("レンズの共有テクスチャを開けません（GPU の一覧を読めず、既定の GPU だけ試しました: {}）",
                texture.error().full_text()));
        return new_state(sender_name, info, graphics, device, AdapterDesc { 0, "既定の GPU", false },
            std::move(*texture));
    }

    // Holds positions in `adapters`, not adapter numbers from elsewhere. With software adapters
    // only, it stays empty and the function fails after the loop without a try.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (!adapters[i].software)
            order.push_back(i);
    }
    std::uint32_t const last_good = last_good_adapter_slot().load(std::memory_order_relaxed);
    auto preferred = std::find_if(order.begin(), order.end(), [&](std::size_t i) { return adapters[i].index == last_good; });
    // Moves the preferred adapter to the front and keeps the rest in order: 0, 1, 2 with 2 as the
    // last good one becomes 2, 0, 1. A remembered index that is not in the list changes nothing.
    if (preferred != order.end())
        std::rotate(order.begin(), preferred, preferred + 1);

    std::vector<std::string> failures;
    std::size_t texture_failures = 0;
    for (std::size_t i : order) {
        auto const& adapter = adapters[i];
        auto device = create_device(graphics, adapter.index);
        if (!device) {
            failures.push_back(fmt::format("{}「{}」: {}", adapter.index, adapter.name, device.error().full_text()));
            continue;
        }
        auto texture = open_texture(graphics, *device, info.share_handle);
        if (!texture) {
            // Counts opened devices that refused the texture. A device that could not be made is
            // listed among the failures but not counted.
            ++texture_failures;
            failures.push_back(fmt::format("{}「{}」: {}", adapter.index, adapter.name, texture.error().full_text()));
            continue;
        }
        diag_log(fmt::format("[spout] 共有テクスチャを開きました: {}x{} DXGI_FORMAT={} GPU {}「{}」", info.width, info.height,
            info.format, adapter.index, adapter.name));
        // The long list is logged only when the choice differs from the remembered one, so
        // repeated recordings on one adapter stay brief in the log.
        if (last_good != adapter.index)
            diag_log(fmt::format("[spout] GPU の一覧: {}（開けなかった GPU: {}）", adapter_list_text(adapters),
                quoted_list_text(failures)));
        last_good_adapter_slot().store(adapter.index, std::memory_order_relaxed);
        return new_state(sender_name, info, graphics, *device, adapter, std::move(*texture));
    }

    // The wording for all GPUs needs two refused textures. One refusal plus one device that could
    // not be made counts as 1 and gives the lens wording.
    std::string_view const message = texture_failures >= 2 ? "どの GPU でも共有テクスチャを開けません" : "レンズの共有テクスチャを開けません";
    diag_log(fmt::format("[spout] {}（試した GPU: {}。一覧: {}）", message, quoted_list_text(failures), adapter_list_text(adapters)));
    return fail(fmt::format("{}（試した GPU: {}）", message, joined(failures, " / ")));
}

Result<SpoutFrame> fetch_spout_frame(ReceiverState& state, FrameSizeRequest request, std::uint32_t max_side)
{
    auto info = read_sender_info(state.sender_name);
    if (!info)
        return fail(fmt::format("sender \"{}\" の情報を読めません（配信が止まった？）", state.sender_name));
    if (pixel_layout(info->format) == PixelLayout::Unsupported)
        return fail(fmt::format("未対応の DXGI_FORMAT={}", info->format));

    // The adapter is not chosen again here, so a texture that moved to another GPU fails to open.
    // The old texture and record are replaced only after success, so the next fetch tries again.
    if (!state.texture || !(state.opened_under == *info)) {
        auto texture = open_texture(*state.graphics, state.device, info->share_handle);
        if (!texture)
            return fail(std::move(texture).error().context("共有テクスチャを開き直せません（GPU が違うかもしれません）"));
        diag_log(fmt::format("[spout] 共有テクスチャを開き直しました: {}x{} DXGI_FORMAT={}", info->width, info->height, info->format));
        state.texture.emplace(std::move(*texture));
        state.opened_under = *info;
    }

    // From here on the size and row pitch come from the texture itself; of the record, only the
    // format is still used, to compare with the real one.
    auto const described = state.texture->description();
    if (!described)
        return fail(Error::message("共有テクスチャが小さくなりました").context("Map に失敗"));
    auto const& texture = *described;
    PixelLayout const actual = pixel_layout(texture.format);
    PixelLayout const declared = pixel_layout(info->format);
    // Layouts are compared, not format numbers, so two formats with the same layout agree. A
    // record with format 0 declares nothing, and the texture's own layout is used.
    if (texture.format == 0 || actual == PixelLayout::Unsupported || (info->format != 0 && declared != actual))
        return fail(fmt::format("共有テクスチャの形式が未対応か、申告と違います（申告 {} / 実体 {}）", info->format, texture.format));
    PixelLayout const layout = info->format != 0 ? declared : actual;

    if (texture.width == 0 || texture.height == 0 || texture.width > max_spout_texture_side
        || texture.height > max_spout_texture_side || texture.sample_count != 1)
        return fail(fmt::format("共有テクスチャの大きさが不正です（{}x{}）", texture.width, texture.height));
    // Logged once per state, also when the texture is reopened later.
    if (!state.texture_described) {
        diag_log(fmt::format("[spout] テクスチャ実体: {}x{} format={} samples={}", texture.width, texture.height,
            texture.format, texture.sample_count));
        state.texture_described = true;
    }

    // The first fetch passes an empty request and gets a size bounded by `max_side`; the recording
    // then asks for exactly that size.
    auto const size = TRY(frame_output_size(texture.width, texture.height, request, max_side));

    // One pass over the shared rows: copied or scaled straight into the frame. The pass is a
    // guarded read of the sender's memory that a shrinking sender cuts off, so the frame and
    // the sample points are made before it.
    bool const rgba = layout == PixelLayout::Rgba;
    std::optional<FrameScaler> scaler;
    if (size.scaled)
        scaler.emplace(texture.width, texture.height, size.width, size.height);
    // Widening the first factor keeps the product out of 32-bit arithmetic. A 1280x720 frame takes
    // 3,686,400 bytes.
    std::vector<std::uint8_t> pixels(std::size_t(size.width) * size.height * 4);
    bool filled = false;
    // Two results are kept apart: `read` tells whether the pass over the shared memory completed,
    // `filled` whether the rows were long enough for the picture. A frame is returned only when
    // both hold, so a partly written buffer is dropped.
    auto read = state.texture->read_picture([&](std::span<std::uint8_t const> rows) {
        filled = scaler ? scaler->scale(pixels, rows, texture.row_pitch, rgba) : copy_frame_rows_into(pixels, rows, texture.row_pitch, rgba, size.width, size.height);
    });
    if (!read)
        return fail(std::move(read).error().context("Map に失敗"));
    if (!filled)
        return fail(fmt::format("行のピッチがフレームの幅に足りません（pitch={}）", texture.row_pitch));
    return SpoutFrame { std::move(pixels), size.width, size.height };
}

namespace testing_hooks {
// The remembered adapter lasts as long as the process, so without this one test's choice would
// carry over into the next.
void reset_last_good_adapter() { last_good_adapter_slot().store(no_adapter, std::memory_order_relaxed); }

std::optional<std::uint32_t> last_good_adapter()
{
    auto value = last_good_adapter_slot().load(std::memory_order_relaxed);
    if (value == no_adapter)
        return std::nullopt;
    return value;
}
}

}
