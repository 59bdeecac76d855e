// SPDX-License-Identifier: MIT
#include "support/log_capture.h"

#include "core/diag.h"

namespace velmarin::testing {

// Directs the diagnostic log to a file in m_dir for the object's lifetime and reads it back on
// request. Both take and count go through lines, which reads the whole file again on each call.
LogCapture::LogCapture() { set_diag_log_path(m_dir / "test.log"); }

LogCapture::~LogCapture() { testing_hooks::clear_diag_log_path(); }

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> out;
    std::string text = read_text(m_dir / "test.log");
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // "<unix seconds> <local time> <message>"
        auto first = line.find(' ');
        // "170 12:00:01 clip saved" becomes "clip saved"; a line with fewer than two spaces is
        // kept whole.
        auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        out.push_back(second == std::string::npos ? line : line.substr(second + 1));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> LogCapture::take()
{
    auto all = lines();
    // The minimum keeps the start within the list should the file now hold fewer lines than were
    // taken.
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_taken, all.size())), all.end());
    m_taken = all.size();
    return fresh;
}

std::size_t LogCapture::count(std::string_view text) const
{
    std::size_t n = 0;
    for (auto const& line : lines())
        n += line.find(text) != std::string::npos;
    return n;
}

}
