// SPDX-License-Identifier: MIT
// A release signing key made for one test by the minisign tool, the signatures it makes,
// and the update description that offers a signed package. Header-only: it reports through
// GoogleTest, which only the test programs link.
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velmarin::testing {

class ReleaseKey {
public:
    /// Makes a key pair without a password (a test fails when the tool is missing).
    ReleaseKey()
    {
        auto made = run_command({ "minisign", "-G", "-W", "-p", (m_dir / "release.pub").string(), "-s", (m_dir / "release.key").string() });
        EXPECT_EQ(made.status, 0) << "minisign -G: " << made.out;
    }

    /// The public key file's text.
    std::string public_key() const { return read_text(m_dir / "release.pub"); }
    /// The minisign signature file of `bytes`: over their hash, or over the bytes
    /// themselves with `legacy`.
    std::string sign(std::string_view bytes, bool legacy = false) const
    {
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

private:
    TempDir m_dir;
};

/// An update description offering `version` at `url` with `signature` for `platform`.
inline std::string update_description(std::string_view version, std::string_view url, std::string_view signature,
    std::string_view platform)
{
    nlohmann::json description;
    description["version"] = version;
    description["notes"] = "Test release";
    description["platforms"][std::string(platform)] = { { "url", url }, { "signature", signature } };
    return description.dump();
}

}
