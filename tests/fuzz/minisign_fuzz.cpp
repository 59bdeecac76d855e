// SPDX-License-Identifier: MIT
// The minisign readers and the signature check, from arbitrary bytes: a public key text,
// then after the first NUL byte a signature file, checked against a fixed message. No
// crash, and a check passes only for a signature file that reads, made with the key's id.
#include "core/minisign.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    std::size_t const split = bytes.find('\0');
    std::string_view const key_text = bytes.substr(0, split);
    std::string_view const signature_text = split == std::string_view::npos ? bytes : bytes.substr(split + 1);
    auto const key = parse_minisign_public_key(key_text);
    auto const signature = parse_minisign_signature(signature_text);
    if (!key)
        return 0;
    auto const checked = minisign_verify(*key, signature_text, "the package\n");
    if (checked && (!signature || signature->key_id != key->key_id))
        std::abort();
    return 0;
}
