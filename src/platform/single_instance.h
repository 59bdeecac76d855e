// SPDX-License-Identifier: MIT
// One running copy of the program per user and data folder: the first start holds the
// instance; a later start hands its command line and working folder to it over a private
// local socket and ends.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::platform {

/// What a later start hands over.
struct InstanceMessage {
    /// Its command line, the program first.
    std::vector<std::string> args;
    /// Its working folder.
    std::string cwd;
};

/// The largest hand-over the first instance reads; a larger one is dropped unread.
inline constexpr std::size_t instance_message_limit = 64 * 1024;

/// The wire form of a message: for the count of arguments, each argument and the folder,
/// a 4-byte little-endian length followed by the bytes.
std::string encode_instance_message(InstanceMessage const& message);
/// Reads the wire form; nothing for anything malformed (cut short, bytes left over).
std::optional<InstanceMessage> decode_instance_message(std::string_view bytes);

class SingleInstance {
public:
    /// Held by the first instance: the lock file and the listening socket `key` names in
    /// `folder` (a private folder of the user). Another start reaches it while it lives.
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    /// Waits at most `wait_ms` (without a limit when negative) for a later start and reads
    /// its hand-over. Nothing when none came, when `stop_waiting` was called, or when the one
    /// that came is dropped: from a process of another user, larger than the limit,
    /// malformed, or not complete within 2 s. The sender is told once the message was read.
    std::optional<InstanceMessage> receive(int wait_ms);

    /// Ends a `receive` waiting on another thread, and every later one, at once. Safe from
    /// any thread.
    void stop_waiting();

    /// The socket's path.
    std::filesystem::path const& socket_path() const { return m_socket_path; }

private:
    friend Result<std::unique_ptr<SingleInstance>> acquire_single_instance(std::filesystem::path const&, std::string_view,
        InstanceMessage const&, bool&);
    SingleInstance() = default;

    int m_lock_fd { -1 };
    int m_listen_fd { -1 };
    // Readable once `stop_waiting` was called.
    int m_stop_fd { -1 };
    std::filesystem::path m_socket_path;
};

/// Becomes the first instance of `key` in `folder`, or, when another process holds it,
/// sends `message` to that process (waiting at most 5 s for it to take it) and sets
/// `handed_over` (the result is then empty). Fails when the folder, the lock or the socket
/// cannot be made, or the hand-over does not get through.
Result<std::unique_ptr<SingleInstance>> acquire_single_instance(std::filesystem::path const& folder, std::string_view key,
    InstanceMessage const& message, bool& handed_over);

}
