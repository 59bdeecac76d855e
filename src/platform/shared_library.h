// SPDX-License-Identifier: MIT
// Shared libraries opened while the program runs, and the exported functions looked up in
// them, for libraries the program needs only for some of its work.
#pragma once

#include "base/result.h"

#include <span>
#include <string>
#include <vector>

namespace velmarin::platform {

/// An open shared library; closed when the last owner of it goes (the system keeps it
/// loaded while another owner or a library that needs it holds it).
class SharedLibrary {
public:
    /// Opens the library `file_name` (a bare name is searched where the system's loader
    /// searches) and binds every symbol it needs at once, so a library that cannot work
    /// fails here, not at a later call. Fails with a text naming the file, caused by the
    /// loader's own reason.
    static Result<SharedLibrary> open(std::string file_name);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(SharedLibrary const&) = delete;
    SharedLibrary& operator=(SharedLibrary const&) = delete;
    ~SharedLibrary();

    /// The address of the symbol `name` exported by this library (or a library it needs).
    /// Fails with a text naming the symbol and the library, caused by the loader's reason.
    Result<void*> symbol(char const* name) const;

    std::string const& file_name() const { return m_file_name; }

private:
    SharedLibrary(void* handle, std::string file_name);

    void* m_handle { nullptr };
    std::string m_file_name;
};

/// The files of the shared libraries loaded in the process now, as the loader names them
/// (the program itself and libraries without a file are left out).
std::vector<std::string> loaded_library_files();

/// The files of `loaded_library_files()` that `before`, an earlier answer of it, does not
/// name: the libraries loaded since, in the loader's order.
std::vector<std::string> library_files_loaded_since(std::span<std::string const> before);

/// Keeps every library of `files` that is loaded now loaded until the process ends, however
/// often its owners close it; one that is not loaded is left alone.
void keep_loaded_until_exit(std::span<std::string const> files);

}
