// SPDX-License-Identifier: MIT
#include "app/engine/share_target.h"

namespace velmarin {

bool choose_send_surface(Engine&) { return false; }
void clean_temp_files(std::filesystem::path const&) { }
Result<VrcWindow> vrchat_window_state(std::optional<std::string_view>) { return fail("VRChat の窓が見つからない"); }

}
