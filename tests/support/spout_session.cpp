// SPDX-License-Identifier: MIT
#include "support/spout_session.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace velmarin::testing {

// Replaces XDG_SESSION_ID for the object's lifetime, then restores the old value or unsets it.
// Overlapping sessions must end in reverse order.
SpoutSession::SpoutSession()
{
    static std::atomic<unsigned> counter { 0 };
    if (char const* old = std::getenv("XDG_SESSION_ID"))
        m_old = old;
    // The process id separates programs; the counter separates sessions within one.
    m_id = "velmarin_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    ::setenv("XDG_SESSION_ID", m_id.c_str(), 1);
}

SpoutSession::~SpoutSession()
{
    if (m_old)
        ::setenv("XDG_SESSION_ID", m_old->c_str(), 1);
    else
        ::unsetenv("XDG_SESSION_ID");
}

}
