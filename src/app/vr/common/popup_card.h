// SPDX-License-Identifier: MIT
// The content of a popup card: what the panel texts and the panel state build and the popup
// picture draws.
#pragma once

#include "app/vr/common/picture.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

struct PopupCard {
    std::string title;
    std::string body;                            // may be empty
    std::vector<PanelButton> buttons;            // each with its row
    std::optional<std::string> note;             // drawn in amber
    std::optional<std::string> time_text;        // the bottom line
    std::optional<std::filesystem::path> poster; // the staged clip's poster
};

}
