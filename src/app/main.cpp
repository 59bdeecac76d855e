// SPDX-License-Identifier: MIT
// The process entry. For now it starts the foundations only: the crash hook and the
// diagnostic log in the local data folder.
#include "core/crash_hook.h"
#include "core/diag.h"
#include "platform/folders.h"

#include <cstdio>

int main(int, char**)
{
    velmarin::install_crash_hook();
    auto folder = velmarin::platform::local_data_dir();
    if (!folder) {
        std::fprintf(stderr, "%s\n", folder.error().full_text().c_str());
        return 1;
    }
    velmarin::set_diag_log_path(*folder / velmarin::diag_log_file_name);
    std::puts("Velmarin: foundations started (crash hook, diagnostic log); the application itself is not built yet.");
    return 0;
}
