// SPDX-License-Identifier: MIT
// The desktop's opener: "xdg-open" from PATH, else GIO's default application for the
// address's scheme.
#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

std::string take_message(GError* error, std::string_view fallback)
{
    std::string text = error ? error->message : std::string(fallback);
    if (error)
        g_error_free(error);
    return text;
}

}

Result<void> open_with_default_handler(std::string_view url)
{
    std::string address(url);
    char* argv[] = { const_cast<char*>("xdg-open"), address.data(), nullptr };
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD the opener runs as a grandchild that nobody
    // waits for, so it leaves no zombie behind and never holds this thread.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error))
        return {};
    bool missing = error && error->domain == G_SPAWN_ERROR && error->code == G_SPAWN_ERROR_NOENT;
    auto spawn_text = take_message(error, "xdg-open could not be started");
    if (!missing)
        return fail(std::move(spawn_text));
    error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        return {};
    return fail(take_message(error, "no default application for the address"));
}

}
