// SPDX-License-Identifier: MIT
#include "platform/clipboard.h"

#include <mutex>
#include <string>

namespace velmarin::platform {

namespace {

// Keeps the installed clipboard function behind a lock and forwards file lists to it.
std::mutex provider_lock;
ClipboardFiles provider;

}

void provide_clipboard(ClipboardFiles put_files)
{
    std::scoped_lock lock(provider_lock);
    provider = std::move(put_files);
}

Result<void> set_clipboard_files(std::vector<std::filesystem::path> const& paths)
{
    ClipboardFiles put;
    {
        std::scoped_lock lock(provider_lock);
        // Copied so that the call runs unlocked: a slow one blocks nobody, and one may install
        // another provider.
        put = provider;
    }
    if (!put)
        return fail(std::string("クリップボードを開けません: ディスプレイがありません"));
    return put(paths);
}

}
