// SPDX-License-Identifier: MIT
#include "app/vr/common/dump_dir.h"

#include "core/diag.h"
#include "platform/env.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

namespace velmarin::vr {

// Takes the dump folder from an environment variable and makes it if needed; the cached form keeps
// its first answer, even an empty one, so later changes to the variable go unseen there.
std::optional<std::filesystem::path> read_vr_dump_dir()
{
    auto const value = platform::env_var("VELMARIN_VR_DUMP");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::filesystem::path folder(*value);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    diag_log(fmt::format("[vr] 試験用: 送った絵を {} に残します（VELMARIN_VR_DUMP）", folder.string()));
    return folder;
}

std::optional<std::filesystem::path> vr_dump_dir()
{
    static std::once_flag once;
    static std::optional<std::filesystem::path> answer;
    // Threads that arrive during the first call wait for it, so `answer` is written once and only
    // read afterwards.
    std::call_once(once, [] { answer = read_vr_dump_dir(); });
    return answer;
}

}
