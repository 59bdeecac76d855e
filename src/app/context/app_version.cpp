// SPDX-License-Identifier: MIT
// The version of this build, fixed when it is built.
#include "app/context/app_context.h"

namespace velmarin {

std::string_view app_version_text()
{
    return VELMARIN_VERSION;
}

}
