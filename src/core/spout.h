// SPDX-License-Identifier: MIT
// The Spout sender directory: the shared memory "SpoutSenderNames" in which every Spout
// sender (VRChat's camera lens "VRCSender1", its face mirror "VRCFaceCamSender") lists
// its name in a 256-byte slot.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The shared memory that lists the senders.
inline constexpr std::string_view spout_directory_name = "SpoutSenderNames";
/// The bytes of one name slot.
inline constexpr std::size_t spout_slot_bytes = 256;

/// The names of a directory's bytes, in slot order: each slot's bytes up to its first NUL;
/// empty names and names with a byte outside printable ASCII are skipped, duplicates kept.
std::vector<std::string> spout_directory_names(std::span<std::uint8_t const> directory);

/// The names of the senders that exist, read from the directory with the first size of
/// 16384, 8192, 4096 and 2560 bytes that can be read; empty when none can.
std::vector<std::string> list_spout_senders();

/// Whether `name` is one of `names`, byte for byte.
bool sender_listed(std::span<std::string const> names, std::string_view name);

}
