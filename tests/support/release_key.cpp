// SPDX-License-Identifier: MIT
#include "support/release_key.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmarin::testing {

// Makes a minisign key pair in a temporary folder, signs bytes with it and builds the JSON text
// that carries such a signature. A failed command is recorded as a test failure, but the test goes
// on.
ReleaseKey::ReleaseKey()
{
    // With -W the secret key gets no password, so minisign asks for none here or when signing.
    auto made = run_command({ "minisign", "-G", "-W", "-p", (m_dir / "release.pub").string(), "-s", (m_dir / "release.key").string() });
    EXPECT_EQ(made.status, 0) << "minisign -G: " << made.out;
}

std::string ReleaseKey::public_key() const
{
    return read_text(m_dir / "release.pub");
}

std::string ReleaseKey::sign(std::string_view bytes, bool legacy) const
{
    // Each call writes over the same two files, so calls on one object must not overlap.
    auto const file = m_dir / "package";
    auto const signature = m_dir / "package.minisig";
    write_text(file, bytes);
    std::vector<std::string> argv { "minisign", "-S", "-s", (m_dir / "release.key").string(), "-m", file.string(), "-x", signature.string() };
    if (legacy)
        argv.push_back("-l");
    auto signed_ = run_command(argv, std::chrono::seconds(60));
    EXPECT_EQ(signed_.status, 0) << "minisign -S: " << signed_.out;
    return read_text(signature);
}

std::string update_description(std::string_view version, std::string_view url, std::string_view signature,
    std::string_view platform)
{
    nlohmann::json description;
    description["version"] = version;
    description["notes"] = "Test release";
    // Pairs that start with a string become a JSON object, so the platform's name leads to its url
    // and signature.
    description["platforms"][std::string(platform)] = { { "url", url }, { "signature", signature } };
    return description.dump();
}

}
