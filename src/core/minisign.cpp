// SPDX-License-Identifier: MIT
#include "core/minisign.h"

#include "base/utf8.h"
#include "core/base64.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmarin {

namespace {

// Reads minisign keys and signature files and verifies a message against them. Both parsers split
// the text into lines, decode the base64 lines to an exact size, and copy fields from fixed
// offsets: 2 algorithm bytes, 8 key id bytes, then the key or signature. Verification starts the
// library, parses the signature file, compares key ids, checks the message signature and last the
// signature over the trusted comment, stopping at the first failure.
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a text without their line ends, empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views borrow from the input text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Trimming only decides whether the line is blank. The line is kept with its outer spaces,
        // because those in a trusted comment are part of the signed bytes.
        if (!utf8::trim(line).empty())
            lines.push_back(line);
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed, and the loop
        // would not end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The exact size check is what lets callers index and copy at fixed offsets without further bounds
// checks. `what` opens the failure text.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size, std::string_view what)
{
    auto bytes = base64::decode(utf8::trim(line));
    if (!bytes)
        return fail(std::string(what) + " is not base64");
    if (bytes->size() != size)
        return fail(std::string(what) + " has the wrong length");
    return bytes;
}

bool sodium_ready()
{
    // The static runs sodium_init once, even with several threads calling. It returns 1 when the
    // library was already initialised, so any non-negative result counts as ready.
    static bool const ready = ::sodium_init() >= 0;
    return ready;
}

}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    auto lines = lines_of(text);
    // Declared outside the block because `lines` may hold views into it until the key line is
    // decoded.
    std::string decoded_file;
    // The bytes 'E' and 'd' encode to base64 starting with "RW", which marks a bare key line. A
    // whole file that begins with "untrusted" encodes to "dW50..." instead and needs a decoding
    // step first.
    if (lines.size() == 1 && !utf8::trim(lines[0]).starts_with("RW")) {
        // The whole key file in base64.
        auto file = base64::decode(utf8::trim(lines[0]));
        if (!file)
            return fail(std::string("the public key is not base64"));
        decoded_file.assign(file->begin(), file->end());
        lines = lines_of(decoded_file);
    }
    if (!lines.empty() && lines[0].starts_with(untrusted_prefix))
        lines.erase(lines.begin());
    // Empty input and surplus lines both end here, since exactly one line must remain once the
    // optional comment is gone.
    if (lines.size() != 1)
        return fail(std::string("the public key has no key line"));
    // The 42 bytes put the key id at offset 2 and the key at offset 10.
    auto bytes = TRY(decode_line(lines[0], 2 + 8 + 32, "the public key"));
    if (bytes[0] != 'E' || bytes[1] != 'd')
        return fail(std::string("the public key is not an Ed25519 key"));
    MinisignPublicKey key;
    std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes.begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    auto const lines = lines_of(text);
    // The count is tested first so that the indexed lines exist. Blank lines were already dropped
    // and do not count.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail(std::string("the signature file does not have its four lines"));
    auto bytes = TRY(decode_line(lines[1], 2 + 8 + 64, "the signature"));
    MinisignSignature signature;
    // The case of the second letter decides what is verified later: 'd' the message itself, 'D'
    // its hash.
    if (bytes[0] == 'E' && bytes[1] == 'd')
        signature.prehashed = false;
    else if (bytes[0] == 'E' && bytes[1] == 'D')
        signature.prehashed = true;
    else
        return fail(std::string("the signature uses an unknown algorithm"));
    std::copy_n(bytes.begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes.begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = TRY(decode_line(lines[3], 64, "the global signature"));
    std::copy(global.begin(), global.end(), signature.global_signature.begin());
    return signature;
}

Result<void> minisign_verify(MinisignPublicKey const& key, std::string_view signature_text, std::string_view message)
{
    if (!sodium_ready())
        return fail(std::string("the signature library could not start"));
    auto const signature = TRY(parse_minisign_signature(signature_text));
    if (signature.key_id != key.key_id)
        return fail(std::string("the signature was made with another key"));

    auto const* data = reinterpret_cast<unsigned char const*>(message.data());
    std::size_t size = message.size();
    // Lives outside the branch because `data` may point into it when the signature is checked. Its
    // 64 bytes are the BLAKE2b-512 length, and the null key below makes the hash unkeyed.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    if (signature.prehashed) {
        ::crypto_generichash(hash.data(), hash.size(), data, size, nullptr, 0);
        data = hash.data();
        size = hash.size();
    }
    if (::crypto_sign_verify_detached(signature.signature.data(), data, size, key.key.data()) != 0)
        return fail(std::string("the signature does not match the file"));

    // Rebuilds the bytes the global signature covers: the 64 signature bytes, then the comment
    // without its prefix. A 10-byte comment gives 74 bytes; another order or a trimmed comment
    // would not verify.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (::crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return fail(std::string("the trusted comment's signature does not match"));
    return {};
}

}
