// SPDX-License-Identifier: MIT
// The engine's self-update state beside its run-time state: the verified package waiting
// to be installed, the flags that keep one check and one install task at a time, the
// version last announced, and how the updater is made and the program restarted.
#pragma once

#include "app/update/updater.h"
#include "base/result.h"
#include "core/guarded.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmarin {

/// A downloaded, signature-checked package waiting to be installed, with its offer.
struct ReadyUpdate {
    UpdateOffer update;
    std::string package;
};

class SelfUpdate {
public:
    /// Makes the updater from the application's updater settings; fails with a text.
    using MakeUpdater = std::function<Result<std::unique_ptr<Updater>>()>;
    /// Asks the shell to end the program and start it again.
    using Restart = std::function<void()>;

    /// Without `make_updater` nothing is ever checked or installed.
    explicit SelfUpdate(MakeUpdater make_updater = {}, Restart restart = {})
        : make_updater(std::move(make_updater))
        , restart(std::move(restart))
    {
    }

    MakeUpdater const make_updater;
    Restart const restart;

    /// At most one package, kept in memory; its lock is never held with the state lock.
    Guarded<std::optional<ReadyUpdate>> ready_update;
    /// A check runs.
    std::atomic<bool> update_checking { false };
    /// The player asked for the install and it has neither happened nor failed.
    std::atomic<bool> update_requested { false };
    /// The install task behind the player's request exists.
    std::atomic<bool> install_task_running { false };
    /// The version the update loop last announced (this run only).
    Guarded<std::optional<std::string>> notified_update_version;
};

}
