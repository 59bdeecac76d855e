// SPDX-License-Identifier: MIT
// Shared libraries through the dynamic loader (dlopen/dlsym).
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <link.h>

#include <algorithm>
#include <utility>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// The loader's reason for the last failure of a dl call on this thread (the C library keeps
// one for each thread).
Error loader_reason()
{
    char const* reason = ::dlerror();
    return Error::message(reason ? reason : "理由不明");
}

}

SharedLibrary::SharedLibrary(void* handle, std::string file_name)
    : m_handle(handle)
    , m_file_name(std::move(file_name))
{
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_file_name(std::move(other.m_file_name))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        if (m_handle)
            ::dlclose(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_file_name = std::move(other.m_file_name);
    }
    return *this;
}

SharedLibrary::~SharedLibrary()
{
    if (m_handle)
        ::dlclose(m_handle);
}

Result<SharedLibrary> SharedLibrary::open(std::string file_name)
{
    // Local: the library's symbols are reached through symbol(), never by the name of one
    // that another library also defines.
    void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(Error::message(fmt::format("{} を開けません", file_name)).caused_by(loader_reason()));
    return SharedLibrary(handle, std::move(file_name));
}

Result<void*> SharedLibrary::symbol(char const* name) const
{
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    // A symbol may stand for a null address: only the loader's report tells a failure.
    if (char const* reason = ::dlerror())
        return fail(Error::message(fmt::format("{} が {} にありません", name, m_file_name)).caused_by(Error::message(reason)));
    return address;
}

std::vector<std::string> loaded_library_files()
{
    std::vector<std::string> files;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &files);
    return files;
}

std::vector<std::string> library_files_loaded_since(std::span<std::string const> before)
{
    auto files = loaded_library_files();
    std::erase_if(files, [&](std::string const& file) { return std::ranges::find(before, file) != before.end(); });
    return files;
}

void keep_loaded_until_exit(std::span<std::string const> files)
{
    for (auto const& file : files) {
        // Opened again without loading: the loader marks the loaded copy as never to be
        // unloaded, and closing this handle only gives back the count it took.
        if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            ::dlclose(handle);
    }
}

}
