// SPDX-License-Identifier: MIT
// Data protection bound to the current user and machine: what is protected here can be
// opened again only by the same user on the same machine, with the same entropy.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace velmarin::platform {

class DataProtector {
public:
    virtual ~DataProtector() = default;
    /// Encrypts and authenticates `data`; `entropy` must be given again to open it.
    virtual Result<std::vector<std::uint8_t>> protect(std::span<std::uint8_t const> data,
        std::span<std::uint8_t const> entropy)
        = 0;
    /// Opens what `protect` made. Fails for another user, machine or entropy, and for
    /// damaged data, without telling which.
    virtual Result<std::vector<std::uint8_t>> unprotect(std::span<std::uint8_t const> blob,
        std::span<std::uint8_t const> entropy)
        = 0;
};

/// Where a protector finds its secrets.
struct ProtectorConfig {
    /// The user's random secret (32 bytes, mode 0600), created by the first `protect`.
    std::filesystem::path key_file;
    /// Files naming the machine, tried in order; the first readable one counts.
    std::vector<std::filesystem::path> machine_id_files;
    /// The user the protection is bound to.
    std::uint32_t user_id { 0 };
};

/// The protector of the current user: the secret "protect.key" in the local data folder,
/// /etc/machine-id (else /var/lib/dbus/machine-id) and the user id.
std::shared_ptr<DataProtector> user_data_protector();

/// A protector with explicitly chosen secrets.
std::unique_ptr<DataProtector> make_data_protector(ProtectorConfig config);

}
