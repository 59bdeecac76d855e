// SPDX-License-Identifier: MIT
// Writes of one file (or pushes of one event) whose data is copied under another lock and
// written after that lock is released, without a later state ever being overwritten by an
// earlier one.
#pragma once

#include "core/lock_order.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmarin {

/// The order of the writes of one file. A writer copies its data and takes a ticket in
/// the same hold of the lock that guards the data, releases that lock, then calls
/// `write`. Writes of the file never overlap, and a write whose ticket is older than one
/// already carried out is skipped: the newer copy is on disk (or was tried) already.
///
///     std::uint64_t ticket = 0;
///     Settings copy;
///     {
///         auto state = lock_state(engine);
///         copy = state->settings;
///         ticket = engine.settings_writes.ticket();
///     }
///     auto written = engine.settings_writes.write(ticket, [&] { return write_settings_file(copy, path); });
class OrderedWrites {
public:
    /// The next ticket; call it under the lock that guards the data being copied.
    std::uint64_t ticket() { return m_next.fetch_add(1) + 1; }

    /// Runs `write` unless a write with a newer ticket has run already; gives its result,
    /// or nothing when it was skipped.
    template<typename Write>
    std::optional<std::invoke_result_t<Write>> write(std::uint64_t ticket, Write&& write)
    {
        std::lock_guard guard(m_lock);
        if (ticket <= m_written)
            return std::nullopt;
        // A failed write counts too: an older copy must not land after a newer one failed.
        m_written = ticket;
        return std::forward<Write>(write)();
    }

private:
    std::atomic<std::uint64_t> m_next { 0 };
    RankedMutex m_lock { LockRank::Leaf, "ordered writes" };
    std::uint64_t m_written { 0 };
};

}
