// SPDX-License-Identifier: MIT
#include "core/sha256.h"

#include "base/panic.h"

#include <openssl/evp.h>

namespace velmarin {

// Hashes the whole input with one OpenSSL call and checks that the call succeeded and filled all
// 32 bytes before returning them.
std::array<std::uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest {};
    unsigned int length = 0;
    int const ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    VERIFY(ok == 1 && length == digest.size());
    return digest;
}

}
