// SPDX-License-Identifier: MIT
#include "app/engine/kept_clips.h"

namespace velmarin {

void post_kept_clips(Engine&) { }
void save_clip_list(Engine&) { }
void remove_kept_clip_files(std::vector<QueuedClip> const&) { }
std::vector<QueuedClip> split_off_other_days(std::vector<QueuedClip>&, std::string_view) { return {}; }

}
