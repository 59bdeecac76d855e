// SPDX-License-Identifier: MIT
#include "app/vr/openvr/gl_functions.h"

#include "platform/shared_library.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

namespace velmarin::openvr {

namespace {

// The library, open, and the functions found in it.
struct Opened {
    platform::SharedLibrary library;
    GlFunctions functions;
};

// A function EGL hands out, or a text naming it.
template<typename F>
Result<F> proc_address(decltype(&::eglGetProcAddress) get_proc_address, std::string const& library, char const* name)
{
    auto const address = get_proc_address(name);
    if (address == nullptr)
        return fail(fmt::format("{} が {} にありません", name, library));
    return reinterpret_cast<F>(address);
}

Result<Opened const*> open_library(std::string const& library_name)
{
    auto opened = std::make_unique<Opened>(Opened { TRY(platform::SharedLibrary::open(library_name)), {} });
    auto& f = opened->functions;
#define VELMARIN_GL_EXPORT(name) f.name = reinterpret_cast<decltype(&::name)>(TRY(opened->library.symbol(#name)));
    VELMARIN_EGL_FUNCTIONS(VELMARIN_GL_EXPORT)
#undef VELMARIN_GL_EXPORT
    auto const get_proc_address = reinterpret_cast<decltype(&::eglGetProcAddress)>(TRY(opened->library.symbol("eglGetProcAddress")));
    // Every function, OpenGL's own included (EGL 1.5; the vendor-neutral EGL library hands
    // them out before any driver is chosen). One it does not give fails here by name.
#define VELMARIN_GL_PROC(name) f.name = TRY(proc_address<decltype(&::name)>(get_proc_address, library_name, #name));
    VELMARIN_GL_FUNCTIONS(VELMARIN_GL_PROC)
#undef VELMARIN_GL_PROC
    if (f.client_extension("EGL_EXT_device_enumeration"))
        f.eglQueryDevicesEXT = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(get_proc_address("eglQueryDevicesEXT"));
    return opened.release();
}

}

bool GlFunctions::client_extension(std::string_view name) const
{
    char const* list = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (list == nullptr)
        return false;
    std::string_view const all(list);
    for (std::size_t at = all.find(name); at != std::string_view::npos; at = all.find(name, at + 1)) {
        bool const starts = at == 0 || all[at - 1] == ' ';
        bool const ends = at + name.size() == all.size() || all[at + name.size()] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

Result<GlFunctions const*> gl_functions(std::string_view library_name)
{
    // Never destroyed, and the libraries never closed: a device's context and the driver's
    // threads may still be alive while the process exits.
    static auto* const mutex = new std::mutex;
    static auto* const tables = new std::map<std::string, Result<Opened const*>, std::less<>>;
    std::lock_guard const lock(*mutex);
    auto found = tables->find(library_name);
    if (found == tables->end()) {
        std::string name(library_name);
        auto opened = open_library(name);
        found = tables->emplace(std::move(name), std::move(opened)).first;
    }
    if (!found->second)
        return fail(found->second.error());
    return &(*found->second)->functions;
}

}
