// SPDX-License-Identifier: MIT
// vr/openvr, the lowest layer of the VR side: the runtime's client library (runtime), its
// flat interface tables (tables) and the records they speak in (records), the GPU device of
// the pictures (vr_gpu) and its OpenGL functions (gl_functions).
//
// The SteamVR runtime's client library: where it is looked for, its loading with its entry
// points, and the connection's start and end through them.
#pragma once

#include "app/vr/openvr/records.h"
#include "platform/shared_library.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin::openvr {

/// The client library's file name on this system.
inline constexpr std::string_view runtime_library_name = "libopenvr_api.so";

/// The folders of SteamVR's own copies of the client library: "bin/linux64" under each
/// "runtime" folder that `vrpath_file` (SteamVR's record of where it is installed) names,
/// in its order. The record, its folder, and each folder on the way to a library must
/// belong to the user or the administrator and be writable by no one else; one that is not
/// is left out and `skipped` is called with the text of a log line. A missing or unreadable
/// record gives nothing.
std::vector<std::filesystem::path> steamvr_library_dirs(
    std::filesystem::path const& vrpath_file, std::function<void(std::string const& line)> const& skipped);

/// SteamVR's record of where it is installed: "openvr/openvrpaths.vrpath" in
/// $XDG_CONFIG_HOME (default ~/.config); nothing when neither names a folder.
std::optional<std::filesystem::path> steamvr_vrpath_file();

/// The first existing client library among `dirs`, in order.
std::optional<std::filesystem::path> find_runtime_library(std::vector<std::filesystem::path> const& dirs);

/// A loaded client library with its entry points; VR_IsRuntimeInstalled may be missing.
/// A runtime that goes while initialised is shut down first.
class OpenVrRuntime {
public:
    OpenVrRuntime(OpenVrRuntime&& other) noexcept;
    OpenVrRuntime& operator=(OpenVrRuntime&& other) noexcept;
    OpenVrRuntime(OpenVrRuntime const&) = delete;
    OpenVrRuntime& operator=(OpenVrRuntime const&) = delete;
    ~OpenVrRuntime();

    /// Loads the library at `path`. Fails with the error text of the connection attempt:
    /// "libopenvr_api.so を読めません: …".
    static std::variant<std::shared_ptr<platform::SharedLibrary>, std::string> load_library(std::filesystem::path const& path);
    /// The runtime of a loaded library, with its entry points resolved. Fails with the error
    /// text "libopenvr_api.so に必要な関数がありません"; the library stays with its owner.
    static std::variant<OpenVrRuntime, std::string> bind(std::shared_ptr<platform::SharedLibrary> library);
    /// `load_library`, then `bind`.
    static std::variant<OpenVrRuntime, std::string> load(std::filesystem::path const& path);

    /// The library's answer, or true when it has no such entry point.
    bool runtime_installed() const;
    /// VR_InitInternal2 as an overlay application; gives the runtime's error (0: none),
    /// after which the runtime is initialised.
    ErrorCode init();
    /// VR_ShutdownInternal, once, when initialised.
    void shutdown();
    bool initialised() const { return m_initialised; }
    GetGenericInterfaceFn get_generic_interface() const { return m_get_interface; }
    /// The library, for keeping it loaded after this runtime goes.
    std::shared_ptr<platform::SharedLibrary> const& library() const { return m_library; }

private:
    OpenVrRuntime() = default;
    std::shared_ptr<platform::SharedLibrary> m_library;
    InitInternal2Fn m_init { nullptr };
    ShutdownInternalFn m_shutdown { nullptr };
    GetGenericInterfaceFn m_get_interface { nullptr };
    IsRuntimeInstalledFn m_installed { nullptr };
    bool m_initialised { false };
};

}
