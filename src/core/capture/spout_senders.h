// SPDX-License-Identifier: MIT
// Spout's sender directory and sender records: which senders exist (also read by the
// capture flow to see whether VRChat's camera is open, and by the diagnostic report) and
// what each one shares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The shared memory that lists the senders.
inline constexpr std::string_view spout_directory_name = "SpoutSenderNames";
/// VRChat's senders: the camera lens and the face mirror.
inline constexpr std::string_view lens_sender_name = "VRCSender1";
inline constexpr std::string_view face_mirror_sender_name = "VRCFaceCamSender";
/// One slot of the directory.
inline constexpr std::size_t spout_slot_size = 256;
/// A texture side larger than this is not valid.
inline constexpr std::uint32_t max_spout_texture_side = 16384;

/// What a sender's record says (its first 16 bytes, little-endian).
struct SenderInfo {
    std::uint32_t share_handle { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t format { 0 };
    bool operator==(SenderInfo const&) const = default;
};

/// The names of a directory's bytes, in slot order: each 256-byte slot holds a name up to
/// its first NUL (or the slot's end); empty slots and names with a byte outside
/// printable ASCII are skipped; duplicates are kept.
std::vector<std::string> parse_sender_directory(std::span<std::uint8_t const> bytes);

/// The senders listed now. Never fails: a directory that cannot be read (of 16384, 8192,
/// 4096 or 2560 bytes, tried in that order) gives an empty list.
std::vector<std::string> list_spout_senders();

/// Whether `names` holds exactly `name`.
bool sender_listed(std::span<std::string const> names, std::string_view name);

/// A record's four fields when they are valid: handle, width and height nonzero, each side
/// at most 16384.
std::optional<SenderInfo> parse_sender_record(std::span<std::uint8_t const> bytes);

/// The record of sender `name`; nothing when it cannot be read or is not valid.
std::optional<SenderInfo> read_sender_info(std::string_view name);

/// A text in debug form: between double quotes, with quotes and backslashes escaped.
std::string quoted_text(std::string_view text);

/// A list of texts in debug form: ["VRCSender1", "VRCFaceCamSender"] (quotes and
/// backslashes escaped).
std::string quoted_list_text(std::span<std::string const> names);

}
