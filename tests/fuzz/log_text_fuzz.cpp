// SPDX-License-Identifier: MIT
// Folding and path replacement over arbitrary bytes: no crash, the size cap holds, and a
// folded text has no line breaks.
#include "core/diag.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    std::string folded = velmarin::fold_log_text(input);
    if (folded.find_first_of("\r\n") != std::string::npos)
        std::abort();
    if (folded.size() > velmarin::diag_log_max_message_bytes + 64)
        std::abort();
    // First byte chooses where the folder ends; the rest is the text.
    if (size > 1) {
        std::size_t split = 1 + data[0] % (size - 1);
        auto folder = input.substr(1, split - 1);
        auto text = input.substr(split);
        auto [out, count] = velmarin::replace_path_text(text, folder, "%USERPROFILE%");
        if (count == 0 && out != text)
            std::abort();
    }
    return 0;
}
