// SPDX-License-Identifier: MIT
// One running copy of the program per user and data folder: the first start holds the
// instance (a lock file); a later start hands its command line and working folder to it
// over a private local socket and ends, whether or not the running copy took them.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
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

struct InstanceClaim;

class SingleInstance {
public:
    /// Held by the first instance: the lock file `key` names in `folder` (a private folder
    /// of the user), taken with `flock` so that the system lets it go when the process
    /// ends however it ends, and the listening socket beside it.
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    /// Waits at most `wait_ms` (without a limit when negative) for a later start's
    /// hand-over. Connections are read side by side, each within 2 s of its arrival, so
    /// that connections that send nothing never hold up one that does. Nothing when none
    /// came in time or `stop_waiting` was called; a hand-over is dropped when it comes from
    /// a process of another user, is larger than the limit, malformed, or not complete
    /// within its 2 s. The sender is told once its message was read.
    std::optional<InstanceMessage> receive(int wait_ms);

    /// Ends a `receive` waiting on another thread, and every later one, at once. Safe from
    /// any thread.
    void stop_waiting();

    /// The socket's path.
    std::filesystem::path const& socket_path() const { return m_socket_path; }
    /// Why later starts cannot reach this instance (the socket could not be made): they
    /// still see that it runs and end.
    std::optional<Error> const& listen_error() const { return m_listen_error; }

private:
    friend Result<InstanceClaim> acquire_single_instance(std::filesystem::path const&, std::string_view, InstanceMessage const&);
    SingleInstance() = default;

    // A connection whose hand-over is being read.
    struct Incoming {
        int fd { -1 };
        std::string bytes;
        std::int64_t deadline_ns { 0 };
    };
    // Reads what `incoming` has; the message once it is complete, and whether the
    // connection is done with (complete, dropped or failed).
    std::optional<InstanceMessage> read_incoming(Incoming& incoming, bool& done);
    void accept_waiting();

    int m_lock_fd { -1 };
    int m_listen_fd { -1 };
    // Readable once `stop_waiting` was called.
    int m_stop_fd { -1 };
    std::filesystem::path m_socket_path;
    std::optional<Error> m_listen_error;
    std::vector<Incoming> m_incoming;
    // No connection is taken before this (monotonic ns): set when the system had no room
    // for one, which leaves it queued and the socket readable.
    std::int64_t m_accept_after_ns { 0 };
};

/// What a start found.
struct InstanceClaim {
    /// This start holds the instance; empty when another copy runs.
    std::unique_ptr<SingleInstance> instance;
    /// Another copy runs and did not take this start's hand-over (it refused it, or did not
    /// answer within 5 s): why. This start must end all the same.
    std::optional<Error> not_taken;
};

/// Becomes the first instance of `key` in `folder`, or, when another process holds its
/// lock, sends `message` to that process and waits at most 5 s for it to take it. Whether
/// a copy runs is decided by the lock alone: a socket left by a copy that crashed never
/// counts. Fails only when the folder or the lock file cannot be used.
Result<InstanceClaim> acquire_single_instance(std::filesystem::path const& folder, std::string_view key, InstanceMessage const& message);

}
