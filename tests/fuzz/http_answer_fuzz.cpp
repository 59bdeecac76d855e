// SPDX-License-Identifier: MIT
// HTTP answers from arbitrary bytes: the parser never crashes, keeps its body limit, and
// reaches the same outcome however the bytes are split into pieces.
#include "core/http_answer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using velmarin::HttpAnswerParser;
    if (size < 2)
        return 0;
    // The first byte chooses the piece size, the second whether the peer closes.
    std::size_t const piece = 1 + data[0] % 64;
    bool const close = data[1] & 1;
    std::string_view input(reinterpret_cast<char const*>(data) + 2, size - 2);

    HttpAnswerParser whole(1024);
    whole.feed(input);
    HttpAnswerParser pieces(1024);
    for (std::size_t at = 0; at < input.size(); at += piece)
        pieces.feed(input.substr(at, piece));
    if (close) {
        whole.finish();
        pieces.finish();
    }
    if (whole.state() != pieces.state() || whole.status() != pieces.status())
        std::abort();
    if (whole.state() == HttpAnswerParser::State::Done && whole.body() != pieces.body())
        std::abort();
    if (whole.body().size() > 1024)
        std::abort();
    return 0;
}
