// SPDX-License-Identifier: MIT
// A shared library that no program links: the loader's test opens it while running, and can
// tell when the system unloads it.
extern "C" __attribute__((visibility("default"))) int velmarin_loadable_answer()
{
    return 42;
}
