// SPDX-License-Identifier: MIT
// Helpers of the remote web UI tests: the outcomes of a service page's calls read back, and
// a fake desktop opener on PATH that records what it is asked to open.
#pragma once

#include "core/json_strict.h"
#include "fakes/fake_service_pages.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmarin::testing {

inline constexpr char const* results_probe = "window.__done === true ? JSON.stringify(window.__results) : null";

/// Whether the page's call of `command` got past the access check ("allowed"), was refused
/// by it ("refused"), or did not run ("missing").
inline std::string access_of(JsonValue const& results, std::string const& command)
{
    auto const* result = results.find(command);
    if (!result)
        return "missing";
    if (result->find("ok")->boolean())
        return "allowed";
    return result->find("error")->text().ends_with("not allowed by ACL") ? "refused" : "allowed";
}

/// Reads what `results_probe` answered.
inline JsonValue read_results(std::optional<std::string> const& answer)
{
    if (!answer)
        return JsonValue::make_object({});
    return MUST(parse_json_strict(MUST(parse_json_strict(*answer)).text()));
}

/// A program called "xdg-open" first on PATH that appends each address it gets to a file.
class FakeOpener {
public:
    FakeOpener()
    {
        auto program = m_dir / "xdg-open";
        write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (m_dir / "opened.txt").string() + "'\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::string path = m_dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        set_env("PATH", path.c_str());
    }

    /// The addresses opened so far, in order.
    std::vector<std::string> opened() const
    {
        std::vector<std::string> lines;
        std::string text = read_text(m_dir / "opened.txt");
        for (std::size_t at = 0; at < text.size();) {
            auto end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    /// Waits until `count` addresses were opened (a few seconds at most).
    bool wait_for(std::size_t count) const
    {
        return eventually([&] { return opened().size() >= count; });
    }

private:
    TempDir m_dir;
};

}
