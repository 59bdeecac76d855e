// SPDX-License-Identifier: MIT
// A file manager on a test's private bus: owns org.freedesktop.FileManager1 and records
// the items it is asked to show.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velmarin::fakes {

class FakeFileManager {
public:
    /// Connects to `bus_address` and takes the name; throws when it cannot.
    explicit FakeFileManager(std::string const& bus_address);
    ~FakeFileManager();
    FakeFileManager(FakeFileManager const&) = delete;
    FakeFileManager& operator=(FakeFileManager const&) = delete;

    /// The URIs of every ShowItems call so far, one list per call.
    std::vector<std::vector<std::string>> shown() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}
