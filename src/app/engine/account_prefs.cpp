// SPDX-License-Identifier: MIT
#include "app/engine/account_prefs.h"

namespace velmarin {

bool send_vrc_name(Engine&) { return false; }
void vrc_name_step(Engine&) { }
void send_locale_pref(Engine&, Lang) { }
void send_capture_interval(Engine&, std::uint32_t) { }
void post_kept_clips_task(Engine&) { }

}
