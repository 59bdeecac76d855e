// SPDX-License-Identifier: MIT
#include "core/sha256.h"

#include "base/panic.h"

#include <openssl/evp.h>

namespace velmarin {

std::array<std::uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest {};
    unsigned int length = 0;
    // libcrypto fails here only without memory, which the program does not survive anyway.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size())
        panic("SHA-256 failed");
    return digest;
}

}
