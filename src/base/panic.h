// SPDX-License-Identifier: MIT
// Programming faults: VERIFY, panic() and the exception that carries them to a thread's top.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace velmarin {

/// A programming fault raised by `panic`, VERIFY or MUST. It is caught at the top of
/// every thread started with `spawn_thread` and reported by the crash hook.
class PanicError : public std::logic_error {
public:
    PanicError(std::string const& message, std::source_location where)
        : std::logic_error(message)
        , m_where(where)
    {
    }
    std::source_location const& where() const { return m_where; }

private:
    std::source_location m_where;
};

/// Raises a programming fault at the caller's source location. Never returns.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

}

#define VERIFY(cond)                                    \
    do {                                                \
        if (!(cond)) [[unlikely]]                       \
            ::velmarin::panic("VERIFY failed: " #cond); \
    } while (0)

#define VERIFY_NOT_REACHED() ::velmarin::panic("unreachable code was reached")
