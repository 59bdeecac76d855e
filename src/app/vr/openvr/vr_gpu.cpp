// SPDX-License-Identifier: MIT
#include "app/vr/openvr/vr_gpu.h"

#include <utility>

namespace velmarin::openvr {

struct VrGpu::State {
    std::uint32_t wait_timeouts { 0 };
    std::vector<SubmitRecord> submit_results;
    GpuFaults faults;
};

VrGpu::VrGpu(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

VrGpu::VrGpu(VrGpu&& other) noexcept = default;
VrGpu& VrGpu::operator=(VrGpu&& other) noexcept = default;
VrGpu::~VrGpu() = default;

std::uint32_t VrGpu::wait_timeouts() const { return m_state->wait_timeouts; }

std::vector<SubmitRecord> VrGpu::take_submit_results() { return std::exchange(m_state->submit_results, {}); }

std::optional<FrameEntryView> VrGpu::frame_entry(Handle) const { return std::nullopt; }

std::optional<PanelEntryView> VrGpu::panel_entry(Handle) const { return std::nullopt; }

void VrGpu::set_faults(GpuFaults faults) { m_state->faults = faults; }

std::variant<VrGpu, std::string> create_vr_gpu(std::optional<std::int32_t>) { return std::string("OpenGL の用意がまだありません"); }

std::variant<ErrorCode, std::string> upload_texture_frame(
    VrGpu&, FnTable const&, Handle, std::span<std::uint8_t const>, std::uint32_t, std::uint32_t)
{
    return std::string("テクスチャがありません");
}

std::variant<std::uint64_t, std::string> upload_texture_rects(
    VrGpu&, FnTable const&, Handle, std::span<PixelTile const>, std::span<PixelTile const>)
{
    return std::string("テクスチャがありません");
}

void pump_overlay_textures(VrGpu&, FnTable const&) { }

void resend_overlay_texture(VrGpu&, Handle) { }

void submit_overlay_pixels(VrGpu*, FnTable const& overlay_table, OnceKeys&, Handle handle, std::span<std::uint8_t const> pixels,
    std::uint32_t width, std::uint32_t height)
{
    (void)call(overlay_table, overlay::set_overlay_raw, skipped, handle, const_cast<std::uint8_t*>(pixels.data()), width, height,
        std::uint32_t { 4 });
}

}
