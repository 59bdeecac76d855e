// SPDX-License-Identifier: MIT
// A panel feed on a signed-in engine whose service is the fake service with its feed
// routes; jobs run when the test says so (`run`), in the order they were started.
#pragma once

#include "app/engine/engine_fixture.h"
#include "app/vr/feed/panel_feed.h"
#include "fakes/fake_feed_service.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmarin::testing {

inline Settings feed_settings(std::string const& server, std::optional<std::string> token = "device-token")
{
    Settings settings = default_settings();
    settings.server_url = server;
    settings.token = std::move(token);
    return settings;
}

class FeedTest : public ::testing::Test {
protected:
    FeedTest() { set_current_lang(Lang::En); }
    ~FeedTest() override { set_current_lang(Lang::En); }

    /// Runs every started job, and the jobs they start, to the end.
    void run() { f.tasks->run_pending(); }

    vr::FeedData data() { return vr::lock_feed_state(*feed)->data; }
    std::set<std::string> in_flight() { return vr::lock_feed_state(*feed)->in_flight; }
    std::vector<vr::FeedNotice> take_notices()
    {
        auto state = vr::lock_feed_state(*feed);
        std::vector<vr::FeedNotice> out(state->notices.begin(), state->notices.end());
        state->notices.clear();
        return out;
    }

    /// The requests that arrived since the last call, as "METHOD target" with " body" when
    /// there was one.
    std::vector<std::string> take_requests()
    {
        auto all = service.requests();
        std::vector<std::string> fresh;
        for (std::size_t i = m_seen; i < all.size(); ++i)
            fresh.push_back(all[i].method + " " + all[i].target + (all[i].body.empty() ? "" : " " + all[i].body));
        m_seen = all.size();
        return fresh;
    }

    /// The diagnostic lines written since the last call that start with "[vr]".
    std::vector<std::string> take_vr_lines()
    {
        std::vector<std::string> out;
        for (auto& line : log.take()) {
            if (line.starts_with("[vr]"))
                out.push_back(std::move(line));
        }
        return out;
    }

    LogCapture log;
    FakeService service;
    FakeFeedService world { service };
    EngineFixture f { feed_settings(service.base_url()) };
    vr::FeedHandle feed = vr::make_panel_feed();

private:
    std::size_t m_seen { 0 };
};

}
