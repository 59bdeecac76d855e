// SPDX-License-Identifier: MIT
#include "core/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace velmarin {

// Inflates one complete stream in memory: the whole input is offered at once and the output is
// drained through a fixed 16 KiB buffer, round by round. Success needs the stream to end exactly
// where the input ends; other outcomes become errors, and the output gathered so far is dropped.
Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed, std::size_t max_bytes)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return fail(std::string("Brotli の展開を始められません"));
    std::string out;
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    std::uint8_t buffer[16384];
    for (;;) {
        std::size_t available_out = sizeof(buffer);
        std::uint8_t* next_out = buffer;
        auto state = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        std::size_t produced = sizeof(buffer) - available_out;
        // Tested before the append, so the result never holds more than max_bytes; exactly
        // max_bytes is accepted.
        if (out.size() + produced > max_bytes)
            return fail(std::string("Brotli の展開結果が大きすぎます"));
        out.append(reinterpret_cast<char const*>(buffer), produced);
        if (state == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0)
                return fail(std::string("Brotli のデータの後ろに余分なバイトがあります"));
            return out;
        }
        // The decoder has moved next_in and available_in itself, so the next round needs only an
        // emptied buffer.
        if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return fail(std::string("Brotli のデータが途中で切れています"));
        return fail(std::string("Brotli のデータが壊れています: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

}
