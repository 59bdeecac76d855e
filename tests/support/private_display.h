// SPDX-License-Identifier: MIT
// A private X display for tests that change what is focused or shown: an Xvfb server of
// the test's own, so tests running side by side never share the focus. DISPLAY points at
// it while the object lives.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace velmarin::testing {

class PrivateDisplay {
public:
    /// Starts Xvfb and waits until it accepts connections. When it cannot, `name()` is
    /// empty and `why()` says why.
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(PrivateDisplay const&) = delete;
    PrivateDisplay& operator=(PrivateDisplay const&) = delete;

    /// ":N", or empty when no display could be started.
    std::string const& name() const { return m_name; }
    std::string const& why() const { return m_why; }

private:
    pid_t m_pid { -1 };
    std::string m_name;
    std::string m_why;
    std::optional<std::string> m_old_display;
};

}
