// SPDX-License-Identifier: MIT
#include "app/vr/openvr/runtime.h"

#include "core/json_strict.h"
#include "platform/elevation.h"
#include "platform/env.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <utility>

namespace velmarin::openvr {

namespace {

// Where SteamVR keeps its copy under one of its runtime folders.
std::filesystem::path const library_subdir = std::filesystem::path("bin") / "linux64";

// Test and report in one: a path that fails is passed to `skipped` as a log line here, so a caller
// can chain these with && and simply stop at the first false.
bool checked(std::filesystem::path const& path, std::function<void(std::string const&)> const& skipped)
{
    auto safe = platform::check_private_to_user(path);
    if (!safe)
        skipped(fmt::format("[vr] SteamVR の {} は使いません: {}", path.string(), safe.error().full_text()));
    return static_cast<bool>(safe);
}

// `F` must be the function pointer type of exactly that export, since the cast checks nothing. A
// missing symbol becomes null, which `bind` tests for.
template<typename F>
F entry_point(platform::SharedLibrary const& library, char const* name)
{
    auto symbol = library.symbol(name);
    return symbol ? reinterpret_cast<F>(*symbol) : nullptr;
}

}

// A relative value counts as unset: with XDG_CONFIG_HOME "cfg" and HOME "/home/u" the result is
// "/home/u/.config/openvr/openvrpaths.vrpath". Whether the file exists is left to
// `steamvr_library_dirs`.
std::optional<std::filesystem::path> steamvr_vrpath_file()
{
    std::filesystem::path config;
    if (auto xdg = platform::env_var("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
        config = *xdg;
    else if (auto home = platform::env_var("HOME"); home && std::filesystem::path(*home).is_absolute())
        config = std::filesystem::path(*home) / ".config";
    else
        return std::nullopt;
    return config / "openvr" / "openvrpaths.vrpath";
}

// A failure before the loop gives an empty list; inside the loop a bad entry costs only itself,
// and the later ones are still tried.
std::vector<std::filesystem::path> steamvr_library_dirs(
    std::filesystem::path const& vrpath_file, std::function<void(std::string const& line)> const& skipped)
{
    // Passed so that `exists` reports through it instead of throwing; its value is not read, and a
    // failed query counts as absent.
    std::error_code error;
    if (!std::filesystem::exists(vrpath_file, error))
        return {};
    // The folder is checked as well as the file, and both before the file is read, because whoever
    // can write the folder can replace the file in it.
    if (!checked(vrpath_file.parent_path(), skipped) || !checked(vrpath_file, skipped))
        return {};
    auto text = platform::read_file(vrpath_file);
    if (!text)
        return {};
    auto record = parse_json_strict(*text);
    if (!record)
        return {};
    auto const* runtimes = record->find_last("runtime");
    if (!runtimes)
        return {};
    std::vector<std::filesystem::path> dirs;
    for (auto const& runtime : runtimes->items()) {
        // An empty text would turn into the relative path "bin/linux64", which depends on the
        // working directory.
        if (runtime.kind() != JsonKind::String || runtime.text().empty())
            continue;
        std::filesystem::path const root = runtime.text();
        auto const dir = root / library_subdir;
        // Existence comes before the checks, so a runtime folder without the library is passed
        // over without a log line.
        if (!std::filesystem::exists(dir / runtime_library_name, error))
            continue;
        // Goes from the root down to the file, since a writable level lets everything below it be
        // swapped. For "/opt/vr" that is "/opt/vr", then "bin", "linux64" and the library itself;
        // && stops at the first failure, so a runtime gives at most one log line.
        if (checked(root, skipped) && checked(root / "bin", skipped) && checked(dir, skipped) && checked(dir / runtime_library_name, skipped))
            dirs.push_back(dir);
    }
    return dirs;
}

// Tests existence only, and a failed query counts as absent; the order of `dirs` is the order of
// preference.
std::optional<std::filesystem::path> find_runtime_library(std::vector<std::filesystem::path> const& dirs)
{
    for (auto const& dir : dirs) {
        auto path = dir / runtime_library_name;
        std::error_code error;
        if (std::filesystem::exists(path, error))
            return path;
    }
    return std::nullopt;
}

std::variant<std::shared_ptr<platform::SharedLibrary>, std::string> OpenVrRuntime::load_library(std::filesystem::path const& path)
{
    auto opened = platform::SharedLibrary::open(path.string());
    if (!opened)
        return fmt::format("{} を読めません: {}", runtime_library_name, opened.error().full_text());
    return std::make_shared<platform::SharedLibrary>(std::move(*opened));
}

std::variant<OpenVrRuntime, std::string> OpenVrRuntime::load(std::filesystem::path const& path)
{
    auto loaded = load_library(path);
    if (auto* error = std::get_if<std::string>(&loaded))
        return std::move(*error);
    return bind(std::move(std::get<std::shared_ptr<platform::SharedLibrary>>(loaded)));
}

// An early failure return destroys `runtime`, which is harmless with null entry points:
// `m_initialised` is still false, so `shutdown` returns before it uses `m_shutdown`.
std::variant<OpenVrRuntime, std::string> OpenVrRuntime::bind(std::shared_ptr<platform::SharedLibrary> loaded)
{
    OpenVrRuntime runtime;
    runtime.m_library = std::move(loaded);
    auto const& library = *runtime.m_library;
    runtime.m_init = entry_point<InitInternal2Fn>(library, init_entry_name);
    runtime.m_shutdown = entry_point<ShutdownInternalFn>(library, shutdown_entry_name);
    runtime.m_get_interface = entry_point<GetGenericInterfaceFn>(library, get_interface_entry_name);
    runtime.m_installed = entry_point<IsRuntimeInstalledFn>(library, runtime_installed_entry_name);
    // `m_installed` is left out on purpose: `runtime_installed` copes with it being null, while
    // `init` and `shutdown` call their pointers untested.
    if (!runtime.m_init || !runtime.m_shutdown || !runtime.m_get_interface)
        return fmt::format("{} に必要な関数がありません", runtime_library_name);
    return runtime;
}

// The flag is taken from `other`, not copied; otherwise the destructor of the moved-from object
// would end the connection that this one now holds.
OpenVrRuntime::OpenVrRuntime(OpenVrRuntime&& other) noexcept
    : m_library(std::move(other.m_library))
    , m_init(other.m_init)
    , m_shutdown(other.m_shutdown)
    , m_get_interface(other.m_get_interface)
    , m_installed(other.m_installed)
    , m_initialised(std::exchange(other.m_initialised, false))
{
}

OpenVrRuntime& OpenVrRuntime::operator=(OpenVrRuntime&& other) noexcept
{
    if (this != &other) {
        // Must come before `m_library` is replaced: dropping the old library may unload the code
        // that `m_shutdown` points into.
        shutdown();
        m_library = std::move(other.m_library);
        m_init = other.m_init;
        m_shutdown = other.m_shutdown;
        m_get_interface = other.m_get_interface;
        m_installed = other.m_installed;
        m_initialised = std::exchange(other.m_initialised, false);
    }
    return *this;
}

// The body runs before the members are destroyed, so the library is still loaded during the call.
OpenVrRuntime::~OpenVrRuntime() { shutdown(); }

bool OpenVrRuntime::runtime_installed() const
{
    return m_installed == nullptr || m_installed();
}

// Success is judged by `error` alone, and the returned number is dropped. After a failure on a
// fresh runtime the flag stays false, so `shutdown` does nothing.
ErrorCode OpenVrRuntime::init()
{
    ErrorCode error = 0;
    (void)m_init(&error, application_type_overlay, nullptr);
    if (error == 0)
        m_initialised = true;
    return error;
}

void OpenVrRuntime::shutdown()
{
    if (!m_initialised)
        return;
    // Cleared before the call, so an explicit shutdown followed by the destructor reaches the
    // library once.
    m_initialised = false;
    m_shutdown();
}

}
