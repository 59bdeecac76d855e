// SPDX-License-Identifier: MIT
#include "app/engine/moment_loop.h"

namespace velmarin {

void moment_poll(Engine&) { }
void spawn_moment_poll(Engine&, bool) { }
void sync_capture_with_moment(Engine&) { }
std::uint64_t day_loop_pass(Engine&) { return 60'000; }
void day_loop(std::shared_ptr<Engine>) { }

}
