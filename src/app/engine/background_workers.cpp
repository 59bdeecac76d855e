// SPDX-License-Identifier: MIT
#include "app/engine/background_workers.h"

#include "app/engine/engine.h"
#include "app/engine/kept_clips.h"
#include "app/engine/log_watch.h"
#include "app/engine/moment_loop.h"
#include "app/engine/share_target.h"
#include "app/update/self_update.h"
#include "app/update/update_loop.h"

namespace velmarin {

void start_background_workers(std::shared_ptr<Engine> const& engine)
{
    spawn_task(*engine, "clean-temp", [clips = engine->clips_dir] { clean_temp_files(clips); });
    start_vrchat_watch(engine);
    day_loop(engine);
    if (engine->self_update->make_updater)
        start_update_loop(engine);
    // No VR thread runs in this build: its finished flag stays set, so shut-down does not
    // wait for it.
    spawn_task(*engine, "account-refresh", [engine] { post_kept_clips(*engine); });
}

}
