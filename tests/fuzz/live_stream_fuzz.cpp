// SPDX-License-Identifier: MIT
// What the live cue stream reads from the service, from arbitrary bytes: the answer's head
// (its end, the upgrade check) and the frames after it, taken as they arrive in pieces of
// any size. Nothing crashes, no frame or message passes its limit, and the pieces give
// the same frames and cues as the whole.
#include "app/vr/live_cues.h"
#include "app/vr/ws_frame.h"
#include "base/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using velmarin::LiveCue;

struct Outcome {
    std::vector<LiveCue> cues;
    std::size_t frames { 0 };
    bool too_large { false };
    bool message_too_large { false };

    bool operator==(Outcome const&) const = default;
};

// The frame loop's handling of the received bytes, fed `piece` bytes at a time.
Outcome read_frames(std::span<std::uint8_t const> input, std::size_t piece)
{
    Outcome outcome;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> message;
    std::size_t at = 0;
    for (;;) {
        auto taken = velmarin::read_ws_frame(buffer);
        if (std::holds_alternative<velmarin::WsFrameTooLarge>(taken)) {
            outcome.too_large = true;
            return outcome;
        }
        if (std::holds_alternative<velmarin::WsFrameIncomplete>(taken)) {
            if (at >= input.size())
                return outcome;
            auto const more = input.subspan(at, std::min(piece, input.size() - at));
            buffer.insert(buffer.end(), more.begin(), more.end());
            at += more.size();
            // Nothing incomplete is held beyond one frame's limit and one piece.
            if (buffer.size() > velmarin::ws_max_frame_payload + 14 + piece)
                std::abort();
            continue;
        }
        auto const& frame = std::get<velmarin::WsFrame>(taken);
        if (frame.payload.size() > velmarin::ws_max_frame_payload || frame.size > buffer.size() || frame.size < 2)
            std::abort();
        ++outcome.frames;
        if (frame.opcode == velmarin::ws_opcode_text || frame.opcode == velmarin::ws_opcode_continuation) {
            message.insert(message.end(), frame.payload.begin(), frame.payload.end());
            if (message.size() > 65'536) {
                outcome.message_too_large = true;
                return outcome;
            }
            if (frame.fin) {
                if (auto cue = velmarin::decode_live_cue(message))
                    outcome.cues.push_back(std::move(*cue));
                message.clear();
            }
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frame.size));
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the piece size.
    std::size_t const piece = 1 + data[0] % 97;
    std::span<std::uint8_t const> const input(data + 1, size - 1);

    // The head: where it ends, and whether it opens the stream.
    if (auto length = velmarin::live_head_length(input)) {
        if (*length > input.size() || *length < 4)
            std::abort();
        std::string_view const head(reinterpret_cast<char const*>(input.data()), *length);
        if (!head.ends_with("\r\n\r\n"))
            std::abort();
        auto const fault = velmarin::live_upgrade_fault(velmarin::utf8::decode_lossy(head), "dGhlIHNhbXBsZSBub25jZQ==");
        if (fault && fault->empty())
            std::abort();
        // The first bytes after a head are frames.
        auto const rest = input.subspan(*length);
        if (read_frames(rest, piece) != read_frames(rest, rest.size() + 1))
            std::abort();
        return 0;
    }

    if (read_frames(input, piece) != read_frames(input, input.size() + 1))
        std::abort();
    return 0;
}
