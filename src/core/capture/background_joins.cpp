// SPDX-License-Identifier: MIT
#include "core/capture/background_joins.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace velmarin {

namespace {

// Parks threads with their finished flags in one process-wide list. Each join_in_background call
// takes out the threads whose flag is set, adds the new one and then joins those taken out, so an
// ended thread stays in the list until a later call or the list's destruction. A mutex guards the
// list, and joins happen after it is released, so a slow one does not hold up other callers.
struct Kept {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

// The kept threads; the process's end joins whatever is left (each thread's own limits
// bound how long that takes).
class Keeper {
public:
    ~Keeper()
    {
        std::vector<Kept> left;
        {
            std::lock_guard guard(m_lock);
            left.swap(m_kept);
        }
        for (auto& kept : left) {
            if (kept.thread.joinable())
                kept.thread.join();
        }
    }

    void keep(Kept kept)
    {
        std::vector<Kept> done;
        {
            std::lock_guard guard(m_lock);
            // Unfinished threads move to the front in their old order, and the rest are taken out.
            // The flag is dereferenced here, so it must not be null.
            auto ended = std::stable_partition(m_kept.begin(), m_kept.end(), [](Kept const& k) { return !k.finished->load(); });
            std::move(ended, m_kept.end(), std::back_inserter(done));
            m_kept.erase(ended, m_kept.end());
            m_kept.push_back(std::move(kept));
        }
        for (auto& ended : done) {
            if (ended.thread.joinable())
                ended.thread.join();
        }
    }

    std::size_t count()
    {
        std::lock_guard guard(m_lock);
        return m_kept.size();
    }

private:
    std::mutex m_lock;
    std::vector<Kept> m_kept;
};

Keeper& keeper()
{
    static Keeper instance;
    return instance;
}

}

void join_in_background(std::thread thread, std::shared_ptr<std::atomic<bool>> finished)
{
    keeper().keep(Kept { std::move(thread), std::move(finished) });
}

std::size_t background_join_count() { return keeper().count(); }

}
