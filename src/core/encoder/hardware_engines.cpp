// SPDX-License-Identifier: MIT
#include "core/encoder/hardware_engines.h"

#include "platform/gpu.h"
#include "platform/shared_library.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// The library through which FFmpeg reaches NVIDIA's encoder; the driver installs it.
constexpr char const* nvidia_encode_library = "libnvidia-encode.so.1";

// Gives both graphics card engines and the software fallback the same path, size, frame rate and
// bit rate, so they differ only in `encoder`.
Result<H264Writer> open_on(H264Encoder const& encoder, H264WriterSettings const& target)
{
    return open_h264_writer_on(encoder, target.path, target.width, target.height, target.fps_num, target.fps_den,
        target.bit_rate);
}

Result<H264Writer> open_nvenc(H264WriterSettings const& target)
{
    // FFmpeg loads the library itself; asking first keeps a PC without NVIDIA's driver to a
    // clear reason.
    TRY(platform::SharedLibrary::open(nvidia_encode_library));
    return open_on(H264Encoder { H264Engine::Nvenc }, target);
}

Result<H264Writer> open_vaapi(H264WriterSettings const& target)
{
    // Without a device there is nothing to pass as the encoder's second field, so it fails here
    // with a reason for the log before any writer is opened.
    auto device = platform::hardware_encoder_device();
    if (!device)
        return fail("レンダーノードがありません");
    return open_on(H264Encoder { H264Engine::Vaapi, *device }, target);
}

}

std::vector<HardwareEngine> const& hardware_engines()
{
    // The order is the preference, since `open_road_writer` stops at the first engine that opens.
    // The table is built once, on the first call, so spans over it stay valid until the program
    // ends.
    static std::vector<HardwareEngine> const table {
        { std::string(h264_encoder_name(H264Engine::Nvenc)), open_nvenc },
        { std::string(h264_encoder_name(H264Engine::Vaapi)), open_vaapi },
    };
    return table;
}

Result<RoadWriter> open_road_writer(std::span<HardwareEngine const> engines, H264WriterSettings const& target)
{
    std::vector<std::string> declined;
    for (auto const& engine : engines) {
        // A failure here is not passed on: it becomes one "name: reason" entry and the next engine
        // gets its turn.
        auto opened = engine.open(target);
        if (opened)
            return RoadWriter { std::move(*opened), engine.name, std::move(declined) };
        declined.push_back(fmt::format("{}: {}", engine.name, opened.error().full_text()));
    }
    // Reached when each engine declined, or at once when `engines` is empty. Only this call hands
    // over `target.software`.
    auto software = TRY(open_on(H264Encoder { H264Engine::Software, {}, target.software }, target));
    return RoadWriter { std::move(software), std::string(h264_encoder_name(H264Engine::Software)), std::move(declined) };
}

}
