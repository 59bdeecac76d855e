// SPDX-License-Identifier: MIT
// Sends the diagnostic log to a file of a test's own and reads back its messages.
#pragma once

#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace velmarin::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    /// Every message written so far, without time stamps.
    std::vector<std::string> lines() const;
    /// The messages written since the last call.
    std::vector<std::string> take();
    /// How many messages so far contain `text`.
    std::size_t count(std::string_view text) const;

private:
    TempDir m_dir;
    std::size_t m_taken { 0 };
};

}
