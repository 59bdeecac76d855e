// SPDX-License-Identifier: MIT
#include "app/engine/notifications.h"

namespace velmarin {

void notify(Engine&, std::string_view, std::string_view) { }
void capture_prompt(Engine&, std::string_view, std::string_view, bool, std::uint64_t) { }
void modest_notice(Engine&, std::string_view, std::string_view) { }
void capture_result_notice(Engine&, CaptureFailKind, std::string_view, bool) { }
void closed_camera_note(Engine&, std::string_view) { }
std::optional<std::string> active_hotkey_label(Engine&) { return std::nullopt; }
std::string prompt_texts(Engine&, std::string_view body) { return std::string(body); }
std::string prompt_cue_text(Engine&) { return {}; }
void send_desk_cue_text(Engine&, std::string_view) { }
std::optional<std::string> new_toast_token(Engine&) { return std::nullopt; }
std::string toast_visibility() { return {}; }

}
