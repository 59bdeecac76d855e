// SPDX-License-Identifier: MIT
// A desktop session of a test's own for the Spout stand-in: its shared-memory names
// carry the session id, so tests running side by side never see each other's senders.
// Set before the fakes start (child processes inherit it); the old id comes back after.
#pragma once

#include <optional>
#include <string>

namespace velmarin::testing {

class SpoutSession {
public:
    SpoutSession();
    ~SpoutSession();
    SpoutSession(SpoutSession const&) = delete;
    SpoutSession& operator=(SpoutSession const&) = delete;

    std::string const& id() const { return m_id; }

private:
    std::string m_id;
    std::optional<std::string> m_old;
};

}
