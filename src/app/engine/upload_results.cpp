// SPDX-License-Identifier: MIT
#include "app/engine/upload_results.h"

namespace velmarin {

void post_staged_clip(Engine&) { }
void note_upload_failure(Engine&, VrResultNotice::PostFailed) { }
void note_upload_failure(Engine&, VrResultNotice::DeadlinePassed) { }

}
