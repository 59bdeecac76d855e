// SPDX-License-Identifier: MIT
#include "core/minisign.h"

#include "core/base64.h"
#include "support/release_key.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Checks reading of minisign public keys and verification of signatures over a short message, with
// keys and signatures made by `ReleaseKey`. A test parses the public key, signs the message,
// changes one part at a time and compares the error text, which `error_of` turns into "ok" on
// success. `with_line` makes the changed signature files. The literal is split after `\x7f`
// because the "E" that follows is a hex digit and would be read as part of the escape.
std::string const message = "the program file\n\x7f"
                            "ELF and more bytes";

std::string error_of(Result<void> const& result)
{
    return result ? std::string("ok") : result.error().full_text();
}

// The signature file with line `index` (0 to 3) replaced.
std::string with_line(std::string const& signature, std::size_t index, std::string const& line)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < signature.size()) {
        auto end = signature.find('\n', start);
        // For a last line without a line break `end` is npos; the count is then huge and `substr`
        // stops at the end of the text.
        lines.push_back(signature.substr(start, end - start));
        start = end == std::string::npos ? signature.size() : end + 1;
    }
    // `at` throws when the file has fewer lines than the test expects, so a wrong index cannot
    // pass unnoticed.
    lines.at(index) = line;
    std::string out;
    for (auto const& l : lines)
        out += l + "\n";
    return out;
}

}

TEST(Minisign, AcceptsSignaturesOfTheToolInBothForms)
{
    ReleaseKey release;
    auto key = parse_minisign_public_key(release.public_key());
    ASSERT_TRUE(key) << key.error().full_text();
    for (bool legacy : { false, true }) {
        auto const signature = release.sign(message, legacy);
        EXPECT_EQ(error_of(minisign_verify(*key, signature, message)), "ok") << "legacy " << legacy;
        auto parsed = parse_minisign_signature(signature);
        ASSERT_TRUE(parsed);
        // The legacy form signs the message itself and the other form signs its hash, so the
        // parsed flag is the opposite of `legacy`.
        EXPECT_EQ(parsed->prehashed, !legacy);
    }
}

TEST(Minisign, ReadsTheKeyFileItsKeyLineAndTheFileInBase64)
{
    ReleaseKey release;
    std::string const file = release.public_key();
    // Everything after the first line break, which is the key line without the comment above it.
    auto const line = file.substr(file.find('\n') + 1);
    std::string const file_base64 = base64::encode(std::span(reinterpret_cast<std::uint8_t const*>(file.data()), file.size()));
    auto from_file = parse_minisign_public_key(file);
    ASSERT_TRUE(from_file);
    for (auto const& form : { line, file_base64 }) {
        auto key = parse_minisign_public_key(form);
        ASSERT_TRUE(key) << form;
        // Comparing key and id with those from the whole file shows that the short forms yield the
        // same key, not just some key.
        EXPECT_EQ(key->key, from_file->key);
        EXPECT_EQ(key->key_id, from_file->key_id);
    }
    for (std::string bad : { "", "untrusted comment: x\n", "RWQ", "untrusted comment: x\nRWQx5V/NAYp8WY2pElIr5320mg79vqjwyilF7b4lx+zlfz40imzRl9hY=\n", "not base64 !" })
        EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
}

TEST(Minisign, RefusesEveryChangeToTheFileTheSignatureOrTheKey)
{
    ReleaseKey release;
    ReleaseKey other;
    auto key = *parse_minisign_public_key(release.public_key());
    auto const signature = release.sign(message);

    std::string flipped = message;
    // One bit changes and the length stays the same; the next check shortens the message by one
    // byte instead.
    flipped[5] ^= 0x01;
    EXPECT_EQ(error_of(minisign_verify(key, signature, flipped)), "the signature does not match the file");
    EXPECT_EQ(error_of(minisign_verify(key, signature, message.substr(0, message.size() - 1))), "the signature does not match the file");
    EXPECT_EQ(error_of(minisign_verify(key, other.sign(message), message)), "the signature was made with another key");

    // The same key id with other key bytes: the signature does not verify.
    auto impostor = *parse_minisign_public_key(other.public_key());
    // With the id made equal, the check for another key no longer stops the call, so the refusal
    // has to come from the signature itself.
    impostor.key_id = key.key_id;
    EXPECT_EQ(error_of(minisign_verify(impostor, signature, message)), "the signature does not match the file");

    auto const changed_comment = with_line(signature, 2, "trusted comment: timestamp:0\tfile:other");
    EXPECT_EQ(error_of(minisign_verify(key, changed_comment, message)), "the trusted comment's signature does not match");

    struct Broken {
        char const* what;
        std::string text;
    };
    // Each row spoils one line and keeps the others. The row for the unknown algorithm decodes to
    // 74 bytes, the full length of a minisign signature line (2 for the algorithm, 8 for the key
    // id, 64 for the signature), so its length is not what gets it refused.
    Broken const broken[] = {
        { "empty", "" },
        { "three lines", with_line(signature, 3, "") },
        { "signature line not base64", with_line(signature, 1, "RUQ%%%") },
        { "short signature", with_line(signature, 1, "RUQx5V/NAYp8WQ==") },
        { "unknown algorithm", with_line(signature, 1, base64::encode(std::vector<std::uint8_t>(74, 'x'))) },
        { "no trusted comment", with_line(signature, 2, "comment: x") },
    };
    for (auto const& b : broken)
        EXPECT_NE(error_of(minisign_verify(key, b.text, message)), "ok") << b.what;
}
