// SPDX-License-Identifier: MIT
#include "app/engine/engine_state.h"

namespace velmarin {

char const* prompt_source_word(PromptSource source)
{
    switch (source) {
    case PromptSource::Toast:
        return "toast";
    case PromptSource::App:
        return "app";
    case PromptSource::Vr:
        return "vr";
    }
    return "toast";
}

}
