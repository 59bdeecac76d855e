// SPDX-License-Identifier: MIT
// vr/steamvr: SteamVR seen from outside the runtime's library: whether its processes run
// (steamvr_processes) and the files that tell it about the program (steamvr_app).
//
// The files that tell SteamVR about the program: the application manifest, the action
// manifest and the default bindings, copied from the program's resource folder into its own
// "vr" folder (the executable's path put into the manifest and, while the spatial panel is
// on, the panel's actions added), then registered with the runtime.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// The application key under which SteamVR knows the program.
inline constexpr std::string_view steamvr_app_key = "jp.halvorsett.velmarin";

/// The copies written into the "vr" folder.
struct SteamVrFiles {
    std::filesystem::path manifest_path;
    std::filesystem::path action_manifest_path;
    /// The copied dashboard picture; the resource file itself when it could not be copied;
    /// empty when the resource folder has none.
    std::optional<std::filesystem::path> thumbnail_path;
    bool operator==(SteamVrFiles const&) const = default;
};

/// What the copies depend on besides the folders.
struct SteamVrFileInputs {
    /// Whether the spatial panel's actions and bindings are added.
    bool spatial { true };
    /// The running program, written into the manifest.
    Result<std::filesystem::path> executable;
};

/// Copies the resource files of the first folder of `resource_dirs` that holds
/// "velmarin.vrmanifest" into `target_dir` (created when missing), each file replaced
/// atomically. Stops at the first failure with its text; files written before it stay.
Result<SteamVrFiles> register_steamvr_app(std::span<std::filesystem::path const> resource_dirs,
    std::filesystem::path const& target_dir, SteamVrFileInputs const& inputs);
/// The same for this process: the spatial switch of the environment and this executable.
Result<SteamVrFiles> register_steamvr_app(
    std::span<std::filesystem::path const> resource_dirs, std::filesystem::path const& target_dir);

/// The runtime's registration calls, each answering the runtime's error code (0 = none).
/// An empty `add_application_manifest` stands for a runtime without the applications
/// interface, an empty `set_action_manifest_path` for one without the input interface.
struct SteamVrRegistrar {
    std::function<std::int32_t(std::string const& manifest_path, bool temporary)> add_application_manifest;
    std::function<std::int32_t(std::uint32_t pid, std::string const& app_key)> identify_application;
    std::function<std::int32_t(std::string const& action_manifest_path)> set_action_manifest_path;
};

/// Hands the placed files to SteamVR: logs a placement failure and stops there; else adds
/// the application manifest (temporary) and identifies process `pid` as the program, then
/// gives the action manifest. Returns whether the input actions can be used: the files were
/// placed, the input interface exists and took the action manifest.
bool register_with_steamvr(Result<SteamVrFiles> const& files, SteamVrRegistrar const& runtime, std::uint32_t pid);

}
