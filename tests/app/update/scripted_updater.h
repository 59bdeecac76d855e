// SPDX-License-Identifier: MIT
// An updater whose answers a test scripts, for the rules of the update flow; the updater's
// own I/O is tested against the fake service.
#pragma once

#include "app/update/self_update.h"
#include "app/update/updater.h"
#include "core/time_source.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

// Holds the answers a test wants and counts what the update flow asks for. `scripted_self_update`
// hands the same script to every `ScriptedUpdater` it builds, so answers and counts outlast a
// single updater. The updater takes `lock` for each access, as calls may come from another thread
// than the test's.
struct UpdaterScript {
    std::mutex lock;
    std::condition_variable changed;
    /// The check's answer: a version on offer, nothing (""), or a failure.
    Result<std::string> offered { std::string() };
    /// The pieces the download delivers, each after moving the clock by its delay.
    struct Piece {
        std::uint64_t bytes;
        std::int64_t clock_ms_before;
    };
    std::vector<Piece> pieces { { 1000, 0 } };
    // Passed on to the progress callback as it is; empty stands for a download of unknown size.
    std::optional<std::uint64_t> total { 1000 };
    // Looked at after the pieces are delivered, so a failing download still reports its progress
    // first.
    std::optional<std::string> download_failure;
    std::optional<std::string> install_failure;
    // Needed only when a piece has a delay above 0; otherwise it may stay null.
    std::shared_ptr<ManualTimeSource> clock;
    /// While set, a download waits before it ends.
    bool hold_download { false };
    // Also set for a moment when nothing is held, so waiting for it is dependable only with
    // `hold_download` set beforehand.
    bool download_waiting { false };

    int builds { 0 };
    int checks { 0 };
    int downloads { 0 };
    std::vector<std::string> installed;
    // Counts failed installs too, while `installed` lists only those that worked.
    int install_attempts { 0 };
    int restarts { 0 };

    void release_download()
    {
        std::lock_guard guard(lock);
        hold_download = false;
        changed.notify_all();
    }
    // Gives false when no download has arrived within 5 seconds.
    bool wait_for_download()
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return download_waiting; });
    }
};

class ScriptedUpdater final : public Updater {
public:
    explicit ScriptedUpdater(std::shared_ptr<UpdaterScript> script)
        : m_script(std::move(script))
    {
    }
    Result<std::optional<UpdateOffer>> check() override
    {
        std::lock_guard guard(m_script->lock);
        ++m_script->checks;
        if (!m_script->offered)
            return fail(m_script->offered.error().full_text());
        if (m_script->offered->empty())
            return std::optional<UpdateOffer> {};
        return std::optional<UpdateOffer>(UpdateOffer { *m_script->offered, "https://h/p", "sig" });
    }
    Result<std::string> download(UpdateOffer const& offer, DownloadProgress const& progress) override
    {
        // Copied out under the lock and used without it, so the progress callback may itself read
        // the script without a deadlock.
        std::vector<UpdaterScript::Piece> pieces;
        std::optional<std::uint64_t> total;
        {
            std::unique_lock guard(m_script->lock);
            ++m_script->downloads;
            m_script->download_waiting = true;
            m_script->changed.notify_all();
            // Lets go of the lock while it waits, and has no time limit: a test that holds a
            // download must call `release_download()`.
            m_script->changed.wait(guard, [&] { return !m_script->hold_download; });
            m_script->download_waiting = false;
            pieces = m_script->pieces;
            total = m_script->total;
        }
        for (auto const& piece : pieces) {
            if (piece.clock_ms_before > 0)
                m_script->clock->advance(piece.clock_ms_before);
            // Reports the size of each piece, not the sum so far: pieces of 400 and 600 give 400,
            // then 600.
            progress(piece.bytes, total);
        }
        std::lock_guard guard(m_script->lock);
        if (m_script->download_failure)
            return fail(*m_script->download_failure);
        // Names the offer, so the install record shows which package was used: for version "2" it
        // reads "2: package of 2".
        return "package of " + offer.version;
    }
    Result<void> install(UpdateOffer const& offer, std::string const& package) override
    {
        std::lock_guard guard(m_script->lock);
        ++m_script->install_attempts;
        if (m_script->install_failure)
            return fail(*m_script->install_failure);
        m_script->installed.push_back(offer.version + ": " + package);
        return {};
    }

private:
    std::shared_ptr<UpdaterScript> m_script;
};

/// A self-update whose updater follows `script` and whose restarts are counted there.
inline std::shared_ptr<SelfUpdate> scripted_self_update(std::shared_ptr<UpdaterScript> const& script)
{
    return std::make_shared<SelfUpdate>(
        [script]() -> Result<std::unique_ptr<Updater>> {
            std::lock_guard guard(script->lock);
            ++script->builds;
            return std::unique_ptr<Updater>(std::make_unique<ScriptedUpdater>(script));
        },
        [script] {
            std::lock_guard guard(script->lock);
            // Only counted; the test's process goes on running.
            ++script->restarts;
        });
}

}
