// SPDX-License-Identifier: MIT
// The updater: reads the update description from the configured address, downloads the
// package it names with progress, checks the package's minisign signature against the
// configured public key, and installs it over the program file.
#pragma once

#include "base/result.h"
#include "core/api/http.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmarin {

/// A version on offer, as the update description names it.
struct UpdateOffer {
    /// The version text, as the description gives it.
    std::string version;
    /// The package's address.
    std::string url;
    /// The package's minisign signature file.
    std::string signature;
    bool operator==(UpdateOffer const&) const = default;
};

/// Called for every piece of the package received: its length and the package size the
/// server announced (none when it did not).
using DownloadProgress = std::function<void(std::uint64_t bytes, std::optional<std::uint64_t> total)>;

class Updater {
public:
    virtual ~Updater() = default;
    /// Reads the update description: the offer of a version newer than the running one, or
    /// nothing when none is offered.
    virtual Result<std::optional<UpdateOffer>> check() = 0;
    /// Downloads the offer's package and checks its signature; gives the whole package.
    virtual Result<std::string> download(UpdateOffer const& offer, DownloadProgress const& progress) = 0;
    /// Replaces the program file with the package (checked by `download`).
    virtual Result<void> install(UpdateOffer const& offer, std::string const& package) = 0;
};

/// The package name of this machine in the update description ("linux-x86_64").
std::string_view update_platform_name();

/// The largest package taken; a larger one is refused before it is read.
inline constexpr std::uint64_t max_package_bytes = 512ull << 20;

struct UpdaterConfig {
    /// The update description's address.
    std::string endpoint;
    /// The minisign public key (the key file, its key line, or the key file in base64).
    std::string public_key;
    /// The version of the running program; only newer versions are offered.
    std::string running_version;
    /// The installed program file that an install replaces.
    std::filesystem::path program;
    HttpLimits limits { .connect_ms = 10'000, .total_ms = 20'000, .long_total_ms = 600'000, .max_answer_bytes = 64u << 10 };
    std::uint64_t max_package_bytes { velmarin::max_package_bytes };
};

/// The updater of this build; fails when the public key or the running version is not usable.
Result<std::unique_ptr<Updater>> make_updater(UpdaterConfig config);

/// Reads an update description: {"version": V, "platforms": {NAME: {"url": U, "signature":
/// S}}} (other members are ignored). Nothing when V is not newer than `running_version`;
/// fails when the description is malformed or names no package for `platform`.
Result<std::optional<UpdateOffer>> read_update_description(std::string_view text, std::string_view running_version,
    std::string_view platform);

}
