// SPDX-License-Identifier: MIT
// Signatures in the minisign format: the public key file, the signature file, and the
// check of a message against both (Ed25519, over the message or its BLAKE2b-512 hash).
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmarin {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct MinisignSignature {
    /// Signed over the BLAKE2b-512 hash of the message ("ED") rather than the message ("Ed").
    bool prehashed { false };
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    /// The text after "trusted comment: ", covered by `global_signature`.
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

/// Reads a public key: the key file ("untrusted comment: ..." and the key line), the key
/// line alone, or the whole key file in standard base64 (as the program stores its own).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

/// Reads a signature file: an untrusted comment line, the signature line, the trusted
/// comment line and the global signature line. A missing line, a bad base64 text, a wrong
/// length or an unknown algorithm fail.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

/// Checks that `signature_text` (a signature file) signs `message` with `key`: the key ids
/// match, the signature verifies, and the global signature verifies over the signature and
/// the trusted comment. Fails with the reason otherwise.
Result<void> minisign_verify(MinisignPublicKey const& key, std::string_view signature_text, std::string_view message);

}
