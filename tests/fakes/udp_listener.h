// SPDX-License-Identifier: MIT
// A UDP listener on 127.0.0.1 that records every datagram it receives: the fake
// XSOverlay, and the receiving side of the fake VRChat's OSC input.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmarin::fakes {

class UdpListener {
public:
    /// Binds 127.0.0.1:`port` (0 picks a free port) and starts receiving. Throws when the
    /// port cannot be bound.
    explicit UdpListener(std::uint16_t port = 0);
    ~UdpListener();
    UdpListener(UdpListener const&) = delete;
    UdpListener& operator=(UdpListener const&) = delete;

    std::uint16_t port() const { return m_port; }
    /// Called on the receiving thread for every datagram, before it is recorded.
    void on_datagram(std::function<void(std::string const&)> handler);
    /// Waits until at least `count` datagrams arrived or `limit` passed; returns all so far.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// Every datagram so far.
    std::vector<std::string> received() const;

private:
    void run();
    int m_fd { -1 };
    int m_wake[2] { -1, -1 };
    std::uint16_t m_port { 0 };
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::string> m_datagrams;
    std::function<void(std::string const&)> m_handler;
    std::thread m_thread;
};

}
