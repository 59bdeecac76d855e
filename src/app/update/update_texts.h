// SPDX-License-Identifier: MIT
// The self-update's texts for the player: the refusals of the install command and the
// new-version notice, in the four UI languages.
#pragma once

#include "core/messages.h"

#include <cstdint>
#include <string_view>

namespace velmarin {

enum class UpdateText : std::uint8_t {
    NothingToInstall,
    CaptureBusy,
    InstallFailed,
    NoticeTitle,
    NoticeButton,
};

std::string_view update_text(UpdateText key, Lang lang);

}
