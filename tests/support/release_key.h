// SPDX-License-Identifier: MIT
// A release signing key made for one test by the minisign tool, the signatures it makes,
// and the update description that offers a signed package.
#pragma once

#include "support/temp_dir.h"

#include <string>
#include <string_view>

namespace velmarin::testing {

class ReleaseKey {
public:
    /// Makes a key pair without a password (a test fails when the tool is missing).
    ReleaseKey();

    /// The public key file's text.
    std::string public_key() const;
    /// The minisign signature file of `bytes`: over their hash, or over the bytes
    /// themselves with `legacy`.
    std::string sign(std::string_view bytes, bool legacy = false) const;

private:
    TempDir m_dir;
};

/// An update description offering `version` at `url` with `signature` for `platform`.
std::string update_description(std::string_view version, std::string_view url, std::string_view signature,
    std::string_view platform);

}
