// SPDX-License-Identifier: MIT
// For tests only: the program never includes this header. Tests serve TLS with a
// certificate of an authority they make themselves; while a `TrustedTestAuthority` lives,
// each TLS connection that `NetStream::start_tls` opens trusts that authority besides the
// system's roots, in a store of the connection's own.
#pragma once

#include "base/result.h"

#include <string_view>

namespace velmarin::platform::testing_hooks {

/// The trust of one test authority. Connections opened while it lives keep it for their
/// whole life; connections opened after it ended trust the system's roots alone. Two
/// never live at once, so a test's trust never leaks into the next test of the process.
class TrustedTestAuthority {
public:
    TrustedTestAuthority(TrustedTestAuthority&& other) noexcept;
    TrustedTestAuthority& operator=(TrustedTestAuthority&&) = delete;
    TrustedTestAuthority(TrustedTestAuthority const&) = delete;
    TrustedTestAuthority& operator=(TrustedTestAuthority const&) = delete;
    ~TrustedTestAuthority();

private:
    friend Result<TrustedTestAuthority> trust_test_authority(std::string_view pem);
    TrustedTestAuthority() = default;
    bool m_owner { false };
};

/// Trusts the authority whose certificate is `pem` (PEM text) besides the system's roots,
/// for the connections opened while the result lives. Fails for text that is no PEM
/// certificate.
Result<TrustedTestAuthority> trust_test_authority(std::string_view pem);

}
